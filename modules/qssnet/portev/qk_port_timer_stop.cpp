// Stopping the port timers (module unload and the MAC-report hooks) and
// whether they are pending.
#include <hsw/qkdebug_level.h>

#include "portev/qk_port_events.h"
#include "portev/qk_port_timer_state.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

void qk_uplink_timer_stop(void)
{
    if (qk_load(&qk_uplink_timer.running) &&
        qk_platform_timer_cancel(__atomic_load_n(&qk_uplink_timer.handle, __ATOMIC_ACQUIRE)) !=
            QK_PLATFORM_TIMER_INVALID)
        qk_store(&qk_uplink_timer.running, 0);
}

uint32_t qk_uplink_timer_running(void)
{
    return qk_load(&qk_uplink_timer.running);
}

void qk_zero_mac_veth_timer_stop(void)
{
    if (!qk_load(&qk_zero_mac_timer.running))
        return;
    QK_LOG(qk_debug_print_qssnet, QKDEBUG_DEBUG, "%s: ", "qk_zero_mac_veth_timer_stop");
    if (qk_platform_timer_cancel(__atomic_load_n(&qk_zero_mac_timer.handle, __ATOMIC_ACQUIRE)) !=
        QK_PLATFORM_TIMER_INVALID)
        qk_store(&qk_zero_mac_timer.running, 0);
}

uint32_t qk_zero_mac_veth_timer_running(void)
{
    return qk_load(&qk_zero_mac_timer.running);
}

void qk_port_timers_close(void)
{
    // Also the callbacks of handles a report replaced; none takes a lock the
    // unload holds, and none starts a timer.
    qk_platform_timer_gate_close(&qk_port_timer_gate);
}
