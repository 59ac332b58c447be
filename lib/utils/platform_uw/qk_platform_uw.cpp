// The utility library's platform services in the user world: the system
// allocator behind heaps and pages, mutexes behind locks, the time of day,
// call traces along the frame pointers, and the assertion report.
#include <execinfo.h>
#include <pthread.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <hsw/hsw_futex_lock.h>

#include "qk_log.h"
#include "qk_platform.h"
#include "platform_uw/qk_platform_uw.h"
#include "qkdebug_flags.h"

static constexpr uint32_t QK_PLATFORM_PAGE_SIZE = 4096;

qk_platform_heap_t qk_platform_heap_create(const char *, uint32_t, uint32_t)
{
    // A placeholder: the named heaps keep their own accounting and take their
    // blocks from the system allocator.
    return malloc(4);
}

int qk_platform_heap_destroy(qk_platform_heap_t heap)
{
    free(heap);
    return 0;
}

void *qk_platform_heap_alloc(qk_platform_heap_t, uint32_t size) { return malloc(size); }
void *qk_platform_heap_alloc_wait(qk_platform_heap_t, uint32_t size) { return malloc(size); }
void *qk_platform_heap_alloc_zero(qk_platform_heap_t, uint32_t size) { return calloc(1, size); }
void qk_platform_heap_free(qk_platform_heap_t, void *block) { free(block); }

uint32_t qk_platform_page_size(void) { return QK_PLATFORM_PAGE_SIZE; }
void *qk_platform_alloc_page(void) { return malloc(QK_PLATFORM_PAGE_SIZE); }
void *qk_platform_alloc_page_sleep(void) { return malloc(QK_PLATFORM_PAGE_SIZE); }
void qk_platform_free_page(void *page) { free(page); }
// calloc maps a block of this size fresh from the system: known zero, and
// not faulted in until written.
void *qk_platform_alloc_zero_pages_sleep(uint32_t n) { return calloc(n, QK_PLATFORM_PAGE_SIZE); }
void qk_platform_free_zero_pages(void *pages, uint32_t) { free(pages); }

void qk_platform_current_time(uint32_t *seconds, uint32_t *microseconds)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    *seconds = (uint32_t)tv.tv_sec;
    *microseconds = (uint32_t)tv.tv_usec;
}

static void (*qk_assert_counter)(uint32_t *total);

void qk_assert_set_counter(void (*count)(uint32_t *total))
{
    __atomic_store_n(&qk_assert_counter, count, __ATOMIC_RELEASE);
}

static int qk_assert_tool_report;

void qk_assert_set_tool_report(void) { __atomic_store_n(&qk_assert_tool_report, 1, __ATOMIC_RELEASE); }

int qk_assert_bad_final(const char *expression, const char *, uint32_t, const char *function)
{
    if (__atomic_load_n(&qk_assert_tool_report, __ATOMIC_ACQUIRE)) {
        printf("ASSERT  %s:  %s\n", function, expression);
        return 1;
    }
    QK_LOG(qk_debug_print_misc, QKDEBUG_ERROR, "ASSERT  %s:  %s\n", function, expression);
    syslog(LOG_ALERT, "ASSERT  %s:  %s\n", function, expression);
    if (void (*count)(uint32_t *) = __atomic_load_n(&qk_assert_counter, __ATOMIC_ACQUIRE))
        count(nullptr);
    return 1;
}

namespace {

// The calling thread's stack, found once per thread.
struct qk_stack_range {
    uintptr_t lo = 0, hi = 0;
    bool known = false;
};

const qk_stack_range &qk_thread_stack()
{
    static thread_local qk_stack_range r;
    if (!r.known) {
        r.known = true;
        pthread_attr_t a;
        if (pthread_getattr_np(pthread_self(), &a) == 0) {
            void *base = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&a, &base, &size) == 0) {
                r.lo = (uintptr_t)base;
                r.hi = (uintptr_t)base + size;
            }
            pthread_attr_destroy(&a);
        }
    }
    return r;
}

}  // namespace

// The return addresses along the frame-pointer chain (the user-world code is
// built with frame pointers): the first entry is this function, as glibc's
// backtrace gives it. The walk stops at the first frame outside the thread's
// stack or not above the one before, so code without frame pointers ends the
// trace early instead of misleading it.
__attribute__((noinline, no_sanitize("address"))) int qk_get_function_trace(void **frames, int max)
{
    if (!frames || max <= 0) {
        QK_LOG(qk_debug_print_dpa_allplatform, QKDEBUG_DEBUG, "%s: Invalid Args \n", __func__);
        return -1;
    }
    const qk_stack_range &st = qk_thread_stack();
    int n = 0;
    frames[n++] = (void *)&qk_get_function_trace;
    auto *fp = (uintptr_t *)__builtin_frame_address(0);
    while (n < max && st.hi) {
        uintptr_t at = (uintptr_t)fp;
        if (at < st.lo || at + 2 * sizeof(uintptr_t) > st.hi || (at & (sizeof(uintptr_t) - 1)))
            break;
        void *ret = (void *)fp[1];
        if (!ret)
            break;
        frames[n++] = ret;
        auto *next = (uintptr_t *)fp[0];
        if (next <= fp)
            break;
        fp = next;
    }
    if (!st.hi) {
        // No known stack: glibc's unwinder.
        n = backtrace(frames, max);
        if (n <= 0) {
            QK_LOG(qk_debug_print_dpa_allplatform, QKDEBUG_ERROR, "%s backtrace error \n", __func__);
            return 0;
        }
    }
    return n;
}

char **qk_get_function_trace_symbols(void *const *frames, int count)
{
    if (!frames || count <= 0) {
        QK_LOG(qk_debug_print_dpa_allplatform, QKDEBUG_ERROR, "%s Invalid data\n", __func__);
        return nullptr;
    }
    return backtrace_symbols(frames, count);
}

#if defined(__SANITIZE_THREAD__)
#define QK_PLATFORM_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QK_PLATFORM_UNDER_TSAN 1
#endif
#endif

#ifdef QK_PLATFORM_UNDER_TSAN
// Under ThreadSanitizer a pthread mutex, whose takes and releases it follows.
struct qk_platform_lock_s {
    pthread_mutex_t mutex;
};

int qk_platform_lock_create(qk_platform_lock_t *lock, const char *, uint32_t)
{
    qk_platform_lock_t l = new (std::nothrow) qk_platform_lock_s;
    if (!l || pthread_mutex_init(&l->mutex, nullptr) != 0) {
        delete l;
        *lock = nullptr;
        return -1;
    }
    *lock = l;
    return 0;
}

void qk_platform_lock_destroy(qk_platform_lock_t lock)
{
    if (!lock)
        return;
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
}

void qk_platform_lock_acquire(qk_platform_lock_t lock, const char *, int)
{
    if (lock)
        pthread_mutex_lock(&lock->mutex);
}

void qk_platform_lock_release(qk_platform_lock_t lock, const char *, int)
{
    if (lock)
        pthread_mutex_unlock(&lock->mutex);
}
#else
// A mutex on a futex word: 0 free, 1 taken, 2 taken with a thread waiting.
// An uncontended take and release are one atomic operation each.
struct qk_platform_lock_s {
    uint32_t word;
};

int qk_platform_lock_create(qk_platform_lock_t *lock, const char *, uint32_t)
{
    qk_platform_lock_t l = new (std::nothrow) qk_platform_lock_s{0};
    *lock = l;
    return l ? 0 : -1;
}

void qk_platform_lock_destroy(qk_platform_lock_t lock)
{
    delete lock;
}

void qk_platform_lock_acquire(qk_platform_lock_t lock, const char *, int)
{
    if (!lock)
        return;
    hsw_futex_lock(&lock->word);
}

void qk_platform_lock_release(qk_platform_lock_t lock, const char *, int)
{
    if (!lock)
        return;
    hsw_futex_unlock(&lock->word);
}
#endif
