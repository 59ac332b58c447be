// What the data path hands the host binding module (trq) and the
// control-packet device module (ctldev) at its start so that their messages
// land in its log ring, and its debug-table entry.
#pragma once
#include <atomic>
#include <cstdint>

// One row that a module adds to the data path's debug table: its name, the
// levels offered (0xdf, which is also the id 223 the host binding module
// passes) and its flag word.
typedef struct qk_debug_entry {
    const char *name;
    uint32_t module_id;
    uint32_t *flags;
} qk_debug_entry_t;

// The data path's log print function: (module word, level bits, format, ...)
// -> the stored entry, null when nothing was stored.
typedef void *(*qvs_log_print_fn)(uint32_t module, int32_t level, const char *fmt, ...);
// The data path's debug-entry add function.
typedef void (*qvs_debug_add_entry_fn)(qk_debug_entry_t *entry);

// The registration record, fields in order. The three words stay valid while
// the data path is loaded.
typedef struct qvs_log_registration {
    uint32_t *log_ts_sec;             // seconds of the last host-log copy window
    uint32_t *log_ts_usec;
    uint32_t *log_count_in_interval;  // host-log copies in that window
    uint32_t module;                  // 2 for trq, 1 for ctldev
    qvs_log_print_fn print;
    qvs_debug_add_entry_fn add_entry;
} qvs_log_registration_t;

// What a registered module (trq, ctldev) keeps of the record. The print
// function is published after the fields it reads; logging is on while
// registered.
struct qvs_logreg_copy {
    uint32_t *ts_sec;
    uint32_t *ts_usec;
    uint32_t *count_in_interval;
    uint32_t module;
    std::atomic<uint32_t> logging_on;
    std::atomic<qvs_log_print_fn> print;
    qvs_debug_add_entry_fn add_entry;
};

// Every pointer of the record is set.
inline bool qvs_log_registration_complete(const qvs_log_registration_t *reg)
{
    return reg->log_ts_sec && reg->log_ts_usec && reg->log_count_in_interval && reg->print && reg->add_entry;
}

inline void qvs_logreg_take(qvs_logreg_copy *c, const qvs_log_registration_t *reg)
{
    c->ts_sec = reg->log_ts_sec;
    c->ts_usec = reg->log_ts_usec;
    c->count_in_interval = reg->log_count_in_interval;
    c->module = reg->module;
    c->add_entry = reg->add_entry;
    c->print.store(reg->print, std::memory_order_release);
    c->logging_on.store(1);
}

// Sequentially consistent: a module that counts the calls through the print
// function reads the count after this store.
inline void qvs_logreg_drop(qvs_logreg_copy *c)
{
    c->print.store(nullptr, std::memory_order_seq_cst);
    c->logging_on.store(0);
}

// Turns logging on or off: 1 when on.
inline int qvs_logreg_set_on(qvs_logreg_copy *c, int on)
{
    c->logging_on.store(on ? 1 : 0);
    return on ? 1 : 0;
}

inline int qvs_logreg_is_on(const qvs_logreg_copy *c)
{
    return c->logging_on.load() ? 1 : 0;
}
