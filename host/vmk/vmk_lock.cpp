// Lock domains and spin locks with rank checks and owner tracking.
#include "vmk_lock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <hsw/hsw_futex_lock.h>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"

struct vmk_LockDomainInt {
    uint32_t magic;
    vmk_ModuleID module;
    vmk_Name name;
    std::atomic<uint32_t> locks{0};
    vmk_LockDomainInt *next;
};

#if defined(__SANITIZE_THREAD__)
#define HSW_LOCK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HSW_LOCK_UNDER_TSAN 1
#endif
#endif

namespace {

// A plain lock: a futex word (0 free, 1 taken, 2 taken with a thread
// waiting), one atomic operation to take and one to release when nobody
// waits. Under ThreadSanitizer a std::mutex, whose takes and releases it
// follows.
#ifdef HSW_LOCK_UNDER_TSAN
struct plain_lock {
    std::mutex mu;
    void lock() { mu.lock(); }
    void unlock() { mu.unlock(); }
};
#else
struct plain_lock {
    uint32_t word = 0;
    void lock() { hsw_futex_lock(&word); }
    void unlock() { hsw_futex_unlock(&word); }
};
#endif

}  // namespace

struct vmk_LockInt {
    uint32_t magic;
    vmk_SpinlockType type;
    vmk_ModuleID module;
    vmk_LockRank rank;
    vmk_LockDomainInt *domain;
    vmk_Name name;
    plain_lock mu;               // plain
    std::shared_mutex rw;        // read-write
    // Changed by the holder only for a plain or write take, by every reader
    // for a read take.
    std::atomic<uint32_t> holders{0};
    vmk_LockInt *next;
    vmk_LockInt **back;  // the pointer that points at this lock (registry)
};

namespace {

constexpr uint32_t domain_magic = 0x4c4b444d;  // "LKDM"
constexpr uint32_t lock_magic = 0x4c4f434b;    // "LOCK"
constexpr uint32_t max_held = 64;
constexpr uint64_t max_logged = 1000;

std::mutex reg_mu;
vmk_LockDomainInt *domains = nullptr;
vmk_LockInt *locks = nullptr;
uint32_t domain_total = 0, lock_total = 0;
std::atomic<uint64_t> rank_violations{0};
std::atomic<uint64_t> lock_errors{0};
std::atomic<uint64_t> logged{0};

struct held_lock {
    vmk_LockInt *lock;
    bool shared;
};
// The host library is loaded with the program, so its per-thread state can
// live in the initial TLS block (no lookup call per access).
#define HSW_TLS_IE __attribute__((tls_model("initial-exec")))
thread_local held_lock held[max_held] HSW_TLS_IE;
thread_local uint32_t nheld HSW_TLS_IE = 0;

bool valid(vmk_Lock l)
{
    return l && l->magic == lock_magic;
}

[[maybe_unused]] void note(const char *fmt, const char *a, uint32_t ra, const char *b, uint32_t rb, const char *c)
{
    if (logged.fetch_add(1) < max_logged)
        hsw_hostlog_printf(fmt, a, ra, b, rb, c);
}

void error(const char *what, vmk_LockInt *l)
{
    lock_errors.fetch_add(1);
    if (logged.fetch_add(1) < max_logged)
        hsw_hostlog_printf("Lock error: %s (lock %s)", what, l ? l->name.string : "(invalid)");
}

int find_held(vmk_LockInt *l)
{
    for (int i = (int)nheld - 1; i >= 0; i--)
        if (held[i].lock == l)
            return i;
    return -1;
}

// Before taking l: a second take by the holder stops the host; the rank check
// against what this thread holds (every build but Release).
inline __attribute__((always_inline)) void before_take(vmk_LockInt *l, bool shared)
{
    int i = find_held(l);
    if (i >= 0 && !(shared && held[i].shared)) {
        error("recursive acquisition would deadlock", l);
        hsw_hostlog_printf("Lock %s taken again by the thread that holds it: stopping", l->name.string);
        abort();
    }
#ifdef HSW_LOCK_RANK_CHECKS
    if (!l->domain || l->rank == VMK_SPINLOCK_UNRANKED)
        return;
    for (uint32_t k = 0; k < nheld; k++) {
        vmk_LockInt *h = held[k].lock;
        if (h->domain == l->domain && h->rank != VMK_SPINLOCK_UNRANKED && h->rank >= l->rank) {
            rank_violations.fetch_add(1);
            note("Lock rank violation: taking %s (rank %u) while holding %s (rank %u) in domain %s", l->name.string,
                 l->rank, h->name.string, h->rank, l->domain->name.string);
            break;
        }
    }
#endif
}

inline __attribute__((always_inline)) void after_take(vmk_LockInt *l, bool shared)
{
    if (shared)
        l->holders.fetch_add(1, std::memory_order_relaxed);
    else  // only the holder writes it now
        l->holders.store(l->holders.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (nheld < max_held)
        held[nheld++] = {l, shared};
}

inline __attribute__((always_inline)) void drop_holder(vmk_LockInt *l, bool shared)
{
    if (shared)
        l->holders.fetch_sub(1, std::memory_order_relaxed);
    else
        l->holders.store(l->holders.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

__attribute__((noinline)) bool release_deeper(vmk_LockInt *l, bool shared);

// False when this thread does not hold l (counted and logged). Locks are
// mostly released in the reverse order of their takes: the last one taken
// is looked at first.
inline __attribute__((always_inline)) bool before_release(vmk_LockInt *l, bool shared)
{
    uint32_t n = nheld;
    if (__builtin_expect(n != 0 && held[n - 1].lock == l && held[n - 1].shared == shared, 1)) {
        nheld = n - 1;
        drop_holder(l, shared);
        return true;
    }
    return release_deeper(l, shared);
}

bool release_deeper(vmk_LockInt *l, bool shared)
{
    for (int i = (int)nheld - 1; i >= 0; i--)
        if (held[i].lock == l && held[i].shared == shared) {
            for (uint32_t k = (uint32_t)i; k + 1 < nheld; k++)
                held[k] = held[k + 1];
            nheld--;
            drop_holder(l, shared);
            return true;
        }
    error(shared ? "read unlock of a lock not read-held by this thread" : "unlock of a lock not held by this thread",
          l);
    return false;
}

}  // namespace

void hsw_vmk::lock_error_note()
{
    lock_errors.fetch_add(1);
}

VMK_ReturnStatus vmk_LockDomainCreate(vmk_ModuleID module, vmk_HeapID heap, const vmk_Name *name,
                                      vmk_LockDomainID *out)
{
    (void)heap;
    if (!name || !out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_LockDomainCreate"))
        return st;
    auto *d = new vmk_LockDomainInt;
    d->magic = domain_magic;
    d->module = module;
    d->name = *name;
    d->name.string[VMK_MISC_NAME_MAX - 1] = 0;
    std::lock_guard<std::mutex> g(reg_mu);
    d->next = domains;
    domains = d;
    domain_total++;
    *out = d;
    return VMK_OK;
}

VMK_ReturnStatus vmk_LockDomainDestroy(vmk_LockDomainID domain)
{
    if (!domain || domain->magic != domain_magic)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_LockDomainDestroy"))
        return st;
    {
        std::lock_guard<std::mutex> g(reg_mu);
        if (domain->locks.load() != 0) {
            hsw_hostlog_printf("vmk_LockDomainDestroy: domain %s still has %u locks", domain->name.string,
                               domain->locks.load());
            return VMK_BUSY;
        }
        vmk_LockDomainInt **pp = &domains;
        while (*pp && *pp != domain)
            pp = &(*pp)->next;
        if (*pp) {
            *pp = domain->next;
            domain_total--;
        }
    }
    domain->magic = 0;
    delete domain;
    return VMK_OK;
}

VMK_ReturnStatus vmk_SpinlockCreate(const vmk_SpinlockCreateProps *props, vmk_Lock *out)
{
    if (!props || !out || (props->type != VMK_SPINLOCK && props->type != VMK_SPINLOCK_RW))
        return VMK_BAD_PARAM;
    if (props->domain && props->domain->magic != domain_magic)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SpinlockCreate"))
        return st;
    auto *l = new vmk_LockInt;
    l->magic = lock_magic;
    l->type = props->type;
    l->module = props->moduleID;
    l->rank = props->rank;
    l->domain = props->domain;
    l->name = props->name;
    l->name.string[VMK_MISC_NAME_MAX - 1] = 0;
    std::lock_guard<std::mutex> g(reg_mu);
    if (l->domain)
        l->domain->locks.fetch_add(1);
    l->next = locks;
    l->back = &locks;
    if (locks)
        locks->back = &l->next;
    locks = l;
    lock_total++;
    *out = l;
    return VMK_OK;
}

static void lock_free(vmk_LockInt *l)
{
    // reg_mu held; unlinked in constant time (modules destroy thousands)
    if (l->back) {
        *l->back = l->next;
        if (l->next)
            l->next->back = l->back;
        l->back = nullptr;
        lock_total--;
    }
    if (l->domain)
        l->domain->locks.fetch_sub(1);
    l->magic = 0;
    delete l;
}

VMK_ReturnStatus vmk_SpinlockDestroy(vmk_Lock lock)
{
    if (!valid(lock))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SpinlockDestroy"))
        return st;
    if (lock->holders.load() != 0) {
        error("destroy of a held lock", lock);
        return VMK_BUSY;
    }
    std::lock_guard<std::mutex> g(reg_mu);
    lock_free(lock);
    return VMK_OK;
}

void vmk_SpinlockLock(vmk_Lock lock)
{
    if (!valid(lock)) {
        error("lock of an invalid lock", nullptr);
        return;
    }
    if (lock->type == VMK_SPINLOCK_RW) {
        vmk_SpinlockWriteLock(lock);
        return;
    }
    before_take(lock, false);
    lock->mu.lock();
    after_take(lock, false);
}

void vmk_SpinlockUnlock(vmk_Lock lock)
{
    if (!valid(lock)) {
        error("unlock of an invalid lock", nullptr);
        return;
    }
    if (lock->type == VMK_SPINLOCK_RW) {
        vmk_SpinlockWriteUnlock(lock);
        return;
    }
    if (before_release(lock, false))
        lock->mu.unlock();
}

void vmk_SpinlockReadLock(vmk_Lock lock)
{
    if (!valid(lock)) {
        error("read lock of an invalid lock", nullptr);
        return;
    }
    if (lock->type != VMK_SPINLOCK_RW) {
        vmk_SpinlockLock(lock);
        return;
    }
    before_take(lock, true);
    lock->rw.lock_shared();
    after_take(lock, true);
}

void vmk_SpinlockReadUnlock(vmk_Lock lock)
{
    if (!valid(lock)) {
        error("read unlock of an invalid lock", nullptr);
        return;
    }
    if (lock->type != VMK_SPINLOCK_RW) {
        vmk_SpinlockUnlock(lock);
        return;
    }
    if (before_release(lock, true))
        lock->rw.unlock_shared();
}

void vmk_SpinlockWriteLock(vmk_Lock lock)
{
    if (!valid(lock)) {
        error("write lock of an invalid lock", nullptr);
        return;
    }
    if (lock->type != VMK_SPINLOCK_RW) {
        vmk_SpinlockLock(lock);
        return;
    }
    before_take(lock, false);
    lock->rw.lock();
    after_take(lock, false);
}

void vmk_SpinlockWriteUnlock(vmk_Lock lock)
{
    if (!valid(lock)) {
        error("write unlock of an invalid lock", nullptr);
        return;
    }
    if (lock->type != VMK_SPINLOCK_RW) {
        vmk_SpinlockUnlock(lock);
        return;
    }
    if (before_release(lock, false))
        lock->rw.unlock();
}

const char *vmk_SpinlockGetName(vmk_Lock lock)
{
    return valid(lock) ? lock->name.string : "";
}

vmk_LockRank vmk_SpinlockGetRank(vmk_Lock lock)
{
    return valid(lock) ? lock->rank : 0;
}

vmk_Bool vmk_SpinlockIsHeldByMe(vmk_Lock lock)
{
    return valid(lock) && find_held(lock) >= 0;
}

uint64_t hsw_lock_rank_violations(void)
{
    return rank_violations.load();
}

uint64_t hsw_lock_errors(void)
{
    return lock_errors.load();
}

uint32_t hsw_lock_count(void)
{
    std::lock_guard<std::mutex> g(reg_mu);
    return lock_total;
}

uint32_t hsw_lock_domain_count(void)
{
    std::lock_guard<std::mutex> g(reg_mu);
    return domain_total;
}

uint32_t hsw_lock_held_by_me(void)
{
    return nheld;
}

uint32_t hsw_vmk::lock_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    std::lock_guard<std::mutex> g(reg_mu);
    uint32_t n = 0;
    for (vmk_LockInt *l = locks, *next; l; l = next) {
        next = l->next;
        if (l->module != id)
            continue;
        n++;
        if (release && l->holders.load() == 0)
            lock_free(l);
    }
    return n;
}

uint32_t hsw_vmk::domain_release(vmk_ModuleID id, int release)
{
    if (id == VMK_INVALID_MODULE_ID)
        return 0;
    std::lock_guard<std::mutex> g(reg_mu);
    uint32_t n = 0;
    vmk_LockDomainInt **pp = &domains;
    while (*pp) {
        vmk_LockDomainInt *d = *pp;
        if (d->module == id) {
            n++;
            if (release && d->locks.load() == 0) {
                *pp = d->next;
                domain_total--;
                d->magic = 0;
                delete d;
                continue;
            }
        }
        pp = &d->next;
    }
    return n;
}
