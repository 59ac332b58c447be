// Timers and helper requests.
#include "platform/qk_platform_timer.h"

#include <cstring>

#include <hsw/qvs_trq.h>

#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

// Schedules and cancels timers on one shared queue and passes helper requests to the host binding
// module. The two start functions share a scheduling helper and differ only in the attribute,
// one-shot or periodic; the two cancel functions share another and differ in whether they wait.
// The queue starts out invalid, and a start made in that state is logged and refused without
// reaching the host.
vmk_TimerQueue qk_timer_queue = VMK_INVALID_TIMER_QUEUE;

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

static qk_platform_timer_t qk_platform_timer_schedule(const char *function, qk_platform_timer_cb_t callback,
                                                      uint64_t data, uint32_t timeout_us, uint32_t attributes)
{
    if (qk_timer_queue == VMK_INVALID_TIMER_QUEUE) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Timer queue is not created\n", function);
        return QK_PLATFORM_TIMER_INVALID;
    }
    vmk_Timer timer = VMK_INVALID_TIMER;
    // The time goes to the host unchanged, in microseconds: 2000 asks for 2 ms, or for a call
    // every 2 ms with the periodic attribute.
    VMK_ReturnStatus st = vmk_TimerSchedule(qk_timer_queue, callback, data, timeout_us,
                                            VMK_TIMER_DEFAULT_TOLERANCE, attributes, &timer);
    if (st != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INTERNAL_ERR %s: Can't schedule timer (status=%d, %s)\n", function,
                     (int)st, vmk_StatusToString(st));
        return QK_PLATFORM_TIMER_INVALID;
    }
    return timer;
}

qk_platform_timer_t qk_platform_timer_start(qk_platform_timer_cb_t callback, uint64_t data, uint32_t timeout_us,
                                            const char *name)
{
    (void)name;
    return qk_platform_timer_schedule(__func__, callback, data, timeout_us, VMK_TIMER_ATTR_NONE);
}

qk_platform_timer_t qk_platform_timer_start_periodic(qk_platform_timer_cb_t callback, uint64_t data,
                                                     uint32_t period_us, const char *name)
{
    (void)name;
    return qk_platform_timer_schedule(__func__, callback, data, period_us, VMK_TIMER_ATTR_PERIODIC);
}

static qk_platform_timer_t qk_platform_timer_do_cancel(const char *function, qk_platform_timer_t timer,
                                                       bool wait)
{
    // 0 is never a timer; any other handle is the host's to judge (a refused
    // start's -1 comes back as the host's error).
    if (timer == 0) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_INV_PARAMS %s: Invalid timer\n", function);
        return QK_PLATFORM_TIMER_INVALID;
    }
    // The waiting form would never finish inside the timer's own callback, since it waits for that
    // callback to return.
    VMK_ReturnStatus st = wait ? vmk_TimerCancel(timer) : vmk_TimerCancelNoWait(timer);
    if (st != VMK_OK) {
        QK_VMK_LOG(QKDEBUG_LOG, "PLFMESX_VMW_ERR %s: Error %s\n", function, vmk_StatusToString(st));
        return QK_PLATFORM_TIMER_INVALID;
    }
    // Success gives back the nonzero handle, not 0, so callers must compare the result with
    // QK_PLATFORM_TIMER_INVALID.
    return timer;
}

qk_platform_timer_t qk_platform_timer_cancel(qk_platform_timer_t timer)
{
    return qk_platform_timer_do_cancel(__func__, timer, true);
}

qk_platform_timer_t qk_platform_timer_cancel_from_timeout(qk_platform_timer_t timer)
{
    return qk_platform_timer_do_cancel(__func__, timer, false);
}

// ---------------------------------------------------------------------------
// Helper requests
// ---------------------------------------------------------------------------

int qk_platform_submit_helper_request(vmk_HelperRequestFunc function, void *argument, const char *caller)
{
    // A nonzero code is logged and returned unchanged. The request was then not queued, so a
    // caller that counts on function running has to check the result.
    int rc = qvs_submit_helper_request(function, argument, caller);
    if (rc != 0)
        QK_VMK_LOG(QKDEBUG_DEBUG, "%s: Returning failure code %d.\n", "qk_platform_submit_helper_request",
                     rc);
    return rc;
}

