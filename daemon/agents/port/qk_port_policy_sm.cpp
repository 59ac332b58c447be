// The OpFlex attach state machine: states and events, the transition, the
// frame every state handler shares and the reactions of the six states.
#include <cstring>
#include <iterator>

#include "agents/qwpa/qk_qwpa_svc.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_pa_log.h"
#include "qk_port_policy_sm.h"

namespace {

// The names of the states and the events, each table closed by its MAX entry.
const char *const qk_port_qwpa_state_str[] = {"INITIAL",          "ATTACH_START", "WAIT_ATTACH_ACK",
                                              "ATTACH_NACK_RCVD", "WAIT_FOR_EPP", "ATTACHED",
                                              "DETACHED",         "DESTROYED",    "QK_PORT_QWPA_STATE_MAX"};
const char *const qk_port_qwpa_event_str[] = {"PRINT_STATE_REQ",  "ATTACH_FROM_DP", "DETACH_FROM_DP", "ATTACH_ACK",
                                              "ATTACH_NACK",      "EPP_DOWNLOADED", "QWPA_RETRY",     "QWPA_RECONNECT",
                                              "DETACH_NTFY_RESP", "STALE_EP",       "QK_PORT_QWPA_EV_EVENT_MAX"};
// Both tables are indexed directly by the enum value. The checks catch a missing or extra name but
// not a wrong order, so a new state or event needs its name at the matching position.
static_assert(std::size(qk_port_qwpa_state_str) == QK_PORT_QWPA_STATE_MAX + 1);
static_assert(std::size(qk_port_qwpa_event_str) == QK_PORT_QWPA_EV_EVENT_MAX + 1);

// One state: its handler, the handler's name and the label of PRINT_STATE_REQ.
struct state_row {
    // The transition copies this pointer into the attach record, where it stands for the record's
    // current state.
    qk_port_state_fn_t handler;
    const char *name;
    const char *label;
};

// Indexed by state; INITIAL and DESTROYED have no handler.
const state_row states[] = {
    {nullptr, nullptr, nullptr},
    {qk_port_state_qwpa_attach_start, "qk_port_state_qwpa_attach_start", "NEW-ATTACH"},
    {qk_port_state_qwpa_wait_attach_ack, "qk_port_state_qwpa_wait_attach_ack", "WAIT_ATT_ACK"},
    {qk_port_state_qwpa_attach_nack_rcvd, "qk_port_state_qwpa_attach_nack_rcvd", "NACK_RCVD"},
    {qk_port_state_qwpa_wait_for_epp, "qk_port_state_qwpa_wait_for_epp", "WAIT_FOR_EPP"},
    {qk_port_state_qwpa_port_attached, "qk_port_state_qwpa_port_attached", "ATTACHED"},
    {qk_port_state_qwpa_port_detached, "qk_port_state_qwpa_port_detached", "DETACHED"},
};

bool is_uplink(const qk_attach_data_t *d)
{
    return d->port_type == QK_ATT_PORT_VMNIC || d->port_type == QK_ATT_PORT_NAMED_PHY;
}

// The virtual-port LTL the stale-endpoint messages show.
uint32_t veth_ltl(const qk_attach_data_t *d) { return qk_pa_veth_port_ltl(d->ls_port_num); }

uint32_t port_ltl(const qk_attach_info *i) { return qk_attach_data_ltl(i->att_data); }

// Ports that ignore a reconnect and a stale endpoint while ATTACHED: uplinks, system ports and the
// VTEP VM's ports.
bool sod_port(const qk_attach_info *i)
{
    return is_uplink(i->att_data) || (i->flags & (QK_ATT_INFO_FLAG_SYSTEM_PORT | QK_ATT_INFO_FLAG_VTEP_VM));
}

// Uses nothing but the row, which is why frame() lets PRINT_STATE_REQ through without attach data.
// The label is padded or cut to 12 characters and printed without a newline.
int print_state(const state_row &s)
{
    hsw_rcli_printf("%-12.12s", s.label);
    PA_LOG(QKDEBUG_DEBUG, "%s\n", s.label);
    return 0;
}

// Returns 0, so the sender of an event that does not fit the state sees no failure; only the error
// log tells.
int not_handling(const state_row &s, uint32_t event)
{
    PA_LOG(QKDEBUG_ERROR, "%s: Not handling this event %d on this state\n", s.name, (int)event);
    return 0;
}

int unexpected_stale(const state_row &s, const qk_attach_info *i)
{
    PA_LOG(QKDEBUG_DEBUG, "%s: Unexpected stale EP on ltl %u - ignored\n", s.name, veth_ltl(i->att_data));
    return 0;
}

// Resend of an attach: r, with the move to WAIT_ATTACH_ACK when it went out.
int resend_attach(const state_row &s, qk_attach_info *i, bool reserve)
{
    // The value 1 means the request went out, and it is also what the handler then returns. With
    // any other value the record stays in its old state and no profile is reserved.
    int r = qk_opflex_add_ep(i);
    if (r == 1) {
        if (reserve)
            qk_qwpa_port_reserve_profile(i);
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
    } else {
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to resend attach notification for interface (ifindex 0x%x); error: %d\n",
               s.name, i->if_index, r);
    }
    return r;
}

// A stale endpoint: detach now, re-attach from a clone once the detach is answered.
void stale_reattach(const state_row &s, qk_attach_info *i)
{
    // The record is already DETACHED with sequence number 0 when the clone is made and the
    // endpoint removed.
    qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_DETACHED);
    i->qwpa_seq_num = 0;
    qk_attach_info *clone = qk_qwpa_clone_reattach(i);
    qk_opflex_remove_ep(i);
    // Cleared only after the clone was taken, and only on the old record.
    i->flags &= ~QK_ATT_INFO_FLAG_DESIRED_ACTIVE;
    if (clone) {
        // The two records point at each other, so whichever is at hand leads to its partner; the
        // flag marks the clone as the one waiting to attach. Code that drops one of them has to
        // mind the other's pointer.
        i->pending = clone;
        clone->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
        clone->pending = i;
        PA_LOG(QKDEBUG_DEBUG, "%s: Added to pending attach\n", s.name);
    } else {
        // The detach goes ahead without a clone, but then there is no record to attach again from.
        PA_LOG(QKDEBUG_ERROR, "%s att info clone failed for ltl: %u\n", s.name, veth_ltl(i->att_data));
    }
}

// Detach procedure and the move to DETACHED.
int detach(qk_attach_info *i)
{
    // The procedure runs while the record still shows its old state. The move to DETACHED follows
    // even when the procedure fails, and the caller gets the procedure's result.
    int r = qk_qwpa_port_process_detach(i);
    qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_DETACHED);
    return r;
}

int react_attach_start(const state_row &s, uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    switch (ev) {
    case QK_PORT_QWPA_EVENT_PRINT_STATE_REQ:
        return print_state(s);
    case QK_PORT_QWPA_EVENT_ATTACH_FROM_DP:
        // No transition is made here; the first attach procedure gets the whole event record and
        // its result is returned as it is.
        return qk_qwpa_port_first_attach(rec);
    case QK_PORT_QWPA_EVENT_DETACH_FROM_DP:
        return detach(i);
    // A finished download is announced to every port that names the EPG, so states that do not
    // wait for one accept it without an error.
    case QK_PORT_QWPA_EVENT_EPP_DOWNLOADED:
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RECONNECT:
        PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring reconnect in this state; ltl: %u\n", s.name, port_ltl(i));
        return 0;
    case QK_PORT_QWPA_EVENT_STALE_EP:
        return unexpected_stale(s, i);
    default:
        return not_handling(s, ev);
    }
}

// A profile reservation goes with this state: the detach and the nack give it back, and a retry
// takes it again.
int react_wait_attach_ack(const state_row &s, uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    switch (ev) {
    case QK_PORT_QWPA_EVENT_PRINT_STATE_REQ:
        return print_state(s);
    case QK_PORT_QWPA_EVENT_DETACH_FROM_DP:
        // Released before the detach procedure, which the other states call without this step.
        qk_qwpa_port_release_profile(i);
        return detach(i);
    case QK_PORT_QWPA_EVENT_ATTACH_ACK:
        // frame() has already made sure that the answer is there for this event.
        return qk_qwpa_port_accept_attach_ack(rec);
    case QK_PORT_QWPA_EVENT_ATTACH_NACK:
        // The reservation is returned before the state changes, so ATTACH_NACK_RCVD holds none and
        // a later resend has to reserve again.
        qk_qwpa_port_release_profile(i);
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_ATTACH_NACK_RCVD);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_NACK);
        return 0;
    case QK_PORT_QWPA_EVENT_EPP_DOWNLOADED:
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RETRY:
        qk_qwpa_port_reserve_profile(i);
        PA_LOG(QKDEBUG_DEBUG, "%s: Ready for attach retry; ifindex: 0x%x\n", s.name, i->if_index);
        return 0;
    // Nothing is sent and the state stays; the record simply goes on waiting for an
    // acknowledgement.
    case QK_PORT_QWPA_EVENT_QWPA_RECONNECT:
        PA_LOG(QKDEBUG_DEBUG, "%s: Ready for reconnect; ifindex: 0x%x\n", s.name, i->if_index);
        return 0;
    case QK_PORT_QWPA_EVENT_STALE_EP:
        return unexpected_stale(s, i);
    default:
        return not_handling(s, ev);
    }
}

int react_attach_nack_rcvd(const state_row &s, uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    switch (ev) {
    case QK_PORT_QWPA_EVENT_PRINT_STATE_REQ:
        return print_state(s);
    case QK_PORT_QWPA_EVENT_DETACH_FROM_DP:
        return detach(i);
    case QK_PORT_QWPA_EVENT_EPP_DOWNLOADED:
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RECONNECT: {
        // Reserves again because the nack gave the profile back. If the resend fails, the state
        // stays ATTACH_NACK_RCVD, but the shown reason still changes from NACK to AUTH_PEND.
        int r = resend_attach(s, i, true);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND);
        return r;
    }
    case QK_PORT_QWPA_EVENT_STALE_EP:
        return unexpected_stale(s, i);
    default:
        return not_handling(s, ev);
    }
}

int react_wait_for_epp(const state_row &s, uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    switch (ev) {
    case QK_PORT_QWPA_EVENT_PRINT_STATE_REQ:
        return print_state(s);
    case QK_PORT_QWPA_EVENT_DETACH_FROM_DP:
        return detach(i);
    case QK_PORT_QWPA_EVENT_EPP_DOWNLOADED:
        // This is the event the state waits for; the bring-up procedure takes over from here.
        return qk_qwpa_port_bring_up_after_epp(rec);
    case QK_PORT_QWPA_EVENT_QWPA_RETRY:
        PA_LOG(QKDEBUG_DEBUG, "%s: Preparing for attach/EPP retry; ifindex: 0x%x\n", s.name, i->if_index);
        // Goes one step back, so that the answer to the repeated attach finds a state that accepts
        // it: in WAIT_FOR_EPP an ATTACH_ACK would only be logged as not handled.
        qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND);
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RECONNECT: {
        int r = 0;
        // With an EPP DN the attach is sent again from here, and the state moves only if it went
        // out. With just an alias the record moves to WAIT_ATTACH_ACK without sending, and the
        // result is 0.
        if (i->att_data->use_eppdn)
            r = resend_attach(s, i, false);
        else
            qk_port_state_qwpa_transition(i, QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND);
        return r;
    }
    case QK_PORT_QWPA_EVENT_STALE_EP:
        stale_reattach(s, i);
        return 0;
    default:
        return not_handling(s, ev);
    }
}

int react_port_attached(const state_row &s, uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    switch (ev) {
    case QK_PORT_QWPA_EVENT_PRINT_STATE_REQ:
        return print_state(s);
    case QK_PORT_QWPA_EVENT_DETACH_FROM_DP:
        return detach(i);
    case QK_PORT_QWPA_EVENT_ATTACH_ACK:
        PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring VTEP or DQK attach ack for interface (ifindex 0x%x)\n", s.name,
               i->if_index);
        return 0;
    case QK_PORT_QWPA_EVENT_EPP_DOWNLOADED:
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RETRY:
        PA_LOG(QKDEBUG_DEBUG, "%s: Ready for VTEP or DQK attach retry for interface (ifindex 0x%x)\n", s.name,
               i->if_index);
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RECONNECT: {
        // Tested before sod_port(), so a control-profile port that is also a system port still
        // announces its tunnel endpoint again. It stays ATTACHED and its port status is not
        // touched.
        if (i->flags & QK_ATT_INFO_FLAG_CTRL_PROFILE) {
            // Without a VTEP address there is no tunnel endpoint to announce yet.
            if (!i->vtep_ip) {
                PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring reconnect for non-ready VTEP interface (ifindex 0x%x)\n",
                       s.name, i->if_index);
                return 0;
            }
            int r = qk_opflex_add_tunnel_ep(i);
            // Here only -1 counts as a failure, unlike resend_attach(), where everything but 1
            // does.
            if (r == -1)
                PA_LOG(QKDEBUG_ERROR,
                       "%s: Failed to resend attach notification for VTEP interface (ifindex 0x%x); error: %d\n",
                       s.name, i->if_index, r);
            return r;
        }
        if (sod_port(i)) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring reconnect for SOD interface (ifindex 0x%x)\n", s.name,
                   i->if_index);
            return 0;
        }
        // No reservation is taken on this path. The port is shown as down with AUTH_PEND
        // afterwards, whatever the resend returned.
        int r = resend_attach(s, i, false);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND);
        return r;
    }
    case QK_PORT_QWPA_EVENT_STALE_EP: {
        if (sod_port(i)) {
            PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring stale EP for SOD interface (ifindex 0x%x)\n", s.name, i->if_index);
            return 0;
        }
        stale_reattach(s, i);
        // An attached port is also set down in the data path, which the stale case of WAIT_FOR_EPP
        // does not do. The call's status is not looked at, and the event returns 0.
        uint32_t down = 2;
        qk_dpa_call_indirect1(QK_PA_OP_SET_PORT_ADMIN_STATE, veth_ltl(i->att_data), QK_DPA_FLAG_IN, &down,
                              sizeof down, nullptr);
        qk_port_set_port_attach_status(i, QK_PORT_STATE_DOWN, PORT_STATE_REASON_AUTH_PEND);
        return 0;
    }
    default:
        return not_handling(s, ev);
    }
}

// A late acknowledgement: the port's identity is taken over.
int late_attach_ack(const state_row &s, qk_qwpa_port_event_rec_t *rec)
{
    // The record stays DETACHED; only its names and encapsulation are brought up to date.
    qk_attach_info *i = rec->att_info;
    // frame() demands an answer in this state only for DETACH_NTFY_RESP, so the acknowledgement
    // has to check for itself.
    if (!rec->resp) {
        PA_LOG(QKDEBUG_ERROR, "%s: null port transition resp in the event %d\n", s.name,
               (int)QK_PORT_QWPA_EVENT_ATTACH_ACK);
        return -1;
    }
    qk_attach_data_t *d = i->att_data;
    const qk_qwpa_port_trans_resp_t *resp = rec->resp;
    uint32_t ltl = port_ltl(i);
    if (resp->useEppdn) {
        // An empty DN is refused before anything is written, so the record keeps its earlier
        // identity.
        if (!resp->eppdn[0]) {
            PA_LOG(QKDEBUG_ERROR, "%s: Invalid EPPDN in attach ack for ltl %u; ignoring\n", s.name, ltl);
            return -1;
        }
        d->use_eppdn = 1;
        memset(d->eppdn, 0, sizeof d->eppdn);
        qk_qwpa_copy_text(d->eppdn, resp->eppdn, sizeof d->eppdn);
        PA_LOG(QKDEBUG_DEBUG, "%s: Received attach ack for ltl %u; using EPPDN %s\n", s.name, ltl, d->eppdn);
    } else {
        // Only the switch is cleared: the old DN text stays in the buffer, and use_eppdn tells
        // whether it counts.
        d->use_eppdn = 0;
        PA_LOG(QKDEBUG_DEBUG, "%s: Received attach ack for ltl %u; using alias %s\n", s.name, ltl,
               d->profile_alias);
    }
    // Zeroed first so that no old value remains if the lookup fills in nothing. The lookup works
    // on the attach data, so it has to follow the identity change above.
    i->encap_type = i->encap_value = i->encap_override = 0;
    qk_qwpa_get_encap_info(d, &i->encap_type, &i->encap_value);
    return 0;
}

int react_port_detached(const state_row &s, uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    qk_attach_info *i = rec->att_info;
    switch (ev) {
    case QK_PORT_QWPA_EVENT_PRINT_STATE_REQ:
        return print_state(s);
    case QK_PORT_QWPA_EVENT_ATTACH_ACK:
        return late_attach_ack(s, rec);
    case QK_PORT_QWPA_EVENT_ATTACH_NACK:
        PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring attach nack in this state; ifindex: 0x%x\n", s.name, i->if_index);
        return 0;
    case QK_PORT_QWPA_EVENT_EPP_DOWNLOADED:
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RETRY:
        PA_LOG(QKDEBUG_DEBUG, "%s: Ready for detach retry; ifindex: 0x%x\n", s.name, i->if_index);
        return 0;
    case QK_PORT_QWPA_EVENT_QWPA_RECONNECT:
        PA_LOG(QKDEBUG_DEBUG, "%s: Ignoring reconnect in this state; ifindex: 0x%x\n", s.name, i->if_index);
        return 0;
    case QK_PORT_QWPA_EVENT_DETACH_NTFY_RESP:
        // DETACHED is the only state that acts on the detach answer. Once the reaction returns,
        // frame() touches the event record but no longer the attach record.
        return qk_qwpa_port_release_detached(rec);
    case QK_PORT_QWPA_EVENT_STALE_EP:
        return unexpected_stale(s, i);
    default:
        return not_handling(s, ev);
    }
}

// A reaction runs only behind frame()'s guards: rec and its att_info are set, and att_data is too
// except for PRINT_STATE_REQ. It may therefore use them without checks of its own.
typedef int (*reaction_fn)(const state_row &s, uint32_t ev, qk_qwpa_port_event_rec_t *rec);

// The frame of every handler: event check, guards, reaction, result.
int frame(uint8_t state, reaction_fn react, uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    const state_row &s = states[state];
    // The table has 11 names and MAX is 10, so event 10 can still be printed by name, while 11 and
    // above would read past the end and get the message instead.
    if (ev > QK_PORT_QWPA_EV_EVENT_MAX)
        PA_LOG(QKDEBUG_ERROR, "%s: qk_port_qwpa_event_str not updated with event %d\n", s.name, (int)ev);
    else
        PA_LOG(QKDEBUG_DEBUG, "%s: handling %s \n", s.name, qk_port_qwpa_event_str[ev]);
    // With no record there is nowhere to store a result, so the return value alone reports this
    // failure.
    if (!rec) {
        PA_LOG(QKDEBUG_ERROR, "%s: null event %d info\n", s.name, (int)ev);
        return -1;
    }
    const char *guard = nullptr;
    // The order matters, because the last test reads through att_info. Each guard text is used as
    // a format with the handler's name and the event number, so a new one must take exactly these
    // two.
    if (!rec->att_info)
        guard = "%s: null attach info in the event %d\n";
    else if (!rec->resp && ((state == QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK && ev == QK_PORT_QWPA_EVENT_ATTACH_ACK) ||
                            (state == QK_PORT_QWPA_STATE_DETACHED && ev == QK_PORT_QWPA_EVENT_DETACH_NTFY_RESP)))
        guard = "%s: null port transition resp in the event %d\n";
    else if (!rec->att_info->att_data && ev != QK_PORT_QWPA_EVENT_PRINT_STATE_REQ)
        guard = "%s: null attach data in the event %d\n";
    if (guard) {
        PA_LOG(QKDEBUG_ERROR, guard, s.name, (int)ev);
        rec->result = -1;
        return -1;
    }
    // Events 0 to 9 reach the reaction. From 10 on the event is logged as not handled and the
    // result is 0, not -1.
    int r = ev < QK_PORT_QWPA_EV_EVENT_MAX ? react(s, ev, rec) : not_handling(s, ev);
    PA_LOG(QKDEBUG_DEBUG, "%s: returning %d\n", s.name, r);
    rec->result = r;
    return r;
}

}  // namespace

const char *qk_get_qwpa_state_str(uint32_t state)
{
    return state <= QK_PORT_QWPA_STATE_DESTROYED ? qk_port_qwpa_state_str[state] : "_UNDEFINED_";
}

const char *qk_get_qwpa_event_str(uint32_t event)
{
    // The bound is strict, so event 9 gives "STALE_EP" while 10, the closing entry, gives
    // "_UNDEFINED_".
    return event < QK_PORT_QWPA_EV_EVENT_MAX ? qk_port_qwpa_event_str[event] : "_UNDEFINED_";
}

// Counts the closing MAX entry as well: 11 for the 10 real events.
uint32_t qk_port_get_qwpa_event_count(void) { return (uint32_t)std::size(qk_port_qwpa_event_str); }

void qk_port_state_qwpa_transition(qk_attach_info *info, uint8_t state)
{
    const char *fn = "qk_port_state_qwpa_transition";
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid attach info\n", fn);
        return;
    }
    // Just the states with a handler are accepted. INITIAL, DESTROYED and anything beyond are
    // refused, and the record keeps its present state and handler.
    if (state < QK_PORT_QWPA_STATE_ATTACH_START || state > QK_PORT_QWPA_STATE_DETACHED) {
        PA_LOG(QKDEBUG_ERROR, "%s: Invalid new state %d; ifindex 0x%x\n", fn, (int)state, info->if_index);
        return;
    }
    // Handler and state number are set as a pair and must stay one, or events would run in a state
    // other than the one shown. A reaction that is already running finishes with its old row; the
    // new handler counts from the next event.
    info->port_state_fn = states[state].handler;
    info->qwpa_state = state;
    PA_LOG(QKDEBUG_DEBUG, "%s: Moved interface 0x%x to state %s\n", fn, info->if_index,
           qk_port_qwpa_state_str[state]);
}

// The handlers are separate functions because a record stores a plain pointer to its current one.
// Each must pass the state number that belongs to its reaction, since frame() takes the logged
// name and the guards from that number.
int qk_port_state_qwpa_attach_start(uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    return frame(QK_PORT_QWPA_STATE_ATTACH_START, react_attach_start, ev, rec);
}

// This state number also makes frame() insist on an answer for ATTACH_ACK.
int qk_port_state_qwpa_wait_attach_ack(uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    return frame(QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK, react_wait_attach_ack, ev, rec);
}

int qk_port_state_qwpa_attach_nack_rcvd(uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    return frame(QK_PORT_QWPA_STATE_ATTACH_NACK_RCVD, react_attach_nack_rcvd, ev, rec);
}

int qk_port_state_qwpa_wait_for_epp(uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    return frame(QK_PORT_QWPA_STATE_WAIT_FOR_EPP, react_wait_for_epp, ev, rec);
}

int qk_port_state_qwpa_port_attached(uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    return frame(QK_PORT_QWPA_STATE_ATTACHED, react_port_attached, ev, rec);
}

int qk_port_state_qwpa_port_detached(uint32_t ev, qk_qwpa_port_event_rec_t *rec)
{
    return frame(QK_PORT_QWPA_STATE_DETACHED, react_port_detached, ev, rec);
}
