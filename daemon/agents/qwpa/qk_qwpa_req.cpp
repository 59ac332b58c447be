// The request engine: sequence numbers, transmit slots, the pending queue
// of held requests, the port transition and profile resolve sends, the
// resend window and the profile request timers. Main thread only.
#include "agents/qwpa/qk_qwpa_req.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_port_agent.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "aipc/dpa_platform_timer.h"
#include "codec/qk_agent_heap.h"
#include "qk_assert.h"
#include "qk_heap.h"

// Sends port attach and detach requests and profile requests to the OpFlex controller and limits
// how many are open at once. A request enters through qk_qwpa_send_request, which sends it or,
// when the channel is down, the port already has a request open or no slot is free, holds it in
// one linked queue. A sent request leaves its sequence number and resend timer on its port or
// profile entry, and a resend goes out under the same number and slot. VTEP requests use neither
// slots nor the queue. Held requests leave through qk_qwpa_dequeue_elem_from_pending_q, which goes
// back through the same send path.
static_assert(sizeof(qk_qwpa_pending_elem) == 16 + sizeof(void *));

namespace {

// The last number handed out. The counter is raised before use, so the first request gets 2; on a
// port, 0 means no request is open, and 1 is never drawn from here.
uint32_t qk_qwpa_seq_num = 1;
// Lower end and width of the random resend window, in milliseconds. With these defaults a timeout
// falls between 60000 and 300999 ms.
uint32_t qk_qwpa_resend_timeout_min = 60000;
uint32_t qk_qwpa_resend_timeout_rng = 241000;
// Resends of ports and profiles together; first sends are not counted.
uint32_t qk_qwpa_resend_cnt;
// The pending queue: its head and the link field its next element goes in.
struct qk_qwpa_pending_q_t {
    qk_qwpa_pending_elem *head;
    qk_qwpa_pending_elem **tail;
};
// While the queue is empty, tail points at head itself, so an append needs no special case:
// writing through tail sets either head or the last element's next field.
qk_qwpa_pending_q_t qk_qwpa_pending_q = {nullptr, &qk_qwpa_pending_q.head};

// Indexed by request type, so the order must follow the QK_QWPA_REQ values: 1 to 4 are the attach
// and detach kinds, 5 to 7 the profile kinds.
const char *const REQ_TYPE_STR[] = {"IMPLICIT", "VTEP-ATTACH", "VTEP-DETACH", "PORT-ATTACH", "PORT-DETACH",
                                    "EPCP",     "RULESET-VERIFY", "EPP",      "SOD"};
// Indexed by a profile entry's download_state, so the order must follow the QK_PPID_DOWNLOAD_STATE
// values.
const char *const DOWNLOAD_STATE_STR[] = {"NONE", "PENDING_Q", "REQ_SENT", "COMPLETE"};

bool is_port_kind(uint32_t t)
{
    return t == QK_QWPA_REQ_PORT_ATTACH || t == QK_QWPA_REQ_PORT_DETACH;
}
bool is_vtep_kind(uint32_t t)
{
    return t == QK_QWPA_REQ_VTEP_ATTACH || t == QK_QWPA_REQ_VTEP_DETACH;
}
bool is_prof_kind(uint32_t t)
{
    return t == QK_QWPA_REQ_EPCP || t == QK_QWPA_REQ_RULESET_VERIFY || t == QK_QWPA_REQ_EPP;
}

// Elements live on the agent heap (made at the daemon's start).
void *elem_alloc(void)
{
    // Gives null both when the agent heap does not exist yet and when it has no room; callers
    // treat the two alike.
    void *p = qk_agent_heap ? qk_heap_alloc(qk_agent_heap, sizeof(qk_qwpa_pending_elem)) : nullptr;
    if (p)
        memset(p, 0, sizeof(qk_qwpa_pending_elem));
    return p;
}

void elem_free(qk_qwpa_pending_elem *e)
{
    qk_heap_free(qk_agent_heap, e);
}

// Unlinks e, whose predecessor's link field is at prev.
void unlink_elem(qk_qwpa_pending_elem **prev, qk_qwpa_pending_elem *e)
{
    *prev = e->next;
    // If e was the last element, tail points into memory about to be freed, so it moves back to
    // the predecessor's link. Removing the only element thus leaves head null and tail at &head,
    // the empty state. This has to happen before elem_free.
    if (qk_qwpa_pending_q.tail == &e->next)
        qk_qwpa_pending_q.tail = prev;
    elem_free(e);
}

// Removes e wherever it is (it may have moved since the walk noted it).
void remove_elem(qk_qwpa_pending_elem *e)
{
    for (qk_qwpa_pending_elem **p = &qk_qwpa_pending_q.head; *p; p = &(*p)->next)
        if (*p == e) {
            unlink_elem(p, e);
            return;
        }
}

// Compares addresses and never reads through e, so it can be asked about an element that may
// already have been freed.
bool elem_linked(const qk_qwpa_pending_elem *e)
{
    for (qk_qwpa_pending_elem *i = qk_qwpa_pending_q.head; i; i = i->next)
        if (i == e)
            return true;
    return false;
}

// The lookup key depends on use_eppdn: the EPP DN when it is set, the profile alias otherwise. The
// result may be null, which the attach path takes as a profile still to be fetched.
qk_profile_cfg *port_profile(const qk_attach_data_t *d)
{
    return d->use_eppdn ? qk_find_prof_by_eppdn(d->eppdn) : qk_find_prof_by_alias(d->profile_alias);
}

// Kinds 1 to 4: the transition out of the port, the notification, the
// port's number, transition code and resend timer.
int port_transition_send(qk_attach_info *info, uint32_t seq_num, uint32_t opc,
                         int is_outstanding)
{
    const char *fn = "qk_qwpa_send_port_transition";
    qk_attach_data_t *d = info->att_data;
    if (!d) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid arg for ifindex 0x%x; att_info: %p, attach data: %p\n", fn,
                       info->if_index, (void *)info, (void *)d);
        return 1;
    }
    qk_qwpa_port_trans_info t;
    memset(&t, 0, sizeof t);
    t.seq_num = seq_num;
    t.ifindex = info->if_index;
    t.encap_type = info->encap_type;
    t.encap_value = info->encap_value;
    t.override_epg = (uint8_t)info->encap_override;
    if (opc == QK_ATTACH_OP_ATTACH_VM) {
        qk_profile_cfg *p = port_profile(d);
        // An attach asks for the profile along with the transition when none is known locally or
        // the known one is marked stale.
        t.reqEpp = !p || (p->flags & QK_PROF_FLAG_STALE) ? 1 : 0;
    } else {
        t.isDetach = 1;
        t.useEppdn = d->use_eppdn ? 1 : 0;
    }
    if (info->vtep_ip) {
        t.isVtep = 1;
        t.vtep_ip = info->vtep_ip;
    }
    // The old timer has to go before a new one is started below, or its handle would be
    // overwritten and it would still fire for this port. A timer that fired is expected to have
    // cleared the field already, hence the assertion.
    if (info->qwpa_resend_timer) {
        QK_ASSERT_FN(!info->qwpa_resend_timer, fn);
        dpa_platform_timer_cancel(info->qwpa_resend_timer);
        info->qwpa_resend_timer = 0;
    }
    // The port's own count covers the current request and starts again at 0 with a new one, while
    // the global count keeps growing.
    if (is_outstanding) {
        info->qwpa_resend_cnt++;
        qk_qwpa_resend_cnt++;
    } else {
        info->qwpa_resend_cnt = 0;
    }
    int rc = quill_moss_notify_port_transition(d, &t);
    // Only a result of 1 counts as failure. Returning here leaves the port's sequence number and
    // transition code as they were, with no resend timer running.
    if (rc == 1) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to send notification for ifindex 0x%x; error: %d\n", fn,
                       info->if_index, rc);
        return 1;
    }
    if (!is_outstanding)
        opflex_misc_stats.requests++;
    qk_qwpa_port_set_seq_num(info, seq_num);
    info->qwpa_tran_opc = opc;
    // A port with a VTEP address is retried after a fixed 30 seconds; others get a random time
    // from the resend window, which spreads their retries. The choice follows vtep_ip, not the
    // request kind.
    uint32_t us = info->vtep_ip ? QK_QWPA_VTEP_RESEND_US : qk_qwpa_get_rand_resend_timeout();
    info->qwpa_resend_timer =
        dpa_platform_timer_start(qk_qwpa_port_transition_timer_cb, info, us, "qwpa_resend_timer_qwpaagent");
    // The request has already gone out, so a missing timer is only logged and the send still
    // counts as successful; the port then has no automatic resend.
    if (!info->qwpa_resend_timer)
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to start resend timer for ifindex 0x%x\n", fn, info->if_index);
    return 0;
}

int req_timer_cb(void *arg)
{
    return qk_qwpa_req_timeout_hdlr(static_cast<qk_ppid_entry *>(arg));
}

// Kinds 5 to 7: the trigger for the entry's EPP DN and its timer.
int profile_resolve_send(uint32_t req_type, qk_ppid_entry *e, uint32_t seq_num)
{
    const char *fn = "qk_qwpa_send_profile_request";
    if (!e || !is_prof_kind(req_type)) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: invalid args; req_type: %d, ppid_entry: %p\n", fn, req_type, (void *)e);
        return 1;
    }
    if (!e->eppdn[0]) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid eppdn\n", fn);
        return 1;
    }
    if (e->resend_timer) {
        QK_ASSERT_FN(!e->resend_timer, fn);
        dpa_platform_timer_cancel(e->resend_timer);
        e->resend_timer = 0;
    }
    // Whether this is a resend is read from the entry's req_outstanding, not from the caller's
    // argument, so cleaning up the entry makes its next send count as a first one.
    if (e->req_outstanding) {
        e->resend_cnt++;
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: resend count: %d\n", fn, e->resend_cnt);
        qk_qwpa_resend_cnt++;
    } else {
        e->resend_cnt = 0;
    }
    // Picks the wait before a resend. A first EPP request waits 5 seconds even if others are
    // queued. Otherwise the wait is 30 seconds, or a random time from the window once resend_cnt
    // passes 4 or while requests are held in the queue. An EPCP request with an empty queue thus
    // waits 30 seconds for its first send and four resends, and a random time from the fifth
    // resend on.
    uint32_t timeout = 30000000;
    int hint = req_type == QK_QWPA_REQ_EPCP ? 2 : 1;
    if (e->resend_cnt == 0 && req_type == QK_QWPA_REQ_EPP) {
        timeout = 5000000;
        hint = 1;
    } else if (e->resend_cnt > 4 || qk_qwpa_pending_q.head) {
        timeout = qk_qwpa_get_rand_resend_timeout();
    }
    e->resend_period = timeout;
    e->seqnum = seq_num;
    // The sequence number fills the upper half and the ppid the lower, so one 64-bit value names
    // both: number 2 with ppid 7 gives 0x0000000200000007.
    uint64_t handle = (uint64_t)seq_num << 32 | e->ppid;
    int rc = qk_opflex_trigger_eppdn_epg_req(e->eppdn, 1, handle, hint);
    bool epcp = req_type == QK_QWPA_REQ_EPCP;
    if (rc == 1) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to trigger table %llu name %s\n", fn,
                       (unsigned long long)e->table_id, e->name);
        qk_ppid_rec_event(e, epcp ? QK_QWPA_TE_EPCP_REQUEST_SENT_FAILURE : QK_QWPA_TE_EPP_REQUEST_SENT_FAILURE, 0);
        return 1;
    }
    // A ruleset verify request is recorded with the EPP events, as only EPCP is told apart here.
    qk_ppid_rec_event(e, epcp ? QK_QWPA_TE_EPCP_REQUEST_SENT : QK_QWPA_TE_EPP_REQUEST_SENT, 0);
    e->download_state = QK_PPID_DOWNLOAD_STATE_REQ_SENT;
    // The total of requests grows once per request, while the counters per kind below grow on each
    // send, resends included.
    if (!e->req_outstanding) {
        e->req_outstanding = 1;
        opflex_misc_stats.requests++;
    }
    qk_qwpa_start_req_timer(e, req_timer_cb, timeout);
    if (epcp) {
        opflex_misc_stats.epcp_requests++;
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: EPCP request sent: name %s\n", fn, e->name);
    } else if (req_type == QK_QWPA_REQ_RULESET_VERIFY) {
        opflex_misc_stats.ruleset_verify_requests++;
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Ruleset-Verify request sent: name %s\n", fn, e->name);
    } else {
        opflex_misc_stats.epp_requests++;
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: EPP request sent: name %s\n", fn, e->name);
    }
    return 0;
}

// The filtered detach: the port's MAC and alias are attached elsewhere, so
// the detach completes locally on a later pass of the main loop.
void inject_detach_resp(void *arg)
{
    qk_qwpa_port_process_detach_resp(static_cast<qk_qwpa_port_trans_resp *>(arg));
}

// Returns true when another port already has the same alias and MAC; nothing is then sent for this
// detach. A made-up successful detach response is queued in its place, so the port finishes
// through the same handler as a real answer.
bool filter_detach(qk_attach_info *info)
{
    qk_attach_data_t *d = info->att_data;
    qk_attach_info *other = qk_find_duplicate_port(info->if_index, d->profile_alias, d->mac);
    if (!other)
        return false;
    opflex_misc_stats.filtered_detaches++;
    static_assert(sizeof(qk_qwpa_port_trans_resp) == QK_QWPA_INJECT_ARG);
    // Zeroed first, so the fields not set below go to the handler as 0.
    qk_qwpa_port_trans_resp r;
    memset(&r, 0, sizeof r);
    r.ifindex = info->if_index;
    memcpy(r.mac, d->mac, 6);
    qk_qwpa_copy_text(r.alias, d->profile_alias, sizeof r.alias);
    r.transitionStatus = 1;
    r.isDetach = 1;
    qk_qwpa_inject_req(inject_detach_resp, &r);
    char m[20];
    QWPA_AGENT_LOG(QKDEBUG_LOG, "Filtered detach ifindex: 0x%x mac: %s ppid: %u\n", info->if_index,
                   qk_util_print_mac(d->mac, m), info->pp_id);
    QWPA_AGENT_LOG(QKDEBUG_LOG, "Attached at ifindex: 0x%x ltl: %d ppid: %u\n", other->if_index,
                   (int)qk_get_ltl_from_attinfo(other), other->pp_id);
    return true;
}

}  // namespace

// The wrap skips 0 and 1, which have their own meaning in a port's qwpa_seq_num: after 4294967295
// the increment gives 0, which is raised to 2.
uint32_t qk_qwpa_next_seq_num(void)
{
    if (++qk_qwpa_seq_num < 2)
        qk_qwpa_seq_num = 2;
    return qk_qwpa_seq_num;
}

uint32_t qk_qwpa_get_seq_num(void) { return qk_qwpa_seq_num; }
void qk_qwpa_set_seq_num(uint32_t value) { qk_qwpa_seq_num = value; }

int qk_qwpa_reserve_xmit_slot(void)
{
    return qk_qwpa_xmit_slot_take();
}

void qk_qwpa_release_xmit_slot(void)
{
    qk_qwpa_xmit_slot_give();
}

// Sends, holds or refuses one request. is_pending says the request already sits in the queue, so
// it is not queued again when it must wait. is_outstanding marks a resend, which skips the checks
// and reuses the stored number and the slot already held. A null object or an unknown type gives
// QK_QWPA_REQ_FAILED.
int qk_qwpa_send_request(uint32_t req_type, void *object, int is_pending, int is_outstanding)
{
    const char *fn = "qk_qwpa_send_request";
    if (!object) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: data is NULL\n", fn);
        return QK_QWPA_REQ_FAILED;
    }
    qk_attach_info *info = nullptr;
    qk_ppid_entry *entry = nullptr;
    uint32_t opc = 0, seq = 0;
    switch (req_type) {
    case QK_QWPA_REQ_VTEP_ATTACH:
    case QK_QWPA_REQ_PORT_ATTACH:
        info = static_cast<qk_attach_info *>(object);
        opc = QK_ATTACH_OP_ATTACH_VM;
        // Only a resend uses this stored number; a new request draws a fresh one further down.
        seq = info->qwpa_seq_num;
        break;
    case QK_QWPA_REQ_VTEP_DETACH:
    case QK_QWPA_REQ_PORT_DETACH:
        info = static_cast<qk_attach_info *>(object);
        opc = QK_ATTACH_OP_DETACH_VM;
        seq = info->qwpa_seq_num;
        if (!info->att_data)
            return QK_QWPA_REQ_FAILED;
        // Checked before any slot or number is taken, so a filtered detach uses neither. Reporting
        // it as sent makes the queue walk drop its element.
        if (filter_detach(info))
            return QK_QWPA_REQ_SENT;
        break;
    case QK_QWPA_REQ_EPCP:
    case QK_QWPA_REQ_RULESET_VERIFY:
    case QK_QWPA_REQ_EPP:
        entry = static_cast<qk_ppid_entry *>(object);
        seq = entry->seqnum;
        break;
    default:
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Unexpected req_type %d\n", fn, req_type);
        return QK_QWPA_REQ_FAILED;
    }
    bool vtep = is_vtep_kind(req_type);
    if (!vtep && !is_outstanding) {
        bool hold = false;
        if (req_type == QK_QWPA_REQ_PORT_DETACH) {
            // A running resend timer means an earlier request of this port still holds a slot. A
            // new detach replaces it: the cleanup stops the timer and zeroes qwpa_seq_num, without
            // which the check below would hold the detach, and the slot goes back.
            if (info->qwpa_resend_timer) {
                QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Preparing for detach request; removing outstanding request\n",
                               fn);
                qk_qwpa_cleanup_opflex_attach_info(info);
                qk_qwpa_release_xmit_slot();
                seq = 0;
            }
            // A new detach also makes the port's queued requests pointless. This is skipped for a
            // call from the queue walk, whose own element for this port is still linked.
            if (!is_pending && qk_qwpa_remove_elem_from_pending_q(info->if_index, QK_ATTACH_OP_ANY, 0))
                QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Preparing for detach request; removed pending requests\n", fn);
        }
        if (!quill_moss_is_channel_active()) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Holding request; OpFlex down\n", fn);
            hold = true;
        } else if (info && info->qwpa_seq_num != 0) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, info->qwpa_seq_num == 1
                                              ? "%s: Holding request; existing EPP request outstanding\n"
                                              : "%s: Holding request; existing att/det request outstanding\n",
                           fn);
            hold = true;
        } else if (!qk_qwpa_reserve_xmit_slot()) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Holding request; too many requests outstanding\n", fn);
            hold = true;
        } else {
            seq = qk_qwpa_next_seq_num();
        }
        if (hold) {
            if (!is_pending)
                qk_qwpa_enqueue_elem_to_pending_q(req_type, info ? info->if_index : 0, info ? opc : 0,
                                                  entry ? entry->ppid : 0);
            return QK_QWPA_REQ_HELD;
        }
    }
    // A new VTEP request replaces whatever the port had open. It goes out without the channel
    // check and without a slot.
    if (vtep && !is_outstanding) {
        qk_qwpa_cleanup_opflex_attach_info(info);
        seq = qk_qwpa_next_seq_num();
    }
    int rc = info ? port_transition_send(info, seq, opc, is_outstanding)
                  : profile_resolve_send(req_type, entry, seq);
    if (rc != 0) {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: failed to send to opflex, retval %d\n", fn, rc);
        // A failed send gives back the slot taken above or, for a resend, the one kept since the
        // first send. VTEP requests hold none.
        if (!vtep)
            qk_qwpa_release_xmit_slot();
    }
    return rc;
}

// Appends at the end, so requests are tried in the order they came. VTEP kinds are refused, since
// they are never held. Ports are not checked for duplicates; profiles are, through download_state.
int qk_qwpa_enqueue_elem_to_pending_q(uint32_t req_type, uint32_t ifindex, uint32_t notif_opc, uint32_t ppid)
{
    const char *fn = "qk_qwpa_enqueue_elem_to_pending_q";
    auto *e = static_cast<qk_qwpa_pending_elem *>(elem_alloc());
    if (!e) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to enqueue for resend\n", fn);
        return 2;
    }
    qk_ppid_entry *entry = nullptr;
    if (is_port_kind(req_type)) {
        e->type = QK_QWPA_PENDING_ELEM_TYPE_IFINDEX;
    } else if (is_prof_kind(req_type)) {
        entry = qk_retrieve_ppid_entry(ppid);
        if (!entry) {
            QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Error: ppid %d not found\n", fn, ppid);
            elem_free(e);
            return 1;
        }
        // Only a profile in state NONE is queued. One already queued, sent or complete returns 0,
        // so the caller sees success and the profile has no second element.
        if (entry->download_state != QK_PPID_DOWNLOAD_STATE_NONE) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG,
                           req_type == QK_QWPA_REQ_EPP ? "%s: ppid %d no need to enqueue EPP.\n"
                                                       : "%s: ppid %d no need to enqueue EPCP.\n",
                           fn, ppid);
            elem_free(e);
            return 0;
        }
        e->type = QK_QWPA_PENDING_ELEM_TYPE_PPID;
        entry->download_state = QK_PPID_DOWNLOAD_STATE_IN_PENDING_Q;
    } else {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Error: unknown request type %d\n", fn, req_type);
        elem_free(e);
        return 1;
    }
    e->ifindex = ifindex;
    e->ppid = ppid;
    e->notif_opc = notif_opc;
    e->next = nullptr;
    *qk_qwpa_pending_q.tail = e;
    qk_qwpa_pending_q.tail = &e->next;
    QWPA_AGENT_LOG(QKDEBUG_DEBUG,
                   "%s: Enqueued elem type %s to pending_q: ifindex 0x%x, notif_opc %d, ppid %d, ppid_entry %p\n", fn,
                   qk_qwpa_req_type_to_str(req_type), ifindex, notif_opc, ppid, (void *)entry);
    return 0;
}

// Walks the queue once from the head. An element that is held again stays in place and the walk
// goes on, so a port waiting for its own answer does not block those behind it. The channel and
// slot count are checked again before each element because every send can change them.
void qk_qwpa_dequeue_elem_from_pending_q(void)
{
    const char *fn = "qk_qwpa_dequeue_elem_from_pending_q";
    for (qk_qwpa_pending_elem *e = qk_qwpa_pending_q.head, *next; e; e = next) {
        next = e->next;
        if (!quill_moss_is_channel_active()) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: OpFlex down; stopping\n", fn);
            return;
        }
        if (qk_qwpa_get_xmit_slot_count() >= QK_QWPA_MAX_XMIT_SLOTS) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Too many requests outstanding; stopping\n", fn);
            return;
        }
        int rc;
        if (e->type == QK_QWPA_PENDING_ELEM_TYPE_IFINDEX) {
            qk_attach_info *att_info = qk_port_get_attach(e->ifindex);
            if (!att_info)
                QK_ASSERT_FN(att_info != NULL, fn);
            qk_attach_info *info = att_info;
            // A queued detach is dropped if the port has since been marked as desired active, as
            // is any request whose port no longer exists.
            if (!info || (e->notif_opc == QK_ATTACH_OP_DETACH_VM && (info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE))) {
                QWPA_AGENT_LOG(QKDEBUG_WARNING, "%s: discarding intf (0x%x)\n", fn, e->ifindex);
                remove_elem(e);
                continue;
            }
            // Copied because the send may free e, and the log lines below still need the number.
            uint32_t ifindex = e->ifindex;
            rc = qk_qwpa_send_request(e->notif_opc == QK_ATTACH_OP_ATTACH_VM ? QK_QWPA_REQ_PORT_ATTACH
                                                                             : QK_QWPA_REQ_PORT_DETACH,
                                      info, 1, 0);
            if (rc != QK_QWPA_REQ_HELD) {
                QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: removing port transition req from pending_q; ifindex: 0x%x\n",
                               fn, ifindex);
                // The send may have removed e already, so it is unlinked only if it is still in
                // the queue.
                if (elem_linked(e))
                    remove_elem(e);
            } else {
                QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: leaving port transition req in pending_q; ifindex: 0x%x\n", fn,
                               ifindex);
            }
        } else if (e->type == QK_QWPA_PENDING_ELEM_TYPE_PPID) {
            qk_ppid_entry *entry = qk_retrieve_ppid_entry(e->ppid);
            if (!entry) {
                QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: ppid %d not found\n", fn, e->ppid);
                remove_elem(e);
                continue;
            }
            // The element stores no request type for profiles; the kind comes from the entry's
            // obj_class at the time of sending.
            rc = qk_qwpa_send_request(entry->obj_class, entry, 1, 0);
            if (rc != QK_QWPA_REQ_HELD) {
                QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: removing epp req from pending_q; name: %s\n", fn, entry->name);
                if (elem_linked(e))
                    remove_elem(e);
            } else {
                QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: leaving epp req in pending_q; name: %s\n", fn, entry->name);
            }
        } else {
            QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Unknown elem type %d\n", fn, e->type);
            remove_elem(e);
        }
        // A send may have removed the remembered next element (a detach
        // clears its port's queued requests): go on from the head then.
        if (next && !elem_linked(next))
            next = qk_qwpa_pending_q.head;
    }
}

// Looks up by port or by profile: exactly one of ifindex and ppid must be nonzero, otherwise the
// answer is 0 and notif_opc is left untouched. For a port, notif_opc receives the transition of
// the first match; in the other valid cases it becomes 0.
int qk_qwpa_is_elem_in_pending_q(uint32_t ifindex, uint32_t ppid, uint32_t *notif_opc)
{
    const char *fn = "qk_qwpa_is_elem_in_pending_q";
    if (!ifindex && !ppid) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid arg; ifindex: %u, ppid: %u\n", fn, ifindex, ppid);
        return 0;
    }
    if (ifindex && ppid) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Ambiguous elem type; ifindex: %u, ppid: %u\n", fn, ifindex, ppid);
        return 0;
    }
    if (notif_opc)
        *notif_opc = 0;
    for (qk_qwpa_pending_elem *e = qk_qwpa_pending_q.head; e; e = e->next) {
        if (ifindex && e->ifindex == ifindex) {
            // An element of the other type should not carry this key. Its stray field is cleared
            // so that it cannot match again, and the search continues.
            if (e->type != QK_QWPA_PENDING_ELEM_TYPE_IFINDEX) {
                QK_ASSERT_FN(e->type == QK_QWPA_PENDING_ELEM_TYPE_IFINDEX, fn);
                e->ifindex = 0;
                continue;
            }
            if (notif_opc)
                *notif_opc = e->notif_opc;
            return 1;
        }
        if (ppid && e->ppid == ppid) {
            if (e->type != QK_QWPA_PENDING_ELEM_TYPE_PPID) {
                QK_ASSERT_FN(e->type == QK_QWPA_PENDING_ELEM_TYPE_PPID, fn);
                e->ppid = 0;
                continue;
            }
            return 1;
        }
    }
    return 0;
}

// Removes every match, not just the first, and returns 1 however many went. notif_opc narrows port
// matches only, with QK_ATTACH_OP_ANY accepting any transition; profile matches ignore it.
int qk_qwpa_remove_elem_from_pending_q(uint32_t ifindex, uint32_t notif_opc, uint32_t ppid)
{
    const char *fn = "qk_qwpa_remove_elem_from_pending_q";
    if (!ifindex && !ppid) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid arg; ifindex: %u, ppid: %u\n", fn, ifindex, ppid);
        return 0;
    }
    if (ifindex && ppid) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Ambiguous elem type; ifindex: %u, ppid: %u\n", fn, ifindex, ppid);
        return 0;
    }
    int removed = 0;
    for (qk_qwpa_pending_elem **p = &qk_qwpa_pending_q.head; *p;) {
        qk_qwpa_pending_elem *e = *p;
        bool match = false;
        if (ifindex && e->ifindex == ifindex) {
            if (e->type != QK_QWPA_PENDING_ELEM_TYPE_IFINDEX) {
                QK_ASSERT_FN(e->type == QK_QWPA_PENDING_ELEM_TYPE_IFINDEX, fn);
                e->ifindex = 0;
            } else {
                match = notif_opc == QK_ATTACH_OP_ANY || e->notif_opc == notif_opc;
            }
        } else if (ppid && e->ppid == ppid) {
            if (e->type != QK_QWPA_PENDING_ELEM_TYPE_PPID) {
                QK_ASSERT_FN(e->type == QK_QWPA_PENDING_ELEM_TYPE_PPID, fn);
                e->ppid = 0;
            } else {
                match = true;
            }
        }
        // After an unlink, p already leads to the following element because its link was
        // rewritten, so p advances only when e stays.
        if (match) {
            unlink_elem(p, e);
            removed = 1;
        } else {
            p = &e->next;
        }
    }
    return removed;
}

void qk_qwpa_remove_profile_from_pending_q(uint32_t ppid)
{
    const char *fn = "qk_qwpa_remove_profile_from_pending_q";
    if (!ppid) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid ppid\n", fn);
        return;
    }
    if (!qk_retrieve_ppid_entry(ppid)) {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Couldn't find entry for ppid: %u; returning\n", fn, ppid);
        return;
    }
    qk_qwpa_remove_elem_from_pending_q(0, 0, ppid);
}

uint32_t qk_qwpa_remove_profiles_from_pending_q(void)
{
    uint32_t n = 0;
    for (qk_qwpa_pending_elem **p = &qk_qwpa_pending_q.head; *p;) {
        qk_qwpa_pending_elem *e = *p;
        if (e->type == QK_QWPA_PENDING_ELEM_TYPE_PPID) {
            unlink_elem(p, e);
            n++;
            continue;
        }
        // A port element with a ppid set is inconsistent; the field is cleared and the element
        // stays queued.
        if (e->ppid) {
            QK_ASSERT_FN(e->type == QK_QWPA_PENDING_ELEM_TYPE_PPID, "qk_qwpa_remove_profiles_from_pending_q");
            e->ppid = 0;
        }
        p = &e->next;
    }
    return n;
}

void qk_qwpa_cleanup_pending_q(void)
{
    while (qk_qwpa_pending_q.head)
        unlink_elem(&qk_qwpa_pending_q.head, qk_qwpa_pending_q.head);
    qk_qwpa_pending_q.tail = &qk_qwpa_pending_q.head;
}

// Either pointer may be null when that count is not wanted. Elements that are not of the port type
// count as profiles.
void qk_qwpa_get_pending_count(uint32_t *interfaces, uint32_t *profiles)
{
    uint32_t i = 0, p = 0;
    for (qk_qwpa_pending_elem *e = qk_qwpa_pending_q.head; e; e = e->next)
        (e->type == QK_QWPA_PENDING_ELEM_TYPE_IFINDEX ? i : p)++;
    if (interfaces)
        *interfaces = i;
    if (profiles)
        *profiles = p;
}

uint32_t qk_qwpa_pending_attach_count(void)
{
    uint32_t i = 0;
    qk_qwpa_get_pending_count(&i, nullptr);
    return i;
}

uint32_t qk_qwpa_pending_other_count(void)
{
    uint32_t p = 0;
    qk_qwpa_get_pending_count(nullptr, &p);
    return p;
}

const qk_qwpa_pending_elem *qk_qwpa_pending_first(void)
{
    return qk_qwpa_pending_q.head;
}

void qk_qwpa_resend_window(uint32_t *min_ms, uint32_t *rng_ms)
{
    *min_ms = qk_qwpa_resend_timeout_min;
    *rng_ms = qk_qwpa_resend_timeout_rng;
}

// The width is used as a divisor, so it must not be 0, and the lower end plus the width should
// stay below about 4294967 ms for the result in microseconds to fit 32 bits.
void qk_qwpa_set_resend_window(uint32_t min_ms, uint32_t rng_ms)
{
    qk_qwpa_resend_timeout_min = min_ms;
    qk_qwpa_resend_timeout_rng = rng_ms;
}

uint32_t qk_qwpa_get_rand_resend_timeout(void)
{
    uint32_t r = (uint32_t)random();
    // For example, with the defaults a random value of 500000 leaves 18000 after the modulo,
    // giving 78000 ms, returned as 78000000 microseconds.
    return (qk_qwpa_resend_timeout_min + r % qk_qwpa_resend_timeout_rng) * 1000u;
}

// Keeps one timer per entry by cancelling a running one first. If the start fails, resend_timer is
// left at 0, the value that means no timer throughout this code.
int qk_qwpa_start_req_timer(qk_ppid_entry *entry, int (*handler)(void *), uint32_t timeout_us)
{
    const char *fn = "qk_qwpa_start_req_timer";
    if (!entry) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid arg; ppid_entry: %p\n", fn, (void *)entry);
        return 1;
    }
    if (entry->resend_timer)
        dpa_platform_timer_cancel(entry->resend_timer);
    entry->resend_timer = dpa_platform_timer_start(handler, entry, timeout_us, "epp-epcp_resend_timer");
    if (!entry->resend_timer) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to start resend timer\n", fn);
        return 1;
    }
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: timer started for %d seconds\n", fn, (int)(timeout_us / 1000000));
    return 0;
}

int qk_qwpa_stop_req_timer(qk_ppid_entry *entry)
{
    if (!entry)
        return 1;
    if (entry->resend_timer) {
        dpa_platform_timer_cancel(entry->resend_timer);
        entry->resend_timer = 0;
    }
    return 0;
}

// Runs when a profile's timer expires. An unfinished download is sent again under the same number
// and slot, and that result is returned. For a completed one, the timer marks the point where the
// slot is given up.
int qk_qwpa_req_timeout_hdlr(qk_ppid_entry *entry)
{
    const char *fn = "qk_qwpa_req_timeout_hdlr";
    if (!entry) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: ppid entry is null\n", fn);
        return 1;
    }
    // The timer has just fired, so its handle is dropped first; otherwise the resend would trip
    // the assertion in profile_resolve_send and cancel a timer that is already over.
    entry->resend_timer = 0;
    if (entry->download_state != QK_PPID_DOWNLOAD_STATE_COMPLETE) {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Timed out! Resend request, resend_cnt %d\n", entry->name,
                       entry->resend_cnt);
        qk_ppid_rec_event(entry, QK_QWPA_TE_TIMER_EXPIRED, entry->resend_period);
        return qk_qwpa_send_request(entry->obj_class, entry, 0, 1);
    }
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: download_state is COMPLETE, release xmit slot\n", fn);
    entry->req_outstanding = 0;
    qk_qwpa_release_xmit_slot();
    // The slot must be released before this call, as the walk stops at once while all ten are
    // taken.
    qk_qwpa_dequeue_elem_from_pending_q();
    return 0;
}

// Returns the port to having no open request, so the next one is not held on its account. The
// transmit slot is not given back here; a caller whose request held one releases it itself, as the
// detach path does.
void qk_qwpa_cleanup_opflex_attach_info(qk_attach_info *info)
{
    if (!info)
        return;
    info->qwpa_seq_num = 0;
    info->qwpa_chan_pending[0] = info->qwpa_chan_pending[1] = 0;
    info->qwpa_timestamp = 0;
    info->qwpa_tran_opc = 0;
    info->qwpa_resend_cnt = 0;
    if (info->qwpa_resend_timer) {
        dpa_platform_timer_cancel(info->qwpa_resend_timer);
        info->qwpa_resend_timer = 0;
    }
}

// Makes the next send of this profile count as a first one. Neither download_state nor the
// transmit slot is changed here.
void qk_qwpa_cleanup_opflex_ppid_entry(qk_ppid_entry *entry)
{
    if (!entry)
        return;
    entry->seqnum = 0;
    entry->resend_cnt = 0;
    entry->req_outstanding = 0;
    entry->epcp_timestamp[0] = entry->epcp_timestamp[1] = 0;
    if (entry->resend_timer) {
        dpa_platform_timer_cancel(entry->resend_timer);
        entry->resend_timer = 0;
    }
}

uint32_t qk_qwpa_get_global_inval_seq_num_cnt(void)
{
    return opflex_misc_stats.seq_errors;
}

uint32_t qk_qwpa_get_global_resend_cnt(void)
{
    return qk_qwpa_resend_cnt;
}

const char *qk_qwpa_req_type_to_str(uint32_t type)
{
    // The table bound is checked first, so a value past its end, such as 9, gives "unknown" rather
    // than a read outside the array.
    return type < sizeof REQ_TYPE_STR / sizeof REQ_TYPE_STR[0] ? REQ_TYPE_STR[type] : "unknown";
}

const char *qk_qwpa_download_state_to_str(uint32_t state)
{
    return state < sizeof DOWNLOAD_STATE_STR / sizeof DOWNLOAD_STATE_STR[0] ? DOWNLOAD_STATE_STR[state] : "unknown";
}
