// Timer queues: a thread per queue, timers ordered by due time, all under
// one mutex.
#include "vmk_timer.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"
#include "vmk_pcpu.h"

namespace {

struct timer_rec;

}  // namespace

// The queue refers to its timers by handle; the records belong to timer_state::timers. running is
// set while a callback executes without the mutex, and while it points at a record no other thread
// may free that record.
struct vmk_TimerQueueInt {
    uint32_t magic;
    vmk_ModuleID module;
    vmk_Name name;
    // Timers due at the same time come out in handle order. Erasing needs the exact pair, so
    // timer_rec::due must not change while its entry is in the set.
    std::set<std::pair<uint64_t, vmk_Timer>> due;   // (due time, handle)
    std::condition_variable cv;                     // queue thread waits here
    std::condition_variable done_cv;                // a callback ended
    timer_rec *running = nullptr;
    bool stop = false;
    std::thread thread;
    std::thread::id thread_id;
};

namespace {

constexpr uint32_t queue_magic = 0x544d5251;  // "TMRQ"

// One scheduled timer. Its entry in the queue's due set is absent while the callback runs, so due
// can be changed then.
struct timer_rec {
    vmk_Timer handle;
    vmk_TimerQueueInt *queue;
    vmk_TimerCallback cb;
    vmk_AddrCookie data;
    uint64_t period;     // 0: one-shot
    uint64_t due;
    vmk_ModuleID module;
    bool cancelled = false;
};

// mu guards the timers, the queue list and the queues' mutable fields. The unique_ptr keeps a
// record's address stable when the map rehashes, which queue_thread relies on while it has the
// mutex released.
struct timer_state {
    std::mutex mu;
    std::unordered_map<vmk_Timer, std::unique_ptr<timer_rec>> timers;
    std::vector<vmk_TimerQueueInt *> queues;
    vmk_Timer next_handle = 1;
    std::atomic<uint64_t> self_wait_cancels{0};
};

// Allocated once and never destroyed, so a queue thread still running at process exit does not
// meet a destroyed mutex.
timer_state &state()
{
    static timer_state *s = new timer_state;
    return *s;
}

// Null except on a queue's own thread. Comparing it with a queue tells whether a call would wait
// for the very thread it runs on.
thread_local vmk_TimerQueueInt *my_queue = nullptr;

// Takes the earliest due timer, runs it with the mutex released, then frees or re-arms it. When
// nothing is due it sleeps until the next due time or a notification, and re-evaluates everything
// after waking, so spurious wake-ups do no harm.
void queue_thread(vmk_TimerQueueInt *q)
{
    timer_state &s = state();
    my_queue = q;
    std::unique_lock<std::mutex> lk(s.mu);
    while (!q->stop) {
        uint64_t now = hsw_clock_now_us();
        if (!q->due.empty() && q->due.begin()->first <= now) {
            vmk_Timer h = q->due.begin()->second;
            q->due.erase(q->due.begin());
            timer_rec *t = s.timers.at(h).get();
            // Must be set before unlocking: from here cancel, release and queue destruction leave
            // the record alone or just mark it cancelled, so t stays valid through the callback.
            q->running = t;
            lk.unlock();
            {
                hsw_module_scope scope(t->module);
                hsw_cpu_run_begin();
                t->cb(t->data);
                hsw_cpu_run_end();
            }
            lk.lock();
            q->running = nullptr;
            // A timer cancelled during its callback is freed here, after which a waiting cancel no
            // longer finds its handle and returns.
            if (t->cancelled || t->period == 0) {
                s.timers.erase(h);
            } else {
                // The next run is counted from the planned time, so a short delay does not
                // accumulate. With period 100 and due 1000, returning at 1050 gives 1100.
                // Returning at 1250 finds 1100 already past and gives 1350: missed runs are
                // skipped, not made up in a burst.
                t->due += t->period;
                uint64_t n = hsw_clock_now_us();
                if (t->due <= n)
                    t->due = n + t->period;
                q->due.insert({t->due, h});
            }
            q->done_cv.notify_all();
            continue;
        }
        q->done_cv.notify_all();   // idle at this time
        // Virtual time does not pass by itself, so there is no real moment to wait for; the thread
        // sleeps until a schedule, a kick or a stop notifies it.
        if (q->due.empty() || hsw_clock_is_virtual())
            q->cv.wait(lk);
        else
            q->cv.wait_until(lk, hsw_vmk::clock_real_point(q->due.begin()->first));
    }
}

bool queue_valid(vmk_TimerQueueInt *q)
{
    return q && q->magic == queue_magic;
}

// Removes every timer of the queue (s.mu held); the number removed.
uint32_t drop_timers_locked(timer_state &s, vmk_TimerQueueInt *q)
{
    uint32_t n = 0;
    for (auto it = s.timers.begin(); it != s.timers.end();) {
        // The record of a running callback is skipped because queue_thread still uses it after the
        // callback returns.
        if (it->second->queue == q && q->running != it->second.get()) {
            q->due.erase({it->second->due, it->first});
            it = s.timers.erase(it);
            n++;
        } else {
            ++it;
        }
    }
    return n;
}

VMK_ReturnStatus cancel(vmk_Timer timer, bool wait)
{
    if (timer == 0 || timer == VMK_INVALID_TIMER)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check(wait ? "vmk_TimerCancel" : "vmk_TimerCancelNoWait"))
        return st;
    timer_state &s = state();
    std::unique_lock<std::mutex> lk(s.mu);
    auto it = s.timers.find(timer);
    // A timer already marked cancelled counts as gone, so a second cancel returns at once even if
    // the callback is still running.
    if (it == s.timers.end() || it->second->cancelled)
        return VMK_NOT_FOUND;
    timer_rec *t = it->second.get();
    vmk_TimerQueueInt *q = t->queue;
    // Not running means it is waiting in the due set, so set entry and record can go together
    // under the mutex.
    if (q->running != t) {
        q->due.erase({t->due, timer});
        s.timers.erase(it);
        return VMK_OK;
    }
    t->cancelled = true;   // running: not re-armed, freed when it returns
    if (!wait)
        return VMK_OK;
    // A queue runs one callback at a time, so being on this thread while t is running means the
    // caller is t's own callback.
    if (my_queue == q) {
        s.self_wait_cancels.fetch_add(1);
        lk.unlock();
        hsw_hostlog_printf("vmk_TimerCancel: timer %llu cancelled with waiting from its own callback on queue %s",
                           (unsigned long long)timer, q->name.string);
        return VMK_BUSY;
    }
    uint32_t cpu = hsw_cpu_block_begin();
    // Waits for the handle to disappear instead of looking at t, which queue_thread frees. Handles
    // are not reused until the 64-bit counter wraps.
    q->done_cv.wait(lk, [&] { return s.timers.find(timer) == s.timers.end(); });
    lk.unlock();
    hsw_cpu_block_end(cpu);
    return VMK_OK;
}

}  // namespace

VMK_ReturnStatus vmk_TimerQueueCreate(const vmk_TimerQueueCreateProps *props, vmk_TimerQueue *out)
{
    if (!props || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_TimerQueueCreate"))
        return st;
    auto *q = new vmk_TimerQueueInt;
    q->magic = queue_magic;
    q->module = props->moduleID;
    q->name = props->name;
    // The name is later printed with %s, so a terminator is forced; at most 31 characters remain.
    q->name.string[VMK_MISC_NAME_MAX - 1] = 0;
    timer_state &s = state();
    {
        // The new thread takes the same mutex first, so it cannot enter its loop before q->thread
        // is assigned.
        std::lock_guard<std::mutex> g(s.mu);
        s.queues.push_back(q);
        q->thread = std::thread(queue_thread, q);
        q->thread_id = q->thread.get_id();
    }
    *out = q;
    return VMK_OK;
}

VMK_ReturnStatus vmk_TimerQueueDestroy(vmk_TimerQueue queue)
{
    if (!queue_valid(queue))
        return VMK_BAD_PARAM;
    if (my_queue == queue)
        return VMK_BUSY;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_TimerQueueDestroy"))
        return st;
    timer_state &s = state();
    uint32_t left;
    {
        std::lock_guard<std::mutex> g(s.mu);
        left = drop_timers_locked(s, queue);
        queue->stop = true;
        queue->cv.notify_all();
    }
    uint32_t cpu = hsw_cpu_block_begin();
    // Joined without the mutex, because the thread needs it to finish its last callback and see
    // stop.
    queue->thread.join();
    hsw_cpu_block_end(cpu);
    {
        std::lock_guard<std::mutex> g(s.mu);
        // A periodic timer whose callback ran during the first drop was skipped there and may have
        // been re-armed before the loop saw stop.
        left += drop_timers_locked(s, queue);   // one re-armed while stopping
        std::erase(s.queues, queue);
    }
    if (left)
        hsw_hostlog_printf("vmk_TimerQueueDestroy: queue %s destroyed with %u timers left", queue->name.string, left);
    queue->magic = 0;
    delete queue;
    return VMK_OK;
}

VMK_ReturnStatus vmk_TimerSchedule(vmk_TimerQueue queue, vmk_TimerCallback callback, vmk_AddrCookie data,
                                   uint64_t timeoutUs, uint64_t toleranceUs, uint32_t attributes, vmk_Timer *out)
{
    (void)toleranceUs;
    if (!queue_valid(queue) || !callback || !out)
        return VMK_BAD_PARAM;
    bool periodic = (attributes & VMK_TIMER_ATTR_PERIODIC) != 0;
    if (periodic && timeoutUs == 0)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_TimerSchedule"))
        return st;
    timer_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Reached, for example, by a callback that schedules on its own queue while that queue is
    // being destroyed.
    if (queue->stop)
        return VMK_NOT_READY;
    auto t = std::make_unique<timer_rec>();
    t->handle = s.next_handle++;
    if (s.next_handle == VMK_INVALID_TIMER)
        s.next_handle = 1;
    t->queue = queue;
    t->cb = callback;
    t->data = data;
    t->period = periodic ? timeoutUs : 0;
    t->due = hsw_clock_now_us() + timeoutUs;
    // The timer belongs to the module that schedules it, which may differ from the queue's module.
    // The callback runs in that module's scope, and timer_release matches on it.
    t->module = hsw_module_current_id();
    // Set entry, *out and record are all in place before the mutex is released, so queue_thread
    // finds the record and the callback can already read its handle.
    queue->due.insert({t->due, t->handle});
    *out = t->handle;
    s.timers.emplace(t->handle, std::move(t));
    queue->cv.notify_all();
    return VMK_OK;
}

VMK_ReturnStatus vmk_TimerCancel(vmk_Timer timer)
{
    return cancel(timer, true);
}

VMK_ReturnStatus vmk_TimerCancelNoWait(vmk_Timer timer)
{
    return cancel(timer, false);
}

// A one-shot still counts as pending during its callback, since its record is removed after the
// callback returns.
vmk_Bool vmk_TimerIsPending(vmk_Timer timer)
{
    timer_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto it = s.timers.find(timer);
    return it != s.timers.end() && !it->second->cancelled;
}

uint64_t hsw_timer_self_wait_cancels(void)
{
    return state().self_wait_cancels.load();
}

uint32_t hsw_timer_count(void)
{
    timer_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    uint32_t n = 0;
    for (auto &t : s.timers)
        n += !t.second->cancelled;
    return n;
}

uint32_t hsw_timer_queue_count(void)
{
    timer_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    return (uint32_t)s.queues.size();
}

vmk_Bool hsw_timer_in_callback(void)
{
    return my_queue != nullptr;
}

// Makes the queue threads read the clock again, which a change of virtual time does not do by
// itself.
void hsw_vmk::timers_kick_all()
{
    timer_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    for (auto *q : s.queues)
        q->cv.notify_all();
}

// UINT64_MAX means nothing is waiting. A timer whose callback is running is not considered until
// it is re-armed.
uint64_t hsw_vmk::timers_next_due()
{
    timer_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    uint64_t best = UINT64_MAX;
    for (auto *q : s.queues)
        if (!q->due.empty() && q->due.begin()->first < best)
            best = q->due.begin()->first;
    return best;
}

// Returns once no live queue has a callback running or a timer due now. Called from a callback it
// would wait for itself.
void hsw_vmk::timers_wait_idle()
{
    timer_state &s = state();
    std::unique_lock<std::mutex> lk(s.mu);
    for (;;) {
        uint64_t now = hsw_clock_now_us();
        vmk_TimerQueueInt *busy = nullptr;
        for (auto *q : s.queues)
            if (!q->stop && (q->running || (!q->due.empty() && q->due.begin()->first <= now))) {
                busy = q;
                break;
            }
        if (!busy)
            return;
        busy->cv.notify_all();
        // The scan restarts from the first queue after each wait, as a callback may have scheduled
        // work on a queue already passed.
        busy->done_cv.wait_for(lk, std::chrono::milliseconds(10));
    }
}

// With release 0 it just counts. Otherwise waiting timers are freed and a running one is marked
// for queue_thread to free, without waiting for its callback.
uint32_t hsw_vmk::timer_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    timer_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    uint32_t n = 0;
    for (auto it = s.timers.begin(); it != s.timers.end();) {
        timer_rec *t = it->second.get();
        if (t->module == id && !t->cancelled) {
            n++;
            if (release) {
                if (t->queue->running == t) {
                    t->cancelled = true;
                } else {
                    t->queue->due.erase({t->due, it->first});
                    it = s.timers.erase(it);
                    continue;
                }
            }
        }
        ++it;
    }
    return n;
}

uint32_t hsw_vmk::timer_queue_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    // Collected first and destroyed after unlocking, because vmk_TimerQueueDestroy takes the same
    // non-recursive mutex.
    std::vector<vmk_TimerQueueInt *> victims;
    {
        timer_state &s = state();
        std::lock_guard<std::mutex> g(s.mu);
        for (auto *q : s.queues)
            if (q->module == id)
                victims.push_back(q);
    }
    if (release)
        for (auto *q : victims)
            vmk_TimerQueueDestroy(q);
    return (uint32_t)victims.size();
}
