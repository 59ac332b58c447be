// Worlds as threads; the event table for waits and wake-ups.
#include "vmk_world.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"
#include "vmk_pcpu.h"

namespace {

// Lives on the stack of the waiting thread and is linked into world_state::waiters. It must be
// unlinked under ev_mu before that frame ends.
struct waiter {
    vmk_WorldEventID event;
    bool woken = false;
    std::condition_variable *cv;
};

// Shared by the table, the running thread and a caller waiting for its death, so the record
// outlives its removal from the table while one of them still uses it.
struct world_rec {
    vmk_WorldID id;
    char name[VMK_MISC_NAME_MAX];
    vmk_ModuleID module;
    vmk_WorldStartFunc start;
    void *data;
    std::thread thread;
    bool ended = false;          // under ev_mu
    // Set by the first successful death waiter, which alone removes the record and joins the
    // thread.
    bool reaped = false;
    // Atomic because vmk_WorldIsDying reads it without ev_mu.
    std::atomic<bool> dying{false};
    waiter *waiting = nullptr;   // under ev_mu
    uint32_t cpu_min = 0, cpu_max = VMK_CPU_SHARES_UNLIMITED;
};

// A multimap, since several threads may wait on one event. Ids come from one counter for worlds
// and for other threads that ask for an id.
struct world_state {
    std::mutex ev_mu;   // events, waiters, world records
    std::condition_variable death_cv;
    std::multimap<vmk_WorldEventID, waiter *> waiters;
    std::unordered_map<vmk_WorldID, std::shared_ptr<world_rec>> worlds;
    std::atomic<vmk_WorldID> next_id{1};
};

// Never destroyed, so worlds still running at process exit keep a valid mutex and table.
world_state &state()
{
    static world_state *s = new world_state;
    return *s;
}

thread_local vmk_WorldID my_id = VMK_INVALID_WORLD_ID;
// Null on threads that are not worlds. The raw pointer stays valid because world_main holds a
// shared_ptr for as long as the thread runs.
thread_local world_rec *my_world = nullptr;
// One per thread is enough, as a thread waits on one event at a time.
thread_local std::condition_variable my_cv;

std::condition_variable &thread_cv()
{
    return my_cv;
}

void world_main(std::shared_ptr<world_rec> w)
{
    my_world = w.get();
    my_id = w->id;
    VMK_ReturnStatus st;
    {
        hsw_module_scope scope(w->module);
        hsw_cpu_run_begin();
        st = w->start(w->data);
        hsw_cpu_run_end();
    }
    // Checked after the start function returns: a spin lock still held now has no thread left to
    // release it.
    if (hsw_lock_held_by_me()) {
        hsw_hostlog_printf("World %s (%u) ended holding %u spin locks", w->name, w->id, hsw_lock_held_by_me());
        hsw_vmk::lock_error_note();
    }
    (void)st;
    world_state &s = state();
    // ended changes under ev_mu so that a death waiter cannot miss the notification between
    // testing it and going to sleep.
    std::lock_guard<std::mutex> g(s.ev_mu);
    w->ended = true;
    s.death_cv.notify_all();
}

// Waits on event with s.ev_mu held by lk; the wait's status.
VMK_ReturnStatus wait_locked(std::unique_lock<std::mutex> &lk, vmk_WorldEventID event, uint64_t deadline)
{
    world_state &s = state();
    world_rec *w = my_world;
    // Tested under ev_mu before registering: a concurrent vmk_WorldDestroy is either seen here or
    // finds w->waiting and wakes this thread.
    if (w && w->dying.load())
        return VMK_DEATH_PENDING;
    waiter me{event, false, &thread_cv()};
    auto it = s.waiters.emplace(event, &me);
    if (w)
        w->waiting = &me;
    bool ok = hsw_vmk::clock_wait_until(lk, *me.cv, deadline,
                                        [&] { return me.woken || (w && w->dying.load()); });
    s.waiters.erase(it);
    if (w)
        w->waiting = nullptr;
    // Death takes precedence, even when the event was also signalled or the time ran out.
    if (w && w->dying.load())
        return VMK_DEATH_PENDING;
    return ok ? VMK_OK : VMK_TIMEOUT;
}

// allowed is the number of locks the wait itself will release. Holding 3 with 1 allowed reports 2.
// The caller is not stopped, the error is just noted and logged.
void check_no_locks(const char *what, uint32_t allowed)
{
    if (hsw_lock_held_by_me() > allowed) {
        hsw_vmk::lock_error_note();
        hsw_hostlog_printf("%s: world %u blocks holding %u spin locks", what, vmk_WorldGetID(),
                           hsw_lock_held_by_me() - allowed);
    }
}

}  // namespace

VMK_ReturnStatus vmk_WorldCreate(const vmk_WorldProps *props, vmk_WorldID *out)
{
    if (!props || !props->startFunction || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_WorldCreate"))
        return st;
    world_state &s = state();
    auto w = std::make_shared<world_rec>();
    w->id = s.next_id.fetch_add(1);
    snprintf(w->name, sizeof w->name, "%s", props->name ? props->name : "");
    w->module = props->moduleID;
    w->start = props->startFunction;
    w->data = props->data;
    {
        std::lock_guard<std::mutex> g(s.ev_mu);
        // Record and *out are written before the thread starts, so the start function can already
        // look itself up or read its id from there.
        s.worlds.emplace(w->id, w);
        *out = w->id;
        w->thread = std::thread(world_main, w);
    }
    return VMK_OK;
}

// A request, not a kill: it sets dying, cuts short a registered event wait or sleep, and returns
// without waiting. The world has to notice and return from its start function;
// vmk_WorldWaitForDeath then collects it.
VMK_ReturnStatus vmk_WorldDestroy(vmk_WorldID id)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_WorldDestroy"))
        return st;
    world_state &s = state();
    std::lock_guard<std::mutex> g(s.ev_mu);
    auto it = s.worlds.find(id);
    if (it == s.worlds.end() || it->second->ended)
        return VMK_NOT_FOUND;
    world_rec *w = it->second.get();
    w->dying.store(true);
    if (w->waiting)
        w->waiting->cv->notify_all();
    return VMK_OK;
}

VMK_ReturnStatus vmk_WorldWaitForDeath(vmk_WorldID id, uint64_t timeoutUs)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_WorldWaitForDeath"))
        return st;
    // A world cannot see its own end, because ended is set after its start function returns.
    // my_world is tested as well since other threads can also have an id.
    if (id == my_id && my_world)
        return VMK_BUSY;
    world_state &s = state();
    std::shared_ptr<world_rec> w;
    uint32_t cpu = hsw_cpu_block_begin();
    VMK_ReturnStatus st = VMK_OK;
    {
        std::unique_lock<std::mutex> lk(s.ev_mu);
        auto it = s.worlds.find(id);
        if (it == s.worlds.end()) {
            st = VMK_NOT_FOUND;
        } else {
            // This reference keeps the record alive while the wait releases ev_mu and another
            // waiter may erase the table entry.
            w = it->second;
            uint64_t deadline = timeoutUs == VMK_TIMEOUT_UNLIMITED_US ? UINT64_MAX : hsw_clock_now_us() + timeoutUs;
            // On a time-out the world stays in the table, so it can be waited for again.
            if (!hsw_vmk::clock_wait_until(lk, s.death_cv, deadline, [&] { return w->ended; }))
                st = VMK_TIMEOUT;
            else if (!w->reaped) {
                w->reaped = true;
                s.worlds.erase(id);
            } else {
                // Another waiter already took the record; dropping the reference here keeps this
                // thread from joining the same std::thread a second time.
                w.reset();
            }
        }
    }
    // ended is set shortly before the thread really exits. The join covers the rest and must come
    // before the last reference goes, as destroying a joinable std::thread terminates the process.
    if (st == VMK_OK && w && w->thread.joinable())
        w->thread.join();
    hsw_cpu_block_end(cpu);
    return st;
}

// A thread that is not a world gets an id on first use and keeps it. It has no record, so looking
// that id up in the table finds nothing.
vmk_WorldID vmk_WorldGetID(void)
{
    if (my_id == VMK_INVALID_WORLD_ID)
        my_id = state().next_id.fetch_add(1);
    return my_id;
}

// The pointer leads into the world's record, so it must not be kept beyond the world's removal. An
// unknown id gives an empty string.
const char *vmk_WorldGetName(vmk_WorldID id)
{
    world_state &s = state();
    std::lock_guard<std::mutex> g(s.ev_mu);
    auto it = s.worlds.find(id);
    return it == s.worlds.end() ? "" : it->second->name;
}

vmk_Bool vmk_WorldIsDying(void)
{
    return my_world && my_world->dying.load();
}

// lock is released on every path, including failures, and is not taken again before returning.
VMK_ReturnStatus vmk_WorldWait(vmk_WorldEventID event, vmk_Lock lock, uint64_t timeoutUs, const char *reason)
{
    (void)reason;
    VMK_ReturnStatus st = hsw_fault_check("vmk_WorldWait");
    if (st != VMK_OK) {
        if (lock != VMK_LOCK_INVALID)
            vmk_SpinlockUnlock(lock);
        return st;
    }
    check_no_locks("vmk_WorldWait", lock != VMK_LOCK_INVALID ? 1 : 0);
    uint32_t cpu = hsw_cpu_block_begin();
    world_state &s = state();
    {
        std::unique_lock<std::mutex> lk(s.ev_mu);
        // Registered as a waiter before the lock goes: a wake-up issued by
        // whoever takes the lock next finds this thread.
        world_rec *w = my_world;
        if (w && w->dying.load()) {
            st = VMK_DEATH_PENDING;
            if (lock != VMK_LOCK_INVALID)
                vmk_SpinlockUnlock(lock);
        } else {
            waiter me{event, false, &thread_cv()};
            auto it = s.waiters.emplace(event, &me);
            if (w)
                w->waiting = &me;
            // ev_mu is still held here, so a vmk_WorldWakeup issued once the lock is free blocks
            // until this thread is really waiting.
            if (lock != VMK_LOCK_INVALID)
                vmk_SpinlockUnlock(lock);
            uint64_t deadline =
                timeoutUs == VMK_TIMEOUT_UNLIMITED_US ? UINT64_MAX : hsw_clock_now_us() + timeoutUs;
            bool ok = hsw_vmk::clock_wait_until(lk, *me.cv, deadline,
                                                [&] { return me.woken || (w && w->dying.load()); });
            s.waiters.erase(it);
            if (w)
                w->waiting = nullptr;
            st = (w && w->dying.load()) ? VMK_DEATH_PENDING : ok ? VMK_OK : VMK_TIMEOUT;
        }
    }
    hsw_cpu_block_end(cpu);
    return st;
}

// Wakes every thread registered on the event at this moment. A wake-up with no waiter is not
// remembered and still returns VMK_OK, so callers must test their condition under the lock they
// pass to vmk_WorldWait.
VMK_ReturnStatus vmk_WorldWakeup(vmk_WorldEventID event)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_WorldWakeup"))
        return st;
    world_state &s = state();
    std::lock_guard<std::mutex> g(s.ev_mu);
    auto range = s.waiters.equal_range(event);
    for (auto it = range.first; it != range.second; ++it) {
        // The flag separates a real wake-up from a spurious one; each waiter removes its own table
        // entry after waking.
        it->second->woken = true;
        it->second->cv->notify_all();
    }
    return VMK_OK;
}

VMK_ReturnStatus vmk_WorldSleep(uint64_t us)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_WorldSleep"))
        return st;
    check_no_locks("vmk_WorldSleep", 0);
    // Sleeps that would overflow become endless: at uptime 1000, a us of UINT64_MAX - 500 gives
    // UINT64_MAX instead of wrapping to a time already past.
    uint64_t deadline = us >= UINT64_MAX - hsw_clock_now_us() ? UINT64_MAX : hsw_clock_now_us() + us;
    if (hsw_vmk::sleep_advances() && deadline != UINT64_MAX)
        hsw_vmk::clock_jump_to(deadline);
    uint32_t cpu = hsw_cpu_block_begin();
    VMK_ReturnStatus st;
    {
        world_state &s = state();
        std::unique_lock<std::mutex> lk(s.ev_mu);
        // An event no one wakes: only the time-out or death end it.
        st = wait_locked(lk, (vmk_WorldEventID)&my_id, deadline);
    }
    hsw_cpu_block_end(cpu);
    // Running into the deadline is the normal end of a sleep, so VMK_TIMEOUT becomes VMK_OK;
    // VMK_DEATH_PENDING is passed on.
    return st == VMK_TIMEOUT || st == VMK_OK ? VMK_OK : st;
}

VMK_ReturnStatus vmk_WorldYield(void)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_WorldYield"))
        return st;
    uint32_t cpu = hsw_cpu_block_begin();
    std::this_thread::yield();
    hsw_cpu_block_end(cpu);
    return VMK_OK;
}

VMK_ReturnStatus vmk_WorldSetCPUMinMax(vmk_WorldID id, uint32_t min, uint32_t max)
{
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_WorldSetCPUMinMax"))
        return st;
    world_state &s = state();
    std::lock_guard<std::mutex> g(s.ev_mu);
    auto it = s.worlds.find(id);
    if (it == s.worlds.end())
        return VMK_NOT_FOUND;
    it->second->cpu_min = min;
    it->second->cpu_max = max;
    return VMK_OK;
}

// Worlds that have ended still count until someone waits for their death.
uint32_t hsw_world_count(void)
{
    world_state &s = state();
    std::lock_guard<std::mutex> g(s.ev_mu);
    return (uint32_t)s.worlds.size();
}

uint32_t hsw_world_waiters(vmk_WorldEventID event)
{
    world_state &s = state();
    std::lock_guard<std::mutex> g(s.ev_mu);
    return (uint32_t)s.waiters.count(event);
}

uint32_t hsw_vmk::world_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    // Ids are collected first because the calls below take ev_mu themselves. An id that disappears
    // meanwhile just yields VMK_NOT_FOUND.
    std::vector<vmk_WorldID> ids;
    {
        world_state &s = state();
        std::lock_guard<std::mutex> g(s.ev_mu);
        for (auto &w : s.worlds)
            if (w.second->module == id)
                ids.push_back(w.first);
    }
    if (release)
        for (vmk_WorldID w : ids) {
            vmk_WorldDestroy(w);
            // Waits up to 5 seconds per world. This also collects worlds that had already ended,
            // for which vmk_WorldDestroy returns VMK_NOT_FOUND.
            vmk_WorldWaitForDeath(w, 5000000);
        }
    // The number found, whether or not they ended in time.
    return (uint32_t)ids.size();
}
