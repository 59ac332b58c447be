// Helper worlds: a FIFO of requests run one at a time by one thread.
#include "vmk_helper.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"
#include "vmk_pcpu.h"

namespace {

constexpr uint32_t helper_magic = 0x48454c50;  // "HELP"

// Carries the submitter's module, taken at submission, so the function later runs in that module's
// scope even when another module created the helper.
struct request {
    vmk_HelperRequestFunc func;
    void *arg;
    vmk_AddrCookie key;
    vmk_ModuleID module;
};

}  // namespace

// mu guards queue, running and stop; next belongs to the registry and is guarded by reg_mu
// instead.
struct vmk_HelperInt {
    uint32_t magic;
    vmk_ModuleID module;
    vmk_HelperProps props;
    std::mutex mu;
    std::condition_variable cv;        // the helper thread waits for work
    std::condition_variable idle_cv;   // a request ended
    std::deque<request> queue;
    bool running = false;
    bool stop = false;
    std::thread thread;
    vmk_HelperInt *next;
};

namespace {

std::mutex reg_mu;
vmk_HelperInt *helpers = nullptr;
uint32_t helper_total = 0;
// Set only in a helper's own thread. Destroy and drain compare it to detect a call from one of the
// helper's own requests, which would otherwise wait for itself.
thread_local vmk_HelperInt *my_helper = nullptr;

bool valid(vmk_Helper h)
{
    return h && h->magic == helper_magic;
}

// Cancel calls this with h->mu held, so a keyEqual callback must not call back into the same
// helper.
bool key_equal(vmk_HelperInt *h, vmk_AddrCookie a, vmk_AddrCookie b)
{
    return h->props.keyEqual ? h->props.keyEqual(a, b) : a == b;
}

void helper_main(vmk_HelperInt *h)
{
    my_helper = h;
    std::unique_lock<std::mutex> lk(h->mu);
    for (;;) {
        h->cv.wait(lk, [&] { return h->stop || !h->queue.empty(); });
        // Tested before the queue is looked at, so a stop wins over waiting work.
        if (h->stop)
            break;
        request r = h->queue.front();
        h->queue.pop_front();
        // Set under the same hold of mu as the pop, so the request never drops out of the
        // outstanding count between the two states.
        h->running = true;
        // The function runs without mu, so it can itself submit to, count or cancel on this
        // helper.
        lk.unlock();
        {
            hsw_module_scope scope(r.module);
            hsw_cpu_run_begin();
            r.func(r.arg);
            hsw_cpu_run_end();
        }
        lk.lock();
        h->running = false;
        h->idle_cv.notify_all();
    }
    h->idle_cv.notify_all();
}

}  // namespace

VMK_ReturnStatus vmk_HelperCreate(const vmk_HelperProps *props, vmk_Helper *out)
{
    if (!props || !out || props->maxRequests == 0)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_HelperCreate"))
        return st;
    auto *h = new vmk_HelperInt;
    h->magic = helper_magic;
    h->module = hsw_module_current_id();
    h->props = *props;
    // The name is later printed with %s, so it is cut to a terminated string whatever the caller
    // passed.
    h->props.name.string[VMK_MISC_NAME_MAX - 1] = 0;
    // The thread uses h at once, so magic, module and props are filled in before it starts.
    h->thread = std::thread(helper_main, h);
    std::lock_guard<std::mutex> g(reg_mu);
    h->next = helpers;
    helpers = h;
    helper_total++;
    *out = h;
    return VMK_OK;
}

VMK_ReturnStatus vmk_HelperDestroy(vmk_Helper helper)
{
    if (!valid(helper))
        return VMK_BAD_PARAM;
    if (my_helper == helper)
        return VMK_BUSY;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_HelperDestroy"))
        return st;
    size_t dropped;
    {
        // Clearing the queue and setting stop under one hold leaves no gap for a new request; a
        // submission that gets mu afterwards sees stop and returns VMK_NOT_READY.
        std::lock_guard<std::mutex> g(helper->mu);
        dropped = helper->queue.size();
        helper->queue.clear();
        helper->stop = true;
        helper->cv.notify_all();
    }
    uint32_t cpu = hsw_cpu_block_begin();
    // Waits for the running request to return, however long that takes; mu is already released, as
    // the thread needs it to finish.
    helper->thread.join();
    hsw_cpu_block_end(cpu);
    if (dropped)
        hsw_hostlog_printf("vmk_HelperDestroy: helper %s destroyed with %zu requests queued; they are dropped",
                           helper->props.name.string, dropped);
    {
        std::lock_guard<std::mutex> g(reg_mu);
        vmk_HelperInt **pp = &helpers;
        while (*pp && *pp != helper)
            pp = &(*pp)->next;
        if (*pp) {
            *pp = helper->next;
            helper_total--;
        }
    }
    helper->magic = 0;
    delete helper;
    return VMK_OK;
}

void vmk_HelperRequestPropsInit(vmk_HelperRequestProps *props)
{
    if (!props)
        return;
    props->requestMayBlock = VMK_FALSE;
    props->tag = 0;
    props->key = 0;
    props->worldToBill = VMK_INVALID_WORLD_ID;
}

VMK_ReturnStatus vmk_HelperSubmitRequest(vmk_Helper helper, vmk_HelperRequestFunc func, void *arg,
                                         const vmk_HelperRequestProps *props)
{
    if (!valid(helper) || !func)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_HelperSubmitRequest"))
        return st;
    std::lock_guard<std::mutex> g(helper->mu);
    if (helper->stop)
        return VMK_NOT_READY;
    // The running request takes up a place too: with maxRequests 2, one running and one queued
    // give 1 + 1 >= 2, and the next is refused.
    if (helper->queue.size() + (helper->running ? 1 : 0) >= helper->props.maxRequests)
        return VMK_LIMIT_EXCEEDED;
    helper->queue.push_back({func, arg, props ? props->key : 0, hsw_module_current_id()});
    helper->cv.notify_one();
    return VMK_OK;
}

uint32_t vmk_HelperCurrentRequestCount(vmk_Helper helper)
{
    if (!valid(helper))
        return 0;
    std::lock_guard<std::mutex> g(helper->mu);
    return (uint32_t)helper->queue.size() + (helper->running ? 1 : 0);
}

VMK_ReturnStatus vmk_HelperCancelRequest(vmk_Helper helper, vmk_AddrCookie key, uint32_t *cancelled)
{
    if (!valid(helper))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_HelperCancelRequest"))
        return st;
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> g(helper->mu);
        for (auto it = helper->queue.begin(); it != helper->queue.end();) {
            // The queued request's key is passed first and the caller's second, which matters to a
            // keyEqual that is not symmetric.
            if (key_equal(helper, it->key, key)) {
                it = helper->queue.erase(it);
                n++;
            } else {
                ++it;
            }
        }
        // Removing the last queued request can leave the helper idle with no request about to end,
        // so waiters in hsw_helper_drain must be woken here.
        helper->idle_cv.notify_all();
    }
    if (cancelled)
        *cancelled = n;
    return VMK_OK;
}

uint32_t hsw_helper_count(void)
{
    std::lock_guard<std::mutex> g(reg_mu);
    return helper_total;
}

void hsw_helper_drain(vmk_Helper helper)
{
    // Called from the helper's own request it returns at once: that request counts as running, so
    // the wait could not end.
    if (!valid(helper) || my_helper == helper)
        return;
    uint32_t cpu = hsw_cpu_block_begin();
    {
        std::unique_lock<std::mutex> lk(helper->mu);
        helper->idle_cv.wait(lk, [&] { return helper->stop || (helper->queue.empty() && !helper->running); });
    }
    hsw_cpu_block_end(cpu);
}

// Returns how many helpers the module owns; with release 0 it only counts them.
uint32_t hsw_vmk::helper_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    // Collected first and destroyed after reg_mu is dropped, because vmk_HelperDestroy takes
    // reg_mu itself and std::mutex is not recursive.
    std::vector<vmk_HelperInt *> victims;
    {
        std::lock_guard<std::mutex> g(reg_mu);
        for (vmk_HelperInt *h = helpers; h; h = h->next)
            if (h->module == id)
                victims.push_back(h);
    }
    if (release)
        for (auto *h : victims)
            vmk_HelperDestroy(h);
    return (uint32_t)victims.size();
}
