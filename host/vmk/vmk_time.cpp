// The host clock: real (monotonic since the host started, and the real time
// of day) or virtual (moved by hand).
#include "vmk_time.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/time.h>

#include "vmk_internal.h"
#include "vmk_pcpu.h"
#include "vmk_timer.h"

namespace {

using steady = std::chrono::steady_clock;

struct clock_state {
    steady::time_point start = steady::now();
    std::atomic<bool> is_virtual{false};
    std::atomic<uint64_t> vnow{0};        // virtual uptime, microseconds
    std::atomic<int64_t> vtod_base{0};    // time of day at virtual uptime 0
    std::atomic<bool> sleep_advances{true};
    std::mutex advance_mu;                // one hand advance at a time
};

clock_state &state()
{
    static clock_state *s = new clock_state;
    return *s;
}

// Taken at library load so that uptime counts from the host's start.
[[maybe_unused]] const bool clock_started = (state(), true);

uint64_t real_uptime_us()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - state().start).count();
}

int64_t real_tod_us()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

void to_timeval(int64_t us, vmk_TimeVal *tv)
{
    tv->sec = us / 1000000;
    tv->usec = us % 1000000;
}

}  // namespace

std::chrono::steady_clock::time_point hsw_vmk::clock_real_point(uint64_t uptimeUs)
{
    if (uptimeUs > (uint64_t)INT64_MAX / 2)
        return steady::time_point::max();
    return state().start + std::chrono::microseconds(uptimeUs);
}

uint64_t hsw_clock_now_us(void)
{
    clock_state &s = state();
    if (s.is_virtual.load(std::memory_order_acquire))
        return s.vnow.load(std::memory_order_acquire);
    return real_uptime_us();
}

vmk_Bool hsw_clock_is_virtual(void)
{
    return state().is_virtual.load(std::memory_order_acquire);
}

void hsw_clock_set_virtual(uint64_t tod_us)
{
    clock_state &s = state();
    std::lock_guard<std::mutex> g(s.advance_mu);
    if (s.is_virtual.load())
        return;
    uint64_t now = real_uptime_us();
    int64_t tod = tod_us ? (int64_t)tod_us : real_tod_us();
    s.vnow.store(now);
    s.vtod_base.store(tod - (int64_t)now);
    s.is_virtual.store(true, std::memory_order_release);
    hsw_vmk::timers_kick_all();
}

void hsw_clock_set_real(void)
{
    clock_state &s = state();
    std::lock_guard<std::mutex> g(s.advance_mu);
    s.is_virtual.store(false, std::memory_order_release);
    hsw_vmk::timers_kick_all();
}

void hsw_clock_set_sleep_advances(vmk_Bool on)
{
    state().sleep_advances.store(on);
}

void hsw_vmk::clock_jump_to(uint64_t t)
{
    clock_state &s = state();
    uint64_t cur = s.vnow.load();
    while (cur < t && !s.vnow.compare_exchange_weak(cur, t)) {
    }
    timers_kick_all();
}

bool hsw_vmk::sleep_advances()
{
    clock_state &s = state();
    return s.is_virtual.load() && s.sleep_advances.load();
}

void hsw_clock_advance(uint64_t us)
{
    clock_state &s = state();
    if (!s.is_virtual.load())
        return;
    if (hsw_timer_in_callback()) {
        // Waiting for the callbacks from one of them would wait for itself.
        hsw_vmk::clock_jump_to(s.vnow.load() + us);
        return;
    }
    uint32_t cpu = hsw_cpu_block_begin();
    {
        std::lock_guard<std::mutex> g(s.advance_mu);
        uint64_t target = s.vnow.load() + us;
        for (;;) {
            uint64_t due = hsw_vmk::timers_next_due();
            if (due == UINT64_MAX || due > target)
                break;
            hsw_vmk::clock_jump_to(due);
            hsw_vmk::timers_wait_idle();
        }
        hsw_vmk::clock_jump_to(target);
        hsw_vmk::timers_wait_idle();
    }
    hsw_cpu_block_end(cpu);
}

void vmk_GetTimeOfDay(vmk_TimeVal *tv)
{
    if (!tv)
        return;
    clock_state &s = state();
    if (s.is_virtual.load(std::memory_order_acquire))
        to_timeval(s.vtod_base.load() + (int64_t)s.vnow.load(), tv);
    else
        to_timeval(real_tod_us(), tv);
}

void vmk_GetUptime(vmk_TimeVal *tv)
{
    if (tv)
        to_timeval((int64_t)hsw_clock_now_us(), tv);
}

// The cycle counter runs at 1 GHz on the host clock.
vmk_TimerCycles vmk_GetTimerCycles(void)
{
    clock_state &s = state();
    if (s.is_virtual.load(std::memory_order_acquire))
        return s.vnow.load() * 1000;
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - s.start).count();
}

uint64_t vmk_TimerCyclesPerSecond(void)
{
    return 1000000000ull;
}

uint64_t vmk_TimerTCToUS(vmk_TimerCycles cycles)
{
    return cycles / 1000;
}

vmk_TimerCycles vmk_TimerUSToTC(uint64_t us)
{
    return us * 1000;
}
