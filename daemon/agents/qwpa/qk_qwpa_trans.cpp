// Port transitions: the endpoint object of an attach or detach and the
// profile resolve trigger through the agent library, the controller's
// answers matched to the outstanding request, the resend timer, the wait
// for an EPP, the re-drive when a channel comes up and the port audit.
// Main thread only.
#include "agents/qwpa/qk_qwpa_trans.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "agents/port/qk_portagent.h"
#include "agents/port/qk_ppid.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "opflex/sdk/opflex_api.h"
#include "opflex/sdk/opflex_lib.h"
#include "opflex/sdk/opflex_model.h"
#include "if_index.h"
#include "qk_assert.h"

namespace {


// Gives the caller a fresh endpoint object, or null when the library cannot make one. Until the
// library accepts the object it belongs to the caller, so both senders below destroy it on each
// failure after this point.
void *new_idep(uint32_t ctrl)
{
    void *mo = opflex::factoryMo(opflex::MO_CLASS_OPFLEX_ID_EP);
    if (mo)
        opflex::setMoControlBits(mo, ctrl);
    return mo;
}

// The six address bytes go into the lowest-addressed bytes of a zeroed 64-bit value and the last
// two bytes stay zero. On a little-endian host 00:11:22:33:44:55 becomes 0x554433221100.
// qk_opflex_build_port_trans_resp undoes this with the same memcpy, so the two must change
// together.
void set_mac(void *mo, const uint8_t *mac)
{
    uint64_t v = 0;
    memcpy(&v, mac, 6);
    opflex::moSetU64(mo, QK_IDEP_GID_MAC, v);
}

// Packs the sequence number into the high half and the interface index into the low half: seq 7
// with index 0x10 gives 0x0000000700000010. The controller's answer is matched by splitting the
// same value again. The cast must come before the shift, as shifting a 32-bit value by 32 is
// undefined.
void set_handle(void *mo, uint32_t low, uint32_t seq)
{
    opflex::moSetU64(mo, QK_IDEP_GID_HANDLE, (uint64_t)seq << 32 | low);
    opflex::moSetU32(mo, QK_IDEP_GID_SLOT, opflex::opflex_get_slot_id());
}

const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

// dst needs room for max_chars + 1 bytes, which is why callers pass the array size less one (80
// characters for an alias, 511 for an EPP DN). Longer text is cut and still terminated; a null src
// gives an empty string.
void copy_bounded(char *dst, const char *src, size_t max_chars)
{
    size_t n = src ? strnlen(src, max_chars) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

}  // namespace

int quill_moss_notify_port_transition(qk_attach_data_t *d, qk_qwpa_port_trans_info *t)
{
    const char *fn = "quill_moss_notify_port_transition";
    if (!d) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: port_data is null\n", fn);
        return 1;
    }
    if (!t) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: port transition info is null\n", fn);
        return 1;
    }
    uint32_t ltl = qk_get_ltl_from_attdata(d);
    // Tested before the object is built, so a closed channel leaves nothing to destroy and records
    // no port event.
    if (!quill_moss_is_channel_active())
        return 3;
    bool detach = t->isDetach != 0;
    void *mo = new_idep(detach ? QK_IDEP_CTRL_DETACH : QK_IDEP_CTRL_ATTACH);
    if (!mo)
        return 100 + opflex::OPFLEX_ENOMEM;
    set_mac(mo, d->mac);
    opflex::moSetU8(mo, QK_IDEP_GID_INST, 1);
    set_handle(mo, t->ifindex, t->seq_num);
    if (t->isVtep) {
        opflex::moSetAddr(mo, QK_IDEP_GID_VTEP_ADDR, ntohl(t->vtep_ip), 0);
        opflex::moSetU8(mo, QK_IDEP_GID_TYPE, 3);
    }
    // Only a detach may name its profile by EPP DN. An attach sends the alias even when useEppdn
    // is set, and a null alias goes out as an empty string.
    if (detach && t->useEppdn) {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: profile_eppdn: %s\n", fn, d->eppdn);
        opflex::moSetText(mo, QK_IDEP_GID_EPPDN, d->eppdn);
    } else {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: profile_alias: %s\n", fn, text_or_empty(d->profile_alias));
        opflex::moSetText(mo, QK_IDEP_GID_ALIAS, text_or_empty(d->profile_alias));
    }
    char m[20];
    qk_util_print_mac(d->mac, m);
    // A plain port attach carries no encapsulation; a detach and both VTEP transitions do. An
    // encap_type of 0 counts as unknown: it is logged and the notification still goes out, without
    // the property.
    if (detach || t->isVtep) {
        if (t->encap_type) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: encap_type: %u, encap_value: %u, override_epg: %u\n", fn,
                           t->encap_type, t->encap_value, t->override_epg);
            opflex::moSetEncap(mo, QK_IDEP_GID_ENCAP, t->encap_type, t->encap_value);
        } else {
            QWPA_AGENT_LOG(QKDEBUG_WARNING, "%s: Invalid encap_type; type: %u, value: %u, override: %u, mac: %s\n",
                           fn, t->encap_type, t->encap_value, t->override_epg, m);
        }
    }
    opflex::moSetU8(mo, QK_IDEP_GID_EPP_HINT, t->reqEpp == 1 ? 1 : 2);
    opflex::moSetText(mo, QK_IDEP_GID_UUID, text_or_empty(d->vm_uuid));
    const char *what = detach ? "DETACH" : "ATTACH";
    // Success means only that the library took the object; the controller's verdict arrives later
    // through qk_qwpa_process_port_trans_resp.
    int rc = opflex::opflexNotifyEpTransition(static_cast<opflex::opflexHdl>(qk_opflex_handle()), mo);
    if (rc != 0) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: opflexNotifyEpTransition returned err %d for ", fn, rc);
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s mac %s uuid %s alias %s dldEpp %s\n", what, m, text_or_empty(d->vm_uuid),
                       text_or_empty(d->profile_alias), t->reqEpp ? "YES" : "NO");
        qk_port_rec_opflex_event(ltl, detach ? QK_QWPA_TE_DETACH_NOTIF_SENT_FAIL : QK_QWPA_TE_ATTACH_NOTIF_SENT_FAIL);
        opflex::destroyMo(mo);
        // The offset of 100 keeps library codes apart from this function's own 1 and 3: a library
        // code of 3 is returned as 103.
        return 100 + rc;
    }
    qk_port_rec_opflex_event(ltl, detach ? QK_QWPA_TE_DETACH_NOTIF_SENT : QK_QWPA_TE_ATTACH_NOTIF_SENT);
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Successfully sent %s notification\n", fn, what);
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "uuid %s EPP %s dldEpp %s\n", text_or_empty(d->vm_uuid),
                   text_or_empty(d->profile_alias), t->reqEpp ? "YES" : "NO");
    struct in_addr a;
    // vtep_ip is already in the byte order inet_ntop reads, so it is not swapped here. A port that
    // is no VTEP is logged as 0.0.0.0.
    a.s_addr = t->isVtep ? t->vtep_ip : 0;
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    QWPA_AGENT_LOG(QKDEBUG_LOG, "%s-%s notify: %s, %s, %s%s\n", t->isVtep ? "VTEP" : "PORT", what, m, ip,
                   text_or_empty(d->profile_alias), t->reqEpp ? ", dldEpp" : "");
    return 0;
}

int qk_opflex_trigger_eppdn_epg_req(const char *name, int useEppdn, uint64_t handle, int hint)
{
    const char *fn = "qk_opflex_trigger_eppdn_epg_req";
    if (!name) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: name is NULL\n", fn);
        return 1;
    }
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: handle 0x%llx, hint %d, useEppdn %d, name %s\n", fn,
                   (unsigned long long)handle, hint, useEppdn, name);
    void *mo = new_idep(0);
    if (!mo)
        return 100 + opflex::OPFLEX_ENOMEM;
    // The 64-bit handle is split only because set_handle joins it again; the object carries the
    // caller's value unchanged.
    set_handle(mo, (uint32_t)handle, (uint32_t)(handle >> 32));
    opflex::moSetText(mo, useEppdn ? QK_IDEP_GID_EPPDN : QK_IDEP_GID_ALIAS, name);
    // The object already exists when the hint is checked, so this exit has to destroy it too. Past
    // the check the value is 1 to 3 and the narrowing cast loses nothing.
    if (hint < 1 || hint > 3) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Unknown hint %d\n", fn, hint);
        opflex::destroyMo(mo);
        return 1;
    }
    opflex::moSetU8(mo, QK_IDEP_GID_POL_HINT, (uint8_t)hint);
    int rc = opflex::opflexTriggerEpPolicyDownload(static_cast<opflex::opflexHdl>(qk_opflex_handle()), mo);
    if (rc != 0) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Fail to trigger epp download for name %s\n", fn, name);
        opflex::destroyMo(mo);
        return 100 + rc;
    }
    return 0;
}

void qk_opflex_build_port_trans_resp(const void *mo, qk_qwpa_port_trans_resp *r)
{
    const char *fn = "qk_opflex_build_port_trans_resp";
    if (!mo || !r) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid args\n", fn);
        return;
    }
    // Everything not set below relies on this zeroing: the empty alias and DN, useEppdn 0, and
    // transitionStatus 0 for an unknown status. With a null argument the function returns earlier
    // and leaves r as it was.
    memset(r, 0, sizeof *r);
    uint64_t handle = opflex::moGetU64(mo, QK_IDEP_GID_HANDLE);
    r->seq_num = (uint32_t)(handle >> 32);
    r->ifindex = (uint32_t)handle;
    uint64_t mac = opflex::moGetU64(mo, QK_IDEP_GID_MAC);
    memcpy(r->mac, &mac, 6);
    r->timestamp = opflex::moGetU64(mo, QK_IDEP_GID_TIMESTAMP);
    const char *alias = opflex::moGetText(mo, QK_IDEP_GID_ALIAS);
    if (!alias) {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: null epgAlias \n", fn);
        // A missing alias is what marks the port as named by its EPP DN. An alias that is present
        // but empty leaves useEppdn at 0.
        r->useEppdn = 1;
    } else {
        copy_bounded(r->alias, alias, QK_QWPA_ALIAS_SIZE - 1);
    }
    // The answer's kind comes from the object's control bits, not from the status property.
    r->isDetach = (opflex::getMoControlBits(mo) & opflex::MO_CTRL_OUT_OF_SCOPE) ? 1 : 0;
    uint8_t status = opflex::moGetU8(mo, QK_IDEP_GID_STATUS);
    // A detach counts as accepted whatever its status says. For an attach, status 1 gives 1 and 2
    // gives 2, while a status of 3, say, is logged and leaves transitionStatus at 0.
    if (r->isDetach || status == 1)
        r->transitionStatus = 1;
    else if (status == 2)
        r->transitionStatus = 2;
    else
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid port transition status %d\n", fn, status);
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: %s Recvd Transition status %d, timestamp 0x%llx\n", fn,
                   r->isDetach ? "DETACH" : "ATTACH", status, (unsigned long long)r->timestamp);
    const char *dn = opflex::moGetText(mo, QK_IDEP_GID_EPPDN);
    if (dn)
        copy_bounded(r->eppdn, dn, QK_QWPA_EPPDN_SIZE - 1);
    else
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: NULL eppdn\n", fn);
    // The table is reported only while the useg feature is on; otherwise 0 stands for no table.
    r->tableId = qk_opflex_is_useg_enabled() ? opflex::moGetU64(mo, QK_IDEP_GID_SCOPE_ID) : 0;
}

// Finds the port by the interface index in the answer, checks the sequence number, closes or
// continues the transaction, then hands the answer to the port state handling. Each early exit
// jumps to the end so that the pending queue still gets its turn.
void qk_qwpa_process_port_trans_resp(qk_qwpa_port_trans_resp *r, uint32_t chan)
{
    const char *fn = "qk_qwpa_process_port_trans_resp";
    // Both variables are declared ahead of the first goto because C++ forbids jumping forward past
    // an initialisation in the same scope.
    qk_attach_info *info = nullptr;
    int rc = 2;
    if (!r) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: portTransResp is null\n", fn);
        goto out;
    }
    info = qk_port_get_attach(r->ifindex);
    if (!info) {
        QWPA_AGENT_LOG(QKDEBUG_WARNING, "%s: Couldn't find attach info for ifindex 0x%x\n", fn, r->ifindex);
        goto out;
    }
    // Three outcomes matter here: 2 means the number does not belong to the outstanding request, 0
    // closes the transaction, and any other value keeps it open.
    rc = qk_qwpa_port_check_reset_seq_num(info, r->seq_num, chan);
    if (rc == 2) {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Invalid sequence number (%u)\n", fn, r->seq_num);
        // A mismatched answer is counted and dropped without touching the slot or the timer, since
        // the request really outstanding still needs both.
        opflex_misc_stats.seq_errors++;
        qk_port_rec_opflex_event(qk_get_ltl_from_attinfo(info), QK_QWPA_TE_ACK_CB_BAD_SEQNUM);
        goto out;
    }
    opflex_misc_stats.responses++;
    if (rc == 0) {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Closing transaction\n", fn);
        // The slot goes back only when the transaction closes, and not for a VTEP, which took
        // none. Releasing one there would unbalance the count of slots.
        if (!info->vtep_ip)
            qk_qwpa_release_xmit_slot();
        if (qk_qwpa_port_stop_resend_timer(info) != 0)
            QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to stop resend timer for ifindex 0x%x\n", fn, r->ifindex);
    } else {
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Continuing transaction\n", fn);
    }
    // The answer is passed on even when the transaction stays open. Refused attaches go the same
    // way as accepted ones, with the verdict in transitionStatus.
    if (r->isDetach) {
        qk_port_rec_opflex_event(qk_get_ltl_from_attinfo(info), QK_QWPA_TE_DETACH_ACK_RECV);
        qk_qwpa_port_process_detach_resp(r);
    } else {
        qk_qwpa_port_process_attach_resp(r);
    }
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Handled response\n", fn);
out:
    qk_qwpa_dequeue_elem_from_pending_q();
}

// Tells the port state machine about the retry first, then sends the attach or detach again from
// the state that event leaves behind. The result is that of the send, or 1 when the record is
// missing or was freed.
int qk_qwpa_port_transition_timeout_hdlr(qk_attach_info *info)
{
    const char *fn = "qk_qwpa_port_transition_timeout_hdlr";
    if (!info || !info->att_data) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid arg; att_info: %p, att_data: %p\n", fn, (void *)info,
                       info ? (void *)info->att_data : nullptr);
        return 1;
    }
    QWPA_AGENT_LOG(QKDEBUG_DEBUG, "<==>Retry ltl: %u, pending: %p, flags: 0x%x, state: %u\n",
                   qk_get_ltl_from_attinfo(info), (void *)info->pending, info->flags, info->qwpa_state);
    // Kept aside because the record cannot be read safely once the event has run; the index is the
    // key for finding it again.
    uint32_t if_index = info->if_index;
    qk_qwpa_port_event_info rec = {info, nullptr, nullptr, 0};
    qk_qwpa_port_fsm(QK_PORT_QWPA_EVENT_QWPA_RETRY, &rec);
    // The state function may have freed the record.
    info = qk_port_get_attach(if_index);
    if (!info)
        return 1;
    info->qwpa_resend_timer = 0;
    // Number 1 marks a port that waits for its EPP and has no request of its own outstanding, so a
    // real send needs a new number. Any other number is kept, which lets a late answer to the
    // first send still match.
    if (info->qwpa_seq_num == 1)
        info->qwpa_seq_num = qk_qwpa_next_seq_num();
    return qk_qwpa_send_request(info->qwpa_tran_opc == QK_ATTACH_OP_ATTACH_VM ? QK_QWPA_REQ_PORT_ATTACH
                                                                             : QK_QWPA_REQ_PORT_DETACH,
                                info, 0, 1);
}

int qk_qwpa_port_transition_timer_cb(void *arg)
{
    auto *info = static_cast<qk_attach_info *>(arg);
    // The timer has run: the record must not cancel it again.
    if (info)
        info->qwpa_resend_timer = 0;
    // The handler's result is dropped and the callback returns 0 in every case. A null argument is
    // passed on and reported by the handler.
    qk_qwpa_port_transition_timeout_hdlr(info);
    return 0;
}

// Two ways to go on: send the attach again at once under a new sequence number, or mark the port
// as waiting and let the resend timer drive it. The caller gets the result of the send or of the
// timer start.
int qk_qwpa_setup_for_epp(qk_attach_info *info, int resend_now)
{
    const char *fn = "qk_qwpa_setup_for_epp";
    if (!info || !info->att_data) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid arg; att_info: %p, attach data: %p\n", fn, (void *)info,
                       info ? (void *)info->att_data : nullptr);
        return -1;
    }
    // A waiting port holds a slot until its download gives it back; a VTEP,
    // whose transitions use none, takes none.
    if (!info->vtep_ip)
        qk_qwpa_reserve_xmit_slot();
    if (resend_now) {
        info->qwpa_seq_num = qk_qwpa_next_seq_num();
        return qk_qwpa_send_request(QK_QWPA_REQ_PORT_ATTACH, info, 0, 1);
    }
    // qk_qwpa_process_epp_download_per_intf checks for exactly this number to recognise a waiting
    // port, and the timeout handler replaces it before sending.
    info->qwpa_seq_num = 1;
    if (info->qwpa_resend_timer)
        QK_ASSERT_FN(!info->qwpa_resend_timer, fn);
    int rc = qk_qwpa_port_start_resend_timer(info->if_index, qk_qwpa_port_transition_timer_cb,
                                             qk_qwpa_get_rand_resend_timeout());
    if (rc != 0)
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to start alias EPP resend timer for ifindex 0x%x, alias %s\n", fn,
                       info->if_index, text_or_empty(info->att_data->profile_alias));
    return rc;
}

int qk_qwpa_process_epp_download_per_intf(qk_attach_info *info)
{
    const char *fn = "qk_qwpa_process_epp_download_per_intf";
    if (!info) {
        QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: att_info is null\n", fn);
    } else {
        const char *epg = info->att_data ? text_or_empty(info->att_data->profile_alias) : "";
        QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: ifindex 0x%x, epg %s\n", fn, info->if_index, epg);
        // A result of 2 means the port is not waiting for a profile. A port with request 37
        // outstanding, for example, keeps its number, slot and timer.
        if (qk_qwpa_port_check_reset_seq_num(info, 1, 0) == 2) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Invalid EPP seqnum, not waiting for EPP\n", fn);
        } else {
            // Only a port named by its alias counts as a base EPG attach and gives its slot back
            // here.
            if (info->att_data && !info->att_data->use_eppdn) {
                opflex_misc_stats.base_epg_attaches++;
                if (!info->vtep_ip)
                    qk_qwpa_release_xmit_slot();
            }
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Stopping EPP resend timer\n", fn);
            if (qk_qwpa_port_stop_resend_timer(info) != 0)
                QWPA_AGENT_LOG(QKDEBUG_ERROR, "%s: Failed to stop EPP resend timer for ifindex 0x%x, epg %s\n", fn,
                               info->if_index, epg);
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Handled download for interface\n", fn);
        }
    }
    // Runs for a null or non-waiting port as well, so a download always offers the pending queue a
    // turn.
    qk_qwpa_dequeue_elem_from_pending_q();
    return 0;
}

// Requests already held get their turn before the port agent starts attaching its ports again.
void qk_opflex_resend_attaches(void)
{
    qk_qwpa_dequeue_elem_from_pending_q();
    qk_portagent_reconnect_port_attach();
}

// Looks for ports whose state expects an answer or a download but which have neither a resend
// timer nor a held request, so that nothing would ever move them on. Those get the retry event and
// a new notification.
void qk_qwpa_audit_ports(void)
{
    const char *fn = "qk_qwpa_audit_ports";
    qk_attach_list_head *list = qk_port_get_attach_list();
    for (qk_attach_info *i = list ? list->first : nullptr, *next; i; i = next) {
        // Read before the body runs, because the retry event below may free the current record.
        next = i->list.next;
        uint8_t type = 0;
        if_index_get_type(i->if_index, &type);
        if (type != IF_INDEX_TYPE_LVETH && type != IF_INDEX_TYPE_VETH)
            continue;
        if (!i->att_data) {
            QWPA_AGENT_LOG(QKDEBUG_DEBUG, "%s: Invalid attach data for ifindex 0x%x; skipping\n", fn, i->if_index);
            continue;
        }
        uint32_t exp;
        // Derives the notification the port's state calls for: an attach while waiting for its
        // acknowledgement, an attach while an alias port waits for its EPP, a detach once
        // detached. A port in any other state, or one waiting under an EPP DN, is left alone.
        if (i->qwpa_state == QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK)
            exp = QK_ATTACH_OP_ATTACH_VM;
        else if (i->qwpa_state == QK_PORT_QWPA_STATE_WAIT_FOR_EPP && !i->att_data->use_eppdn)
            exp = QK_ATTACH_OP_ATTACH_VM;
        else if (i->qwpa_state == QK_PORT_QWPA_STATE_DETACHED)
            exp = QK_ATTACH_OP_DETACH_VM;
        else
            continue;
        // With a timer running the timeout handler will send again by itself; a repair here would
        // duplicate it.
        if (i->qwpa_resend_timer)
            continue;
        uint32_t act = 0;
        // act is filled with the opcode of the held request when there is one, and the last branch
        // compares it with the expected one.
        if (!qk_qwpa_is_elem_in_pending_q(i->if_index, 0, &act)) {
            uint32_t kind = exp == QK_ATTACH_OP_ATTACH_VM ? QK_QWPA_REQ_PORT_ATTACH : QK_QWPA_REQ_PORT_DETACH;
            QWPA_AGENT_LOG(QKDEBUG_WARNING, "Sending missing OpFlex %s notification\n", qk_qwpa_req_type_to_str(kind));
            QWPA_AGENT_LOG(QKDEBUG_WARNING, "ltl: %u, pending: %p, flags: 0x%x, state: %u\n",
                           qk_get_ltl_from_attinfo(i), (void *)i->pending, i->flags, i->qwpa_state);
            opflex_misc_stats.repaired_port_notifications++;
            uint32_t if_index = i->if_index;
            qk_qwpa_port_event_info rec = {i, nullptr, nullptr, 0};
            qk_qwpa_port_fsm(QK_PORT_QWPA_EVENT_QWPA_RETRY, &rec);
            // Looked up again by index for the same reason as in the timeout handler; a port that
            // vanished needs no notification.
            qk_attach_info *again = qk_port_get_attach(if_index);
            if (!again)
                continue;
            // The old request state is cleared first and both flags of the send are 0, so this
            // goes out as a new request, whereas the timeout handler marks its own as outstanding.
            qk_qwpa_cleanup_opflex_attach_info(again);
            qk_qwpa_send_request(kind, again, 0, 0);
        } else if (act == QK_ATTACH_OP_DETACH_VM && exp == QK_ATTACH_OP_ATTACH_VM) {
            uint32_t act_notif_opc = act, exp_notif_opc = exp;
            QK_ASSERT_FN(act_notif_opc != QK_ATTACH_OP_DETACH_VM || exp_notif_opc != QK_ATTACH_OP_ATTACH_VM, fn);
            opflex_misc_stats.invalid_pending_q_orderings++;
        }
    }
}
