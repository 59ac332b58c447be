// The state of the two port timers, shared by their start and expiry
// (qk_port_timer.cpp) and their stop (qk_port_timer_stop.cpp).
#pragma once
#include <cstdint>

#include "platform/qk_platform_timer.h"

// A one-shot timer: its running word (1 while pending) and handle. The
// words are touched by the hooks and by the timer queue's thread.
struct qk_port_timer {
    uint32_t running;
    qk_platform_timer_t handle;
};
extern qk_port_timer qk_uplink_timer;
extern qk_port_timer qk_zero_mac_timer;
// Callbacks under way, and 1 once the unload has closed the timers: a
// callback counts itself before it reads the word (both seq_cst), so either
// the close sees its count or the callback sees the close.
extern uint32_t qk_port_timer_cbs;
extern uint32_t qk_port_timers_closed;

inline uint32_t qk_load(const uint32_t *w)
{
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

inline void qk_store(uint32_t *w, uint32_t v)
{
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}
