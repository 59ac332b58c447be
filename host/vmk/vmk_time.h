// The host's one clock: time of day, uptime and the timer cycle counter all
// read it, and timers and timed waits run on it. It is real by default. A
// test switches it to virtual time and moves it forward by hand: due timers
// then fire (hsw_clock_advance returns after they ran) without sleeping.
#pragma once
#include "vmk_types.h"

typedef uint64_t vmk_TimerCycles;

HSW_HOST_API void vmk_GetTimeOfDay(vmk_TimeVal *tv);
// Time since the host started.
HSW_HOST_API void vmk_GetUptime(vmk_TimeVal *tv);
HSW_HOST_API vmk_TimerCycles vmk_GetTimerCycles(void);
HSW_HOST_API uint64_t vmk_TimerCyclesPerSecond(void);
HSW_HOST_API uint64_t vmk_TimerTCToUS(vmk_TimerCycles cycles);
HSW_HOST_API vmk_TimerCycles vmk_TimerUSToTC(uint64_t us);

// Clock control (host and tests).
// Microseconds of uptime on the clock in force.
HSW_HOST_API uint64_t hsw_clock_now_us(void);
HSW_HOST_API vmk_Bool hsw_clock_is_virtual(void);
// Switches to virtual time, continuing from the current uptime; the time of
// day then starts at tod_us (microseconds since the epoch; 0: the real time
// of day now).
HSW_HOST_API void hsw_clock_set_virtual(uint64_t tod_us);
// Back to real time (uptime and time of day jump to the real ones).
HSW_HOST_API void hsw_clock_set_real(void);
// Moves virtual time forward by us, stopping at each due timer in turn, and
// returns once every timer due up to the new time has run. Not to be called
// from a timer callback. Ignored on the real clock.
HSW_HOST_API void hsw_clock_advance(uint64_t us);
// Whether a world sleep on the virtual clock moves the clock forward to its
// wake-up time itself (default: yes, so sleeps never hang a test); timed
// waits never move it.
HSW_HOST_API void hsw_clock_set_sleep_advances(vmk_Bool on);
