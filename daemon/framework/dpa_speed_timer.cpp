// Uplink speed settling: reads an uplink's link parameters and hands them
// back to the data path; while the link is down or unreadable, retries every
// 3 s up to four times, and re-initialises the port when the link turns out
// to be up during a retry.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "aipc/dpa_timer.h"
#include "framework/dpa_allplatform.h"
#include "framework/qk_agent.h"
#include "framework/qk_fw_calls.h"
#include "dpa_call.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "core/dpa_log.h"

qk_port_timer_state_t port_timer_state[QK_SPEED_LTLS];

namespace {

qk_port_timer_state_t *entry_of(uint32_t ltl)
{
    if (ltl < QK_SPEED_FIRST_LTL || ltl >= QK_SPEED_FIRST_LTL + QK_SPEED_LTLS)
        return nullptr;
    return &port_timer_state[ltl - QK_SPEED_FIRST_LTL];
}

// An uplink whose profile was applied while its speed was not known: it
// has a profile and is down for no other reason. The speed of an uplink that was there before
// the daemon started comes after the uplink's attach (the data path sends
// both again when the daemon starts), and in policy-controller mode the
// attach applies the profile at once, which leaves the uplink down (in
// supervisor mode the supervisor's configuration and the link-up debounce
// bring it up).
bool applied_without_speed(uint32_t ltl)
{
    qk_speed_port_status_t st;
    memset(&st, 0, sizeof st);
    if (qk_dpa_call_indirect_simple(QK_OP_GET_PORT_STATUS, ltl, QK_DPA_FLAG_OUT, &st, sizeof st) !=
            QK_DPA_STATUS_OK ||
        st.status != QK_SPEED_PORT_DOWN || st.reason != QK_SPEED_REASON_NONE)
        return false;
    uint32_t pp_id = 0;
    return qk_dpa_call_indirect_simple(QK_OP_GET_PPID_FROM_LTL, ltl, QK_DPA_FLAG_OUT, &pp_id, sizeof pp_id) ==
               QK_DPA_STATUS_OK &&
           pp_id != 0;
}

uint64_t start_timer(qk_port_timer_state_t *e)
{
    dpa_timer_t *t = dpa_timer_add(speed_timer_handler, e, QK_SPEED_TIMER_US, "speed_timer", 0);
    return (uint64_t)(uintptr_t)t;
}

}  // namespace

int process_qk_initialize_port_speed(void *payload)
{
    const char *fn = "process_qk_initialize_port_speed";
    if (!payload) {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: NULL ltl found\n", fn);
        return 0;
    }
    uint32_t ltl;
    memcpy(&ltl, payload, sizeof ltl);
    qk_port_timer_state_t *e = entry_of(ltl);
    if (!e)
        return 0;
    // The first reading of an uplink (not a retry, not a settled one).
    const bool first = e->state == QK_SPEED_IDLE;
    qk_nic_link_rec_t rec;
    memset(&rec, 0, sizeof rec);
    uint32_t rc = qk_dpa_call_indirect_simple(QK_OP_GET_NIC_LINK_PARAMS, ltl, QK_DPA_FLAG_OUT, &rec, sizeof rec);
    PLAT_LOG(QKDEBUG_DEBUG, "%s: qk_get_nic_link_params ret'd %d for LTL %d\n", fn, (int)rc, (int)ltl);
    bool waiting = true;
    if (rc != QK_DPA_STATUS_OK) {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: could not get nic settings for ltl %u\n", fn, ltl);
    } else if (rec.link_state != QK_NIC_LINK_DOWN) {
        waiting = false;
        if (rec.speed != 0)
            e->state = QK_SPEED_SETTLED;
    }
    if (waiting) {
        e->ltl = ltl;
        PLAT_LOG(QKDEBUG_DEBUG, "%s: ltl - %u, state - %u \n", fn, ltl, (unsigned)e->state);
        if (e->state == QK_SPEED_IDLE) {
            e->state = QK_SPEED_WAITING;
            e->timer = start_timer(e);
            if (e->timer == 0)
                PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Speed timer could not be started for ltl %u \n", fn,
                         ltl);
            PLAT_LOG(QKDEBUG_DEBUG, "%s: speed_timer_handler started. LTL=%d\n", fn, (int)ltl);
        }
    }
    if (qk_dpa_call_indirect_simple(QK_OP_SET_NIC_SETTINGS, ltl, QK_DPA_FLAG_IN, &rec, sizeof rec) !=
        QK_DPA_STATUS_OK)
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Could not set the speed, duplex settings for ltl %u\n", fn,
                 ltl);
    else if (first && e->state == QK_SPEED_SETTLED && qk_dpa_get_cp_type() == QK_CP_POLICY_CONTROLLER &&
             applied_without_speed(ltl))
        qk_fw_calls.reinit_port(ltl);
    return 0;
}

void qk_platform_initialize_port_speed(void *payload) { process_qk_initialize_port_speed(payload); }

int speed_timer_handler(void *arg)
{
    const char *fn = "speed_timer_handler";
    qk_port_timer_state_t *e = static_cast<qk_port_timer_state_t *>(arg);
    if (!e)
        return -1;
    // This record is released by the timer loop once the handler returns.
    e->timer = 0;
    PLAT_LOG(QKDEBUG_DEBUG, "%s: In the timer function for ltl %u \n", fn, e->ltl);
    if (e->state == QK_SPEED_IDLE) {
        PLAT_LOG(QKDEBUG_DEBUG, "%s: The port has gone done after the timer was started \n", fn);
        return -1;
    }
    if (++e->retries > QK_SPEED_MAX_RETRIES) {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: The port with ltl %u hasn't come up in 12 seconds \n", fn,
                 e->ltl);
        e->state = QK_SPEED_SETTLED;
        return -1;
    }
    process_qk_initialize_port_speed(&e->ltl);
    if (e->state == QK_SPEED_WAITING) {
        e->timer = start_timer(e);
        return -1;
    }
    if (e->state == QK_SPEED_SETTLED) {
        PLAT_LOG(QKDEBUG_INFO, "%s: Sending linkup notification for ltl %u\n", fn, e->ltl);
        qk_fw_calls.reinit_port(e->ltl);
    }
    return 0;
}

int qk_stop_speed_timer(uint32_t ltl, uint32_t new_state)
{
    const char *fn = "qk_stop_speed_timer";
    qk_port_timer_state_t *e = entry_of(ltl);
    if (!e)
        return 0;
    if (e->state == QK_SPEED_WAITING) {
        if (e->timer != 0) {
            PLAT_LOG(QKDEBUG_DEBUG, "%s: Timer being cancelled for ltl %u \n", fn, ltl);
            dpa_timer_del((dpa_timer_t *)(uintptr_t)e->timer, 1);
        }
    } else {
        PLAT_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_WARN %s: The timer can't be stopped \n", fn);
    }
    e->state = (uint8_t)new_state;
    e->retries = 0;
    e->timer = 0;
    return 0;
}

void qk_platform_set_speed_timer_state(uint32_t ltl, uint32_t state)
{
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Timer state set has come for ltl %u dum_ltl %u state %u\n",
             "qk_platform_set_speed_timer_state", ltl, ltl - QK_SPEED_FIRST_LTL, state);
    if (qk_port_timer_state_t *e = entry_of(ltl))
        e->state = (uint8_t)state;
}

uint32_t qk_platform_get_speed_timer_state(uint32_t ltl)
{
    qk_port_timer_state_t *e = entry_of(ltl);
    uint32_t state = e ? e->state : 4;
    PLAT_LOG(QKDEBUG_DEBUG, "%s: Query has come for ltl %u dum_ltl %u state %u\n",
             "qk_platform_get_speed_timer_state", ltl, ltl - QK_SPEED_FIRST_LTL, state);
    return state;
}
