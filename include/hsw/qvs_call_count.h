// Calls into the data path through what it registered with a module (trq's
// switch hooks, the log print routine trq and ctldev keep). Each call counts
// itself before it reads the registered pointer and uncounts itself after
// the call; the unregister clears the pointers and then drains the count.
// Counting, the pointers' loads and stores and the drain's reads are all
// sequentially consistent: a call that read a pointer before it was cleared
// is seen by the drain, which waits for it to return, so that the data
// path's unload frees nothing a call still runs in.
#pragma once
#include <cstdint>

#include "vmk/vmk_world.h"

inline constexpr uint64_t QVS_CALL_DRAIN_STEP_US = 1000;

struct qvs_call_count {
    uint32_t calls;
};

inline void qvs_calls_enter(qvs_call_count *c)
{
    __atomic_fetch_add(&c->calls, 1u, __ATOMIC_SEQ_CST);
}

inline void qvs_calls_leave(qvs_call_count *c)
{
    __atomic_fetch_sub(&c->calls, 1u, __ATOMIC_RELEASE);
}

// Returns once no call is counted; called after the pointers are cleared,
// never from inside a counted call.
inline void qvs_calls_drain(qvs_call_count *c)
{
    while (__atomic_load_n(&c->calls, __ATOMIC_SEQ_CST) != 0)
        vmk_WorldSleep(QVS_CALL_DRAIN_STEP_US);
}
