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
// The two timers' callbacks under way; the unload closes it.
extern qk_platform_timer_gate qk_port_timer_gate;

inline uint32_t qk_load(const uint32_t *w)
{
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

inline void qk_store(uint32_t *w, uint32_t v)
{
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}
