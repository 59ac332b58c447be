// Policy-controller mode: the data path's attach notification, the
// controller's attach and detach answers, the transaction marks, the resend
// timer, the profile reservation, the clone for a re-attach, the duplicate
// search, the reconnect and the OpFlex attach dump.
#include <cstdio>
#include <cstring>

#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "hsw_rcli.h"
#include "if_index.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "opflex/sdk/opflex_lib.h"
#include "qk_mactext.h"
#include "qk_pa_log.h"
#include "qk_port_policy_sm.h"
#include "qk_assert.h"
#include "agents/cdm/qk_cdm_cfg.h"

// Drives each port's attach and detach with the policy controller by turning notifications,
// answers and reconnects into events for one state machine, qk_qwpa_port_fsm. Data path
// notifications find or create the port's record and start the up or down sequence; the
// controller's answers are matched to the record by interface index and fed to the same machine.
// An attach that arrives while the old record is still detaching is linked to it and started once
// the detach is answered. The remaining functions keep per-record state: sequence marks, resend
// timer, timestamp and profile reservation.
uint32_t qk_port_dup_active_att_cnt;
// Attaches dropped because they equal the one already waiting behind a detach.
uint32_t qk_port_dup_pend_att_cnt;
// Attaches refused because the port is busy with different attach data.
uint32_t qk_port_dup_inval_att_cnt;

namespace {

constexpr uint32_t CHAN_ACTIVE = 12;
// The port-channel configuration of an uplink's notification starts here.
constexpr size_t PHYS_BLOCK_AT = 7;

// These kinds take their LTL from the physical mapping, pass a configuration block with the attach
// event, skip the vEth lookup and have their record freed as soon as they detach.
bool is_physical(uint8_t port_type) { return port_type == QK_ATT_PORT_VMNIC || port_type == QK_ATT_PORT_NAMED_PHY; }

const char *op_name(uint8_t op)
{
    return op == QK_ATTACH_OP_ATTACH_VM ? "attach" : op == QK_ATTACH_OP_DETACH_VM ? "detach" : "update";
}

// The caller's buffer must hold at least 20 bytes. The result is that same buffer, so two
// addresses in one log call need two buffers.
const char *mac_text(const uint8_t *m, char *buf)
{
    qk_mac_format(buf, 20, m);
    return buf;
}

// The attach of a new record (step 6.4 on): created, linked behind a
// detaching record or queued and started.
void attach_new(uint32_t if_index, qk_attach_notify_t *n, uint32_t ltl, void *data, bool phys_attach,
                qk_attach_info *old)
{
    const char *fn = "qk_qwpa_port_process_attach_notify";
    if (old) {
        PA_LOG(QKDEBUG_DEBUG, "Creating pending attach for %s", old->short_name);
        // Physical ports aren't expected to wait behind a detach: their record is freed at detach,
        // and the later start of a waiting attach passes no configuration block.
        QK_ASSERT(!phys_attach);
    }
    qk_attach_info *info = qk_create_attach_info(if_index, n, n->port_stats);
    if (!info) {
        char mac[20];
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s: out of mem, for attach port num %d mac_addr %s, prof alias:%.81s", fn,
               (int)n->port_index, mac_text(n->mac, mac), n->profile_alias);
        return;
    }
    PA_LOG(QKDEBUG_INFO, "%s: Created attach info for %s (cookie=%u)", fn, info->short_name, info->cookie);
    if (!phys_attach) {
        uint32_t veth = 0;
        PA_LOG(QKDEBUG_DEBUG, "%s : Before : ltl (%d), veth_ifindex (0x%x)", fn, (int)ltl, info->veth_if_index);
        // The record's own vEth index is replaced only when the data path knows one for this LTL;
        // a failed lookup keeps the old value.
        if (dpa_qk_get_port_veth_if_index(ltl, &veth) == QK_DPA_STATUS_OK)
            info->veth_if_index = veth;
        PA_LOG(QKDEBUG_DEBUG, "%s : After : ltl (%d), veth_ifindex (0x%x)", fn, (int)ltl, info->veth_if_index);
    }
    if (old) {
        // Normally the new attach waits for the old record's detach to be answered. The exception
        // is a port with a controller profile while opflex_ltl is 0: the old record is dropped at
        // once and the new attach starts without waiting.
        if (!(info->flags & QK_ATT_INFO_FLAG_CTRL_PROFILE) || opflex_ltl != 0) {
            // The two records point at each other, so the waiting one can be reached from the
            // detaching one and back. It is neither queued nor started here;
            // qk_qwpa_port_process_detach_resp does the start.
            old->pending = info;
            info->pending = old;
            info->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
            PA_LOG(QKDEBUG_DEBUG, "%s: Added to pending attach", fn);
            return;
        }
        PA_LOG(QKDEBUG_WARNING, "%s: Freeing pending detach info", fn);
        qk_free_attach_info(old, 1);
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Add attach info for %s (cookie=%u)", fn, info->short_name, info->cookie);
    // Queued before the event is delivered, so the record is already registered while the machine
    // runs.
    qk_port_queue_attach(info);
    qk_qwpa_port_bring_up_seq(info, data);
}

// Sorts an attach by the state of the existing record. No record: create and start. Detaching with
// nothing waiting: create and link behind it. Same data as the waiting or the active attach: a
// duplicate. Anything else is refused and counted, and the existing record is left alone.
void on_attach(uint32_t if_index, qk_attach_notify_t *n, uint32_t ltl, void *data, bool phys)
{
    qk_attach_info *info = qk_port_get_attach(if_index);
    if (!info) {
        attach_new(if_index, n, ltl, data, phys, nullptr);
        return;
    }
    bool active = info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    if (info->pending) {
        QK_ASSERT(!(info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE) || info->pending == NULL);
        if (qk_cmp_attach_data(info->pending->att_data, n) == 0) {
            PA_LOG(QKDEBUG_DEBUG, "Ignoring duplicate pending attach for %s", info->short_name);
            qk_port_dup_pend_att_cnt++;
            return;
        }
    } else if (!active) {
        // Not wanted active and nothing waiting means a detach is under way, so this attach
        // becomes the one that follows it.
        attach_new(if_index, n, ltl, data, phys, info);
        return;
    }
    if (active && qk_cmp_attach_data(info->att_data, n) == 0) {
        PA_LOG(QKDEBUG_DEBUG, "Handling duplicate attach for %s", info->short_name);
        qk_port_dup_active_att_cnt++;
        // A repeated attach of an active port still runs the up sequence again on the existing
        // record, unlike a repeat of a waiting attach, which is only counted.
        qk_qwpa_port_bring_up_seq(info, data);
        return;
    }
    PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN Ignoring new attach for %s; port is busy", info->short_name);
    qk_port_dup_inval_att_cnt++;
}

// Either frees the record at once or leaves it in place, no longer wanted active, for the
// controller's detach answer to find.
void on_detach(uint32_t if_index, bool phys)
{
    const char *fn = "qk_qwpa_port_process_attach_notify";
    qk_attach_info *info = qk_port_get_attach(if_index);
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: Couldn't find attach info for ifindex 0x%x", fn, if_index);
        return;
    }
    // The port went away again before the waiting attach could start, so that attach is dropped.
    if (info->pending) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Freeing pending attach info", fn);
        qk_free_attach_info(info->pending, 1);
    }
    // The down sequence has already run for this record; a repeated detach must not run it twice.
    if (!(info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Skipping full detach process; already detached", fn);
        return;
    }
    int r = qk_qwpa_port_bring_down_seq(info);
    // Cleared only after the down sequence, so the machine still sees the flag set while it
    // handles the event. From here on, a new attach for this port is treated as one that has to
    // wait.
    info->flags &= ~QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    // Physical, system and VTEP ports don't wait for an answer, and neither does a port whose down
    // sequence failed; that includes the -1 for a record without attach data.
    if (phys || (info->flags & (QK_ATT_INFO_FLAG_SYSTEM_PORT | QK_ATT_INFO_FLAG_VTEP_VM)) || r != 0) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Freeing attach info", fn);
        qk_free_attach_info(info, 0);
    }
}

// Runs the machine with one event and the controller's answer.
int deliver(qk_attach_info *info, uint32_t event, qk_qwpa_port_trans_resp_t *resp, void *data)
{
    qk_qwpa_port_event_rec_t rec = {info, data, resp, 0};
    qk_qwpa_port_fsm(event, &rec);
    return rec.result;
}

}  // namespace

// The entry point for data path notifications. It returns 0 in every case, so failures show only
// in the log.
int qk_qwpa_port_process_attach_notify(void *data)
{
    const char *fn = "qk_qwpa_port_process_attach_notify";
    if (!data) {
        PA_LOG(QKDEBUG_ERROR, "%s: null attach notify data", fn);
        return 0;
    }
    auto *n = static_cast<qk_attach_notify_t *>(data);
    uint32_t if_index = 0, ltl = 0;
    qk_port_attach_notify_init_dp(n, &if_index, &ltl);
    bool phys = is_physical(n->conn_type);
    uint32_t num = n->port_index;
    // Replaces the LTL filled in by the call above with the one mapped from the port number; the
    // vEth lookup for a new attach uses this value.
    ltl = phys ? qk_pa_phys_port_ltl(num) : qk_pa_veth_port_ltl(num);
    // Points into the notification rather than at a copy, so it is valid only as long as the
    // caller's buffer.
    void *event_data = phys ? reinterpret_cast<uint8_t *>(n) + PHYS_BLOCK_AT : nullptr;
    char mac[20];
    PA_LOG(QKDEBUG_DEBUG, "QWPA: Processing %s notification", op_name(n->attach_op));
    PA_LOG(QKDEBUG_DEBUG, "\tphysical=%d, port_mac=%s", phys ? 1 : 0, mac_text(n->mac, mac));
    PA_LOG(QKDEBUG_DEBUG, "\tls_port_num=%u, ds_port_num=%u", num, n->ds_port);
    PA_LOG(QKDEBUG_DEBUG, "\tltl=%u, ifindex=0x%x", ltl, if_index);
    PA_LOG(QKDEBUG_DEBUG, "\tprofile_alias=%.81s", n->profile_alias);
    PA_LOG(QKDEBUG_DEBUG, "\tds_uuid=%.48s", n->ds_uuid);
    if (n->attach_op == QK_ATTACH_OP_ATTACH_VM)
        on_attach(if_index, n, ltl, event_data, phys);
    else if (n->attach_op == QK_ATTACH_OP_DETACH_VM)
        on_detach(if_index, phys);
    else
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_WARN %s: unknown attach notification", fn);
    return 0;
}

// Also used for repeats and for attaches that waited. `data` is the uplink's configuration block,
// or null for other ports.
int qk_qwpa_port_bring_up_seq(qk_attach_info *info, void *data)
{
    const char *fn = "qk_qwpa_port_bring_up_seq";
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid args, att info is null", fn);
        return -1;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: Entering", fn);
    PA_LOG(QKDEBUG_DEBUG, "%s: attach info flags 0x%x", fn, info->flags);
    int r = deliver(info, QK_PORT_QWPA_EVENT_ATTACH_FROM_DP, nullptr, data);
    PA_LOG(QKDEBUG_DEBUG, "%s: retval %d", fn, r);
    return r;
}

int qk_qwpa_port_bring_down_seq(qk_attach_info *info)
{
    const char *fn = "qk_qwpa_port_bring_down_seq";
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid args, att info is null", fn);
        return -1;
    }
    // The -1 makes on_detach free the record instead of leaving it to wait for an answer.
    if (!info->att_data) {
        PA_LOG(QKDEBUG_ERROR, "%s: att data is null", fn);
        return -1;
    }
    return deliver(info, QK_PORT_QWPA_EVENT_DETACH_FROM_DP, nullptr, nullptr);
}

// Answers that are malformed or match no record are logged and dropped with 0; otherwise the
// result is the state machine's.
int qk_qwpa_port_process_attach_resp(qk_qwpa_port_trans_resp_t *resp)
{
    const char *fn = "qk_qwpa_port_process_attach_resp";
    char mac[20];
    if (!resp) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid attach resp", fn);
        return 0;
    }
    // 1 is an acknowledgement and 2 a refusal; other values are dropped before a record is looked
    // up.
    if (resp->transitionStatus != 1 && resp->transitionStatus != 2) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid transition status (%u) for ifindex 0x%x, epg/eppdn %s/%s, mac %s", fn,
               resp->transitionStatus, resp->ifindex, resp->alias, resp->eppdn, mac_text(resp->mac, mac));
        return 0;
    }
    qk_attach_info *info = resp->ifindex ? qk_port_get_attach(resp->ifindex) : nullptr;
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: attach info is null for epg/eppdn %s/%s, mac %s", fn, resp->alias, resp->eppdn,
               mac_text(resp->mac, mac));
        return 0;
    }
    bool ack = resp->transitionStatus == 1;
    qk_port_rec_opflex_event(qk_get_ltl_from_attinfo(info),
                             ack ? QK_QWPA_TE_ATTACH_ACK_RECV : QK_QWPA_TE_ATTACH_NACK_RECV);
    return deliver(info, ack ? QK_PORT_QWPA_EVENT_ATTACH_ACK : QK_PORT_QWPA_EVENT_ATTACH_NACK, resp, nullptr);
}

int qk_qwpa_port_process_detach_resp(qk_qwpa_port_trans_resp_t *resp)
{
    const char *fn = "qk_qwpa_port_process_detach_resp";
    char mac[20];
    if (!resp) {
        PA_LOG(QKDEBUG_ERROR, "%s: detach_resp is null", fn);
        return 0;
    }
    qk_attach_info *info = resp->ifindex ? qk_port_get_attach(resp->ifindex) : nullptr;
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: Couldn't find attach info for ifindex 0x%x, epg %s, mac %s", fn, resp->ifindex,
               resp->alias, mac_text(resp->mac, mac));
        return 0;
    }
    // A record without a state function has no running state machine, so the answer has nothing to
    // act on.
    if (!info->port_state_fn) {
        PA_LOG(QKDEBUG_ERROR, "%s: port_state_fn is null for ifindex 0x%x, epg %s, mac %s", fn, resp->ifindex,
               resp->alias, mac_text(resp->mac, mac));
        return 0;
    }
    // Read before the event is delivered, because the record is not touched again after the
    // machine has handled the answer.
    qk_attach_info *pending = info->pending;
    int r = deliver(info, QK_PORT_QWPA_EVENT_DETACH_NTFY_RESP, resp, nullptr);
    if (!pending)
        return r;
    // The waiting attach is started only after a clean detach; on failure it is left unstarted and
    // the error goes back to the caller.
    if (r != 0) {
        PA_LOG(QKDEBUG_ERROR,
               "%s: Can't start pending attach; failed in port state function for ifindex 0x%x, epg %s, mac %s", fn,
               resp->ifindex, resp->alias, mac_text(resp->mac, mac));
        return r;
    }
    PA_LOG(QKDEBUG_DEBUG, "Pending attach for %s", mac_text(resp->mac, mac));
    // No configuration block is passed, since a waiting attach is not expected to be a physical
    // port.
    return qk_qwpa_port_bring_up_seq(pending, nullptr);
}

// Marks which of the two controller channels owe an answer to this transaction.
// qk_qwpa_port_check_reset_seq_num clears the marks as answers come in.
void qk_qwpa_port_set_seq_num(qk_attach_info *info, uint32_t seq_num)
{
    const char *fn = "qk_qwpa_port_set_seq_num";
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid attach info", fn);
        return;
    }
    info->qwpa_seq_num = seq_num;
    uint32_t c0 = 0, c1 = 0;
    int rc = opflex::opflexGetChannelStatus(&c0, &c1);
    if (rc != 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to get channel status; error: %d", fn, rc);
        // With the channel status unknown, no channel is marked, so the first matching answer
        // completes the transaction.
        info->qwpa_chan_pending[0] = info->qwpa_chan_pending[1] = 0;
        return;
    }
    // Only channels that are active now are waited for; otherwise a channel that is down would
    // hold the transaction open.
    info->qwpa_chan_pending[0] = c0 == CHAN_ACTIVE;
    info->qwpa_chan_pending[1] = c1 == CHAN_ACTIVE;
}

// Returns 2 for bad arguments or an answer to another transaction, 1 when the other channel still
// owes its answer, and 0 when the transaction is complete.
int qk_qwpa_port_check_reset_seq_num(qk_attach_info *info, uint32_t seq_num, uint32_t chan)
{
    if (!info || chan > 1) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; att_info: %p, chan: %u", "qk_qwpa_port_check_reset_seq_num",
               (void *)info, chan);
        return 2;
    }
    if (seq_num != info->qwpa_seq_num)
        return 2;
    // Only a record with a VTEP address waits for both channels. With both marked and number 7,
    // the answer on channel 0 gives 1 and the one on channel 1 gives 0; a further answer numbered
    // 7 then gives 2, as the stored number is 0. Without a VTEP address the first matching answer
    // completes it.
    if (info->vtep_ip != 0) {
        info->qwpa_chan_pending[chan] = 0;
        if (info->qwpa_chan_pending[1 - chan])
            return 1;
    }
    info->qwpa_seq_num = 0;
    return 0;
}

int qk_qwpa_port_start_resend_timer(uint32_t if_index, int (*callback)(void *), uint32_t period_us)
{
    qk_attach_info *info = if_index ? qk_port_get_attach(if_index) : nullptr;
    if (!info) {
        PA_LOG(QKDEBUG_DEBUG, "%s: att_info not found, ifindex 0x%x", "qk_qwpa_port_start_resend_timer", if_index);
        return -1;
    }
    // A record has at most one resend timer, so starting again replaces the running one.
    if (info->qwpa_resend_timer)
        dpa_platform_timer_cancel(info->qwpa_resend_timer);
    // The callback receives the record itself, so the timer has to be stopped before the record is
    // freed.
    info->qwpa_resend_timer = dpa_platform_timer_start(callback, info, period_us, "qwpa_resend_timer_portagent");
    return info->qwpa_resend_timer ? 0 : -1;
}

int qk_qwpa_port_stop_resend_timer(qk_attach_info *info)
{
    if (info && info->qwpa_resend_timer) {
        dpa_platform_timer_cancel(info->qwpa_resend_timer);
        // Clearing the handle makes a second stop harmless and keeps a later start from cancelling
        // a timer that is already gone.
        info->qwpa_resend_timer = 0;
    }
    return 0;
}

// Returns 1 only for a timestamp newer than the last one accepted, and then stores it. With 100
// stored, 100 gives 0 and 101 gives 1. An unknown port also gives 0.
int qk_qwpa_port_check_timestamp(uint32_t if_index, uint64_t timestamp)
{
    qk_attach_info *info = if_index ? qk_port_get_attach(if_index) : nullptr;
    if (!info || timestamp <= info->qwpa_timestamp)
        return 0;
    info->qwpa_timestamp = timestamp;
    return 1;
}

int qk_qwpa_port_reserve_profile(qk_attach_info *info)
{
    if (!info || !info->att_data) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; att_info: %p, attach data: %p", "qk_qwpa_port_reserve_profile",
               (void *)info, info ? (void *)info->att_data : nullptr);
        return 0;
    }
    // Bit 0 records that this port already holds its reservation, so repeated calls raise the
    // profile's count only once.
    if (info->qwpa_prof_reserved & 1)
        return 1;
    qk_profile_cfg *p = qk_find_prof_by_alias(info->att_data->profile_alias);
    if (!p)
        return 0;
    // Set only after the profile is found, so the bit implies a matching increment that the
    // release has to undo.
    info->qwpa_prof_reserved |= 1;
    p->opflex_pending_acks++;
    return 1;
}

void qk_qwpa_port_release_profile(qk_attach_info *info)
{
    if (!info || !info->att_data) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; att_info: %p, attach data: %p", "qk_qwpa_port_release_profile",
               (void *)info, info ? (void *)info->att_data : nullptr);
        return;
    }
    if (!(info->qwpa_prof_reserved & 1))
        return;
    // Cleared before the lookup, so the record gives up its reservation even if the profile no
    // longer exists.
    info->qwpa_prof_reserved &= ~1u;
    qk_profile_cfg *prof = qk_find_prof_by_alias(info->att_data->profile_alias);
    if (!prof)
        return;
    // The assertion's result also serves as the early exit that keeps the count from going below
    // zero.
    if (QK_ASSERT(prof->opflex_pending_acks > 0))
        return;
    prof->opflex_pending_acks--;
}

// Builds a separate record for the same port in the attach-start state. The clone is on no list,
// and the caller takes it over; null means a missing input or no memory.
qk_attach_info *qk_qwpa_clone_reattach(qk_attach_info *info)
{
    if (!info || !info->att_data || !qk_attach_info_heap)
        return nullptr;
    auto *c = static_cast<qk_attach_info *>(qk_heap_alloc(qk_attach_info_heap, sizeof(qk_attach_info)));
    qk_attach_data_t *d = qk_clone_attach_data(info->att_data);
    // Both allocations are tried before either is checked, so whichever one succeeded is released
    // here.
    if (!c || !d) {
        if (c)
            qk_heap_free(qk_attach_info_heap, c);
        if (d)
            qk_free_attach_data(d);
        return nullptr;
    }
    // Copies pointers and timer handles as well; those that belong to the original must be
    // replaced below, or both records would free or cancel the same thing.
    memcpy(c, info, sizeof *c);
    d->use_eppdn = 0;
    memset(d->eppdn, 0, sizeof d->eppdn);
    c->qwpa_resend_timer = 0;
    // The profile's count was raised for the original only, so the clone must make its own
    // reservation.
    c->qwpa_prof_reserved = 0;
    c->encap_type = c->encap_value = c->encap_override = 0;
    c->att_data = d;
    c->errdis_timer = 0;
    // A clone starts off every list with nothing queued or sent.
    c->list = {nullptr, nullptr};
    c->retry = {nullptr, nullptr};
    c->pending = nullptr;
    c->flags &= ~(QK_ATT_INFO_FLAG_QUEUED | QK_ATT_INFO_FLAG_RETRY_QUEUED | QK_ATT_INFO_FLAG_NOTIFY_SENT);
    // Comes last, so the transition works on a record that has its own attach data and no
    // inherited links or timers.
    qk_port_state_qwpa_transition(c, QK_PORT_QWPA_STATE_ATTACH_START);
    return c;
}

// Finds another port with the same profile alias and MAC address. The port's own index is skipped,
// and a null MAC matches nothing, so the result is then null.
qk_attach_info *qk_find_duplicate_port(uint32_t if_index, const char *alias, const uint8_t *mac)
{
    char a[20], b[20];
    for (qk_attach_info *i = attach_list.first; i; i = i->list.next) {
        const qk_attach_data_t *d = i->att_data;
        if (!d)
            continue;
        PA_LOG(QKDEBUG_DEBUG, "ref_alias: %s this_alias: %s", alias ? alias : "", d->profile_alias);
        if (strncmp(d->profile_alias, alias ? alias : "", QK_QWPA_ALIAS_SIZE) != 0 || i->if_index == if_index)
            continue;
        if (mac && memcmp(d->mac, mac, 6) == 0)
            return i;
        PA_LOG(QKDEBUG_DEBUG, "ref_mac: %s this_mac: %s", mac ? mac_text(mac, a) : "", mac_text(d->mac, b));
    }
    return nullptr;
}

int qk_portagent_reconnect_port_attach(void)
{
    for (qk_attach_info *i = attach_list.first; i;) {
        // Taken before the event is delivered, so the walk does not depend on this record still
        // being on the list afterwards.
        qk_attach_info *next = i->list.next;
        uint8_t type = 0;
        if_index_get_type(i->if_index, &type);
        // Uplinks and port channels get no reconnect event; every other record on the list does,
        // and the results are ignored.
        if (type == IF_INDEX_TYPE_ETH_PORT_CHANNEL || type == IF_INDEX_TYPE_HSW_ETH) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Skipping qwpa notify for physical port 0x%x",
                   "qk_portagent_reconnect_port_attach", i->if_index);
        } else {
            deliver(i, QK_PORT_QWPA_EVENT_QWPA_RECONNECT, nullptr, nullptr);
        }
        i = next;
    }
    return 0;
}
