// LACP port set-up and clearing, the chained events of the actions, the
// hardware-programming simulation, the actor port numbers and the agent's
// small data-path calls.
#include <cstring>

#include "agents/lacp/qk_lacp.h"
#include "qk_lacp_agent.h"
#include "dpa_call.h"
#include "dpa_timer.h"
#include "qk_agent.h"
#include "qk_assert.h"
#include "agents/lacp/qk_lacp_log.h"

namespace {

// Puts the port at the head of the channel's list. Both refusals come before the first change, so
// a -1 leaves port and channel as they were.
int link_pc(qk_lacp_port_entry_t *p, qk_lacp_channel_entry_t *c)
{
    const char *fn = "qk_lacp_utils_link_pc";
    if (p->channel_entry) {
        LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INV_ARGS %s: LTL(%d) : already linked to %p\n", fn,
                       (int)p->config.ltl, (void *)p->channel_entry);
        return -1;
    }
    // Catches a port that has no channel pointer but is still in the list. Inserting it twice
    // would corrupt the list: if p were already the head, p->next would become p and every walk
    // would loop forever.
    for (qk_lacp_port_entry_t *m = c->port_list; m; m = m->next)
        if (m == p) {
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: LTL(%d) already in port list of channel no(%d)\n",
                           fn, (int)p->config.ltl, (int)c->channel_no);
            return -1;
        }
    p->prev = nullptr;
    p->next = c->port_list;
    if (c->port_list)
        c->port_list->prev = p;
    c->port_list = p;
    p->channel_entry = c;
    c->num_ifs++;
    return 0;
}

void unlink_n_destroy_pc(qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_utils_unlink_n_destroy_pc";
    qk_lacp_channel_entry_t *c = p->channel_entry;
    if (!c)
        return;
    // The port's configured channel number must still be the old one when the port is cleared. If
    // it was changed first, this check refuses and the port stays linked to its channel.
    if (p->config.channel_no != c->channel_no) {
        LACP_AGENT_LOG(QKDEBUG_ERROR,
                       "LACP_AGENT_INTERNAL_ERR %s: LTL(%d): Config Channel (%d) != Channel entry's channel(%d)\n", fn,
                       (int)p->config.ltl, (int)p->config.channel_no, (int)c->channel_no);
        return;
    }
    // Membership is confirmed before the links are used. Below, a null prev is taken to mean that
    // p is the head, so a port outside the list would replace port_list with its own next.
    bool found = false;
    for (qk_lacp_port_entry_t *m = c->port_list; m && !found; m = m->next)
        found = m == p;
    if (!found) {
        LACP_AGENT_LOG(QKDEBUG_ERROR,
                       "LACP_AGENT_INTERNAL_ERR %s: LTL(%d): Channel Entry(%p), but LTL not found in port list of "
                       "channel no: %d\n",
                       fn, (int)p->config.ltl, (void *)c, (int)c->channel_no);
        return;
    }
    if (p->prev)
        p->prev->next = p->next;
    else
        c->port_list = p->next;
    if (p->next)
        p->next->prev = p->prev;
    // A port still in the selection order leaves it too.
    if (p->sel_prev)
        p->sel_prev->sel_next = p->sel_next;
    else if (c->sel_list == p)
        c->sel_list = p->sel_next;
    if (p->sel_next)
        p->sel_next->sel_prev = p->sel_prev;
    p->prev = p->next = p->sel_prev = p->sel_next = nullptr;
    // link_pc refuses a port whose channel_entry is set, so this is what lets the port be linked
    // again.
    p->channel_entry = nullptr;
    c->num_ifs--;
    if (!c->port_list) {
        if (c->num_ifs != 0)
            LACP_AGENT_LOG(QKDEBUG_ERROR, "LACP_AGENT_INTERNAL_ERR %s: Channel(%d): Port List NULL, Num ifs %d\n", fn,
                           (int)c->channel_no, (int)c->num_ifs);
        // The last port out removes the channel from the database. A channel pointer obtained
        // before a port was cleared must be looked up again afterwards.
        qk_lacp_db_pc_delete(c->channel_no);
    }
}

}  // namespace

uint32_t qk_lacp_dp_set_u32(uint16_t op, uint32_t key, uint32_t value)
{
    return qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_IN, &value, sizeof value);
}

// The result is a status, 0 for success. *value should be used only after a 0, which is why
// callers test the status first in the same condition.
uint32_t qk_lacp_dp_get_u32(uint16_t op, uint32_t key, uint32_t *value)
{
    return qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_OUT, value, sizeof *value);
}

int qk_lacp_set_dp_lacp_state(uint32_t ltl, uint32_t state)
{
    return (int)qk_lacp_dp_set_u32(QK_LACP_OP_SET_PORT_LACP_STATE, ltl, state);
}

void qk_lacp_utils_now(uint32_t *sec, uint32_t *usec)
{
    dpa_read_clock();
    *sec = (uint32_t)dpa_current_time.sec;
    *usec = (uint32_t)(dpa_current_time.nsec / 1000);
}

// Milliseconds: 12 s and 345678 us give 12345. The cast comes before the multiplication because 32
// bits would overflow after about 4.29 million seconds.
uint64_t qk_lacp_utils_get_cur_time(void)
{
    uint32_t s = 0, us = 0;
    qk_lacp_utils_now(&s, &us);
    return (uint64_t)s * 1000 + us / 1000;
}

// The actor's side of a freshly enabled port (one system id for every
// uplink, key channel + 1, port number LTL - 17) and a short-timeout
// partner.
void qk_lacp_utils_init_port_params(qk_lacp_port_entry_t *p)
{
    p->actor.sys_priority = QK_LACP_DEFAULT_PRIORITY;
    std::memcpy(p->actor.sys_mac, lacp_sys_mac_hsw, 6);
    p->actor.key = (uint16_t)(p->config.channel_no + 1);
    p->actor.port_priority = p->config.priority;
    p->actor.port_number = (uint8_t)(p->config.ltl - 17);
    // Reads the passive flag, so p->flags must be settled before this function is called. A
    // passive port starts without the activity bit.
    p->actor.state = (uint8_t)(((p->flags & QK_LACP_PF_PASSIVE) ? 0 : QK_LACP_BIT_ACTIVITY) | QK_LACP_BIT_TIMEOUT |
                               QK_LACP_BIT_AGGREGATION);
    p->partner.state |= QK_LACP_BIT_TIMEOUT;
}

// Finds or creates the channel, links the port, arms the timers and only then fills in the port's
// state. Each failure returns -1; once the port is linked, failures are undone through
// qk_lacp_utils_clear_port.
int qk_lacp_utils_init_port(qk_lacp_port_entry_t *p)
{
    const char *fn = "qk_lacp_utils_init_port";
    qk_lacp_channel_entry_t *c = nullptr;
    bool created = false;
    qk_lacp_db_get_pc(p->config.channel_no, &c);
    if (!c) {
        c = qk_lacp_db_pc_create(p->config.channel_no);
        // Remembered so that a failed link deletes only a channel made by this call. A channel
        // that already existed may hold other ports.
        created = c != nullptr;
    }
    if (QK_ASSERT(c != NULL))
        return -1;
    if (link_pc(p, c) != 0) {
        if (created)
            qk_lacp_db_pc_delete(c->channel_no);
        return -1;
    }
    qk_lacp_timer_reset_value(qk_lacp_port_timer(p, QK_LACP_TIMER_PERIODIC_TX));
    qk_lacp_timer_info_t *rx = qk_lacp_port_timer(p, QK_LACP_TIMER_PARTNER_RX);
    // The first wait for the partner is 25 s instead of the usual 3 s. The reset on the next line
    // affects only the stored duration, so the running timer keeps its 25 s and later starts use 3
    // s again.
    bool ok = qk_lacp_timer_start_w_chgd_time(rx, 25000000) == 0;
    qk_lacp_timer_reset_value(rx);
    // Only mode 1 (active) starts periodic transmission here. Mode 2 (passive) is enabled with
    // just the receive timer running.
    if (ok && p->config.mode == 1)
        ok = qk_lacp_timer_start(qk_lacp_port_timer(p, QK_LACP_TIMER_PERIODIC_TX)) == 0;
    if (!ok) {
        // Stops whatever timer was armed and unlinks the port, which also deletes the channel if
        // this was its only port.
        qk_lacp_utils_clear_port(p);
        return -1;
    }
    uint64_t now = qk_lacp_utils_get_cur_time();
    // Times are in milliseconds, so each slot is set about 11.6 days back and none looks like a
    // recent transmission. Setting next_tx_allowed to now likewise imposes no initial wait.
    for (uint64_t &t : p->tx_history)
        t = now - 1000000000ull;
    p->next_tx_allowed = now;
    p->flags |= QK_LACP_PF_ENABLED;
    if (p->config.mode == 2)
        p->flags |= QK_LACP_PF_PASSIVE;
    // Must follow the flag updates above, since the actor state is derived from the passive flag.
    qk_lacp_utils_init_port_params(p);
    p->sel_info.curr_sel = p->sel_info.prev_sel = LACP_SEL_TYPE_INVALID;
    p->agg_sec = p->agg_usec = 0;
    UTILS_LOG(QKDEBUG_DEBUG, "Initialized LACP Port info for LTL %d\n", (int)p->config.ltl);
    (void)fn;
    return 0;
}

int qk_lacp_utils_clear_port(qk_lacp_port_entry_t *p)
{
    // Deselection comes first, while the port still has its channel and its actor and partner
    // data. The wipes follow, and the unlink comes last because it may delete the channel.
    // p->config is kept: the unlink compares its channel number.
    qk_lacp_proto_set_sel_and_get_event(p, LACP_SEL_TYPE_INVALID, nullptr);
    std::memset(&p->actor, 0, sizeof p->actor);
    std::memset(&p->partner, 0, sizeof p->partner);
    p->flags = 0;
    std::memset(p->tx_history, 0, sizeof p->tx_history);
    p->next_tx_allowed = 0;
    // Relies on the five port timer types being consecutive numbers. Idle timers are simply passed
    // over, and the channel's selection timer is not touched.
    for (uint32_t t = QK_LACP_TIMER_PERIODIC_TX; t <= QK_LACP_TIMER_HW_PROG; t++)
        qk_lacp_timer_stop(qk_lacp_port_timer(p, t));
    unlink_n_destroy_pc(p);
    UTILS_LOG(QKDEBUG_DEBUG, "Cleared LACP Port info for LTL %d\n", (int)p->config.ltl);
    return 0;
}

// Does not reset anything itself. It fills in the chained event, and the port comes up again when
// the state machine processes that event.
void qk_lacp_utils_reinit_port(qk_lacp_port_entry_t *p, qk_fsm_event_t *chained)
{
    chained->rid = p->config.ltl;
    chained->event = QK_LACP_EV_LACP_ENABLED_AND_PORT_UP;
    chained->user_id = QK_LACP_FSM_USER;
    chained->flags = QK_FSM_EVENT_TXN;
    UTILS_LOG(QKDEBUG_DEBUG, "%s: Triggering LACP_PORT_UP for LTL %d\n", "qk_lacp_utils_reinit_port",
              (int)p->config.ltl);
}

// The chained event is filled in before anything else and the result is 0 in each case, so a data
// path failure below is logged at most and never holds back the simulated step.
int qk_lacp_utils_simulate_hw_prog(uint16_t event, qk_lacp_port_entry_t *p, qk_fsm_event_t *chained)
{
    const char *fn = "qk_lacp_utils_simulate_hw_prog";
    uint32_t ltl = p->config.ltl;
    chained->rid = ltl;
    chained->event = event;
    chained->user_id = QK_LACP_FSM_USER;
    chained->flags = 0;
    if (event == QK_LACP_EV_HW_PROGRAMMING_RX_DONE && qk_dpa_get_cp_type() == 1) {
        uint32_t hb = 0, priv = 0;
        // Each read counts only if its status is 0, so a failed read skips the special case. The
        // dummy record is added only when the heartbeat is not 1, the port is a system port (1)
        // and its profile id is 0.
        if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_DPA_HEARTBEAT, 0, &hb) == 0 && hb != 1 &&
            qk_lacp_dp_get_u32(QK_LACP_OP_IS_PRIV_PORT, ltl, &priv) == 0 && priv == 1) {
            UTILS_LOG(QKDEBUG_DEBUG, "%s: HSW is headless and LTL %d is a system port\n", fn, (int)ltl);
            uint32_t ppid = 0;
            if (qk_lacp_dp_get_u32(QK_LACP_OP_GET_PPID_FROM_LTL, ltl, &ppid) == 0 && ppid == 0) {
                UTILS_LOG(QKDEBUG_DEBUG, "%s: Profile not set on port_entry. Create dummy PC\n", fn);
                // The record is two 32-bit words, the LTL and then the channel number. The call's
                // key stays 0 because the port is named in the data.
                uint32_t rec[2] = {ltl, p->config.channel_no};
                if (qk_dpa_call_indirect_simple(QK_LACP_OP_ADD_PORT_TO_LACP_CHANNEL, 0, QK_DPA_FLAG_IN, rec,
                                                sizeof rec) != 0)
                    LACP_AGENT_LOG(QKDEBUG_ERROR, "%s: Addition of LTL %d to LACP channel failed\n", fn, (int)ltl);
            }
        }
    }
    UTILS_LOG(QKDEBUG_DEBUG, "%s: Simulating HW_PROG for LTL %d\n", fn, (int)ltl);
    return 0;
}

int qk_lacp_utils_update_port_num(void)
{
    for (uint32_t ltl = QK_LACP_FIRST_LTL; ltl <= QK_LACP_LAST_LTL; ltl++) {
        qk_lacp_port_entry_t *p = qk_lacp_db_get_port(ltl);
        // Passes over ports without an entry, with a channel number out of range, in a mode other
        // than active or passive, or not enabled. Their actor port number is left alone.
        if (!p || p->config.channel_no >= QK_LACP_MAX_CHANNELS || (p->config.mode != 1 && p->config.mode != 2) ||
            !(p->flags & QK_LACP_PF_ENABLED))
            continue;
        // Must stay the same formula as in qk_lacp_utils_init_port_params, LTL - 17 cut to 8 bits.
        // If the two differed, this pass would renumber ports that had just been set up.
        uint16_t num = (uint8_t)(ltl - 17);
        if (num != p->actor.port_number) {
            UTILS_LOG(QKDEBUG_INFO, "%s: Updated portnum for LTL(%d) [0x%x] -> [0x%x]\n",
                      "qk_lacp_utils_update_port_num", (int)ltl, p->actor.port_number, num);
            p->actor.port_number = num;
        }
    }
    return 0;
}
