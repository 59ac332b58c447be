// The LACP port state machine: the table the engine reads, its actions and
// the agent's registration as the engine's user 0.
#include <cstdio>
#include <cstring>

#include "agents/lacp/qk_lacp.h"
#include "agents/cdm/qk_cdm_download.h"
#include "dpa_call.h"
#include "qk_agent.h"
#include "agents/lacp/qk_lacp_log.h"

namespace {

// Moves each uplink's LACP port through its states with one row per state, where a cell pairs an
// event number with a next state and an action. Events enter through qk_lacp_raise_event,
// qk_lacp_fsm_get_info hands the engine the port's state record, and an action finds its port
// entry again from the event's rid. Actions answer -1 without an entry, and some answer 1 when
// re-applying the profile deleted it. A full bring-up visits states 3, 4, 6, 9, 11, 10, 12 and 13,
// the last steps being driven by chained events. qk_lacp_fsm_init registers the callbacks.
const char *const state_names[] = {
    "No transition",
    "QK_FSM_ST_NO_CHANGE",
    "QK_FSM_ST_ANY",
    "QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED",
    "QK_LACP_ST_DETACHED_LAG_UNDETERMINED",
    "QK_LACP_ST_INDIVIDUAL_OR_DEFAULT",
    "QK_LACP_ST_WAIT_CHANNEL_SELECT",
    "QK_LACP_ST_SUSPENDED",
    "QK_LACP_ST_HOT_STANDBY",
    "QK_LACP_ST_ATTACHED_TO_AGGREGATOR",
    "QK_LACP_ST_WAIT_HW_PROGRAMMING_RX",
    "QK_LACP_ST_COLLECTING",
    "QK_LACP_ST_WAIT_HW_PROGRAMMING_TX",
    "QK_LACP_ST_COLLECTING_AND_DISTRIBUTING",
};

// The position is the event number: QK_LACP_EV_LACP_ENABLED_AND_PORT_UP sits at index 15 and
// QK_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED at 38. The rows below use these bare numbers, so an
// insertion here shifts every later name away from its event.
const char *const event_names[] = {
    "No event", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "QK_LACP_EV_LACP_ENABLED_AND_PORT_UP",
    "QK_LACP_EV_LACP_DOWN_OR_PORT_DOWN",
    "QK_LACP_EV_PARTNER_TIMED_OUT",
    "QK_LACP_EV_TRANSMIT_TIMER_EXPIRED",
    "QK_LACP_EV_AGGREGATOR_UNSELECTED",
    "QK_LACP_EV_PARTNER_PORT_OR_LOCAL_PORT_NOT_AGGREGATABLE",
    "QK_LACP_EV_PARTNER_PDU_OUT_OF_SYNC",
    "QK_LACP_EV_PARTNER_PDU_IN_SYNC",
    "QK_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_DISABLED",
    "QK_LACP_EV_PARTNER_PDU_SYNC_COLL_DISABLED_DIST_ENABLED",
    "QK_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED",
    "QK_LACP_EV_LOCAL_OR_PARTNER_MISCONFIGURATION",
    "QK_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION",
    "QK_LACP_EV_PORT_SELECTED_AS_HOT_STANDBY_FOR_AGGREGATION",
    "QK_LACP_EV_PORT_PRIORITY_CHANGED",
    "QK_LACP_EV_PARTNER_SYNC_TIMED_OUT",
    "",
    "QK_LACP_EV_PARTNER_HW_TIMED_OUT",
    "QK_LACP_EV_MISCONFIGURATION_CLEARED",
    "QK_LACP_EV_HW_PROGRAMMING_RX_DONE",
    "QK_LACP_EV_HW_PROGRAMMING_TX_DONE",
    "QK_LACP_EV_HW_DISABLE_TX_DONE",
    "QK_LACP_EV_HW_DISABLE_TX_FAILED",
    "QK_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED",
};
// The maxima are the highest valid numbers, hence the + 1: 14 names for states 0 to 13 and 39 for
// events 0 to 38. The asserts catch a missing name but not two swapped ones.
static_assert(sizeof(state_names) / sizeof(state_names[0]) == QK_LACP_ST_MAX + 1);
static_assert(sizeof(event_names) / sizeof(event_names[0]) == QK_LACP_EV_MAX + 1);

// The event's rid is the port's LTL. A null event and an unknown port both end as null, so one
// test in each action covers the two.
qk_lacp_port_entry_t *port_of(const qk_fsm_event_t *ev) { return ev ? qk_lacp_db_get_port(ev->rid) : nullptr; }

// In supervisor mode an uplink without a port profile leaves the data
// path's LACP channel the agent placed it in (no profile re-apply would).
void leave_profileless_channel(uint32_t ltl)
{
    if (qk_dpa_get_cp_type() != 1)
        return;
    // ppid already starts at 0, so the return code has to be tested too: a failed query must not
    // pass for a port without a profile.
    uint32_t ppid = 0;
    if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_PPID_FROM_LTL, ltl, &ppid) == 0 && ppid == 0)
        qk_dpa_call_indirect_simple(QK_LACP_OP_REM_PORT_FROM_LACP_CHANNEL, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0);
}

// Tells the data path the uplink's LACP state, re-applies its profile and
// answers 1 when that deleted the entry.
int reapply(const char *fn, uint32_t ltl, uint32_t dp_state, bool log_agg = false)
{
    FSM_AC_LOG(QKDEBUG_DEBUG, "%s: ltl %d lacp_state %d\n", fn, (int)ltl, (int)dp_state);
    // The data path learns the new state before the port is reinitialised. qk_reinit_port may
    // delete the port entry, so nothing after it may use an entry pointer fetched earlier.
    qk_lacp_set_dp_lacp_state(ltl, dp_state);
    qk_reinit_port(ltl);
    if (log_agg) {
        // Looked up again because the entry may be gone by now; the log then shows 0 seconds.
        qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
        FSM_AC_LOG(QKDEBUG_DEBUG, "Port LTL %d aggregated at %d seconds\n", (int)ltl, p ? (int)p->agg_sec : 0);
    }
    return qk_lacp_db_get_port(ltl) ? 0 : 1;
}

// Covers states 4, 6, 9 and 11. The hardware waits 10 and 12 are left out: the step from 11 to 10
// has its own completion test in qk_lacp_ac_close_bringup_txn.
bool bringup_state(uint16_t s)
{
    return s == QK_LACP_ST_DETACHED_LAG_UNDETERMINED || s == QK_LACP_ST_WAIT_CHANNEL_SELECT ||
           s == QK_LACP_ST_ATTACHED_TO_AGGREGATOR || s == QK_LACP_ST_COLLECTING;
}

int qk_lacp_ac_no_op(qk_fsm_event_t *, uint32_t *, qk_fsm_event_t *) { return 0; }

// Runs on the way from state 3 to 4. The entry is cleared before it is initialised, so nothing
// from an earlier run of the port survives into the new one unless the two helpers keep it.
int qk_lacp_ac_init_and_enable_port(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_utils_clear_port(p);
    return qk_lacp_utils_init_port(p);
}

// Handles event 16 in every row except st3, where the port is already down. It reports the
// transaction complete only if the port was still being brought up.
int qk_lacp_ac_disable_and_cleanup_port(qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    // Works only while cur_state still holds the state being left: the target, 3, is not one
    // bringup_state accepts. It is read before the port is taken down.
    uint16_t leaving = qk_lacp_port_cur_state(p);
    qk_lacp_proto_proc_pdu(p);
    // Follows qk_lacp_proto_proc_pdu so that whatever that call leaves in the partner data is
    // wiped as well.
    std::memset(&p->partner, 0, sizeof p->partner);
    qk_lacp_proto_bring_port_down(p);
    if (bringup_state(leaving))
        *flags |= QK_FSM_OUT_COMPLETE;
    return 0;
}

// Falls back to state 5 when the partner is silent in 4, 6 or 9. In state 5 itself the event
// repeats with no state change, so only the timer stop and the expiry record happen and the data
// path is left alone.
int qk_lacp_ac_process_partner_timed_out(qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *)
{
    const char *fn = "qk_lacp_ac_process_partner_timed_out";
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    // Kept as a copy because p may be dangling once qk_reinit_port has run; the last line uses it
    // to find out whether the entry still exists.
    uint32_t ltl = p->config.ltl;
    FSM_AC_LOG(QKDEBUG_DEBUG, "%s: ltl %d lacp_state %d\n", fn, (int)ltl, 3);
    uint16_t leaving = qk_lacp_port_cur_state(p);
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_SYNC));
    qk_lacp_proto_record_expiry(p);
    if (leaving == QK_LACP_ST_DETACHED_LAG_UNDETERMINED || leaving == QK_LACP_ST_WAIT_CHANNEL_SELECT ||
        leaving == QK_LACP_ST_ATTACHED_TO_AGGREGATOR) {
        // 3 is the value qk_lacp_state_to_dp gives for state 5. The state is set and the
        // profileless channel left before the port is reinitialised.
        qk_lacp_set_dp_lacp_state(ltl, 3);
        leave_profileless_channel(ltl);
        qk_reinit_port(ltl);
        *flags |= QK_FSM_OUT_COMPLETE;
    }
    return qk_lacp_db_get_port(ltl) ? 0 : 1;
}

// Bound to event 18 in every row but st3, without a state change. The result of the transmission
// becomes the result of the action.
int qk_lacp_ac_attempt_pdu_tx(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    return qk_lacp_proto_transmit_pdu(p);
}

// Takes the first partner PDU in state 4. The PDU is processed before channel selection starts,
// and if selection cannot start the action fails without transmitting.
int qk_lacp_ac_process_first_pdu(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_proto_proc_pdu(p);
    if (qk_lacp_proto_init_pc_selection(p) != 0)
        return -1;
    return qk_lacp_proto_transmit_pdu(p);
}

// Processes a PDU where the port can stay put, for example event 23 in state 13. It reports
// success whatever the processing did.
int qk_lacp_ac_rec_pdu_upd_ntt(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_proto_proc_pdu(p);
    return 0;
}

// Returns a port from state 6 or 9 to 4 when its aggregator is unselected. The sync timer is
// stopped first, as it may be running since qk_lacp_ac_select_port_for_aggregation.
int qk_lacp_ac_reset_to_detached_state(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_SYNC));
    qk_lacp_proto_proc_pdu(p);
    qk_lacp_proto_set_detached_params(p);
    return 0;
}

// Enters state 9 and starts the wait for a partner in sync. Events 22 to 25 end that wait in state
// 11, while event 30 suspends the port.
int qk_lacp_ac_select_port_for_aggregation(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_proto_set_attached_params(p);
    // Started last, once the attached parameters are in place; a failed start becomes the result
    // of the action.
    return qk_lacp_timer_start(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_SYNC));
}

// Parks a port from state 6 or 9 in 8. Bring-up ends here as far as the transaction is concerned,
// so it is marked complete although the port carries no aggregated traffic state.
int qk_lacp_ac_hot_standby_port_for_aggregation(qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_proto_set_standby_params(p);
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_SYNC));
    *flags |= QK_FSM_OUT_COMPLETE;
    // The LTL is passed by value, so reapply does not depend on p after the entry is deleted. 6
    // matches qk_lacp_state_to_dp for state 8.
    return reapply("qk_lacp_ac_hot_standby_port_for_aggregation", p->config.ltl, 6);
}

// Leads to state 7 from 4, 6 or 9: on event 20 from all three, on 26 from 6 and 9, and on 30 from
// 9 alone. The transaction is completed here too, as nothing further will happen until a new event
// arrives.
int qk_lacp_ac_suspend_port(qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_proto_set_suspend_params(p);
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_SYNC));
    *flags |= QK_FSM_OUT_COMPLETE;
    return reapply("qk_lacp_ac_suspend_port", p->config.ltl, 5);
}

// Moves a port from 9 to 11 and swaps the timers: the wait for sync is over, and the wait for the
// partner to start collecting begins. Event 32 appears only in row st11 and restarts the port.
int qk_lacp_ac_init_port_channel_member(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_proto_proc_pdu(p);
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_SYNC));
    qk_lacp_proto_set_collecting_params(p);
    return qk_lacp_timer_start(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_HW_PROG));
}

// Runs when the partner reports collecting, events 23 and 25 in state 11. It ends the partner
// wait, applies the collecting and distributing parameters and passes chained on for event 34,
// which takes the port from 10 to 12.
int qk_lacp_ac_close_bringup_txn(qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *chained)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_HW_PROG));
    qk_lacp_proto_proc_pdu(p);
    qk_lacp_proto_set_coll_and_dist_params(p);
    qk_lacp_utils_simulate_hw_prog(QK_LACP_EV_HW_PROGRAMMING_RX_DONE, p, chained);
    // Completes the transaction only if the event at the head of the port's queue is the one that
    // enabled LACP; a transaction begun by another event is not closed here.
    if (p->fsm.queue && p->fsm.queue->event == QK_LACP_EV_LACP_ENABLED_AND_PORT_UP)
        *flags |= QK_FSM_OUT_COMPLETE;
    return 0;
}

// Second half of the simulated hardware step: event 34 in state 10 brings the port to 12, and
// event 35, requested through chained, takes it to 13.
int qk_lacp_ac_rx_programming_done(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *chained)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_HW_PROG));
    return qk_lacp_utils_simulate_hw_prog(QK_LACP_EV_HW_PROGRAMMING_TX_DONE, p, chained);
}

int qk_lacp_ac_operate_as_port_channel_member(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *)
{
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    qk_lacp_timer_stop(qk_lacp_port_timer(p, QK_LACP_TIMER_HW_PROG));
    // Taken before reapply, whose log line reads agg_sec. The same stamp later gives the
    // last-change time and age in the interface information.
    qk_lacp_utils_now(&p->agg_sec, &p->agg_usec);
    return reapply("qk_lacp_ac_operate_as_port_channel_member", p->config.ltl, 2, true);
}

int reinit_and_cleanup(const char *fn, qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *chained)
{
    // A non-null p also proves ev non-null, which the event test below relies on.
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    // An aggregated member whose partner fell silent leaves the channel it
    // was placed in without a profile, as one timing out during bring-up does.
    if (ev->event == QK_LACP_EV_PARTNER_TIMED_OUT)
        leave_profileless_channel(p->config.ltl);
    qk_lacp_proto_proc_pdu(p);
    qk_lacp_proto_bring_port_down(p);
    // chained goes along so that the helper can ask for a follow-up event once the port has
    // reached state 3.
    qk_lacp_utils_reinit_port(p, chained);
    *flags |= QK_FSM_OUT_PURGE;
    // 0 is what qk_lacp_state_to_dp gives for state 3, the target of every cell that leads here.
    return reapply(fn, p->config.ltl, 0);
}

int qk_lacp_ac_reinit_port_and_cleanup(qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *chained)
{
    return reinit_and_cleanup("qk_lacp_ac_reinit_port_and_cleanup", ev, flags, chained);
}

// Does the same work as qk_lacp_ac_reinit_port_and_cleanup and differs only in the name it logs.
// Only row st5 uses it.
int qk_lacp_ac_reinit_port_clear_pa_info(qk_fsm_event_t *ev, uint32_t *flags, qk_fsm_event_t *chained)
{
    return reinit_and_cleanup("qk_lacp_ac_reinit_port_clear_pa_info", ev, flags, chained);
}

// Decides whether a PDU may end a suspension. The cell itself never changes state; the way out is
// the chained event 33, which row st7 answers with a restart through state 3.
int qk_lacp_ac_proc_pdu_from_suspended(qk_fsm_event_t *ev, uint32_t *, qk_fsm_event_t *chained)
{
    const char *fn = "qk_lacp_ac_proc_pdu_from_suspended";
    qk_lacp_port_entry_t *p = port_of(ev);
    if (!p)
        return -1;
    uint32_t ltl = p->config.ltl;
    qk_lacp_proto_proc_pdu(p);
    qk_lacp_channel_entry_t *c = p->channel_entry;
    if (!c) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: LTL(%d) does not have a valid PC bound\n", fn,
                       (int)ltl);
        return 0;
    }
    // After a sync time-out, a partner that is still out of sync would only time out again, so the
    // port stays suspended with its flag kept. Any other PDU event, say 22, goes on and clears the
    // flag below.
    if (ev->event == QK_LACP_EV_PARTNER_PDU_OUT_OF_SYNC && (p->flags & QK_LACP_PF_PA_SYNC_TO)) {
        FSM_AC_LOG(QKDEBUG_DEBUG, "LTL %d has pa sync timeout set. Skipping re-init\n", (int)ltl);
        return 0;
    }
    p->flags &= (uint8_t)~QK_LACP_PF_PA_SYNC_TO;
    // Three outcomes: a LAG equal to the channel's clears the misconfiguration, a different LAG
    // that is set keeps the port suspended, and a LAG not yet set clears it as well.
    if (qk_lacp_proto_does_pc_match_port_lag(c, p)) {
        FSM_AC_LOG(QKDEBUG_INFO,
                   "LTL(%d): LAG matches PC Lag for Channel(%d). Clearing misconfiguration on port ..\n", (int)ltl,
                   (int)c->channel_no);
    } else if (qk_lacp_proto_is_lag_set(&p->lag_id)) {
        FSM_AC_LOG(QKDEBUG_DEBUG, "LTL(%d): LAG Already set to %s != PC LAG", (int)ltl,
                   qk_lacp_get_lag_id_str(&p->lag_id));
        FSM_AC_LOG(QKDEBUG_DEBUG, "PC LAG (%s) :: Not clearing miscfg\n", qk_lacp_get_lag_id_str(&c->lag_id));
        return 0;
    } else {
        FSM_AC_LOG(QKDEBUG_INFO, "LTL(%d): LAG not set. Clearing Miscfg\n", (int)ltl);
    }
    // All four fields are written, so the engine gets a complete event for this same port and does
    // not depend on what chained held before.
    chained->rid = ltl;
    chained->event = QK_LACP_EV_MISCONFIGURATION_CLEARED;
    chained->user_id = QK_LACP_FSM_USER;
    chained->flags = 0;
    return 0;
}

using T = qk_fsm_transition_t;
// Marks a cell whose action runs without a state change; the number is index 1 of state_names, not
// a real port state.
constexpr uint16_t STAY = QK_FSM_ST_NO_CHANGE;
#define TR(ev, next, ac) T{(ev), (next), (ac), 0, 0}
#define ROW(name, ...) const T name[] = {__VA_ARGS__}
// Expands to the five partner PDU events, 21 to 25, for rows that treat them alike. Rows that tell
// sync or collecting apart list them singly.
#define PDU_EVENTS(next, ac) TR(21, next, ac), TR(22, next, ac), TR(23, next, ac), TR(24, next, ac), TR(25, next, ac)

// Only event 15 leads out of this state; port-down and priority events are accepted and do
// nothing.
ROW(st3, TR(15, 4, qk_lacp_ac_init_and_enable_port), TR(16, STAY, qk_lacp_ac_no_op), TR(29, STAY, qk_lacp_ac_no_op));
// The partner decides the way out: silence leads to 5, a port that cannot aggregate to 7, and any
// PDU to 6.
ROW(st4, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), TR(17, 5, qk_lacp_ac_process_partner_timed_out),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(20, 7, qk_lacp_ac_suspend_port),
    PDU_EVENTS(6, qk_lacp_ac_process_first_pdu));
// A PDU from a partner that has started to speak does not lead straight back into aggregation; the
// port restarts through 3. Event 20 only records the PDU, since the port already runs on its own.
ROW(st5, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), TR(17, STAY, qk_lacp_ac_process_partner_timed_out),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(19, 3, qk_lacp_ac_reinit_port_clear_pa_info),
    TR(20, STAY, qk_lacp_ac_rec_pdu_upd_ntt), PDU_EVENTS(3, qk_lacp_ac_reinit_port_clear_pa_info),
    TR(29, 3, qk_lacp_ac_reinit_port_and_cleanup));
// PDUs keep the port waiting here; the choice comes from event 27, to 9, or event 28, to 8.
ROW(st6, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), TR(17, 5, qk_lacp_ac_process_partner_timed_out),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(19, 4, qk_lacp_ac_reset_to_detached_state),
    TR(20, 7, qk_lacp_ac_suspend_port), PDU_EVENTS(STAY, qk_lacp_ac_rec_pdu_upd_ntt),
    TR(26, 7, qk_lacp_ac_suspend_port), TR(27, 9, qk_lacp_ac_select_port_for_aggregation),
    TR(28, 8, qk_lacp_ac_hot_standby_port_for_aggregation));
// Partner silence is ignored while suspended. PDUs go through qk_lacp_ac_proc_pdu_from_suspended,
// and a new selection or priority restarts the port.
ROW(st7, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), TR(17, STAY, qk_lacp_ac_no_op),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(19, 3, qk_lacp_ac_reinit_port_and_cleanup),
    TR(20, 3, qk_lacp_ac_reinit_port_and_cleanup), PDU_EVENTS(STAY, qk_lacp_ac_proc_pdu_from_suspended),
    TR(27, 3, qk_lacp_ac_reinit_port_and_cleanup), TR(28, 3, qk_lacp_ac_reinit_port_and_cleanup),
    TR(29, 3, qk_lacp_ac_reinit_port_and_cleanup), TR(33, 3, qk_lacp_ac_reinit_port_and_cleanup));
// A standby port stays while the partner is out of sync, event 21. If the partner reports sync, 22
// to 25, or the port is picked as a member, it restarts.
ROW(st8, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), TR(17, 3, qk_lacp_ac_reinit_port_and_cleanup),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(19, 3, qk_lacp_ac_reinit_port_and_cleanup),
    TR(20, 3, qk_lacp_ac_reinit_port_and_cleanup), TR(21, STAY, qk_lacp_ac_rec_pdu_upd_ntt),
    TR(22, 3, qk_lacp_ac_reinit_port_and_cleanup), TR(23, 3, qk_lacp_ac_reinit_port_and_cleanup),
    TR(24, 3, qk_lacp_ac_reinit_port_and_cleanup), TR(25, 3, qk_lacp_ac_reinit_port_and_cleanup),
    TR(27, 3, qk_lacp_ac_reinit_port_and_cleanup), TR(29, 3, qk_lacp_ac_reinit_port_and_cleanup));
// Event 21 keeps waiting with the sync timer running, 22 to 25 go on to 11, and 30 gives up and
// suspends.
ROW(st9, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), TR(17, 5, qk_lacp_ac_process_partner_timed_out),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(19, 4, qk_lacp_ac_reset_to_detached_state),
    TR(20, 7, qk_lacp_ac_suspend_port), TR(21, STAY, qk_lacp_ac_rec_pdu_upd_ntt),
    TR(22, 11, qk_lacp_ac_init_port_channel_member), TR(23, 11, qk_lacp_ac_init_port_channel_member),
    TR(24, 11, qk_lacp_ac_init_port_channel_member), TR(25, 11, qk_lacp_ac_init_port_channel_member),
    TR(26, 7, qk_lacp_ac_suspend_port), TR(27, STAY, qk_lacp_ac_no_op),
    TR(28, 8, qk_lacp_ac_hot_standby_port_for_aggregation), TR(30, 7, qk_lacp_ac_suspend_port));
#define REINIT(ev) TR(ev, 3, qk_lacp_ac_reinit_port_and_cleanup)
// The partner must keep collecting: 23 and 25 stay, while 21, 22 and 24 restart the port. Event 34
// moves on and 38 ends a hardware wait that took too long.
ROW(st10, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), REINIT(17), REINIT(19), REINIT(20), REINIT(21), REINIT(22),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(23, STAY, qk_lacp_ac_rec_pdu_upd_ntt),
    TR(25, STAY, qk_lacp_ac_rec_pdu_upd_ntt), REINIT(24), REINIT(26), REINIT(28), REINIT(29), REINIT(38),
    TR(27, STAY, qk_lacp_ac_no_op), TR(34, 12, qk_lacp_ac_rx_programming_done));
// Here 22 and 24 are still normal, as the partner is in sync but not yet collecting; 23 and 25 say
// that it is and move on to 10.
ROW(st11, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), REINIT(17), REINIT(19), REINIT(20), REINIT(21),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(22, STAY, qk_lacp_ac_rec_pdu_upd_ntt),
    TR(24, STAY, qk_lacp_ac_rec_pdu_upd_ntt), TR(23, 10, qk_lacp_ac_close_bringup_txn),
    TR(25, 10, qk_lacp_ac_close_bringup_txn), REINIT(26), REINIT(28), REINIT(32), TR(27, STAY, qk_lacp_ac_no_op));
// Same cells as st10, except that event 35 to state 13 takes the place of event 34 to state 12.
ROW(st12, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), REINIT(17), REINIT(19), REINIT(20), REINIT(21), REINIT(22),
    TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(23, STAY, qk_lacp_ac_rec_pdu_upd_ntt),
    TR(25, STAY, qk_lacp_ac_rec_pdu_upd_ntt), REINIT(24), REINIT(26), REINIT(28), REINIT(29), REINIT(38),
    TR(27, STAY, qk_lacp_ac_no_op), TR(35, 13, qk_lacp_ac_operate_as_port_channel_member));
// The running state has no hardware events left. Losing sync or collecting on the partner's side,
// 21, 22 or 24, restarts the port.
ROW(st13, TR(16, 3, qk_lacp_ac_disable_and_cleanup_port), REINIT(17), REINIT(19), REINIT(20), REINIT(21), REINIT(22),
    REINIT(24), TR(18, STAY, qk_lacp_ac_attempt_pdu_tx), TR(23, STAY, qk_lacp_ac_rec_pdu_upd_ntt),
    TR(25, STAY, qk_lacp_ac_rec_pdu_upd_ntt), REINIT(26), REINIT(28), REINIT(29), TR(27, STAY, qk_lacp_ac_no_op));
#undef REINIT
#undef PDU_EVENTS
#undef ROW
#undef TR

// The count comes from sizeof, so the argument has to be the array itself; a pointer would give a
// wrong count.
#define ROWOF(r) qk_fsm_row_t{(uint16_t)(sizeof(r) / sizeof(r[0])), r}
const qk_fsm_row_t row3 = ROWOF(st3), row4 = ROWOF(st4), row5 = ROWOF(st5), row6 = ROWOF(st6), row7 = ROWOF(st7),
                   row8 = ROWOF(st8), row9 = ROWOF(st9), row10 = ROWOF(st10), row11 = ROWOF(st11),
                   row12 = ROWOF(st12), row13 = ROWOF(st13);
#undef ROWOF
// Indexed by state number, so the order must follow state_names. The three nulls stand for the
// pseudo states 0 to 2, which no port rests in.
const qk_fsm_row_t *const rows[] = {nullptr, nullptr, nullptr, &row3,  &row4,  &row5,  &row6,
                                    &row7,   &row8,   &row9,   &row10, &row11, &row12, &row13};

}  // namespace

const qk_fsm_state_table_t qk_lacp_fsm_table = {"lacp", event_names, state_names, QK_LACP_ST_MAX, QK_LACP_EV_MAX, rows};

// The maximum itself is valid: 13 gives a name, 14 gives "Unknown".
const char *qk_lacp_state_name(uint16_t state) { return state <= QK_LACP_ST_MAX ? state_names[state] : "Unknown"; }
const char *qk_lacp_event_name(uint16_t event) { return event <= QK_LACP_EV_MAX ? event_names[event] : "Unknown"; }

// The real states without a value of their own, such as 9 or 11, map to 0; numbers outside 3 to 13
// map to 4. The actions above write 0, 2, 3, 5 and 6 as literals, so both places must change
// together.
uint32_t qk_lacp_state_to_dp(uint16_t state)
{
    switch (state) {
    case QK_LACP_ST_INDIVIDUAL_OR_DEFAULT: return 3;
    case QK_LACP_ST_SUSPENDED: return 5;
    case QK_LACP_ST_HOT_STANDBY: return 6;
    case QK_LACP_ST_COLLECTING_AND_DISTRIBUTING: return 2;
    default: return state >= QK_LACP_ST_PORT_DOWN_OR_LACP_DISABLED && state <= QK_LACP_ST_MAX ? 0 : 4;
    }
}

// Answers 0, the "No transition" index, for a null port and for one whose state record is not
// attached yet.
uint16_t qk_lacp_port_cur_state(const qk_lacp_port_entry_t *port)
{
    return port && port->fsm_ptr.fsm_ptr ? port->fsm_ptr.fsm_ptr->cur_state : 0;
}

int qk_lacp_raise_event(uint32_t ltl, uint16_t event, uint32_t flags)
{
    qk_fsm_txn_id_t status{};
    int rc = qk_fsm_trigger_event(QK_LACP_FSM_USER, ltl, event, flags, 0, &status);
    // With QK_FSM_EVENT_TXN set, an answer of 1 is expected and not logged; without the flag it
    // counts as a failure. The caller gets rc unchanged either way.
    if (rc != 0 && !(rc == 1 && (flags & QK_FSM_EVENT_TXN)))
        LACP_AGENT_LOG(QKDEBUG_WARNING, "LTL %d : LACP FSM Event(%d) failed(%d) \n", (int)ltl, event, rc);
    return rc;
}

// The engine's lookup callback. The holder is set to null before the search, so a failed lookup
// leaves no stale pointer; on success it points into the port entry and lives only as long as that
// does.
void qk_lacp_fsm_get_info(uint32_t ltl, qk_fsm_info_t **holder)
{
    const char *fn = "qk_lacp_fsm_get_info";
    if (!holder) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: INFO Arg NULL !!\n", fn);
        return;
    }
    *holder = nullptr;
    qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
    if (!p) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Could not get LACP Entry for LTL %d\n", fn,
                       (int)ltl);
        return;
    }
    *holder = &p->fsm_ptr;
}

// The engine's completion callback; it only logs, so no port state depends on it.
void qk_lacp_fsm_txn_complete(qk_fsm_txn_t *txn, int status)
{
    if (!txn)
        return;
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "TXN_Entry Completed: EVENTID(%d), USER(%d), RID(%d), Status (%d)\n", txn->event,
                   txn->user_id, (int)txn->rid, status);
}

int qk_lacp_fsm_init(void)
{
    // Zeroed first, so any registration field not set below reaches the engine as zero.
    qk_fsm_user_reg_t reg{};
    reg.user_id = QK_LACP_FSM_USER;
    std::snprintf(reg.name, sizeof reg.name, "%s", "LACP Agent");
    reg.find = qk_lacp_fsm_get_info;
    reg.completion = qk_lacp_fsm_txn_complete;
    if (qk_fsm_register_user(&reg) != 0) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_E3 %s: FSM User Registration failed for LACP Agent\n",
                       "qk_lacp_fsm_init");
        return -1;
    }
    LACP_AGENT_LOG(QKDEBUG_DEBUG, "Successfully registered LACP Agent as FSM User\n");
    return 0;
}

int qk_lacp_fsm_exit(void) { return qk_fsm_deregister_user(QK_LACP_FSM_USER); }
