// Timer queues: one thread per queue runs the callbacks of its timers, one
// at a time, on the host clock (vmk_time.h). Timers are one-shot or
// periodic, in microseconds. A timer handle is a 64-bit number; 0 and
// VMK_INVALID_TIMER (all bits set) are never valid.
//
// vmk_TimerCancel waits for a callback of that timer that is running; called
// from that timer's own callback it would wait for itself: this is detected,
// counted (hsw_timer_self_wait_cancels), logged, the timer is cancelled
// without waiting and VMK_BUSY is returned. vmk_TimerCancelNoWait never
// waits and may be called from any callback.
#pragma once
#include "vmk_types.h"

typedef uint64_t vmk_Timer;
#define VMK_INVALID_TIMER ((vmk_Timer)-1)

typedef struct vmk_TimerQueueInt *vmk_TimerQueue;
#define VMK_INVALID_TIMER_QUEUE ((vmk_TimerQueue)0)

typedef void (*vmk_TimerCallback)(vmk_AddrCookie data);

enum : uint32_t {
    VMK_TIMER_ATTR_NONE = 0,
    VMK_TIMER_ATTR_PERIODIC = 1,
};
#define VMK_TIMER_DEFAULT_TOLERANCE 0

typedef struct vmk_TimerQueueCreateProps {
    vmk_ModuleID moduleID;
    vmk_HeapID heapID;
    vmk_Name name;
} vmk_TimerQueueCreateProps;

HSW_HOST_API VMK_ReturnStatus vmk_TimerQueueCreate(const vmk_TimerQueueCreateProps *props,
                                                   vmk_TimerQueue *out);
// Cancels the timers left on the queue (logged), waits for a running
// callback, stops the thread. VMK_BUSY when called from one of its callbacks.
HSW_HOST_API VMK_ReturnStatus vmk_TimerQueueDestroy(vmk_TimerQueue queue);

// Schedules callback(data) after timeoutUs (and every timeoutUs after that
// with VMK_TIMER_ATTR_PERIODIC; a period of 0 is refused). The tolerance is
// accepted and not used.
HSW_HOST_API VMK_ReturnStatus vmk_TimerSchedule(vmk_TimerQueue queue, vmk_TimerCallback callback,
                                                vmk_AddrCookie data, uint64_t timeoutUs,
                                                uint64_t toleranceUs, uint32_t attributes,
                                                vmk_Timer *out);
// VMK_OK when the timer was pending (or periodic) and is now cancelled;
// VMK_NOT_FOUND for a timer that already fired (one-shot), was cancelled, or
// never existed; VMK_BAD_PARAM for 0 and VMK_INVALID_TIMER.
HSW_HOST_API VMK_ReturnStatus vmk_TimerCancel(vmk_Timer timer);
HSW_HOST_API VMK_ReturnStatus vmk_TimerCancelNoWait(vmk_Timer timer);
// True while the timer is scheduled (pending or periodic).
HSW_HOST_API vmk_Bool vmk_TimerIsPending(vmk_Timer timer);

// For tests.
HSW_HOST_API uint64_t hsw_timer_self_wait_cancels(void);
HSW_HOST_API uint32_t hsw_timer_count(void);        // scheduled timers, all queues
HSW_HOST_API uint32_t hsw_timer_queue_count(void);
// True on a timer queue's thread.
HSW_HOST_API vmk_Bool hsw_timer_in_callback(void);
