// Log entries, the logging macro and the log stores.
//
// Every module reports through the logging macro with its own debug-flag word
// (qkdebug_flags.h):
//
//     QK_LOG(qk_debug_print_qkheap, QKDEBUG_ERROR, "Bad magic %p\n", p);
//
// Nothing is formatted when the level's bit is clear in the word's low byte.
// In the user world the macro is the daemon's front end: the entry is
// forwarded to the data path's event log (operation 502) and, with the debug
// log file switched on, printed to standard output with the time stamp. In the
// data path it writes the data path's event log (qk_platform.h).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <hsw/export.h>
#include <hsw/qkdebug_level.h>

#include "qk_cbuf.h"
#include "qk_platform.h"

inline constexpr uint32_t QK_LOG_TEXT_SIZE = 128;

// Origins of an entry.
enum : uint32_t {
    QK_LOG_MODULE_LOG = 0,     // the log's own messages
    QK_LOG_MODULE_NORMAL = 1,  // ordinary messages
    QK_LOG_MODULE_DUMP = 2,    // packet and buffer dumps, heap dumps
    QK_LOG_MODULE_DAEMON = 99, // set by the data path on entries from the daemon
};

// The log entry, the same on both sides and on the wire of operation 502
// (little-endian).
struct qk_log_entry_t {
    uint32_t seconds;
    uint32_t microseconds;
    uint16_t cpu;    // 0 in the daemon
    uint16_t level;  // the debug-flag bit the message was issued under
    uint32_t module;
    char text[QK_LOG_TEXT_SIZE];
};
static_assert(sizeof(qk_log_entry_t) == 144);

// Fills an entry: time, cpu, level, module and the formatted text (at most 127
// characters, always terminated).
void qk_log_entry_vformat(qk_log_entry_t *entry, uint16_t cpu, uint32_t module, uint32_t level,
                          const char *format, va_list args);

// ---------------------------------------------------------------------------
// Log stores (event log and port log): the ring control record
// ---------------------------------------------------------------------------

inline constexpr uint64_t QK_LOG_BEGIN_MAGIC = 0x9007BB41EF442AD8ull;
inline constexpr uint64_t QK_LOG_END_MAGIC = 0x4A55F7F8A62E9A31ull;
inline constexpr uint64_t QK_PORTLOG_BEGIN_MAGIC = 0xCCAAFFEECCCAAAFFull;
inline constexpr uint64_t QK_PORTLOG_END_MAGIC = 0xCAFECCAAFFEECCCAull;
inline constexpr uint32_t QK_LOG_DAEMON_BUFFER_SIZE = 0x100000;  // the daemon's rings
inline constexpr uint32_t QK_LOG_DP_BUFFER_SIZE = 0x400000;      // the data path's rings

struct qk_log_store_t {
    uint64_t begin_magic;
    uint32_t initialised;
    uint16_t version_major;  // 1
    uint16_t version_minor;  // 1
    qk_cbuf_t ring;
    uint64_t end_magic;
    uint8_t *buffer;  // start of the ring area
};
static_assert(sizeof(qk_log_store_t) == 120);

// State record of the info operations (233, 872).
struct qk_log_info_t {
    uint32_t total;
    uint32_t running;
    uint64_t count;
    uint64_t lap_base;
    uint64_t overflows;
    uint64_t dropped;
    uint64_t stop_at;
};
static_assert(sizeof(qk_log_info_t) == 48);

// Read-out record of the entry operations (234, 873). Note level before cpu.
struct qk_log_entry_rec_t {
    uint32_t seconds;
    uint32_t microseconds;
    uint64_t cursor;  // in and out; all ones starts at the oldest entry
    uint32_t module;
    uint16_t level;
    uint16_t cpu;
    char text[QK_LOG_TEXT_SIZE];
};
static_assert(sizeof(qk_log_entry_rec_t) == 152);

// Defined by the utility library in both builds: qk_dbg_count and
// qk_debug_log_file. The stores qk_log and qk_portlog, the writers and the
// store control are the daemon's copy (qk_log.cpp) in the user world and the
// data path's own in the data-path module.

// Entries made at level 0x01 and at level 0x04.
struct qk_dbg_count_t {
    uint32_t errors;
    uint32_t warnings;
};
static_assert(sizeof(qk_dbg_count_t) == 8);
extern qk_dbg_count_t qk_dbg_count;

// When nonzero, messages are also (or instead) printed: to standard output in
// the daemon (its log file); to the host log for the quiet route in the data
// path. 0 at start.
extern uint32_t qk_debug_log_file;

// The two stores of this process: the daemon's own (never initialised by the
// daemon), or the data path's.
extern qk_log_store_t qk_log;
extern qk_log_store_t qk_portlog;

// ---------------------------------------------------------------------------
// Writers (both sides; the data path's are its own)
// ---------------------------------------------------------------------------

QK_EXPORT qk_log_entry_t *qk_log_print(uint32_t module, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
qk_log_entry_t *qk_portlog_print(uint32_t module, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
qk_log_entry_t *qk_portlog_print_ltl(uint32_t module, int32_t level, uint32_t ltl,
                                     const char *format, ...) __attribute__((format(printf, 4, 5)));

// ---------------------------------------------------------------------------
// Store control (same operations and results on both sides)
// ---------------------------------------------------------------------------

void qk_log_set_buffer_ptr(void *buffer, uint32_t size);
uint32_t qk_log_init(void);
uint32_t qk_log_exit(void);
void qk_log_start(uint32_t entries);
int qk_log_stop_after(uint32_t entries);
int qk_log_suspend(void);
void qk_log_resume(void);
int qk_log_suspend_noprint(void);
void qk_log_resume_noprint(void);
void qk_log_clear(void);
void qk_log_dump(void);

void qk_portlog_set_buffer_ptr(void *buffer, uint32_t size);
uint32_t qk_portlog_init(void);
uint32_t qk_portlog_exit(void);
void qk_portlog_start(uint32_t entries);
int qk_portlog_suspend(void);
void qk_portlog_resume(void);
int qk_portlog_suspend_noprint(void);
void qk_portlog_resume_noprint(void);

// Operation handlers (key, buffer): statuses of the call channel (0, 2, 4).
// qk_set_log: key = command 1 start, 2 stop, 3 resume, 4 clear, 5 suspend
// quietly, 6 resume quietly; buffer = u64 argument or null.
uint32_t qk_set_log(uint32_t command, void *buffer);
uint32_t qk_set_portlog(uint32_t command, void *buffer);
// key 0: event log, other keys: port log; buffer: qk_log_info_t.
uint32_t qk_get_log_info(uint32_t key, void *buffer);
uint32_t qk_get_portlog_info(uint32_t key, void *buffer);
// key 0: event log, other keys: port log; buffer: qk_log_entry_rec_t.
uint32_t qk_get_log_entry(uint32_t key, void *buffer);
uint32_t qk_get_portlog_entry(uint32_t key, void *buffer);
// No bulk read: always 2.
uint32_t qk_get_log_entries(uint32_t key, void *buffer, uint32_t *count);
uint32_t qk_get_portlog_entries(uint32_t key, void *buffer, uint32_t *count);

// ---------------------------------------------------------------------------
// The daemon's forwarding into the data path (user world only)
// ---------------------------------------------------------------------------

enum : uint32_t {
    QK_LOG_OP_ADD_ENTRY = 502,  // data-path operation that stores a daemon entry
    QK_LOG_WHICH_EVENT = 0,
    QK_LOG_WHICH_PORT = 1,
};
inline constexpr uint32_t QK_LOG_FORWARD_FAILED = 0xFFFFFFFF;

// Sends one entry to the data path (operation 502, key which, input buffer of
// 144 bytes) and returns the call's status. Set by the daemon once its call
// channel is open; while unset, forwarded entries are lost
// (QK_LOG_FORWARD_FAILED).
typedef uint32_t (*qk_log_forward_fn)(uint32_t which, qk_log_entry_t *entry);
void qk_log_set_forward(qk_log_forward_fn fn);

// Forward an entry, or (entry null) a fresh one formatted on the caller's
// stack. Returns the forwarding status. A forward made while this thread is
// already forwarding is dropped (QK_LOG_FORWARD_FAILED): forwarding never
// re-enters itself.
uint32_t qk_log_print_to_dp(qk_log_entry_t *entry, uint32_t module, int32_t level,
                            const char *format, ...) __attribute__((format(printf, 4, 5)));
uint32_t qk_portlog_print_ltl_to_dp(qk_log_entry_t *entry, uint32_t module, int32_t level,
                                    uint32_t ltl, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// ---------------------------------------------------------------------------
// Printed lines and the logging macro (both builds)
// ---------------------------------------------------------------------------

// One printed line: standard output with the time-stamp prefix "%s.%06d: " in
// the user world (rewound to its start once past 1,048,576 bytes), the host
// log in the data path.
void qk_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void qk_vprint(const char *format, va_list args);
// 0 keeps standard output from being rewound (a tool's output is the
// operator's own file or terminal); 1, the default, is the daemon's bound.
void qk_print_set_rewind(int on);

// While a target is set, every log line this thread prints (the debug log
// file's copy of a message) is handed to it as well, with its time stamp;
// null sets none. The remote command line sets one around each command, so
// that the command's log lines are part of its answer.
using qk_log_copy_target_t = void (*)(const char *stamp, const char *text);
void qk_log_set_copy_target(qk_log_copy_target_t target);

// Writes the time-stamp prefix (characters 4-18 of ctime, '.', microseconds,
// ": ") for the given time into buf; returns its length (24).
int qk_log_timestamp(char *buf, size_t size, uint32_t seconds, uint32_t microseconds);

// The macro's body once the level test passed.
void qk_log_emit(qk_log_route route, uint32_t module, uint32_t level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void qk_log_vemit(qk_log_route route, uint32_t module, uint32_t level, uint32_t ltl,
                  const char *format, va_list args);
void qk_portlog_emit(uint32_t module, uint32_t level, uint32_t ltl, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// A debug-flag word as the tests of a level read it: operations change the
// words while frames and other threads test them. A relaxed load, a plain
// load on x86-64.
#define QK_LOG_FLAGS(word) __atomic_load_n(&(word), __ATOMIC_RELAXED)

#define QK_LOG_ROUTED(route, module, word, level, format, ...)                                     \
    do {                                                                                           \
        if ((QK_LOG_FLAGS(word) & 0xFFu) & (uint32_t)(level))                                      \
            qk_log_emit((route), (module), (uint32_t)(level), format __VA_OPT__(, ) __VA_ARGS__);  \
    } while (0)

// The logging macro: word is the module's debug-flag word, level a
// qkdebug_level bit (QKDEBUG_LOG is the error class).
#define QK_LOG(word, level, format, ...)                                                           \
    QK_LOG_ROUTED(QK_LOG_ROUTE_EVENT, QK_LOG_MODULE_NORMAL, word, level,                           \
                  format __VA_OPT__(, ) __VA_ARGS__)
// The same for the utility library's helpers whose data-path copies reach the
// host log only with qk_debug_log_file set.
#define QK_LOG_QUIET(word, level, format, ...)                                                     \
    QK_LOG_ROUTED(QK_LOG_ROUTE_EVENT_QUIET, QK_LOG_MODULE_NORMAL, word, level,                     \
                  format __VA_OPT__(, ) __VA_ARGS__)
// Port-log call sites: the text is stored as "[ltl:%d]" and the message.
#define QK_PORTLOG(word, level, ltl, format, ...)                                                  \
    do {                                                                                           \
        if ((QK_LOG_FLAGS(word) & 0xFFu) & (uint32_t)(level))                                      \
            qk_portlog_emit(QK_LOG_MODULE_NORMAL, (uint32_t)(level), (ltl),                        \
                            format __VA_OPT__(, ) __VA_ARGS__);                                    \
    } while (0)
