// Timers on the module's one timer queue, and requests to the host binding
// module's helper world (work that may block, done outside host callbacks).
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "vmk/vmk.h"

// A host timer handle; QK_PLATFORM_TIMER_INVALID (all bits set) is the
// failure value and never a valid handle, nor is 0.
typedef uint64_t qk_platform_timer_t;
inline constexpr qk_platform_timer_t QK_PLATFORM_TIMER_INVALID = (qk_platform_timer_t)-1;

// A timer callback, given the data word of the start; runs on the timer queue.
typedef void (*qk_platform_timer_cb_t)(uint64_t data);

inline constexpr const char *QK_PLATFORM_TIMER_QUEUE_NAME = "qk_platform_timer_queue";
// The timer queue every timer runs on; made by the module start, destroyed at
// unload. VMK_INVALID_TIMER_QUEUE outside that time.
extern vmk_TimerQueue qk_timer_queue;

// A one-shot timer after timeout_us, or a periodic one every period_us. The
// handle, or QK_PLATFORM_TIMER_INVALID. The name is not used.
QK_EXPORT qk_platform_timer_t qk_platform_timer_start(qk_platform_timer_cb_t callback, uint64_t data,
                                                      uint32_t timeout_us, const char *name);
QK_EXPORT qk_platform_timer_t qk_platform_timer_start_periodic(qk_platform_timer_cb_t callback,
                                                               uint64_t data, uint32_t period_us,
                                                               const char *name);
// Cancels the timer and waits until a callback of it that is running has
// returned; not from the timer's own callback. The handle itself on success,
// QK_PLATFORM_TIMER_INVALID on failure (also for the handles 0 and all ones,
// and for a timer that already fired).
QK_EXPORT qk_platform_timer_t qk_platform_timer_cancel(qk_platform_timer_t timer);
// The same without waiting: the form for timer callbacks.
QK_EXPORT qk_platform_timer_t qk_platform_timer_cancel_from_timeout(qk_platform_timer_t timer);

// The callbacks of a set of timers under way, for a stop that must not free
// what they use while one still runs, whichever handle it runs under. A
// callback enters first (false: the gate is closed, return at once) and
// leaves last; either the close sees it counted or it sees the close.
struct qk_platform_timer_gate {
    uint32_t inside;
    uint32_t closed;
};

inline bool qk_platform_timer_gate_enter(qk_platform_timer_gate *g)
{
    __atomic_add_fetch(&g->inside, 1u, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&g->closed, __ATOMIC_SEQ_CST) == 0)
        return true;
    __atomic_sub_fetch(&g->inside, 1u, __ATOMIC_SEQ_CST);
    return false;
}

inline void qk_platform_timer_gate_leave(qk_platform_timer_gate *g)
{
    __atomic_sub_fetch(&g->inside, 1u, __ATOMIC_SEQ_CST);
}

inline void qk_platform_timer_gate_open(qk_platform_timer_gate *g)
{
    __atomic_store_n(&g->closed, 0u, __ATOMIC_SEQ_CST);
}

// Returns once no callback is inside; not from a callback, nor holding a
// lock one takes.
inline void qk_platform_timer_gate_wait(qk_platform_timer_gate *g)
{
    while (__atomic_load_n(&g->inside, __ATOMIC_SEQ_CST) != 0)
        vmk_WorldYield();
}

// Lets no callback in from now on, then waits for those inside.
inline void qk_platform_timer_gate_close(qk_platform_timer_gate *g)
{
    __atomic_store_n(&g->closed, 1u, __ATOMIC_SEQ_CST);
    qk_platform_timer_gate_wait(g);
}

// Queues function(argument) on the helper world: 0, else the failure code of
// the submission.
int qk_platform_submit_helper_request(vmk_HelperRequestFunc function, void *argument,
                                      const char *caller);
