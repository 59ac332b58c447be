// The platform's timer entry points in the daemon: one-shot and periodic
// timers on the DPA timer queue, delays in microseconds. A handle is the
// queue record widened to 64 bits; 0 is never a timer.
#pragma once
#include <cstdint>

#include "dpa_timer.h"

uint64_t dpa_platform_timer_start(dpa_timer_fn callback, void *arg, uint32_t delay_us, const char *name);
uint64_t dpa_platform_timer_start_periodic(dpa_timer_fn callback, void *arg, uint32_t period_us, const char *name);
// Takes a queued timer out and frees it; from inside the timer's own callback
// it only stops a periodic timer (the queue frees the record afterwards).
int dpa_platform_timer_cancel(uint64_t handle);
// For use inside the timer's own callback: the timer is not queued again and
// the queue frees it; on a queued timer elsewhere it is taken out, not freed.
int dpa_platform_timer_cancel_from_timeout(uint64_t handle);
