// The output routine of every command handler: standard output, or, while a
// remote command runs for the supervisor, the remote answer buffer.
#pragma once
#include <cstdint>

inline constexpr int HSW_RCLI_BUFFER_SIZE = 50000;
// A print that finds fewer bytes than this left in the buffer is dropped.
inline constexpr int HSW_RCLI_MIN_ROOM = 201;

extern char hsw_rcli_buffer[HSW_RCLI_BUFFER_SIZE];
// Where the next printed text goes; null when no remote command runs.
extern char *hsw_rcli_buffer_ptr;
extern int32_t hsw_rcli_print_len;
extern uint32_t hsw_rcli_more_output;
extern int32_t hsw_rcli_fromdpa;

// Prints one piece of command output.
void hsw_rcli_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
