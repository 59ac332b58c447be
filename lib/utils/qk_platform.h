// The platform interface of the utility library: what the heaps, pools, locks,
// the log front end and the assertion macro call beneath them.
//
// Two implementations exist, one per build:
//   - user world (daemon, tools): lib/utils/platform_uw (hsw_platform_uw);
//   - data path: the kernel platform services of the data-path module, on the
//     host's kernel API.
// The entries marked "data path only" are called by the data-path build of the
// library alone; the user-world build does that work itself.
#pragma once
#include <cstdarg>
#include <cstdint>

#include <hsw/export.h>

// ---------------------------------------------------------------------------
// Heap back end
// ---------------------------------------------------------------------------

// A back-end heap. In the user world a small placeholder block (blocks come
// from the system allocator); in the data path a host heap of the module.
typedef void *qk_platform_heap_t;

// Creates a back-end heap: null when refused. The data path sizes the host
// heap at max(initial, 4096) growing to 2 * max(that, maximum); the user world
// ignores the sizes.
qk_platform_heap_t qk_platform_heap_create(const char *name, uint32_t initial, uint32_t maximum);
// Destroys the heap (host status: 0 done). The named heaps hand back every
// block first; the user world releases only the placeholder.
int qk_platform_heap_destroy(qk_platform_heap_t heap);
// A block of size bytes, null when refused. The waiting form may block until
// memory is available (in the data path); the user world never waits.
void *qk_platform_heap_alloc(qk_platform_heap_t heap, uint32_t size);
void *qk_platform_heap_alloc_wait(qk_platform_heap_t heap, uint32_t size);
// A zero-filled block whose pages (of a large block) are not touched until
// written; never waits; null when refused.
void *qk_platform_heap_alloc_zero(qk_platform_heap_t heap, uint32_t size);
void qk_platform_heap_free(qk_platform_heap_t heap, void *block);

// ---------------------------------------------------------------------------
// Pages (the memory pools grow by whole pages)
// ---------------------------------------------------------------------------

uint32_t qk_platform_page_size(void);  // 4096 in both builds
void *qk_platform_alloc_page(void);        // never waits; null when refused
void *qk_platform_alloc_page_sleep(void);  // may wait for memory (data path)
void qk_platform_free_page(void *page);
// n pages back to back in one block, zero-filled, whose memory is not touched
// before it is used (a reservation: the pages cost nothing until written); may
// wait (data path); null when refused. Given back whole with
// qk_platform_free_zero_pages.
void *qk_platform_alloc_zero_pages_sleep(uint32_t n);
void qk_platform_free_zero_pages(void *pages, uint32_t n);

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

// Time of day: seconds and microseconds.
QK_EXPORT void qk_platform_current_time(uint32_t *seconds, uint32_t *microseconds);

// ---------------------------------------------------------------------------
// Assertions
// ---------------------------------------------------------------------------

// A failed assertion: logs "ASSERT  %s:  %s\n" (function, expression), counts
// it and returns 1, after which the caller takes its failure path. Never stops
// the process or the host. See qk_assert.h for the macro.
QK_EXPORT int qk_assert_bad_final(const char *expression, const char *file, uint32_t line,
                                  const char *function);
// The user world's settings of the assertion report: platform_uw/qk_platform_uw.h.

// ---------------------------------------------------------------------------
// Call traces (the user-world heaps record one per allocation)
// ---------------------------------------------------------------------------

// Captures up to max return addresses of the current call stack: the number
// captured, 0 when the capture fails, -1 for a null array or max 0. The data
// path captures nothing (0).
int qk_get_function_trace(void **frames, int max);
// One allocation holding count symbol texts for the frames, released by the
// caller with free(); null for count 0, no frames, or in the data path.
char **qk_get_function_trace_symbols(void *const *frames, int count);

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

// A lock that gives mutual exclusion in both builds: a mutex in the user world,
// a host spin lock in the data path's lock class qk_dp_lock_class with the
// given rank and name. Not recursive. Use it through qk_lock.h.
typedef struct qk_platform_lock_s *qk_platform_lock_t;

// 0 with *lock set, or -1 with *lock null. Destroy, acquire and release do
// nothing for a null lock.
int qk_platform_lock_create(qk_platform_lock_t *lock, const char *name, uint32_t rank);
void qk_platform_lock_destroy(qk_platform_lock_t lock);
// Take and release. In the data path each take reports +1 and each release -1,
// with the caller's function name and line, to the host binding module's
// lock-count hook qvs_platform_incr_tql_lock_count.
void qk_platform_lock_acquire(qk_platform_lock_t lock, const char *function, int line);
void qk_platform_lock_release(qk_platform_lock_t lock, const char *function, int line);

// ---------------------------------------------------------------------------
// Log printing (data path only)
// ---------------------------------------------------------------------------

// How a message of the logging macro travels in the data path.
enum qk_log_route : uint32_t {
    // Event log (qk_log_print); when stored, a copy to the host log within the
    // host-log rate window.
    QK_LOG_ROUTE_EVENT = 0,
    // Event log; a host-log copy only while qk_debug_log_file is set (the
    // address helpers, command parser, state machines and debug control).
    QK_LOG_ROUTE_EVENT_QUIET = 1,
    // Port log (qk_portlog_print_ltl with the ltl argument); a host-log copy
    // within the rate window.
    QK_LOG_ROUTE_PORT = 2,
};

// Data path only: the logging macro's back end. module 1 for ordinary
// messages, 2 for the dump helpers; level is the debug-flag bit; ltl is read
// for QK_LOG_ROUTE_PORT only.
void qk_platform_log_vprint(qk_log_route route, uint32_t module, uint32_t level, uint32_t ltl,
                            const char *format, va_list args);
// Data path only: one line straight to the host log (listings and reports).
void qk_platform_host_log_vprint(const char *format, va_list args);
