/*
 * Backs the data path's heaps, pages, locks, clock and logs with the C and C++ libraries and notes
 * what happens in one dp_double_state. A test sets failure counts or the time through dp_double(),
 * runs the code, then reads the live counts, lock events and log lines back. The platform calls
 * change that state under one mutex, but dp_double() hands it out unlocked, so a test should touch
 * it only while no other thread is calling in.
 */
#include "dp_platform_double.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "qk_binheap.h"
#include "qk_platform.h"

// Not recursive: a function that holds it must not call another one here that takes it.
// dp_double() takes no lock, so it can be used inside.
static std::mutex dp_double_mutex;

dp_double_state &dp_double()
{
    static dp_double_state s;
    return s;
}

// Resets the counts but frees nothing. A page or lock that outlives the reset takes its count to
// -1 when it is released later.
void dp_double_reset()
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double() = dp_double_state{};
}

static std::string dp_vformat(const char *format, va_list args)
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, args);
    return buf;
}

struct dp_heap {
    std::string name;
};

// The heap is only a name and a count. Blocks come from malloc and are not tied to it, so
// destroying the heap does not free them.
qk_platform_heap_t qk_platform_heap_create(const char *name, uint32_t initial, uint32_t maximum)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double().heaps_live++;
    dp_double().heap_sizes.emplace_back(initial, maximum);
    return new dp_heap{name};
}

int qk_platform_heap_destroy(qk_platform_heap_t heap)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double().heaps_live--;
    delete static_cast<dp_heap *>(heap);
    return 0;
}

void *qk_platform_heap_alloc(qk_platform_heap_t, uint32_t size) { return malloc(size); }
void *qk_platform_heap_alloc_wait(qk_platform_heap_t, uint32_t size) { return malloc(size); }
void *qk_platform_heap_alloc_zero(qk_platform_heap_t, uint32_t size) { return calloc(1, size); }
void qk_platform_heap_free(qk_platform_heap_t, void *block) { free(block); }

uint32_t qk_platform_page_size(void) { return 4096; }

static void *dp_page()
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    // Each pending failure is used up by one call: with fail_page_allocs = 2 the next two
    // single-page calls return null and the third succeeds.
    if (dp_double().fail_page_allocs > 0) {
        dp_double().fail_page_allocs--;
        return nullptr;
    }
    dp_double().pages_live++;
    // The page is not cleared, so callers cannot count on zeroes here, unlike the mapped block
    // below.
    return malloc(4096);
}

// A block of pages counts as that many pages; refused while a page failure
// is pending, so that the page-by-page path meets the failure as before.
void *qk_platform_alloc_zero_pages_sleep(uint32_t n)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    if (dp_double().fail_page_allocs > 0)
        return nullptr;
    // Anonymous mappings start zero-filled. The block must go back through
    // qk_platform_free_zero_pages with the same n, not through qk_platform_free_page, which calls
    // free().
    void *m = mmap(nullptr, (size_t)n * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    dp_double().pages_live += (int)n;
    return m;
}

void qk_platform_free_zero_pages(void *pages, uint32_t n)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double().pages_live -= (int)n;
    munmap(pages, (size_t)n * 4096);
}

void *qk_platform_alloc_page(void) { return dp_page(); }
void *qk_platform_alloc_page_sleep(void) { return dp_page(); }
void qk_platform_free_page(void *page)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double().pages_live--;
    free(page);
}

void qk_platform_current_time(uint32_t *seconds, uint32_t *microseconds)
{
    *seconds = dp_double().now_sec;
    *microseconds = dp_double().now_usec;
}

int qk_assert_bad_final(const char *expression, const char *, uint32_t, const char *function)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    // Only records the failed assertion and returns, so execution goes on after it and the test
    // has to check asserts.
    dp_double().asserts.push_back(std::string(function) + ": " + expression);
    return 1;
}

int qk_get_function_trace(void **, int) { return 0; }
char **qk_get_function_trace_symbols(void *const *, int) { return nullptr; }

struct qk_platform_lock_s {
    std::mutex m;
    std::string name;
    uint32_t rank;
};

int qk_platform_lock_create(qk_platform_lock_t *lock, const char *name, uint32_t rank)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    if (dp_double().fail_lock_creates > 0) {
        dp_double().fail_lock_creates--;
        *lock = nullptr;
        // The handle is null after a failure, so passing it to destroy, acquire or release does
        // nothing.
        return -1;
    }
    *lock = new qk_platform_lock_s{{}, name, rank};
    dp_double().locks_created.emplace_back(name, rank);
    dp_double().locks_live++;
    return 0;
}

void qk_platform_lock_destroy(qk_platform_lock_t lock)
{
    if (!lock)
        return;
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double().locks_live--;
    // The lock must not be held by then, since destroying a locked std::mutex is undefined.
    delete lock;
}

static void dp_lock_event(qk_platform_lock_t lock, int delta, const char *function)
{
    std::lock_guard<std::mutex> g(dp_double_mutex);
    if (dp_double().record_lock_events)
        dp_double().lock_events.push_back({lock->name, lock->rank, delta, function});
}

void qk_platform_lock_acquire(qk_platform_lock_t lock, const char *function, int)
{
    if (!lock)
        return;
    // The lock is taken before the event is recorded, and release records before it unlocks.
    // Events of one lock therefore alternate +1, -1 even with several threads. The state mutex is
    // held only briefly inside, so waiting for a lock never blocks the other doubles.
    lock->m.lock();
    dp_lock_event(lock, +1, function);
}

void qk_platform_lock_release(qk_platform_lock_t lock, const char *function, int)
{
    if (!lock)
        return;
    dp_lock_event(lock, -1, function);
    lock->m.unlock();
}

void qk_platform_log_vprint(qk_log_route route, uint32_t module, uint32_t level, uint32_t ltl,
                            const char *format, va_list args)
{
    // Formatted before the mutex is taken; text longer than 2047 characters is cut by dp_vformat.
    std::string text = dp_vformat(format, args);
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double().log.push_back({route, module, level, ltl, text});
}

void qk_platform_host_log_vprint(const char *format, va_list args)
{
    std::string text = dp_vformat(format, args);
    std::lock_guard<std::mutex> g(dp_double_mutex);
    dp_double().host_log.push_back(text);
}

// The data path's main heap, which the data-path module defines at its root:
// null here, so the binary heaps of these tests come from the default heap
// unless a test sets it.
qk_heap_t *qk_datapath_heap;
