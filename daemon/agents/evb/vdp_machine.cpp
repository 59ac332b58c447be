// The VDP station machine of a VSI: event handlers and actions per state,
// run until a state must wait; the response-wait timer and its delay.
#include <cstring>

#include "agents/qos/qk_qos_agent.h"
#include "aipc/dpa_platform_timer.h"
#include "vdp.h"

// Indexed by the state number, as are the event and action tables below; a new state needs an
// entry at the same position in all three.
const char *const vdp_station_states[VDP_STATION_STATES] = {
    "VDP_STATION_BEGIN",          "VDP_STATION_END",           "VDP_STATION_INIT",
    "VDP_STATION_PROCESSING",     "VDP_STATION_PREASSOC_NEW",  "VDP_STATION_ASSOC_NEW",
    "VDP_STATION_ASSOC_COMPLETE", "VDP_STATION_WAIT_SYS_CMD",  "VDP_STATION_XMIT_KEEPALIVE",
    "VDP_STATION_XMIT_DEASSOC"};

namespace {

typedef int (*vdp_vsi_fn)(vdp_vsi_t *vsi);

// This and resp_status read rxResp unchecked, so callers test it for null first.
uint8_t resp_type(const vdp_vsi_t *v) { return vdp_tlv_type(vdp_tlv_bytes(v->rxResp)); }
uint8_t resp_status(const vdp_vsi_t *v) { return vdp_tlv_bytes(v->rxResp)[VDP_OFF_STATUS]; }
// Just the low five bits count: 0x20 is still clean, 0x10 is not.
bool status_clean(uint8_t st) { return (st & 0x1F) == 0; }

// Moves ownership from new_sys_cmd to sys_cmd and frees the command it replaces. With nothing
// queued, sys_cmd and new_cmd_flag stay as they are, so a command that is being retried keeps its
// flag.
void take_up_new_cmd(vdp_vsi_t *v)
{
    if (!v->new_sys_cmd)
        return;
    vdp_tlv_free(&v->sys_cmd);
    v->sys_cmd = v->new_sys_cmd;
    v->new_sys_cmd = nullptr;
    v->new_cmd_flag = 1;
}

void set_vsi_state(vdp_vsi_t *v, uint8_t s)
{
    v->prev_vsi_state = v->vsi_state;
    v->vsi_state = s;
}

void start_rwd_timer(vdp_vsi_t *v)
{
    // Cancelling first keeps one response-wait timer per VSI; otherwise the older one would run on
    // with its handle overwritten.
    vdp_cancel_timer(&v->rwd_timer);
    v->rwd_timer = dpa_platform_timer_start(vdp_vsi_rwd_timer_exp_hdlr, v, vdp_get_rwd_timer_val(v), "VDP RWD Timer");
}

void now(timespec *t) { clock_gettime(CLOCK_REALTIME, t); }

// Enters a state and runs its action; END's action frees the VSI, so
// nothing touches it after the action.
void transition(vdp_vsi_t *v, uint8_t s)
{
    v->prev_machine_state = v->machine_state;
    v->machine_state = s;
    vdp_execute_state_action(v, s);
}

// Logs why a matching response does not count as clean.
void log_unclean(uint8_t st)
{
    if (st & VDP_STATUS_ERROR)
        VDP_FSM_LOG(QKDEBUG_DEBUG, "Err _Type value is non zero");
    else
        VDP_FSM_LOG(QKDEBUG_DEBUG, "Hard Error Value is non zero");
}

int vdp_vsi_END_state_events(vdp_vsi_t *) { return 0; }

int vdp_vsi_INIT_state_events(vdp_vsi_t *v)
{
    // The queued command is taken up before the flag is tested, so one that INIT's action just
    // requeued is sent in this same run.
    take_up_new_cmd(v);
    if (v->invalid) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "%s:VSI of LTL(%d) is invalid, this will now be deleted\n",
                    "vdp_vsi_INIT_state_events", (int)v->vsi_ltl);
        transition(v, VDP_STATION_END);
        // The record has been freed by END's action, so 0 must be returned: the machine loop reads
        // the VSI again after any other value.
        return 0;
    }
    if (v->new_cmd_flag) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "There is a new System Command to process for the VSI\n");
        transition(v, VDP_STATION_PROCESSING);
        // PROCESSING's action has sent the command and started the wait, so the run can end here.
        return 0;
    }
    return 0;
}

int vdp_vsi_PROCESSING_state_events(vdp_vsi_t *v)
{
    const char *fn = "vdp_vsi_PROCESSING_state_events";
    if (!v->rxResp) {
        // No answer and no wait_flag means that the response wait has expired. INIT finds
        // new_cmd_flag still set and sends the command again.
        if (!v->wait_flag) {
            transition(v, VDP_STATION_INIT);
            return 1;
        }
        VDP_FSM_LOG(QKDEBUG_DEBUG, "%s No Events Matching for this VSI %d\n", fn, (int)v->vsi_ltl);
        return 0;
    }
    uint8_t t = resp_type(v), st = resp_status(v);
    VDP_FSM_LOG(QKDEBUG_DEBUG, "%s : Resp TLV Type %d\n", fn, (int)t);
    bool m1 = v->sys_cmd && vdp_tlv_match_exceptStatusVidPs(v->rxResp, v->sys_cmd);
    if (m1 && !status_clean(st))
        log_unclean(st);
    if (m1 && status_clean(st) && (t == VDP_TLV_PREASSOC || t == VDP_TLV_PREASSOC_RR)) {
        transition(v, VDP_STATION_PREASSOC_NEW);
        return 1;
    }
    // The VSI is already associated and the response carries the keep bit. Bypassing ASSOC_NEW
    // leaves sys_cmd where it is, so the earlier operCmd stays in force.
    if (m1 && (st & VDP_STATUS_KEEP) && t == VDP_TLV_ASSOC && v->vsi_state == VDP_TLV_ASSOC) {
        transition(v, VDP_STATION_ASSOC_COMPLETE);
        return 1;
    }
    if (m1 && status_clean(st) && t == VDP_TLV_ASSOC) {
        transition(v, VDP_STATION_ASSOC_NEW);
        return 1;
    }
    if (t == VDP_TLV_DEASSOC || (v->sys_cmd && vdp_tlv_match_exceptStatus(v->rxResp, v->sys_cmd))) {
        if (v->invalid) {
            transition(v, VDP_STATION_INIT);
            return 1;
        }
        // The state is set without INIT's action, which would cancel rwd_timer. When that timer
        // fires, INIT's event handler finds new_cmd_flag still set and sends the command again, so
        // a refused command is retried after a delay and not in a tight loop.
        v->prev_machine_state = v->machine_state;
        v->machine_state = VDP_STATION_INIT;
        return 0;
    }
    VDP_FSM_LOG(QKDEBUG_DEBUG, "%s No Events Matching for this VSI %d\n", fn, (int)v->vsi_ltl);
    return 0;
}

int vdp_vsi_PREASSOC_NEW_state_events(vdp_vsi_t *v)
{
    transition(v, VDP_STATION_WAIT_SYS_CMD);
    return 1;
}

int vdp_vsi_ASSOC_NEW_state_events(vdp_vsi_t *v)
{
    transition(v, VDP_STATION_ASSOC_COMPLETE);
    return 1;
}

int vdp_vsi_ASSOC_COMPLETE_state_events(vdp_vsi_t *v)
{
    transition(v, VDP_STATION_WAIT_SYS_CMD);
    return 1;
}

int vdp_vsi_WAIT_SYS_CMD_state_events(vdp_vsi_t *v)
{
    // A new command takes precedence over a held de-associate response and over a due keep-alive,
    // since it replaces what those refer to.
    if (v->new_sys_cmd) {
        take_up_new_cmd(v);
        VDP_FSM_LOG(QKDEBUG_DEBUG,
                    "New System Command while in WAIT_SYS_CMD State, Trigger further state machine processing\n");
        transition(v, VDP_STATION_PROCESSING);
        return 1;
    }
    if (v->new_cmd_flag) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "  There is a new Command to be processed\n");
        transition(v, VDP_STATION_PROCESSING);
        return 1;
    }
    if (v->rxResp && resp_type(v) == VDP_TLV_DEASSOC) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, " Received a De Associate Response to the System Command\n");
        transition(v, VDP_STATION_INIT);
        return 1;
    }
    // wait_flag is set on entry to this state. The keep-alive sweep and the port change clear it
    // before they run the machine, and so reach the transition below.
    if (v->wait_flag) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "%s No Events Matching for this VSI %d\n", "vdp_vsi_WAIT_SYS_CMD_state_events",
                    (int)v->vsi_ltl);
        return 0;
    }
    VDP_FSM_LOG(QKDEBUG_DEBUG, " Keep Alive Timer Expired for this VSI %d\n", (int)v->vsi_ltl);
    transition(v, VDP_STATION_XMIT_KEEPALIVE);
    return 1;
}

int vdp_vsi_TRANSMIT_KEEPALIVE_state_events(vdp_vsi_t *v)
{
    if (!v->rxResp) {
        if (v->wait_flag) {
            VDP_FSM_LOG(QKDEBUG_DEBUG, "There were no Matching Events in the state\n");
            return 0;
        }
        // The response wait ran out. INIT's action queues operCmd as a new command, so the VSI is
        // associated afresh.
        dpa_syslog_print(4, VDP_SYSLOG_MODULE,
                         "VSI with LTL %d Segment %d has timed out: No Valid Response from Leaf on URP %d\n",
                         (int)v->vsi_ltl, (int)v->vsi_segment, (int)v->urp_ltl);
        VDP_FSM_LOG(QKDEBUG_DEBUG, "There is no Valid Response for VSI with LTL %d\n", (int)v->vsi_ltl);
        transition(v, VDP_STATION_INIT);
        return 1;
    }
    VDP_FSM_LOG(QKDEBUG_DEBUG, "Valid Response for the Keep Alive Request Sent\n");
    uint8_t t = resp_type(v), st = resp_status(v);
    bool m1 = v->operCmd && vdp_tlv_match_exceptStatusVidPs(v->rxResp, v->operCmd);
    if (m1 && !status_clean(st))
        log_unclean(st);
    if (m1 && status_clean(st)) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "Reponse Confirms KeepAlive Request\n");
        transition(v, VDP_STATION_WAIT_SYS_CMD);
        return 1;
    }
    // Reached just with an unclean status, since a clean match has already gone back to
    // WAIT_SYS_CMD above.
    if (m1 && t == VDP_TLV_ASSOC && (st & VDP_STATUS_KEEP)) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "Reponse indicates Associate Keep Bits\n");
        transition(v, VDP_STATION_XMIT_DEASSOC);
        return 1;
    }
    if (t == VDP_TLV_DEASSOC || (v->operCmd && vdp_tlv_match_exceptStatus(v->rxResp, v->operCmd))) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "Reponse indicates DeAssociate Or Did not match any Other conditions\n");
        transition(v, VDP_STATION_INIT);
        return 1;
    }
    VDP_FSM_LOG(QKDEBUG_DEBUG, "There were no Matching Events in the state\n");
    return 0;
}

int vdp_vsi_TRANSMIT_DEASSOC_state_events(vdp_vsi_t *v)
{
    if (v->rxResp || !v->wait_flag)
        transition(v, VDP_STATION_INIT);
    return 0;
}

int vdp_vsi_END_action(vdp_vsi_t *v)
{
    VDP_FSM_LOG(QKDEBUG_DEBUG, "VSI %d has reached end state, deleting it\n", (int)v->vsi_ltl);
    // Both timers carry the VSI as their argument, so they must be gone before the record is
    // freed.
    vdp_cancel_timer(&v->rwd_timer);
    vdp_cancel_timer(&v->deassoc_delay_timer);
    vdp_store_delete_vsi(v->store, v);
    return 0;
}

int vdp_vsi_INIT_action(vdp_vsi_t *v)
{
    vdp_cancel_timer(&v->rwd_timer);
    vdp_cancel_timer(&v->deassoc_delay_timer);
    // Done while operCmd is still in place, because deprovisioning clears the VLAN bytes inside
    // it; below it may be freed or queued for sending.
    if (v->operCmd && v->vsi_xport_vlan) {
        vdp_vsi_deprovision_resources(v);
        v->vsi_xport_vlan = 0;
    }
    v->wait_flag = 0;
    if (v->invalid) {
        VDP_FSM_LOG(QKDEBUG_DEBUG, "%s:VSI of LTL(%d) is invalid\n", "vdp_vsi_INIT_action", (int)v->vsi_ltl);
        vdp_tlv_free(&v->operCmd);
    } else if (!v->new_sys_cmd && !v->new_cmd_flag && v->operCmd) {
        // With no other command waiting, the one in force is queued again, so reaching INIT
        // restarts the VSI. The pointer is moved, not copied, which leaves a single owner. If a
        // newer command is waiting, operCmd stays.
        VDP_FSM_LOG(QKDEBUG_DEBUG, "State Machine for VSI %d reached INIT, Restarting the VSI\n", (int)v->vsi_ltl);
        v->new_sys_cmd = v->operCmd;
        v->operCmd = nullptr;
    }
    set_vsi_state(v, VDP_TLV_DEASSOC);
    return 0;
}

int vdp_vsi_PROCESSING_action(vdp_vsi_t *v)
{
    vdp_cancel_timer(&v->rwd_timer);
    // An answer to an earlier command must not be matched against the one sent now.
    vdp_tlv_free(&v->rxResp);
    // Keys above 4095 are segments and follow the store's current URP at each send; a VLAN VSI
    // keeps the port it was given.
    if (v->vsi_segment > 4095)
        v->urp_ltl = v->store->urp_ltl;
    if (vdp_vsi_xmit_new_sysCmd(v))
        now(&v->last_cmd_time);
    // Started even when the transmission failed, so that the expiry leads to another attempt.
    start_rwd_timer(v);
    v->wait_flag = 1;
    return 0;
}

// sys_cmd becomes the operational command.
void sys_to_oper(vdp_vsi_t *v)
{
    vdp_cancel_timer(&v->rwd_timer);
    if (!v->sys_cmd)
        return;
    vdp_tlv_free(&v->operCmd);
    v->operCmd = v->sys_cmd;
    v->sys_cmd = nullptr;
}

int vdp_vsi_PREASSOC_NEW_action(vdp_vsi_t *v)
{
    sys_to_oper(v);
    if (v->operCmd)
        set_vsi_state(v, vdp_tlv_type(vdp_tlv_bytes(v->operCmd)));
    // If the flag stayed set, WAIT_SYS_CMD would send the same command again at once.
    v->new_cmd_flag = 0;
    return 0;
}

// Leaves new_cmd_flag and the VSI state to ASSOC_COMPLETE, which follows in the same run.
int vdp_vsi_ASSOC_NEW_action(vdp_vsi_t *v)
{
    sys_to_oper(v);
    return 0;
}

int vdp_vsi_ASSOC_COMPLETE_action(vdp_vsi_t *v)
{
    vdp_cancel_timer(&v->rwd_timer);
    if (v->operCmd)
        set_vsi_state(v, vdp_tlv_type(vdp_tlv_bytes(v->operCmd)));
    v->new_cmd_flag = 0;
    // Needs operCmd installed and rxResp still held, since the VLAN is copied from the response
    // into the command.
    vdp_vsi_provision_resources(v);
    return 0;
}

int vdp_vsi_WAIT_SYS_CMD_action(vdp_vsi_t *v)
{
    vdp_cancel_timer(&v->rwd_timer);
    v->wait_flag = 1;
    return 0;
}

// Sends nothing itself: the keep-alive code puts the command bytes into a shared message before it
// runs the machine. The action just drops the old answer and starts the wait for the new one.
int vdp_vsi_TRANSMIT_KEEPALIVE_action(vdp_vsi_t *v)
{
    vdp_tlv_free(&v->rxResp);
    now(&v->last_cmd_time);
    start_rwd_timer(v);
    v->wait_flag = 1;
    return 0;
}

int vdp_vsi_TRANSMIT_DEASSOC_action(vdp_vsi_t *v)
{
    vdp_cancel_timer(&v->rwd_timer);
    vdp_vsi_build_and_xmit_deassoc(v);
    v->wait_flag = 1;
    start_rwd_timer(v);
    return 0;
}

const vdp_vsi_fn vdp_vsi_STATE_event_process_table[VDP_STATION_STATES] = {
    nullptr,
    vdp_vsi_END_state_events,
    vdp_vsi_INIT_state_events,
    vdp_vsi_PROCESSING_state_events,
    vdp_vsi_PREASSOC_NEW_state_events,
    vdp_vsi_ASSOC_NEW_state_events,
    vdp_vsi_ASSOC_COMPLETE_state_events,
    vdp_vsi_WAIT_SYS_CMD_state_events,
    vdp_vsi_TRANSMIT_KEEPALIVE_state_events,
    vdp_vsi_TRANSMIT_DEASSOC_state_events,
};

const vdp_vsi_fn vdp_vsi_STATE_action_table[VDP_STATION_STATES] = {
    nullptr,
    vdp_vsi_END_action,
    vdp_vsi_INIT_action,
    vdp_vsi_PROCESSING_action,
    vdp_vsi_PREASSOC_NEW_action,
    vdp_vsi_ASSOC_NEW_action,
    vdp_vsi_ASSOC_COMPLETE_action,
    vdp_vsi_WAIT_SYS_CMD_action,
    vdp_vsi_TRANSMIT_KEEPALIVE_action,
    vdp_vsi_TRANSMIT_DEASSOC_action,
};

}  // namespace

// Returns -1 for a state out of range or without an action, such as the first table entry;
// otherwise the action's result.
int vdp_execute_state_action(vdp_vsi_t *vsi, uint8_t state)
{
    if (state >= VDP_STATION_STATES || !vdp_vsi_STATE_action_table[state])
        return -1;
    return vdp_vsi_STATE_action_table[state](vsi);
}

// Event handlers return 1 to have the new state examined at once and 0 to stop, after which the
// VSI may already be freed. A clean associate response runs PROCESSING, ASSOC_NEW, ASSOC_COMPLETE
// and WAIT_SYS_CMD in one call, and the last returns 0 because its action set wait_flag.
void vdp_store_vsi_station_machine(vdp_store_t *, vdp_vsi_t *vsi)
{
    VDP_FSM_LOG(QKDEBUG_DEBUG, "Starting the VSI station State Machine for VSI %d\n", (int)vsi->vsi_ltl);
    for (;;) {
        uint8_t s = vsi->machine_state;
        VDP_FSM_LOG(QKDEBUG_DEBUG, " Current VSI State %d Current Machine State %s\n", (int)vsi->vsi_state,
                    s < VDP_STATION_STATES ? vdp_station_states[s] : "?");
        if (s >= VDP_STATION_STATES || !vdp_vsi_STATE_event_process_table[s])
            return;
        if (vdp_vsi_STATE_event_process_table[s](vsi) == 0)
            return;
        VDP_FSM_LOG(QKDEBUG_DEBUG, " NEW VSI State %d Current Machine State %s\n", (int)vsi->vsi_state,
                    vdp_station_states[vsi->machine_state]);
    }
}

// The VSI may be gone on return if it was marked invalid, so such callers must look it up again
// before using it.
int vdp_store_vsi_machine(vdp_store_t *store, vdp_vsi_t *vsi)
{
    if (!store || !vsi) {
        VDP_FSM_LOG(QKDEBUG_ERROR, "invalid input %s", "vdp_store_vsi_machine");
        return -1;
    }
    vdp_store_vsi_station_machine(store, vsi);
    return 0;
}

int vdp_vsi_rwd_timer_exp_hdlr(void *arg)
{
    vdp_vsi_t *v = static_cast<vdp_vsi_t *>(arg);
    VDP_STN_LOG(QKDEBUG_DEBUG, "Response Wait Delay Timer Expired for VSI (%d)\n", (int)v->vsi_ltl);
    v->rwd_expiry_count++;
    // Flag and handle are cleared before the machine runs: the flag tells the state that its wait
    // has expired, and the handle no longer names a running timer. The VSI is not touched after
    // the run.
    v->wait_flag = 0;
    v->rwd_timer = 0;
    vdp_store_vsi_machine(v->store, v);
    return 0;
}

// One and a half times the sum of the response wait and the ECP retry time, in microseconds. With
// rwd 20, 3 retries and ack exponent 14 that is 10485760 + 7 * 163840 = 11632640, plus half,
// giving 17448960 or about 17.4 seconds before the cap.
uint32_t vdp_get_rwd_timer_val(vdp_vsi_t *vsi)
{
    uint32_t e = vsi->store->rwd_exp;
    uint32_t r = ecp_get_oper_max_retries(), a = ecp_get_oper_ack_timeout_val();
    // In 64 bits, large exponents saturating: they must not wrap to short delays.
    auto ten_shl = [](uint32_t k) { return k < 40 ? (uint64_t)10 << k : (uint64_t)1 << 50; };
    uint64_t x = ten_shl(e) + (2ull * r + 1) * ten_shl(a);
    uint64_t delay = x + x / 2;
    VDP_STN_LOG(QKDEBUG_DEBUG, "%s: Starting timer_val=%lld, rwd=%d retries=%d rte=%d\n", "vdp_get_rwd_timer_val",
                (long long)delay, (int)e, (int)r, (int)a);
    if (delay > VDP_RWD_CAP_US) {
        VDP_STN_LOG(QKDEBUG_INFO,
                    "Invalid Timer value configurations detected %lld Value exceeds maximum supported by platform",
                    (long long)delay);
        delay = VDP_RWD_CAP_US;
    }
    return (uint32_t)delay;
}
