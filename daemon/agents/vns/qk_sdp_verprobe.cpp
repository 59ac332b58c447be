// The service-node ping the supervisor asks for (161816): sequences of one
// ping per node, their answers by notification 29 or a time-out, a report
// per sequence; and the version probe each configured node gets every 60 s.
// Main thread only.
#include <arpa/inet.h>

#include <cstring>

#include <hsw/qk_vns_sdp_rec.h>

#include "agents/vns/qk_sdp_verprobe.h"
#include "agents/vns/qk_vns_sdp.h"
#include "codec/qk_agent_heap.h"
#include "dpa_call.h"
#include "dpa_platform_timer.h"
#include "hsw_agents_vns_msgs.h"
#include "qk_agent.h"
#include "qk_notify.h"
#include "tlvu.h"

namespace {

// The number of ping commands that can run at once; a ninth is refused.
constexpr uint32_t PING_CTXS = 8;
// Node ids index the array directly: 1 to 256 are usable and entry 0 stays idle.
constexpr uint32_t PROBE_ENTRIES = 257;
constexpr uint32_t PROBE_PERIOD_US = 60000000;
constexpr uint32_t SEND_PAUSE_US = 1000000;

// The outcome of one sequence at one node. Either sent or send_failed is set by the send; answered
// is set by a reply and also by the time-out, which adds recv_failed. The round-trip time counts
// only when neither failure is set.
struct ping_seq_status {
    uint8_t sent;
    uint8_t send_failed;
    uint8_t answered;
    uint8_t recv_failed;
    uint64_t rtt;
    uint32_t error;
};
// One pinged node of a command. status is an array of num_seq elements indexed by the context's
// cur_seq. bd_held records that sdpa_sdp_set operation 4 was done for hwbd, so that
// ping_finish_cmd does operation 5 for exactly those nodes.
struct ping_ctx_vsn {
    uint16_t vlan;
    uint32_t swbd;
    uint32_t ip;  // host order
    uint8_t bd_held;
    uint32_t hwbd;
    ping_seq_status *status;
};
// One ping command from its request to its last report. It owns vsn and the status arrays in it.
// cur_seq runs from 0 to num_seq - 1, while seq_start is only handed back in the reports. Between
// events one timer is pending: the time-out while answers are awaited, the send timer during the
// pause.
struct ping_ctx {
    uint32_t cmd_id;
    uint16_t f88;
    uint8_t timeout;
    uint8_t f84;
    uint32_t seq_start;
    uint32_t num_seq;
    uint32_t cur_seq;
    uint32_t outstanding;
    uint64_t timeout_timer;
    uint64_t send_timer;
    uint16_t num_vsn;
    ping_ctx_vsn *vsn;
};
// A null slot is free, and a cmd_id occurs at most once, which lets an answer find its context by
// that id alone.
ping_ctx *ping_ctx_list[PING_CTXS];

// The probe of one node; an index of 0 marks a stopped entry, which the timer callback does not
// start again.
struct vsn_version_probe_entry {
    uint16_t index;
    uint16_t hwbd;
    uint32_t ip;
    uint64_t timer;
};
vsn_version_probe_entry vsn_version_probe[PROBE_ENTRIES];

void *agent_alloc(size_t n)
{
    void *p = qk_heap_alloc(qk_agent_heap, (uint32_t)n);
    if (p)
        memset(p, 0, n);
    return p;
}

// Also works on a half-built context: agent_alloc zeroes the memory, so status arrays not yet
// allocated are null and skipped. The context itself is left to the caller.
void ping_destroy_ctx(ping_ctx *c)
{
    if (c->vsn) {
        for (uint32_t i = 0; i < c->num_vsn; i++)
            if (c->vsn[i].status)
                qk_heap_free(qk_agent_heap, c->vsn[i].status);
        qk_heap_free(qk_agent_heap, c->vsn);
        c->vsn = nullptr;
    }
}

void free_ctx(ping_ctx *c)
{
    // Both timers carry the context as their argument, so they are cancelled before it is freed.
    dpa_platform_timer_cancel(c->timeout_timer);
    dpa_platform_timer_cancel(c->send_timer);
    c->timeout_timer = c->send_timer = 0;
    ping_destroy_ctx(c);
    qk_heap_free(qk_agent_heap, c);
}

void ping_send_req(ping_ctx *c);
void ping_process_seq_complete(ping_ctx *c);

int qk_vns_sdpagent_ping_send_cb(void *arg)
{
    auto *c = static_cast<ping_ctx *>(arg);
    // The timer has fired, so its id is forgotten before the send, which can run through to
    // free_ctx and would cancel a stale id there.
    c->send_timer = 0;
    ping_send_req(c);
    return 0;
}

int qk_vns_sdpagent_ping_timeout_cb(void *arg)
{
    auto *c = static_cast<ping_ctx *>(arg);
    c->timeout_timer = 0;
    SDPA_LOG(SDPA_D, "ping timeout cb, cmd_id %d seq_num %d\n", (int)c->cmd_id, (int)c->cur_seq);
    // A time-out is meaningful only while answers are missing.
    if (c->outstanding == 0) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: invalid timer cb, cmdid: %d\n", (int)c->cmd_id);
        return -1;
    }
    for (uint32_t i = 0; i < c->num_vsn; i++) {
        ping_seq_status &s = c->vsn[i].status[c->cur_seq];
        if (s.sent && !s.answered) {
            // Marking the node answered makes the sequence final for it; recv_failed and error 6
            // turn it into a failure in the report.
            s.answered = 1;
            s.recv_failed = 1;
            s.error = 6;
        }
    }
    // The context may be freed by this call when it was the last sequence, so it is not touched
    // afterwards.
    ping_process_seq_complete(c);
    return 0;
}

void ping_send_req(ping_ctx *c)
{
    SDPA_LOG(SDPA_D, "ping send, cmd_id %d seq_num %d no_of_vsn %d\n", (int)c->cmd_id, (int)c->cur_seq,
             (int)c->num_vsn);
    for (uint32_t i = 0; i < c->num_vsn; i++) {
        ping_ctx_vsn &v = c->vsn[i];
        ping_seq_status &s = v.status[c->cur_seq];
        qk_vns_sdp_ping_cmd cmd{};
        uint32_t hwbd = 0;
        // Nodes with swbd 0 need no lookup and are pinged with bridge domain 0. The lookup is
        // repeated for each sequence, so a bridge domain that appears later is picked up.
        if (v.swbd != 0 && sdpa_hwbd_for_swbd(v.swbd, &hwbd) != 0) {
            SDPA_LOG(SDPA_E, "DPA_HWBD_ERR %s: failed to find hwbd for swbd %d\n", "ping_send_req", (int)v.swbd);
            // Not sent: it reports its failure rather than a round trip of 0.
            s.send_failed = 1;
            s.error = 5;
            continue;
        }
        cmd.cmd_id = (uint16_t)c->cmd_id;
        cmd.arg = c->f88;
        cmd.bd = (uint16_t)hwbd;
        cmd.ip = htonl(v.ip);
        cmd.seq = c->cur_seq;
        const uint32_t rc = qk_dpa_call_indirect_simple(SDPA_OP_VSN_PING, 0, QK_DPA_FLAG_IN, &cmd, sizeof cmd);
        if (rc != 0) {
            // A failed send is settled at once and never waited for: error 7 when the call
            // returned 1, error 5 for any other status.
            s.send_failed = 1;
            s.error = rc == 1 ? 7 : 5;
        } else {
            s.sent = 1;
            c->outstanding++;
        }
    }
    // With nothing sent, no answer could end the sequence, so it is reported now. The return
    // matters because the context may already be gone.
    if (c->outstanding == 0) {
        ping_process_seq_complete(c);
        return;
    }
    // The request gives seconds in one byte, the timer takes microseconds: 3 becomes 3000000, and
    // the largest, 255000000, still fits 32 bits.
    c->timeout_timer = dpa_platform_timer_start(qk_vns_sdpagent_ping_timeout_cb, c, (uint32_t)c->timeout * 1000000u,
                                                "skein_ping_timeout_timer");
}

void ping_finish_cmd(ping_ctx *c)
{
    // Undoes the holds taken in qk_vns_sdp_agent_vsn_ping, then empties the slot, so the list
    // never points to a freed context.
    for (uint32_t i = 0; i < c->num_vsn; i++) {
        if (c->vsn[i].bd_held)
            sdpa_sdp_set(5, c->vsn[i].hwbd);
    }
    for (ping_ctx *&slot : ping_ctx_list)
        if (slot == c)
            slot = nullptr;
    free_ctx(c);
}

// Ends the current sequence, whether by the last answer, the time-out or a send that reached no
// node: sends its report, then either schedules the next sequence or finishes the command. The
// caller must not use the context afterwards.
void ping_process_seq_complete(ping_ctx *c)
{
    auto *rep = static_cast<vns_agent_dpa_sdp_ping_reply_t *>(agent_alloc(sizeof(vns_agent_dpa_sdp_ping_reply_t)));
    // A report that cannot be built or sent is dropped, but the command still moves on to its next
    // sequence.
    if (rep) {
        rep->cmd_id = (uint16_t)c->cmd_id;
        rep->f84 = c->f84;
        rep->seq = c->seq_start;
        rep->seq_index = c->cur_seq;
        rep->num_vsn = c->num_vsn;
        for (uint32_t i = 0; i < c->num_vsn; i++) {
            const ping_ctx_vsn &v = c->vsn[i];
            const ping_seq_status &s = v.status[c->cur_seq];
            vns_agent_dpa_sdp_ping_reply_vsn_t &o = rep->vsn[i];
            o.vlan = v.vlan;
            o.ip = v.ip;
            o.swbd = v.swbd;
            // A failed node carries its error code instead of a round-trip time.
            if (s.send_failed || s.recv_failed) {
                o.status.state = 1;
                o.status.error = s.error;
                SDPA_LOG(SDPA_D, "SDP-VSNPING: prepare reply, vsn vlan %d swbd %d ip %x send_err %d recv_err %d err %d\n",
                         (int)v.vlan, (int)v.swbd, v.ip, (int)s.send_failed, (int)s.recv_failed, (int)s.error);
            } else {
                o.status.state = 0;
                o.status.rtt_us = s.rtt;
                SDPA_LOG(SDPA_D, "SDP-VSNPING: prepare reply, vsn vlan %d swbd %d ip %x rtt %llu\n", (int)v.vlan,
                         (int)v.swbd, v.ip, (unsigned long long)s.rtt);
            }
        }
        // The encoded size is asked first to allocate the buffer; the encoder then sets filled,
        // the length really sent.
        uint32_t sz = vns_agent_dpa_sdp_ping_reply_get_tlv_sz(rep);
        void *buf = qk_heap_alloc(qk_agent_heap, sz ? sz : 1);
        uint32_t blen = sz, filled = 0;
        int rc = buf ? vns_agent_dpa_sdp_ping_reply_to_tlv(rep, &buf, &blen, 0, &filled, 1) : -1;
        if (rc != 0) {
            SDPA_LOG(SDPA_D, "SDP-VSNPING : struct to tlv  failed, error %d\n", rc);
        } else {
            rc = qk_agent_send_notification(SDPA_OPC_PING, SDPA_SAP, buf, filled, 0);
            if (rc < 0)
                SDPA_LOG(SDPA_D, "SDP-VSNPING : sending nodeid reply failed, error %d\n", rc);
        }
        if (buf)
            qk_heap_free(qk_agent_heap, buf);
        qk_heap_free(qk_agent_heap, rep);
    }
    // After a time-out the unanswered nodes are still counted here. The zero also makes late
    // answers during the pause be ignored.
    c->outstanding = 0;
    c->cur_seq++;
    // With num_seq 3, cur_seq becomes 1 and 2 and each time a send follows after one second; at 3
    // the command is finished.
    if (c->cur_seq < c->num_seq) {
        c->send_timer = dpa_platform_timer_start(qk_vns_sdpagent_ping_send_cb, c, SEND_PAUSE_US, "skein_ping_send_timer");
        return;
    }
    ping_finish_cmd(c);
}

int qk_sdp_verprobe_timeout_cb(void *arg)
{
    auto *e = static_cast<vsn_version_probe_entry *>(arg);
    SDPV_LOG(SDPA_D, "DPA timeout cb %d %d %x\n", (int)e->index, (int)e->hwbd, e->ip);
    // Cleared first, so that qk_sdp_verprobe_start does not cancel the timer that has just fired;
    // that call sends the next probe and arms the timer again.
    e->timer = 0;
    if (e->index != 0)
        qk_sdp_verprobe_start(e->index, e->hwbd, e->ip, PROBE_PERIOD_US);
    return 0;
}

int qk_vns_sdp_agent_vsn_trigger_ver_probe(void *payload)
{
    if (!payload)
        return 0;
    // Copying the payload out avoids relying on its alignment.
    qk_vsn_probe_target t;
    memcpy(&t, payload, sizeof t);
    SDPV_LOG(SDPA_D, "DPA trigger ver probe for %d %d 0x%x\n", (int)t.node, (int)t.bd, t.ip);
    qk_sdp_verprobe_start(t.node, t.bd, t.ip, PROBE_PERIOD_US);
    return 0;
}

}  // namespace

// Builds a context from the request, enters it in the list, takes the bridge-domain holds and
// sends the first sequence. 0 means the command was accepted; the results follow in the reports.
int qk_vns_sdp_agent_vsn_ping(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    vns_agent_dpa_sdp_ping_req_t *r = nullptr;
    if (!payload || vns_agent_dpa_sdp_ping_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        // The decoder may have left a partly filled structure, so it is released on this path too.
        tlvu_free(r);
        SDPA_LOG(SDPA_D, "SDP-VSNPING: unmarshalling failed\n");
        return -1;
    }
    SDPA_LOG(SDPA_D, "ping cmd, cmd_id %d seq_start %d\n", (int)r->cmd_id, (int)r->seq);
    // At least one sequence and one node are needed, and at most 256 nodes fit a command.
    if (r->num_seq == 0 || r->num_vsn == 0 || r->num_vsn > 256) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: init ping ctx failed, rc %d\n", -1);
        tlvu_free(r);
        return -1;
    }
    auto *c = static_cast<ping_ctx *>(agent_alloc(sizeof(ping_ctx)));
    if (!c) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: heap alloc failed, size %d\n", (int)sizeof(ping_ctx));
        tlvu_free(r);
        return -1;
    }
    c->cmd_id = r->cmd_id;
    c->f88 = r->f88;
    c->timeout = r->timeout;
    c->f84 = (uint8_t)r->f84;
    c->seq_start = r->seq;
    c->num_seq = r->num_seq;
    c->num_vsn = r->num_vsn;
    // Allocation failures only clear this flag, so that one place below undoes whatever was built.
    bool ok = true;
    c->vsn = static_cast<ping_ctx_vsn *>(agent_alloc(sizeof(ping_ctx_vsn) * c->num_vsn));
    if (!c->vsn) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: alloc failed for ping vsn struct, size %d\n",
                 (int)(sizeof(ping_ctx_vsn) * c->num_vsn));
        ok = false;
    }
    for (uint32_t i = 0; ok && i < c->num_vsn; i++) {
        c->vsn[i].vlan = r->vsn[i].vlan;
        c->vsn[i].ip = r->vsn[i].ip;
        c->vsn[i].swbd = r->vsn[i].swbd;
        const size_t n = sizeof(ping_seq_status) * c->num_seq;
        c->vsn[i].status = static_cast<ping_seq_status *>(agent_alloc(n));
        if (!c->vsn[i].status) {
            SDPA_LOG(SDPA_D, "SDP-VSNPING: alloc failed for ping vsn seqstatus, size %d\n", (int)n);
            ok = false;
        }
    }
    if (!ok) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: init ping ctx failed, rc %d\n", -1);
        // No timer runs and no slot is taken yet, so freeing the memory is enough.
        ping_destroy_ctx(c);
        qk_heap_free(qk_agent_heap, c);
        tlvu_free(r);
        return -1;
    }
    ping_ctx **free_slot = nullptr;
    bool dup = false;
    // The scan goes on after a free slot is found, because a later slot may hold the same cmd_id.
    // Two contexts with one id could not be told apart when answers arrive.
    for (ping_ctx *&slot : ping_ctx_list) {
        if (slot && slot->cmd_id == c->cmd_id)
            dup = true;
        if (!slot && !free_slot)
            free_slot = &slot;
    }
    if (dup || !free_slot) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: add ping ctx failed, rc %d\n", -1);
        free_ctx(c);
        tlvu_free(r);
        return -1;
    }
    *free_slot = c;
    // Holds are taken only once the context has its slot, so a refused command leaves none behind.
    for (uint32_t i = 0; i < c->num_vsn; i++) {
        ping_ctx_vsn &v = c->vsn[i];
        if (v.swbd == 0)
            continue;
        // Not fatal for the command: the node stays in it without a hold, and a lookup that fails
        // again at the send reports error 5.
        if (sdpa_hwbd_for_swbd(v.swbd, &v.hwbd) != 0) {
            SDPA_LOG(SDPA_E, "DPA_HWBD_ERR SDP-VSNPING: failed to find hwbd for swbd %d\n", (int)v.swbd);
            continue;
        }
        sdpa_sdp_set(4, v.hwbd);
        v.bd_held = 1;
    }
    tlvu_free(r);
    // May already finish and free the context, for instance with one sequence and no successful
    // send.
    ping_send_req(c);
    return 0;
}

// Matches an answer to its command by cmd_id, then to a node by bridge domain and address. Answers
// without a match are dropped with result 0, and the time-out settles the nodes they leave open.
int qk_vns_sdp_agent_vsn_ping_reply(void *payload)
{
    if (!payload)
        return 0;
    qk_vsn_ping_reply_notify n;
    memcpy(&n, payload, sizeof n);
    const uint16_t cmd_id = n.cmd_id, hwbd = n.bd, size = n.filler_size;
    const uint32_t ip = n.ip, seq = n.seq, rtt = n.rtt_us;
    ping_ctx *c = nullptr;
    for (ping_ctx *slot : ping_ctx_list)
        if (slot && slot->cmd_id == cmd_id) {
            c = slot;
            break;
        }
    if (!c) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: ping ctx not exist, cmd_id %d\n", (int)cmd_id);
        return 0;
    }
    // Only an answer to the sequence under way has a slot to fill.
    if (seq != c->cur_seq || c->outstanding == 0) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: invalid seq indx, cmd_id %d indx %d\n", (int)cmd_id, (int)seq);
        return 0;
    }
    SDPA_LOG(SDPA_D, "SDP-VSNPING: ping reply, size %d seq_num %d cmd_id %d bd %d ip %x rtt %u\n", (int)size,
             (int)seq, (int)cmd_id, (int)hwbd, ip, rtt);
    // Nodes are kept by swbd, so the answer's bridge domain is translated back; 0 stays 0 and
    // matches nodes pinged without one.
    uint32_t swbd = 0;
    if (hwbd != 0) {
        uint16_t vlan = 0;
        if (sdpa_bd_info(hwbd, &vlan, &swbd) != 0) {
            SDPA_LOG(SDPA_E, "DPA_HWBD_ERR SDP-VSNPING: failed to find hwbd for %d\n", (int)hwbd);
            return 0;
        }
    }
    // The answer carries the address in network order, the contexts in host order.
    const uint32_t host_ip = ntohl(ip);
    for (uint32_t i = 0; i < c->num_vsn; i++) {
        ping_ctx_vsn &v = c->vsn[i];
        ping_seq_status &s = v.status[seq];
        // Each node sent to counts once: repeated answers and answers of no
        // node pinged leave the others waiting.
        if (v.swbd != swbd || v.ip != host_ip || !s.sent || s.answered)
            continue;
        s.answered = 1;
        s.recv_failed = 0;
        s.rtt = rtt;
        s.error = 0;
        // Balances the increment made at the send; reaching 0 ends the sequence before its
        // time-out.
        c->outstanding--;
        break;
    }
    if (c->outstanding == 0) {
        SDPA_LOG(SDPA_D, "SDP-VSNPING: all reply rcvd, cmd_id %d\n", (int)cmd_id);
        // The time-out is cancelled before completion, which may free the context that the timer's
        // callback would use.
        dpa_platform_timer_cancel(c->timeout_timer);
        c->timeout_timer = 0;
        ping_process_seq_complete(c);
    }
    return 0;
}

// Drops the running commands without a further report. Each slot is emptied before its context is
// freed.
void qk_vns_sdp_agent_ping_stop_all(void)
{
    for (ping_ctx *&slot : ping_ctx_list) {
        if (!slot)
            continue;
        ping_ctx *c = slot;
        slot = nullptr;
        free_ctx(c);
    }
}

int qk_sdp_verprobe_init(void)
{
    qk_dpa_register_notification({SDPA_NOTIFY_TRIGGER_PROBE, qk_vns_sdp_agent_vsn_trigger_ver_probe, 8});
    return 0;
}

int qk_sdp_verprobe_graceful_exit(void)
{
    // Unregistering comes first, so no trigger can start a probe again while the entries are being
    // cleared.
    qk_dpa_unregister_notification({SDPA_NOTIFY_TRIGGER_PROBE, qk_vns_sdp_agent_vsn_trigger_ver_probe, 8});
    for (vsn_version_probe_entry &e : vsn_version_probe) {
        dpa_platform_timer_cancel(e.timer);
        e = vsn_version_probe_entry{};
    }
    return 0;
}

// Sends one probe now and arms the timer for the next. A call for a node already probed replaces
// its target and restarts its period. Returns the timer's id, or 0 for an id outside 1 to 256.
uint64_t qk_sdp_verprobe_start(uint32_t vsn, uint32_t hwbd, uint32_t ip, uint32_t period_us)
{
    SDPV_LOG(SDPA_D, "DPA SEND-PROBE: vsn id %d bd %d ip 0x%x\n", (int)vsn, (int)hwbd, ip);
    if (vsn == 0 || vsn >= PROBE_ENTRIES) {
        SDPV_LOG(SDPA_E, "DPA SEND-PROBE: vsn id %d out of range\n", (int)vsn);
        return 0;
    }
    vsn_version_probe_entry &e = vsn_version_probe[vsn];
    e.index = (uint16_t)vsn;
    e.hwbd = (uint16_t)hwbd;
    e.ip = ip;
    qk_vsn_probe_target t{(uint16_t)vsn, (uint16_t)hwbd, ip};
    // The status is not looked at: a probe that fails is simply followed by the next one when the
    // timer fires.
    qk_dpa_call_indirect_simple(SDPA_OP_VSN_PROBE, 0, QK_DPA_FLAG_IN, &t, sizeof t);
    // Keeps a single timer per node; otherwise each trigger would add another repeating chain of
    // probes.
    if (e.timer)
        dpa_platform_timer_cancel(e.timer);
    e.timer = dpa_platform_timer_start(qk_sdp_verprobe_timeout_cb, &e, period_us, "skein_version_probe_timer");
    return e.timer;
}

void qk_sdp_verprobe_stop(uint32_t vsn)
{
    SDPV_LOG(SDPA_D, "DPA stop probe for vsn %d\n", (int)vsn);
    if (vsn >= PROBE_ENTRIES)
        return;
    vsn_version_probe_entry &e = vsn_version_probe[vsn];
    dpa_platform_timer_cancel(e.timer);
    // Resetting the entry sets index to 0, the mark that keeps the callback from starting the
    // probe again.
    e = vsn_version_probe_entry{};
}
