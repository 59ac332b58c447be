// Shared internals of the kernel API stand-in (not called by modules).
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "vmk_types.h"

namespace hsw_vmk {

// Waits on cv (lk held) until pred() or the host clock reaches deadlineUs
// (uptime microseconds; UINT64_MAX: never). True when pred() held.
// On the virtual clock the deadline is re-checked every millisecond.
template <class Pred>
bool clock_wait_until(std::unique_lock<std::mutex> &lk, std::condition_variable &cv, uint64_t deadlineUs,
                      Pred pred);

// The clock moves: timer queues look at their heads again.
void timers_kick_all();
// Earliest due time of all timer queues (UINT64_MAX: none).
uint64_t timers_next_due();
// Waits until no queue has a timer due at or before now and none runs a
// callback (virtual clock).
void timers_wait_idle();
// Sets virtual now to max(now, t) without waiting for callbacks.
void clock_jump_to(uint64_t t);
// True when sleeps move the (virtual) clock.
bool sleep_advances();

// Per-module release of the objects of each area (module release hooks).
uint32_t heap_release(vmk_ModuleID id, int release);
uint32_t lock_release(vmk_ModuleID id, int release);
uint32_t domain_release(vmk_ModuleID id, int release);
uint32_t timer_release(vmk_ModuleID id, int release);
uint32_t timer_queue_release(vmk_ModuleID id, int release);
uint32_t helper_release(vmk_ModuleID id, int release);
uint32_t world_release(vmk_ModuleID id, int release);
uint32_t pcpu_release(vmk_ModuleID id, int release);
uint32_t log_release(vmk_ModuleID id, int release);

// Counts a lock error (logged by the caller).
void lock_error_note();

// hsw_fault_armed_count as the host's own fast paths read it: the same
// value, stored with it, read without the exported symbol's GOT entry.
extern std::atomic<uint32_t> faults_armed;

}  // namespace hsw_vmk

// ---------------------------------------------------------------------------
#include "vmk_time.h"
#include <chrono>

namespace hsw_vmk {

std::chrono::steady_clock::time_point clock_real_point(uint64_t uptimeUs);

template <class Pred>
bool clock_wait_until(std::unique_lock<std::mutex> &lk, std::condition_variable &cv, uint64_t deadlineUs,
                      Pred pred)
{
    for (;;) {
        if (pred())
            return true;
        if (deadlineUs == UINT64_MAX) {
            cv.wait(lk);
            continue;
        }
        if (hsw_clock_now_us() >= deadlineUs)
            return pred();
        if (hsw_clock_is_virtual())
            cv.wait_for(lk, std::chrono::milliseconds(1));
        else
            cv.wait_until(lk, clock_real_point(deadlineUs));
    }
}

}  // namespace hsw_vmk
