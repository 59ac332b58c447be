// The event-log table of hswlog, its module functions, and the entry, state
// and module printers and ring walks shared with the port-log table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qk_cmdparse.h"
#include "qk_log.h"
#include "qkdebug.h"

extern qkcmd_entry_t hsw_cmd_list[];

// The table's debug-flag word (0x87 at start).
extern uint32_t qk_debug_print_hsw_log;

// Nothing to set up or tear down: 0.
int hsw_log_init(void);
void hsw_log_exit(void);
// The table's help into buffer: its length, or size when it was cut.
int hsw_log_help(char *buffer, int size);
// Runs the commands of buffer (';'-separated), never as from the daemon;
// returns the length.
int hsw_log_run(char *buffer, int length);

// Actions of the log-control operations.
enum : uint32_t {
    HSW_LOG_START = 1,
    HSW_LOG_STOP = 2,
    HSW_LOG_RESUME = 3,
    HSW_LOG_CLEAR = 4,
    HSW_LOG_STOP_SILENT = 5,
    HSW_LOG_RESUME_SILENT = 6,
};

// One of the data path's two rings as the show commands reach it: its
// operations and the messages that name it.
struct hsw_log_ring_t {
    uint16_t op_info;
    uint16_t op_entry;
    uint16_t op_set;
    uint32_t key;
    int portlog;  // 1: the port log (no daemon-log form; shorter state)
    const char *info_failed;
    const char *suspend_failed;
    const char *resume_failed;
    const char *need_stop_all;   // remote show all while the ring runs
    const char *need_stop_last;  // remote show last while the ring runs
    int cookie_prefix;           // remote show last: "cookie" by its first six characters
};
extern const hsw_log_ring_t hsw_log_event_ring;

// The ring's state, its entry after rec->cursor, and a control action with its
// value in and out: the call's status (daemon-log mode: the local store's).
uint32_t hsw_log_ring_info(const hsw_log_ring_t *ring, qk_log_info_t *info);
uint32_t hsw_log_ring_entry(const hsw_log_ring_t *ring, qk_log_entry_rec_t *rec);
uint32_t hsw_log_ring_set(const hsw_log_ring_t *ring, uint32_t action, uint64_t *value);
// Loud or silent stop: 1 when a loud stop found the ring running, else 0.
int hsw_log_ring_suspend(const hsw_log_ring_t *ring, int loud);
// Resumes when was (a stop's result) is not 0.
void hsw_log_ring_resume(const hsw_log_ring_t *ring, int was, int loud);

// The shows common to both rings (handler results).
int hsw_log_ring_show_info(const hsw_log_ring_t *ring);
int hsw_log_ring_show_all_tool(const hsw_log_ring_t *ring);
int hsw_log_ring_show_all_remote(const hsw_log_ring_t *ring, const char *args);
int hsw_log_ring_show_last_tool(const hsw_log_ring_t *ring, const char *args);
int hsw_log_ring_show_last_remote(const hsw_log_ring_t *ring, const char *args);
int hsw_log_ring_show_tail(const hsw_log_ring_t *ring);

// The cursor that starts a listing at entry number first: all ones (before
// the oldest held) for the first entry ever written, else first - 1.
uint64_t hsw_log_cursor_before(uint64_t first);
// The number of the first of the last n entries, never before the oldest
// entry held.
uint64_t hsw_log_first_of_last(const qk_log_info_t *info, uint64_t n);

int hsw_log_suspend_internal(int loud);
void hsw_log_resume_internal(int was, int loud);
void hsw_log_print_entry_header(void);
void hsw_log_print_entry(const qk_log_entry_rec_t *rec);
void hsw_log_print_info(int portlog, const qk_log_info_t *info);
void hsw_log_print_module_header(void);
void hsw_log_print_module(const qk_log_module_t *mod);
const char *hsw_levelstring(uint32_t level);
uint32_t hsw_log_level_from_char(char c);
// The eight-character level picture of bits into buf (at least 9 bytes).
void hsw_log_print_bits(uint32_t bits, char *buf);

int hsw_log_cmd_show_empty(char *args);
int hsw_log_cmd_show_info(char *args);
int hsw_log_cmd_show_all(char *args);
int hsw_log_cmd_show_last(char *args);
int hsw_log_cmd_show_tail(char *args);
int hsw_log_cmd_start(char *args);
int hsw_log_cmd_suspend(char *args);
int hsw_log_cmd_resume(char *args);
int hsw_log_cmd_clear(char *args);
int hsw_log_cmd_debug(char *args);
int hsw_log_cmd_show_debug(char *args);
