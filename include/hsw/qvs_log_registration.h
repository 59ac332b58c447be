// What the data path hands the host binding module (trq) and the
// control-packet device module (ctldev) at its start so that their messages
// land in its log ring, and its debug-table entry.
#pragma once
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
