// The output routine of every command handler: standard output, or, while a
// remote command runs for the supervisor, the remote answer buffer.
#pragma once
#include <cstdint>

inline constexpr int HSW_RCLI_BUFFER_SIZE = 50000;
// A print that finds fewer bytes than this left in the buffer is dropped.
inline constexpr int HSW_RCLI_MIN_ROOM = 201;

// The remote output state. The tools leave it all at zero; the daemon's
// remote command line sets it around one command and clears it after.
extern char hsw_rcli_buffer[HSW_RCLI_BUFFER_SIZE];
// Where the next printed text goes; null when no remote command runs.
extern char *hsw_rcli_buffer_ptr;
// Formatted length of the last print into the buffer.
extern int32_t hsw_rcli_print_len;
// The cookie a paging handler leaves for the next page; 0: complete.
extern uint32_t hsw_rcli_more_output;
// 1 while a command runs for the remote command line.
extern int32_t hsw_rcli_fromdpa;
// 1 while a log command runs on the daemon's own log.
extern int32_t hsw_rcli_dpa_loga_log;
// Cleared around every remote command; nothing sets it.
extern int32_t hsw_rcli_entry_start_ptr;

// Prints one piece of command output. In the buffer, a print that would not
// fit is cut (still terminated) and the buffer counts as full: every later
// print of the command is dropped.
void hsw_rcli_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same routine under its other name.
inline constexpr auto &hsw_rcli_print = hsw_rcli_printf;
