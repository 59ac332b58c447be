// Lock domains and spin locks with rank checks and owner tracking.
#include "vmk_lock.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "vmk_fault.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"
#include "vmk_lock_inline.h"

struct vmk_LockDomainInt {
    uint32_t magic;
    vmk_ModuleID module;
    vmk_Name name;
    std::atomic<uint32_t> locks{0};
    vmk_LockDomainInt *next;
};

namespace {

// A plain lock: a futex word (0 free, 1 taken, 2 taken with a thread
// waiting), one atomic operation to take and one to release when nobody
// waits. Under ThreadSanitizer a std::mutex (and below a std::shared_mutex),
// whose takes and releases it follows.
#ifdef HSW_LOCK_UNDER_TSAN
struct plain_lock {
    std::mutex mu;
    bool try_lock() { return mu.try_lock(); }
    void lock() { mu.lock(); }
    void unlock() { mu.unlock(); }
};
#else
struct plain_lock {
    uint32_t word = 0;
    bool try_lock()
    {
        uint32_t c = 0;
        return __atomic_compare_exchange_n(&word, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }
    void lock() { hsw_futex_lock(&word); }
    void unlock() { hsw_futex_unlock(&word); }
};
#endif

#ifdef HSW_LOCK_UNDER_TSAN
struct rw_lock {
    std::shared_mutex mu;
    void lock() { mu.lock(); }
    void unlock() { mu.unlock(); }
    void lock_shared() { mu.lock_shared(); }
    void unlock_shared() { mu.unlock_shared(); }
};
#else
// A read-write lock on a futex word: the count of read holds, a bit for the
// write hold and a bit for threads asleep on the word. Readers enter while
// no writer holds it (a waiting writer does not hold them off); an
// uncontended take and release are one atomic operation each.
struct rw_lock {
    static constexpr uint32_t writer = 1u << 31, asleep = 1u << 30;
    uint32_t word = 0;

    void lock_shared()
    {
        uint32_t v = __atomic_load_n(&word, __ATOMIC_RELAXED);
        if (__builtin_expect(!(v & writer), 1) &&
            __atomic_compare_exchange_n(&word, &v, v + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        wait(false);
    }
    void unlock_shared()
    {
        if (__builtin_expect(__atomic_sub_fetch(&word, 1, __ATOMIC_RELEASE) == asleep, 0))
            wake_after_readers();
    }
    void lock()
    {
        uint32_t v = 0;
        if (__builtin_expect(
                __atomic_compare_exchange_n(&word, &v, writer, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED), 1))
            return;
        wait(true);
    }
    void unlock()
    {
        if (__builtin_expect(__atomic_exchange_n(&word, 0, __ATOMIC_RELEASE) & asleep, 0))
            wake_all();
    }

    void wake_all() { syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0); }
    // The last reader left with sleepers: wakes them, unless a new holder
    // came in first (its release wakes them then).
    __attribute__((noinline)) void wake_after_readers()
    {
        uint32_t v = asleep;
        if (__atomic_compare_exchange_n(&word, &v, 0, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            wake_all();
    }
    // The contended take (write: no holder at all; read: no writer).
    __attribute__((noinline)) void wait(bool write)
    {
        uint32_t v = __atomic_load_n(&word, __ATOMIC_RELAXED);
        for (;;) {
            bool free = write ? (v & ~asleep) == 0 : !(v & writer);
            if (free) {
                if (__atomic_compare_exchange_n(&word, &v, write ? v | writer : v + 1, false, __ATOMIC_ACQUIRE,
                                                __ATOMIC_RELAXED))
                    return;
                continue;
            }
            if (!(v & asleep)) {
                if (!__atomic_compare_exchange_n(&word, &v, v | asleep, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
                    continue;
                v |= asleep;
            }
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, v, nullptr, nullptr, 0);
            v = __atomic_load_n(&word, __ATOMIC_RELAXED);
        }
    }
};
#endif

}  // namespace

// The exclusive holder (a plain or write take) is kept in the lock itself:
// a take stores it, and the checks of a take and of a release compare it.
// Read holds are kept per thread (few at a time).
struct vmk_LockInt {
    uint32_t magic;              // read with type as one word (kind())
    vmk_SpinlockType type;
    // The thread that holds it exclusively (its tag, see self()), 0 when
    // none. Only the holder stores its own tag and clears it, so a thread
    // that reads its own tag here holds the lock.
    std::atomic<uintptr_t> owner{0};
    plain_lock mu;               // plain
    std::atomic<uint32_t> readers{0};   // read holds
    vmk_LockRank rank;
    vmk_ModuleID module;
    vmk_LockDomainInt *domain;
    vmk_Name name;
    rw_lock rw;                  // read-write
    vmk_LockInt *next;
    vmk_LockInt **back;  // the pointer that points at this lock (registry)
    bool in_room = false;  // made in a lock room: its memory is the room's
};

struct vmk_LockRoomInt {
    uint8_t *base;  // slots of sizeof(vmk_LockInt), fresh pages
    size_t bytes;
    uint32_t slots;
};

namespace {

constexpr uint32_t domain_magic = 0x4c4b444d;  // "LKDM"
constexpr uint32_t lock_magic = 0x4c4f434b;    // "LOCK"
constexpr uint32_t max_held = HSW_LOCK_MAX_HELD;
constexpr uint64_t max_logged = 1000;

// magic and type of a valid plain lock, as kind() reads them.
constexpr uint64_t plain_kind = (uint64_t)VMK_SPINLOCK << 32 | lock_magic;
static_assert(offsetof(vmk_LockInt, magic) == 0 && offsetof(vmk_LockInt, type) == 4);
// The inline take and release (vmk_lock_inline.h) read the head of the lock.
static_assert(plain_kind == HSW_LOCK_PLAIN_KIND);
static_assert(offsetof(vmk_LockInt, owner) == offsetof(vmk_LockHead, owner));
#ifndef HSW_LOCK_UNDER_TSAN
static_assert(offsetof(vmk_LockInt, mu) == offsetof(vmk_LockHead, word) && sizeof(plain_lock) == sizeof(uint32_t));
#endif

std::mutex reg_mu;
vmk_LockDomainInt *domains = nullptr;
vmk_LockInt *locks = nullptr;
uint32_t domain_total = 0, lock_total = 0;
std::atomic<uint64_t> rank_violations{0};
std::atomic<uint64_t> lock_errors{0};
std::atomic<uint64_t> logged{0};

}  // namespace

__thread hsw_lock_thread hsw_lock_holds __attribute__((tls_model("initial-exec")));

namespace {



// The calling thread's tag: its thread pointer (never 0, distinct between
// live threads).
inline __attribute__((always_inline)) uintptr_t self()
{
    return (uintptr_t)__builtin_thread_pointer();
}

inline __attribute__((always_inline)) bool valid(vmk_Lock l)
{
    return l && l->magic == lock_magic;
}

// magic and type in one load.
inline __attribute__((always_inline)) uint64_t kind(vmk_LockInt *l)
{
    uint64_t k;
    __builtin_memcpy(&k, l, sizeof k);
    return k;
}

// True for a valid plain lock (the common case, one comparison).
inline __attribute__((always_inline)) bool plain(vmk_Lock l)
{
    return __builtin_expect(l != nullptr && kind(l) == plain_kind, 1);
}

[[maybe_unused]] void note(const char *fmt, const char *a, uint32_t ra, const char *b, uint32_t rb, const char *c)
{
    if (logged.fetch_add(1) < max_logged)
        hsw_hostlog_printf(fmt, a, ra, b, rb, c);
}

__attribute__((noinline, cold)) void error(const char *what, vmk_LockInt *l)
{
    lock_errors.fetch_add(1);
    if (logged.fetch_add(1) < max_logged)
        hsw_hostlog_printf("Lock error: %s (lock %s)", what, l ? l->name.string : "(invalid)");
}

int find_read(vmk_LockInt *l)
{
    hsw_lock_thread &t = hsw_lock_holds;
    for (int i = (int)t.nread - 1; i >= 0; i--)
        if (t.read[i] == l)
            return i;
    return -1;
}

[[noreturn]] __attribute__((noinline, cold)) void recursive_take(vmk_LockInt *l)
{
    error("recursive acquisition would deadlock", l);
    hsw_hostlog_printf("Lock %s taken again by the thread that holds it: stopping", l->name.string);
    abort();
}

#ifdef HSW_LOCK_RANK_CHECKS
// Before taking l: the rank check against what this thread holds.
void rank_check(vmk_LockInt *l)
{
    if (!l->domain || l->rank == VMK_SPINLOCK_UNRANKED)
        return;
    hsw_lock_thread &t = hsw_lock_holds;
    for (uint32_t k = 0; k < t.nranked; k++) {
        vmk_LockInt *h = t.ranked[k];
        if (h->domain == l->domain && h->rank != VMK_SPINLOCK_UNRANKED && h->rank >= l->rank) {
            rank_violations.fetch_add(1);
            note("Lock rank violation: taking %s (rank %u) while holding %s (rank %u) in domain %s", l->name.string,
                 l->rank, h->name.string, h->rank, l->domain->name.string);
            break;
        }
    }
}

void ranked_add(vmk_LockInt *l)
{
    hsw_lock_thread &t = hsw_lock_holds;
    if (t.nranked < max_held)
        t.ranked[t.nranked++] = l;
}

void ranked_drop(vmk_LockInt *l)
{
    hsw_lock_thread &t = hsw_lock_holds;
    for (int i = (int)t.nranked - 1; i >= 0; i--)
        if (t.ranked[i] == l) {
            for (uint32_t k = (uint32_t)i; k + 1 < t.nranked; k++)
                t.ranked[k] = t.ranked[k + 1];
            t.nranked--;
            return;
        }
}
#else
inline void rank_check(vmk_LockInt *) {}
inline void ranked_add(vmk_LockInt *) {}
inline void ranked_drop(vmk_LockInt *) {}
#endif

// After a plain or write take.
inline __attribute__((always_inline)) void took(vmk_LockInt *l, uintptr_t me)
{
    l->owner.store(me, std::memory_order_relaxed);
    hsw_lock_holds.n++;
    ranked_add(l);
}

// Before a plain or write release: false when this thread does not hold l
// exclusively (counted and logged).
inline __attribute__((always_inline)) bool releasing(vmk_LockInt *l)
{
    if (__builtin_expect(l->owner.load(std::memory_order_relaxed) != self(), 0)) {
        error("unlock of a lock not held by this thread", l);
        return false;
    }
    l->owner.store(0, std::memory_order_relaxed);
    hsw_lock_holds.n--;
    ranked_drop(l);
    return true;
}

// A plain take that found the lock taken: waits for it.
__attribute__((noinline)) void plain_wait(vmk_LockInt *l, uintptr_t me)
{
    l->mu.lock();
    took(l, me);
}

// A read take: one under the thread's own write hold stops the host; one
// under its own read hold is allowed.
void read_take(vmk_LockInt *l)
{
    if (l->owner.load(std::memory_order_relaxed) == self())
        recursive_take(l);
    rank_check(l);
    l->rw.lock_shared();
    l->readers.fetch_add(1, std::memory_order_relaxed);
    hsw_lock_thread &t = hsw_lock_holds;
    if (t.nread < max_held) {
        t.read[t.nread++] = l;
        t.n++;
        ranked_add(l);
    }
}

__attribute__((noinline)) bool read_release_deeper(vmk_LockInt *l);

// False when this thread does not hold l for reading (counted and logged).
// Read holds are mostly released in the reverse order of their takes: the
// last one taken is looked at first.
inline __attribute__((always_inline)) bool read_releasing(vmk_LockInt *l)
{
    hsw_lock_thread &t = hsw_lock_holds;
    uint32_t n = t.nread;
    if (__builtin_expect(n == 0 || t.read[n - 1] != l, 0))
        return read_release_deeper(l);
    t.nread = n - 1;
    t.n--;
    ranked_drop(l);
    l->readers.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool read_release_deeper(vmk_LockInt *l)
{
    int i = find_read(l);
    if (i < 0) {
        error("read unlock of a lock not read-held by this thread", l);
        return false;
    }
    hsw_lock_thread &t = hsw_lock_holds;
    for (uint32_t k = (uint32_t)i; k + 1 < t.nread; k++)
        t.read[k] = t.read[k + 1];
    t.nread--;
    t.n--;
    ranked_drop(l);
    l->readers.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool held(vmk_LockInt *l)
{
    return l->owner.load(std::memory_order_relaxed) != 0 || l->readers.load() != 0;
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

static void lock_make(const vmk_SpinlockCreateProps *props, vmk_LockInt *l, vmk_Lock *out);

VMK_ReturnStatus vmk_SpinlockCreate(const vmk_SpinlockCreateProps *props, vmk_Lock *out)
{
    if (!props || !out || (props->type != VMK_SPINLOCK && props->type != VMK_SPINLOCK_RW))
        return VMK_BAD_PARAM;
    if (props->domain && props->domain->magic != domain_magic)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SpinlockCreate"))
        return st;
    lock_make(props, new vmk_LockInt, out);
    return VMK_OK;
}

VMK_ReturnStatus vmk_LockRoomCreate(uint32_t slots, vmk_LockRoom *out)
{
    if (!out || slots == 0)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_LockRoomCreate"))
        return st;
    size_t bytes = ((size_t)slots * sizeof(vmk_LockInt) + 4095) & ~(size_t)4095;
    // Anonymous pages: each costs nothing until a lock is made on it.
    void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return VMK_NO_MEMORY;
    *out = new vmk_LockRoomInt{static_cast<uint8_t *>(base), bytes, slots};
    return VMK_OK;
}

void vmk_LockRoomDestroy(vmk_LockRoom room)
{
    if (!room)
        return;
    munmap(room->base, room->bytes);
    delete room;
}

VMK_ReturnStatus vmk_SpinlockCreateInRoom(const vmk_SpinlockCreateProps *props, vmk_LockRoom room, uint32_t slot,
                                          vmk_Lock *out)
{
    if (!props || !out || !room || slot >= room->slots ||
        (props->type != VMK_SPINLOCK && props->type != VMK_SPINLOCK_RW))
        return VMK_BAD_PARAM;
    if (props->domain && props->domain->magic != domain_magic)
        return VMK_BAD_PARAM;
    void *at = room->base + (size_t)slot * sizeof(vmk_LockInt);
    if (static_cast<vmk_LockInt *>(at)->magic == lock_magic)
        return VMK_BAD_PARAM;
    auto *l = new (at) vmk_LockInt;
    l->in_room = true;
    lock_make(props, l, out);
    return VMK_OK;
}

static void lock_make(const vmk_SpinlockCreateProps *props, vmk_LockInt *l, vmk_Lock *out)
{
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
    if (l->in_room) {
        // The slot reads as free again (the store above ends with the lock's
        // lifetime).
        l->~vmk_LockInt();
        memset(static_cast<void *>(l), 0, sizeof(vmk_LockInt));
    } else
        delete l;
}

VMK_ReturnStatus vmk_SpinlockDestroy(vmk_Lock lock)
{
    if (!valid(lock))
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_SpinlockDestroy"))
        return st;
    if (held(lock)) {
        error("destroy of a held lock", lock);
        return VMK_BUSY;
    }
    std::lock_guard<std::mutex> g(reg_mu);
    lock_free(lock);
    return VMK_OK;
}

void vmk_SpinlockLock(vmk_Lock lock)
{
    if (!plain(lock)) {
        if (!valid(lock))
            error("lock of an invalid lock", nullptr);
        else
            vmk_SpinlockWriteLock(lock);
        return;
    }
    uintptr_t me = self();
    // A lock this thread holds is taken: the second take is found only then
    // (a plain lock has no read holds, its own tag is the only second take).
    if (__builtin_expect(!lock->mu.try_lock(), 0)) {
        if (lock->owner.load(std::memory_order_relaxed) == me)
            recursive_take(lock);
        rank_check(lock);
        return plain_wait(lock, me);
    }
    rank_check(lock);
    took(lock, me);
}

void vmk_SpinlockUnlock(vmk_Lock lock)
{
    if (!plain(lock)) {
        if (!valid(lock))
            error("unlock of an invalid lock", nullptr);
        else
            vmk_SpinlockWriteUnlock(lock);
        return;
    }
    if (releasing(lock))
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
    read_take(lock);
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
    if (read_releasing(lock))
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
    uintptr_t me = self();
    if (lock->owner.load(std::memory_order_relaxed) == me || (hsw_lock_holds.nread != 0 && find_read(lock) >= 0))
        recursive_take(lock);
    rank_check(lock);
    lock->rw.lock();
    took(lock, me);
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
    if (releasing(lock))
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
    return valid(lock) && (lock->owner.load(std::memory_order_relaxed) == self() || find_read(lock) >= 0);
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
    return hsw_lock_holds.n;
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
        if (release && !held(l))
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
