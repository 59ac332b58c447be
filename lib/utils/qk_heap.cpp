// Named heaps.
#include "qk_heap.h"

#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "qk_assert.h"
#include "qk_build.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define HEAP_LOG(level, ...) QK_LOG(qk_debug_print_qkheap, level, __VA_ARGS__)

static qk_heap_t *heap_list;
static qk_spinlock_t heap_list_lock;
static qk_heap_t *qk_infra_heap;
static int qk_heap_trace_enabled;
// The usage dump's cursor: the next block qk_dump_heap_info hands out, and
// the heap it walks. Read and moved under that heap's lock.
static qk_heap_block_t *qk_heap_dump_cursor;
static qk_heap_t *qk_heap_dump_heap;

static qk_heap_block_t *qk_heap_cursor_get() { return __atomic_load_n(&qk_heap_dump_cursor, __ATOMIC_RELAXED); }
static void qk_heap_cursor_set(qk_heap_block_t *b) { __atomic_store_n(&qk_heap_dump_cursor, b, __ATOMIC_RELAXED); }
static qk_heap_t *qk_heap_cursor_heap() { return __atomic_load_n(&qk_heap_dump_heap, __ATOMIC_RELAXED); }
static void qk_heap_cursor_heap_set(qk_heap_t *hp) { __atomic_store_n(&qk_heap_dump_heap, hp, __ATOMIC_RELAXED); }
qk_spinlock_t qk_heap_usage_lock;

static inline uint8_t *qk_heap_data(qk_heap_block_t *b) { return (uint8_t *)(b + 1); }
static inline qk_heap_block_t *qk_heap_base(void *p)
{
    return (qk_heap_block_t *)((uint8_t *)p - sizeof(qk_heap_block_t));
}

// The red-zone word right behind the caller's bytes (unaligned).
struct __attribute__((packed)) qk_heap_endp_t {
    uint32_t redzone;
};

// The free-block cache: the user world only (the data path's backend heaps
// have limits that kept blocks would eat into), and not under AddressSanitizer
// (a block handed out again would hide a use after free from it).
#if defined(__SANITIZE_ADDRESS__)
#define QK_HEAP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QK_HEAP_UNDER_ASAN 1
#endif
#endif
#ifdef QK_HEAP_UNDER_ASAN
static constexpr bool qk_heap_cache_on = false;
#else
static constexpr bool qk_heap_cache_on = !qk_build_datapath;
#endif

// The size class of a backend block of total bytes, QK_HEAP_CACHE_CLASSES
// when blocks of that size are not kept.
static inline uint32_t qk_heap_cache_class(uint64_t total)
{
    if (!qk_heap_cache_on || total > QK_HEAP_CACHE_MAX_BLOCK)
        return QK_HEAP_CACHE_CLASSES;
    return (uint32_t)(total - 1) / QK_HEAP_CACHE_CLASS;
}
static inline uint32_t qk_heap_class_bytes(uint32_t cls) { return (cls + 1) * QK_HEAP_CACHE_CLASS; }

// The biased lock. A heap's lock is biased to the first thread that takes
// it: that thread goes in and out with plain stores (its flag bias_in, then
// a read of bias_ended), while the lock itself is free. The first take by any
// other thread ends the bias for good, under the lock: it sets bias_ended,
// has every thread of the process pass a full barrier (membarrier), so that
// the owner either is seen inside or sees the end, and waits until the owner
// is out. Left out in the data path (its host lock class), under
// ThreadSanitizer (which does not see that barrier), and where the kernel
// has no private expedited membarrier.
#if defined(__SANITIZE_THREAD__)
#define QK_HEAP_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QK_HEAP_UNDER_TSAN 1
#endif
#endif
#ifdef QK_HEAP_UNDER_TSAN
static constexpr bool qk_heap_bias_on = false;
#else
static constexpr bool qk_heap_bias_on = !qk_build_datapath;
#endif
static constexpr uintptr_t QK_HEAP_BIAS_ENDED = 1;  // thread tokens are addresses

// The thread's token: the address of its own byte (two live threads never share one).
static thread_local char qk_heap_thread_byte;
static inline uintptr_t qk_heap_self() { return (uintptr_t)&qk_heap_thread_byte; }

static int qk_heap_membarrier(int cmd) { return (int)syscall(SYS_membarrier, cmd, 0, 0); }

// Nonzero when the process registered for private expedited membarriers
// while it had one thread (before main): the kernel then need not wait for
// a grace period, which takes tens of milliseconds once threads run. A
// program that registered late, or not at all, never biases a heap.
static int qk_heap_barrier_registered;

[[gnu::constructor]] static void qk_heap_barrier_register()
{
    if constexpr (qk_heap_bias_on)
        qk_heap_barrier_registered = qk_heap_membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

static bool qk_heap_barrier_ready() { return __atomic_load_n(&qk_heap_barrier_registered, __ATOMIC_RELAXED) != 0; }

// Under the lock: the first taker gets the bias; another thread ends it.
[[gnu::noinline]] static void qk_heap_bias_settle(qk_heap_t *hp)
{
    uintptr_t b = __atomic_load_n(&hp->bias, __ATOMIC_RELAXED);
    uintptr_t self = qk_heap_self();
    if (b == self || b == QK_HEAP_BIAS_ENDED)
        return;
    if (b == 0) {
        if (qk_heap_barrier_ready())
            __atomic_store_n(&hp->bias, self, __ATOMIC_RELAXED);
        return;
    }
    __atomic_store_n(&hp->bias_ended, 1, __ATOMIC_RELAXED);
    // Registered before main (a forked child keeps it); should the kernel
    // refuse anyway, registered again and retried.
    if (qk_heap_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        qk_heap_membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED);
        qk_heap_membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    }
    while (__atomic_load_n(&hp->bias_in, __ATOMIC_ACQUIRE))
        sched_yield();
    __atomic_store_n(&hp->bias, QK_HEAP_BIAS_ENDED, __ATOMIC_RELAXED);
}

// Takes the heap: true when the owner went in without the lock (hand it to
// qk_heap_unlock).
static inline bool qk_heap_lock_at(qk_heap_t *hp, const char *fn, int line)
{
    if constexpr (qk_heap_bias_on) {
        if (__atomic_load_n(&hp->bias, __ATOMIC_RELAXED) == qk_heap_self()) {
            __atomic_store_n(&hp->bias_in, 1, __ATOMIC_RELAXED);
            // The store before the read: the ending thread's membarrier
            // orders the two across threads; only the compiler is held here.
            __atomic_signal_fence(__ATOMIC_SEQ_CST);
            if (!__atomic_load_n(&hp->bias_ended, __ATOMIC_ACQUIRE))
                return true;
            __atomic_store_n(&hp->bias_in, 0, __ATOMIC_RELEASE);
        }
    }
    qk_spin_lock_at(&hp->lock, fn, line);
    if constexpr (qk_heap_bias_on)
        qk_heap_bias_settle(hp);
    return false;
}
#define qk_heap_lock(hp) qk_heap_lock_at((hp), __func__, __LINE__)

static inline void qk_heap_unlock_at(qk_heap_t *hp, bool biased, const char *fn, int line)
{
    if (biased)
        __atomic_store_n(&hp->bias_in, 0, __ATOMIC_RELEASE);
    else
        qk_spin_unlock_at(&hp->lock, fn, line);
}
#define qk_heap_unlock(hp, biased) qk_heap_unlock_at((hp), (biased), __func__, __LINE__)

static void qk_heap_redzone_write(uint8_t *at)
{
    uint32_t v = QK_HEAP_REDZONE;
    memcpy(at, &v, sizeof v);
}

// Name lookup over the first 16 characters; the caller holds heap_list_lock.
static qk_heap_t *qk_heap_find_internal(const char *name)
{
    if (QK_ASSERT(qk_spin_is_locked(&heap_list_lock)))
        return nullptr;
    for (qk_heap_t *hp = heap_list; hp; hp = hp->next)
        if (strncmp(hp->name, name, QK_HEAP_NAME_SIZE) == 0)
            return hp;
    return nullptr;
}

static void qk_heap_list_unlink(qk_heap_t *hp)
{
    *hp->prev = hp->next;
    if (hp->next)
        hp->next->prev = hp->prev;
    hp->next = nullptr;
    hp->prev = nullptr;
}

static void qk_heap_release_blocks(qk_heap_t *hp);

// Releases a heap already unlinked from the heap list, with the blocks still
// on its list (they are no longer valid either way).
static void qk_heap_destroy_internal(qk_heap_t *hp)
{
    HEAP_LOG(QKDEBUG_DEBUG, "Destroying heap %s\n", hp->name);
    bool biased = qk_heap_lock(hp);
    if (qk_heap_cursor_heap() == hp) {
        qk_heap_cursor_heap_set(nullptr);
        qk_heap_cursor_set(nullptr);
    }
    qk_heap_release_blocks(hp);
    qk_heap_unlock(hp, biased);
    qk_spin_lock_destroy(&hp->lock);
    qk_platform_heap_t backend = hp->backend;
    qk_platform_heap_free(backend, hp);
    qk_platform_heap_destroy(backend);
}

// A back-end heap size: the heap's own size plus its record, at most 4 GiB - 1.
static uint32_t qk_heap_backend_size(uint32_t bytes)
{
    uint64_t size = (uint64_t)bytes + sizeof(qk_heap_t);
    return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}

qk_heap_t *qk_heap_create(const char *name, uint32_t initial_bytes, uint32_t max_bytes)
{
    if (QK_ASSERT(name != NULL))
        return nullptr;
    if (QK_ASSERT(strlen(name) <= (QK_HEAP_NAME_SIZE - 1)))
        return nullptr;
    if (QK_ASSERT(max_bytes > 0))
        return nullptr;

    qk_platform_heap_t backend = qk_platform_heap_create(
        name, qk_heap_backend_size(initial_bytes), qk_heap_backend_size(max_bytes));
    if (!backend) {
        HEAP_LOG(QKDEBUG_ERROR, "qk_heap_create: can't allocate heap\n");
        return nullptr;
    }
    HEAP_LOG(QKDEBUG_DEBUG, "Allocating hp structure size %d\n", (int)sizeof(qk_heap_t));
    qk_heap_t *hp = (qk_heap_t *)qk_platform_heap_alloc(backend, sizeof(qk_heap_t));
    if (!hp) {
        HEAP_LOG(QKDEBUG_ERROR, "qk_heap_create: can't allocate %d bytes\n", (int)sizeof(qk_heap_t));
        qk_platform_heap_destroy(backend);
        return nullptr;
    }
    memset(hp, 0, sizeof *hp);
    hp->max_obj = max_bytes;
    hp->max_bytes = max_bytes;
    hp->min_bytes = initial_bytes;
    strncpy(hp->name, name, QK_HEAP_NAME_SIZE - 1);
    hp->name[QK_HEAP_NAME_SIZE - 1] = '\0';
    hp->backend = backend;

    qk_spin_lock(&heap_list_lock);
    if (qk_heap_find_internal(hp->name)) {
        qk_spin_unlock(&heap_list_lock);
        HEAP_LOG(QKDEBUG_ERROR, "Heap %s already exists; can't create\n", hp->name);
        qk_platform_heap_free(backend, hp);
        qk_platform_heap_destroy(backend);
        return nullptr;
    }
    if (qk_spin_lock_init(&hp->lock, QK_LOCK_RANK_HEAP) != 0) {
        qk_spin_unlock(&heap_list_lock);
        HEAP_LOG(QKDEBUG_ERROR, "Failed to create mutex for heap %s.\n", hp->name);
        qk_platform_heap_free(backend, hp);
        qk_platform_heap_destroy(backend);
        return nullptr;
    }
    hp->blocks = nullptr;
    hp->next = heap_list;
    hp->prev = &heap_list;
    if (heap_list)
        heap_list->prev = &hp->next;
    heap_list = hp;
    qk_spin_unlock(&heap_list_lock);
    return hp;
}

// A block at least this large is taken zero from the backend when asked zero.
inline constexpr uint32_t QK_HEAP_ZERO_BACKEND_BYTES = 65536;

static void *qk_heap_alloc_common(qk_heap_t *hp, uint32_t n, const char *caller, uint32_t line,
                                  int wait, bool zero = false)
{
    bool trace_failed = false;
    bool known_zero = false;
    bool biased = qk_heap_lock(hp);
    // n + bytes must stay below the limit (computed wide: no wrap-around).
    if ((uint64_t)n + hp->bytes >= hp->max_bytes) {
        HEAP_LOG(QKDEBUG_DEBUG, "Can't allocate any more bytes on heap %s\n", hp->name);
        goto denied;
    }
    if (qk_heap_block_bytes(n) > UINT32_MAX)
        goto denied;
    {
        uint32_t total = (uint32_t)qk_heap_block_bytes(n);
        uint32_t cls = qk_heap_cache_class(total);
        qk_heap_block_t *b = cls < QK_HEAP_CACHE_CLASSES ? hp->cache[cls] : nullptr;
        if (b) {
            hp->cache[cls] = b->next;
            hp->cache_bytes -= qk_heap_class_bytes(cls);
        } else {
            // A block that may be kept is made at its class's size.
            if (cls < QK_HEAP_CACHE_CLASSES)
                total = qk_heap_class_bytes(cls);
            known_zero = zero && total >= QK_HEAP_ZERO_BACKEND_BYTES;
            b = (qk_heap_block_t *)(known_zero ? qk_platform_heap_alloc_zero(hp->backend, total)
                                    : wait     ? qk_platform_heap_alloc_wait(hp->backend, total)
                                               : qk_platform_heap_alloc(hp->backend, total));
            if (!b)
                goto denied;
        }
        b->line = line;
        // The whole field cleared by a fixed-size store (inlined), then the
        // name copied over it: a variable-length clear costs more than both.
        memset(b->caller, 0, sizeof b->caller);
        if (caller)
            memcpy(b->caller, caller, strnlen(caller, sizeof b->caller - 1));
        // The trace goes straight into the header: a copy through the stack
        // would read back, in wide loads, what the walk has just stored in
        // narrow ones (a stalled load each).
        memset(b->trace, 0, sizeof b->trace);
        b->trace_count = 0;
        if constexpr (!qk_build_datapath) {
            if (caller) {
                int got = qk_get_function_trace(b->trace, QK_HEAP_TRACE_DEPTH);
                trace_failed = got <= 0;
                b->trace_count = trace_failed ? 0 : (uint32_t)got;
            }
        }
        b->size = n;
        b->magic = QK_HEAP_BLOCKMAGIC;
        b->heap = hp;
        qk_heap_redzone_write(qk_heap_data(b) + n);

        b->next = hp->blocks;
        b->prev = &hp->blocks;
        if (hp->blocks)
            hp->blocks->prev = &b->next;
        hp->blocks = b;
        hp->objects++;
        hp->bytes += n;
        qk_heap_unlock(hp, biased);
        // Logged outside the heap's lock (the log may take heap memory).
        if (trace_failed)
            HEAP_LOG(QKDEBUG_DEBUG, "%s: qk_get_function_trace ERROR\n", "qk_heap_backtrace");
        if (zero && !known_zero)
            memset(qk_heap_data(b), 0, n);
        return qk_heap_data(b);
    }
denied:
    hp->denied++;
    hp->denied_bytes += n;
    qk_heap_unlock(hp, biased);
    return nullptr;
}

void *qk_heap_alloc_internal(qk_heap_t *heap, uint32_t size, const char *caller, uint32_t line)
{
    if (QK_ASSERT(heap != QK_HEAP_NULL))
        return nullptr;
    return qk_heap_alloc_common(heap, size, caller, line, 0);
}

void *qk_heap_alloc_zero_internal(qk_heap_t *heap, uint32_t size, const char *caller, uint32_t line)
{
    if (QK_ASSERT(heap != QK_HEAP_NULL))
        return nullptr;
    return qk_heap_alloc_common(heap, size, caller, line, 0, true);
}

void *qk_heap_alloc_wait(qk_heap_t *heap, uint32_t size)
{
    if (QK_ASSERT(heap != QK_HEAP_NULL))
        return nullptr;
    return qk_heap_alloc_common(heap, size, nullptr, 0, 1);
}

// True when the n bytes at p are all zero (read in words where aligned).
static bool qk_heap_reads_zero(const uint8_t *p, size_t n)
{
    while (n && ((uintptr_t)p & 7)) {
        if (*p)
            return false;
        p++, n--;
    }
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        if (w)
            return false;
    }
    for (; n; p++, n--)
        if (*p)
            return false;
    return true;
}

void qk_heap_clear(void *p, size_t n)
{
    // Page by page: a page never written reads as the shared zero page and
    // stays out of the process's memory.
    uint8_t *b = static_cast<uint8_t *>(p);
    while (n) {
        size_t part = 4096 - ((uintptr_t)b & 4095);
        if (part > n)
            part = n;
        if (!qk_heap_reads_zero(b, part))
            memset(b, 0, part);
        b += part;
        n -= part;
    }
}

// Prints one block's allocation trace.
static void dump_allocator_trace(qk_heap_block_t *base)
{
    if (!base) {
        HEAP_LOG(QKDEBUG_DEBUG, "base is NULL\n");
        return;
    }
    if (base->trace_count == 0)
        return;
    uint32_t count = base->trace_count < QK_HEAP_TRACE_DEPTH ? base->trace_count : QK_HEAP_TRACE_DEPTH;
    char **symbols = qk_get_function_trace_symbols(base->trace, (int)count);
    qk_print("Obj Size: %u, Trace:\n", base->size);
    for (uint32_t i = 0; i < count; i++) {
        const char *text = symbols ? symbols[i] : "";
        const char *own = strstr(text, "hswdpa");
        qk_print("#%2d -- %s\n", (int)i, own ? own : text);
    }
    free(symbols);
}

// The three block checks: 0 when sound, 1 at the first failure (counted and
// reported; the block is left as it is).
static int qk_heap_check_internal(qk_heap_t *hp, void *p)
{
    qk_heap_block_t *base = qk_heap_base(p);
    if (QK_ASSERT(base->magic == QK_HEAP_BLOCKMAGIC)) {
        hp->bad_magic++;
        HEAP_LOG(QKDEBUG_ERROR, "Bad magic for pointer %p base %p size %d, value %08x heap user[%s]\n",
                 p, (void *)base, (int)sizeof(qk_heap_block_t), base->magic, hp->name);
        if constexpr (qk_build_datapath) {
            char caller[QK_HEAP_CALLER_SIZE];
            memcpy(caller, base->caller, sizeof caller);
            caller[sizeof caller - 1] = '\0';
            HEAP_LOG(QKDEBUG_ERROR, "Allocation done at - caller_line %u caller_pc %s \n", base->line,
                     caller);
        }
        return 1;
    }
    const qk_heap_endp_t *endp = (const qk_heap_endp_t *)((const uint8_t *)p + base->size);
    if (QK_ASSERT(endp->redzone == QK_HEAP_REDZONE)) {
        hp->bad_redzone++;
        HEAP_LOG(QKDEBUG_ERROR,
                 "Bad red zone for pointer %p redzone %p size %d, value %08x heap user[%s] \t\t\n", p,
                 (const void *)endp, (int)base->size, (unsigned)endp->redzone, hp->name);
        if constexpr (qk_build_datapath)
            HEAP_LOG(QKDEBUG_ERROR, "Bad red zone - caller_line %u caller_pc %s \n", base->line,
                     base->caller);
        else
            dump_allocator_trace(base);
        return 1;
    }
    if (QK_ASSERT(base->heap == hp)) {
        hp->wrong_heap++;
        HEAP_LOG(QKDEBUG_ERROR, "Wrong heap for pointer %p heap %p expected %p size %d\n", p,
                 (void *)base->heap, (void *)hp, (int)base->size);
        return 1;
    }
    return 0;
}

void qk_heap_free(qk_heap_t *heap, void *ptr)
{
    if (QK_ASSERT(heap != QK_HEAP_NULL))
        return;
    bool biased = qk_heap_lock(heap);
    if (QK_ASSERT_FN(ptr != NULL, "qk_heap_free_internal")) {
        heap->null_ptrs++;
        qk_heap_unlock(heap, biased);
        return;
    }
    if (qk_heap_check_internal(heap, ptr)) {
        qk_heap_unlock(heap, biased);
        return;
    }
    qk_heap_block_t *b = qk_heap_base(ptr);
    heap->objects--;
    heap->bytes -= b->size;
    if (qk_heap_cursor_get() == b)
        qk_heap_cursor_set(b->next);
    *b->prev = b->next;
    if (b->next)
        b->next->prev = b->prev;
    b->magic = 0;
    uint32_t cls = qk_heap_cache_class(qk_heap_block_bytes(b->size));
    if (cls < QK_HEAP_CACHE_CLASSES && heap->cache_bytes + qk_heap_class_bytes(cls) <= QK_HEAP_CACHE_BYTES) {
        b->next = heap->cache[cls];
        heap->cache[cls] = b;
        heap->cache_bytes += qk_heap_class_bytes(cls);
        qk_heap_unlock(heap, biased);
        return;
    }
    qk_heap_unlock(heap, biased);
    qk_platform_heap_free(heap->backend, b);
}

int qk_heap_pointer_check(qk_heap_t *heap, void *ptr)
{
    if (QK_ASSERT(heap != QK_HEAP_NULL))
        return 1;
    if (QK_ASSERT(ptr != NULL))
        return 1;
    bool biased = qk_heap_lock(heap);
    int bad = qk_heap_check_internal(heap, ptr);
    qk_heap_unlock(heap, biased);
    return bad;
}

// Returns every block still on the heap's list, and every kept one, to the back end.
static void qk_heap_release_blocks(qk_heap_t *hp)
{
    qk_heap_block_t *b = hp->blocks;
    while (b) {
        qk_heap_block_t *next = b->next;
        b->magic = 0;
        qk_platform_heap_free(hp->backend, b);
        b = next;
    }
    hp->blocks = nullptr;
    for (qk_heap_block_t *&head : hp->cache) {
        while (head) {
            qk_heap_block_t *next = head->next;
            qk_platform_heap_free(hp->backend, head);
            head = next;
        }
    }
    hp->cache_bytes = 0;
}

uint32_t qk_heap_object_get_size(qk_heap_t *heap, void *ptr)
{
    if (QK_ASSERT(heap != QK_HEAP_NULL))
        return 0;
    if (QK_ASSERT(ptr != QK_HEAP_NULL))
        return 0;
    bool biased = qk_heap_lock(heap);
    uint32_t size = qk_heap_base(ptr)->size;
    qk_heap_unlock(heap, biased);
    return size;
}

uint32_t qk_heap_get_bytes_used_internal(qk_heap_t *hp)
{
    if (QK_ASSERT(hp != QK_HEAP_NULL))
        return 0;
    return hp->bytes;
}

int qk_heap_destroy(qk_heap_t *heap, int force)
{
    if (QK_ASSERT(heap != QK_HEAP_NULL))
        return -1;
    if (heap->objects != 0 || heap->bytes != 0) {
        qk_print("Heap %s has %d unfreed objects, %d bytes\n", heap->name, (int)heap->objects,
                 (int)heap->bytes);
        if (!force)
            return -1;
    }
    for (qk_heap_block_t *b = heap->blocks; b; b = b->next)
        qk_print("Heap %s, bytes %d caller %s line %d\n", heap->name, (int)b->size, b->caller,
                 (int)b->line);
    qk_spin_lock(&heap_list_lock);
    if (heap->prev)
        qk_heap_list_unlink(heap);
    qk_spin_unlock(&heap_list_lock);
    qk_heap_destroy_internal(heap);
    return 0;
}

int qk_heap_init(void)
{
    heap_list = nullptr;
    qk_heap_cursor_heap_set(nullptr);
    qk_heap_cursor_set(nullptr);
    if (qk_spin_lock_init(&heap_list_lock, QK_LOCK_RANK_HEAP) != 0)
        return -1;
    qk_infra_heap = qk_heap_create("infra", QK_HEAP_INFRA_INITIAL, QK_HEAP_INFRA_MAX);
    if (!qk_infra_heap) {
        HEAP_LOG(QKDEBUG_ERROR, "Can't create infra heap(%d, %d)\n", (int)QK_HEAP_INFRA_INITIAL,
                 (int)QK_HEAP_INFRA_MAX);
        qk_spin_lock_destroy(&heap_list_lock);
        return -1;
    }
    if (qk_spin_lock_init(&qk_heap_usage_lock, QK_LOCK_RANK_HEAP_USAGE) != 0) {
        qk_heap_destroy(qk_infra_heap, 1);
        qk_infra_heap = nullptr;
        qk_spin_lock_destroy(&heap_list_lock);
        return -1;
    }
    return 0;
}

int qk_heap_exit(int force)
{
    if (qk_infra_heap) {
        qk_heap_destroy(qk_infra_heap, 1);
        qk_infra_heap = nullptr;
    }
    qk_spin_lock(&heap_list_lock);
    qk_heap_t *left = heap_list;
    if (left) {
        qk_print("heap_exit: Heaps still exist!\n");
        for (qk_heap_t *hp = heap_list; hp; hp = hp->next)
            qk_print("Heap %s, objects %d, bytes %d\n", hp->name, (int)hp->objects, (int)hp->bytes);
        if (!force) {
            qk_spin_unlock(&heap_list_lock);
            return -1;
        }
        // Take the whole list off, then release the heaps outside the list
        // lock (locks of one rank are never nested).
        heap_list = nullptr;
        left->prev = &left;
    }
    qk_spin_unlock(&heap_list_lock);
    while (left) {
        qk_heap_t *hp = left;
        qk_heap_list_unlink(hp);
        qk_heap_destroy_internal(hp);
    }
    qk_spin_lock_destroy(&heap_list_lock);
    qk_spin_lock_destroy(&qk_heap_usage_lock);
    return 0;
}

qk_heap_t *qk_heap_infra(void) { return qk_infra_heap; }

qk_heap_t *qk_heap_find(const char *name)
{
    if (!name)
        return nullptr;
    qk_spin_lock(&heap_list_lock);
    qk_heap_t *hp = qk_heap_find_internal(name);
    qk_spin_unlock(&heap_list_lock);
    return hp;
}

qk_heap_t *qk_heap_find_next(qk_heap_t *heap)
{
    qk_spin_lock(&heap_list_lock);
    qk_heap_t *found = nullptr;
    if (!heap) {
        found = heap_list;
    } else {
        for (qk_heap_t *hp = heap_list; hp; hp = hp->next)
            if (hp == heap) {
                found = hp->next;
                break;
            }
    }
    qk_spin_unlock(&heap_list_lock);
    return found;
}

int qk_heap_list_heaps(void)
{
    qk_spin_lock(&heap_list_lock);
    qk_print("      Heap Name   Objs  ObjBytes Denied  DenBytes    Min    Max MaxObj\n");
    for (qk_heap_t *hp = heap_list; hp; hp = hp->next) {
        qk_print("%15s %6d %9d %6d %9d %6d %6d %6d\n", hp->name, (int)hp->objects, (int)hp->bytes,
                 (int)hp->denied, (int)hp->denied_bytes, (int)hp->min_bytes, (int)hp->max_bytes,
                 (int)hp->max_obj);
        if (hp->null_ptrs)
            qk_print("Attempted to check or free %lld null pointers\n", (long long)hp->null_ptrs);
        if (hp->bad_magic)
            qk_print("Attempted to check or free %lld bad magic pointers\n", (long long)hp->bad_magic);
        if (hp->bad_redzone)
            qk_print("Attempted to check or free %lld bad redzone pointers\n",
                     (long long)hp->bad_redzone);
        if (hp->wrong_heap)
            qk_print("Attempted to check or free %lld wrong heap pointers\n",
                     (long long)hp->wrong_heap);
    }
    qk_spin_unlock(&heap_list_lock);
    return 0;
}

int qk_heap_dump_trace(const char *name, uint32_t skip, uint32_t count)
{
    qk_heap_t *hp = qk_heap_find(name);
    if (!hp) {
        qk_print("heap %s not found\n", name ? name : "(null)");
        return -1;
    }
    bool biased = qk_heap_lock(hp);
    qk_print(">> Heap: %s objects: %u, print %u from %u <<\n", hp->name, hp->objects, count, skip);
    uint32_t passed = 0, printed = 0;
    for (qk_heap_block_t *b = hp->blocks; b; b = b->next) {
        if (passed < skip) {
            passed++;
            continue;
        }
        if (b->trace_count == 0)
            continue;
        dump_allocator_trace(b);
        if (count != 0 && ++printed >= count)
            break;
    }
    qk_heap_unlock(hp, biased);
    return 0;
}

void qk_dump_heap_info(qk_heap_t *heap, qk_heap_usage_t *report)
{
    if (!heap || !report) {
        HEAP_LOG(QKDEBUG_ERROR, "%s: NULL pointer\n", "qk_dump_heap_info");
        return;
    }
    bool biased = qk_heap_lock(heap);
    if (report->count <= QK_HEAP_USAGE_RECORDS - 1) {
        qk_heap_cursor_heap_set(heap);
        qk_heap_cursor_set(heap->blocks);
    } else if (qk_heap_cursor_heap() != heap) {
        qk_heap_cursor_set(nullptr);  // the cursor was left on another heap
    }
    uint32_t filled = 0;
    while (qk_heap_cursor_get() && filled < QK_HEAP_USAGE_RECORDS) {
        qk_heap_block_t *b = qk_heap_cursor_get();
        qk_heap_usage_record_t *r = &report->records[filled++];
        r->size = b->size;
        r->line = b->line;
        memcpy(r->caller, b->caller, sizeof r->caller);
        memset(r->trace, 0, sizeof r->trace);
        if (b->trace_count > 2) {
            uint32_t n = b->trace_count < QK_HEAP_TRACE_DEPTH ? b->trace_count : QK_HEAP_TRACE_DEPTH;
            memcpy(r->trace, b->trace, n * sizeof(void *));
        }
        memcpy(r->heap_name, heap->name, sizeof r->heap_name);
        qk_heap_cursor_set(b->next);
    }
    report->count = filled;
    qk_heap_unlock(heap, biased);
}

// The data path's heaps record no allocation traces: tracing stays off there.
int qk_heap_enable_tracing(void)
{
    if (qk_build_datapath)
        return -1;
    qk_heap_trace_enabled = 1;
    return 0;
}

int qk_heap_disable_tracing(void)
{
    qk_heap_trace_enabled = 0;
    return 0;
}

int qk_heap_is_trace_enabled(void) { return qk_heap_trace_enabled; }
