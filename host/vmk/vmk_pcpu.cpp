// CPUs of the stand-in host: a fair run lock per CPU, home CPUs per thread,
// per-CPU storage.
#include "vmk_pcpu.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"

namespace {

// Size of the preallocated cpu_rec array, so a change of the count never moves or reallocates a
// lock.
constexpr uint32_t max_cpus = 1024;

// A ticket lock: runs on one CPU enter in arrival order.
struct cpu_rec {
    std::mutex mu;
    std::condition_variable cv;
    // An entering thread takes next_ticket and owns the CPU while serving equals its ticket: with
    // tickets 0, 1 and 2 handed out and serving at 1, ticket 1 runs and 2 waits.
    uint64_t next_ticket = 0;
    uint64_t serving = 0;
};

struct cpu_state {
    std::mutex mu;          // count changes, storage list
    uint32_t count = 0;
    cpu_rec *cpus = nullptr;    // max_cpus records, never freed
    std::atomic<uint32_t> next_home{0};
    // Counts outermost runs, including threads still waiting for their CPU.
    std::atomic<uint32_t> active_runs{0};
    // Storages created and not yet unlinked; one counts from before its constructors run.
    uint32_t storages = 0;
};

cpu_state &state()
{
    // Built once on first use and never destroyed, so threads still running at program exit can
    // use it.
    static cpu_state *s = [] {
        auto *st = new cpu_state;
        st->cpus = new cpu_rec[max_cpus];
        // May be 0 when the machine's count is unknown; the clamp below turns that into 1. An
        // HSW_CPUS outside 1 to 1024, or without a leading number, leaves this value in place.
        uint32_t n = std::thread::hardware_concurrency();
        if (const char *e = getenv("HSW_CPUS")) {
            long v = strtol(e, nullptr, 10);
            if (v >= 1 && v <= (long)max_cpus)
                n = (uint32_t)v;
        }
        st->count = std::clamp<uint32_t>(n, 1, max_cpus);
        return st;
    }();
    return *s;
}

// Initial-exec: the host library is loaded with the program, and the frame
// path asks for its CPU on every run.
thread_local int32_t home_cpu __attribute__((tls_model("initial-exec"))) = -1;
thread_local int32_t run_cpu __attribute__((tls_model("initial-exec"))) = -1;
thread_local uint32_t run_depth __attribute__((tls_model("initial-exec"))) = 0;

uint32_t home_of_thread()
{
    cpu_state &s = state();
    // The stored home is reduced by max_cpus here and by the current count on every read, so it
    // follows a later change of the count: home 5 gives CPU 1 with 4 CPUs and CPU 5 with 8.
    if (home_cpu < 0)
        home_cpu = (int32_t)(s.next_home.fetch_add(1, std::memory_order_relaxed) % max_cpus);
    return (uint32_t)home_cpu % s.count;
}

void cpu_acquire(uint32_t cpu)
{
    cpu_rec &c = state().cpus[cpu];
    std::unique_lock<std::mutex> lk(c.mu);
    uint64_t t = c.next_ticket++;
    c.cv.wait(lk, [&] { return c.serving == t; });
}

void cpu_release(uint32_t cpu)
{
    cpu_rec &c = state().cpus[cpu];
    {
        std::lock_guard<std::mutex> g(c.mu);
        c.serving++;
    }
    // All waiters share one condition variable and only one holds the next ticket; waking a single
    // thread could pick the wrong one and leave the CPU idle.
    c.cv.notify_all();
}

}  // namespace

uint32_t vmk_NumPCPUs(void)
{
    return state().count;
}

vmk_PCPUID vmk_PCPUGet(void)
{
    if (run_cpu >= 0)
        return (vmk_PCPUID)run_cpu;
    return home_of_thread();
}

void vmk_PCPURelease(void) {}

VMK_ReturnStatus hsw_cpu_set_count(uint32_t n)
{
    if (n == 0 || n > max_cpus)
        return VMK_BAD_PARAM;
    cpu_state &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    // Runs hold a CPU number, and storages an object count, taken from the old value.
    if (s.active_runs.load() != 0 || s.storages != 0)
        return VMK_BUSY;
    s.count = n;
    return VMK_OK;
}

uint32_t hsw_cpu_home(void)
{
    return home_of_thread();
}

VMK_ReturnStatus hsw_cpu_set_home(uint32_t cpu)
{
    if (cpu >= state().count)
        return VMK_BAD_PARAM;
    // Inside a run the home must stay the CPU that is held.
    if (run_depth != 0)
        return VMK_BUSY;
    home_cpu = (int32_t)cpu;
    return VMK_OK;
}

void hsw_cpu_run_begin(void)
{
    if (run_depth++ != 0)
        return;
    uint32_t cpu = home_of_thread();
    // Counted before the wait, so a queued thread already blocks hsw_cpu_set_count.
    state().active_runs.fetch_add(1);
    cpu_acquire(cpu);
    run_cpu = (int32_t)cpu;
}

void hsw_cpu_run_end(void)
{
    if (run_depth == 0) {
        hsw_hostlog_printf("hsw_cpu_run_end: not in a run");
        return;
    }
    if (--run_depth != 0)
        return;
    // Saved before run_cpu is cleared, as the release needs it; the run stops counting only after
    // the CPU is given up.
    uint32_t cpu = (uint32_t)run_cpu;
    run_cpu = -1;
    cpu_release(cpu);
    state().active_runs.fetch_sub(1);
}

int32_t hsw_cpu_current(void)
{
    return run_cpu;
}

uint32_t hsw_cpu_block_begin(void)
{
    if (run_depth == 0)
        return 0;
    // The depth is forced to 1 so that one end releases the CPU however deep the nesting. At depth
    // 3 the token is 3, the depth drops to 0, and hsw_cpu_block_end restores 3 after queueing
    // again with a new ticket.
    uint32_t token = run_depth;
    run_depth = 1;
    hsw_cpu_run_end();
    return token;
}

void hsw_cpu_block_end(uint32_t token)
{
    if (token == 0)
        return;
    hsw_cpu_run_begin();
    run_depth = token;
}

// --- Per-CPU storage --------------------------------------------------------

struct vmk_PCPUStorageInt {
    uint32_t magic;
    vmk_ModuleID module;
    vmk_Name name;
    // CPU count at creation, which cannot change while the storage is counted in cpu_state.
    uint32_t count;
    size_t stride;
    uint32_t align;
    vmk_PCPUStorageDestructor dtor;
    uint8_t *objects;
    vmk_PCPUStorageInt *next;
};

namespace {

constexpr uint32_t storage_magic = 0x50435055;  // "PCPU"
vmk_PCPUStorageInt *storages = nullptr;       // under state().mu

bool valid(vmk_PCPUStorageHandle h)
{
    return h && h != VMK_PCPU_STORAGE_INVALID && h->magic == storage_magic;
}

// Call with h already unlinked and state().mu not held: the destructors are module code and may
// call back into functions that take that lock.
void storage_free(vmk_PCPUStorageInt *h)
{
    if (h->dtor)
        for (uint32_t i = 0; i < h->count; i++)
            h->dtor(i, h->objects + i * h->stride);
    h->magic = 0;
    ::operator delete(h->objects, std::align_val_t(h->align));
    delete h;
}

}  // namespace

VMK_ReturnStatus vmk_PCPUStorageCreate(const vmk_PCPUStorageProps *props, vmk_PCPUStorageHandle *out)
{
    if (!props || !out || props->size == 0)
        return VMK_BAD_PARAM;
    uint32_t align = props->align ? props->align : 8;
    // A power of two shares no bit with itself minus one: 64 & 63 is 0, while 24 & 23 is 16 and is
    // refused.
    if ((align & (align - 1)) != 0 || align > 4096)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PCPUStorageCreate"))
        return st;
    cpu_state &s = state();
    auto *h = new vmk_PCPUStorageInt{};
    h->magic = storage_magic;
    h->module = props->moduleID;
    h->name = props->name;
    h->name.string[VMK_MISC_NAME_MAX - 1] = 0;
    h->align = align;
    // Rounds the size up to the alignment so that every CPU's object is aligned: size 20 with
    // align 16 gives 32.
    h->stride = (props->size + align - 1) / align * align;
    h->dtor = props->destructor;
    {
        // Reading the count and adding the storage under one lock keeps hsw_cpu_set_count from
        // changing the count in between.
        std::lock_guard<std::mutex> g(s.mu);
        h->count = s.count;
        s.storages++;
    }
    h->objects = (uint8_t *)::operator new(h->stride * h->count, std::align_val_t(align));
    memset(h->objects, 0, h->stride * h->count);
    if (props->constructor)
        for (uint32_t i = 0; i < h->count; i++)
            props->constructor(i, h->objects + i * h->stride);
    {
        // Linked only after the constructors ran, so pcpu_release never finds a half-built
        // storage.
        std::lock_guard<std::mutex> g(s.mu);
        h->next = storages;
        storages = h;
    }
    *out = h;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PCPUStorageDestroy(vmk_PCPUStorageHandle handle)
{
    if (!valid(handle))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PCPUStorageDestroy"))
        return st;
    cpu_state &s = state();
    {
        std::lock_guard<std::mutex> g(s.mu);
        vmk_PCPUStorageInt **pp = &storages;
        while (*pp && *pp != handle)
            pp = &(*pp)->next;
        // A handle no longer in the list was unlinked elsewhere; whoever unlinks it frees it.
        if (!*pp)
            return VMK_NOT_FOUND;
        *pp = handle->next;
        s.storages--;
    }
    storage_free(handle);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PCPUStorageLookup(vmk_PCPUStorageHandle handle, void **object)
{
    if (!valid(handle) || !object)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PCPUStorageLookup"))
        return st;
    uint32_t cpu = vmk_PCPUGet() % handle->count;
    *object = handle->objects + cpu * handle->stride;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PCPUStorageRelease(vmk_PCPUStorageHandle handle)
{
    if (!valid(handle))
        return VMK_BAD_PARAM;
    // A look-up takes no hold, so there is nothing to give back.
    return hsw_fault_check("vmk_PCPUStorageRelease");
}

VMK_ReturnStatus vmk_PCPUStorageLookupCPU(vmk_PCPUStorageHandle handle, vmk_PCPUID pcpu, void **object)
{
    if (!valid(handle) || !object)
        return VMK_BAD_PARAM;
    // Unlike the current-CPU look-up, an index out of range fails instead of wrapping.
    if (pcpu >= handle->count)
        return VMK_NOT_FOUND;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PCPUStorageLookupCPU"))
        return st;
    *object = handle->objects + pcpu * handle->stride;
    return VMK_OK;
}

uint32_t hsw_vmk::pcpu_release(vmk_ModuleID id, int release)
{
    cpu_state &s = state();
    std::vector<vmk_PCPUStorageInt *> victims;
    {
        std::lock_guard<std::mutex> g(s.mu);
        vmk_PCPUStorageInt **pp = &storages;
        while (*pp) {
            // Storages created with module id 0 belong to the host and are never matched.
            if ((*pp)->module == id && id != VMK_INVALID_MODULE_ID) {
                victims.push_back(*pp);
                if (release) {
                    *pp = (*pp)->next;
                    s.storages--;
                    // pp already points at the following entry after the unlink; advancing would
                    // skip it.
                    continue;
                }
            }
            pp = &(*pp)->next;
        }
    }
    // Freed after the lock is dropped, because destructors run here. With release 0 the storages
    // stay linked and are only counted.
    if (release)
        for (auto *h : victims)
            storage_free(h);
    return (uint32_t)victims.size();
}
