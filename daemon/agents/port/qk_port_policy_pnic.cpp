// Physical NICs with MAC-pinned uplinks in policy-controller mode: an uplink
// whose link comes up is held for about 30 s before the data path may use
// it for pending VTEPs; the uplink states go to the data path (op 1130).
#include <cstring>

#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "qk_pa_log.h"
#include "qk_port_policy_sm.h"

// Keeps a list of held uplinks, each with its remaining seconds, and one periodic timer that
// counts them down. A link-up adds an uplink and starts the timer; a link-down or an attach update
// takes entries off again. ppnic_timer_on tells whether the handle in pending_pnic_timer is valid.
uint32_t ppnic_timer_on;
uint64_t pending_pnic_timer;

namespace {

void uplink_set(uint32_t ltl, uint32_t state)
{
    uint32_t v = state;
    qk_dpa_call_indirect1(QK_PA_OP_VOVAD_UPLINK_SET, ltl, QK_DPA_FLAG_IN, &v, sizeof v, nullptr);
}

}  // namespace

void process_qwpa_pnic_state(uint32_t ltl)
{
    const char *fn = "process_qwpa_pnic_state";
    if (!qk_is_vovad_macpin())
        return;
    uint8_t status[6];
    memset(status, 0, sizeof status);
    uint32_t st = qk_dpa_call_indirect1(QK_PA_OP_GET_PORT_STATUS, ltl, QK_DPA_FLAG_OUT, status, sizeof status, nullptr);
    uint16_t state = 0;
    memcpy(&state, status, sizeof state);
    // A failed status query is treated like a link that is down.
    if (st != QK_DPA_STATUS_OK || state == QK_PORT_STATE_DOWN) {
        PA_LOG(QKDEBUG_WARNING, "%s remove ltl %u from pending", fn, ltl);
        qk_int32_list_remove(&qk_pending_pnic_list, ltl);
        // The timer is shared, so it stops only when no other uplink is still waiting.
        if (qk_int32_list_count(&qk_pending_pnic_list) == 0)
            qk_ppnic_timer_set(0);
        uplink_set(ltl, QK_PNIC_STATE_DOWN);
        return;
    }
    uint32_t hold = QK_PPNIC_HOLD_SEC;
    qk_int32_list_add_data(&qk_pending_pnic_list, ltl, &hold);
    PA_LOG(QKDEBUG_WARNING, "%s add ltl %u to pending", fn, ltl);
    qk_ppnic_timer_set(1);
    uplink_set(ltl, QK_PNIC_STATE_HELD);
}

void qk_pnic_attach_update(uint32_t ltl, uint32_t state)
{
    PA_LOG(QKDEBUG_INFO, "%s ltl %d state %d", "qk_pnic_attach_update", (int)ltl, (int)state);
    if (!qk_is_vovad_macpin())
        return;
    qk_int32_list_remove_entries(&qk_pending_pnic_list);
    qk_ppnic_timer_set(0);
    uplink_set(ltl, state);
}

void qk_ppnic_timer_set(int on)
{
    if (on) {
        // A second uplink joins the running timer; starting another would overwrite the handle
        // needed to cancel the first.
        if (ppnic_timer_on)
            return;
        pending_pnic_timer =
            dpa_platform_timer_start_periodic(qk_pnic_pending_to, nullptr, QK_PPNIC_PERIOD_US, "PPNIC timer");
        ppnic_timer_on = 1;
        return;
    }
    if (ppnic_timer_on) {
        dpa_platform_timer_cancel(pending_pnic_timer);
        pending_pnic_timer = 0;
        ppnic_timer_on = 0;
    }
}

int qk_pnic_pending_to(void *)
{
    for (uint32_t ltl = qk_int32_list_find_next(&qk_pending_pnic_list, 0); ltl;) {
        // The successor is fetched first because the current entry may be removed below.
        uint32_t next = qk_int32_list_find_next(&qk_pending_pnic_list, ltl);
        uint32_t left = 0;
        qk_int32_list_get_data(&qk_pending_pnic_list, ltl, &left);
        // A hold of three ticks drops to two, then to one, and the third run releases the uplink.
        // An entry whose data cannot be read counts as 0 and is released at once.
        if (left > QK_PPNIC_TICK_SEC) {
            left -= QK_PPNIC_TICK_SEC;
            qk_int32_list_set_data(&qk_pending_pnic_list, ltl, &left);
        } else {
            qk_int32_list_remove(&qk_pending_pnic_list, ltl);
            uplink_set(ltl, QK_PNIC_STATE_RELEASED);
        }
        ltl = next;
    }
    return 0;
}
