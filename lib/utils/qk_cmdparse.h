// The command-table parser: every text command is a row of a table naming it
// by up to seven keywords, with its handler and its help text.
#pragma once
#include <cstdint>

enum qkcmd_kind : uint32_t {
    QKCMD_END = 0,       // end of table
    QKCMD_COMMAND = 1,
    QKCMD_CONTINUE = 2,  // continuation line of the previous command's help
    QKCMD_HELP = 3,      // help or header line (the whole line in help)
    QKCMD_HELP_FN = 4,   // help written by a callback
};

inline constexpr int QKCMD_KEYWORDS = 8;     // slots in a row
inline constexpr int QKCMD_MATCH_WORDS = 7;  // slots that take part in matching and help
inline constexpr int QKCMD_MAX_LINE = 255;   // characters of one command
// A handler result that stops the remaining commands of a buffer.
inline constexpr int QKCMD_STOP = -2;

// The header row that divides a table for sorting.
#define QKCMD_SET_COMMANDS_LINE "--- Set commands - be careful! ---"

typedef int (*qkcmd_handler_t)(char *args);
typedef int (*qkcmd_help_writer_t)(char *buf, int size);

struct qkcmd_entry_t {
    uint32_t kind;
    qkcmd_handler_t handler;
    qkcmd_help_writer_t help_fn;  // kind 4 only
    const char *help;
    const char *args;  // usage after the keywords, or null
    const char *keywords[QKCMD_KEYWORDS];  // null after the last
    uint32_t remote_ok;  // 1: may run when called with from_dpa set
};
static_assert(sizeof(qkcmd_entry_t) == 112);

// Told of each command of a buffer that failed: the command, why nothing
// ran (null when its handler ran and returned the failure result, not 0).
typedef void (*qkcmd_failure_fn)(const char *command, const char *why, int result);
void qkcmd_set_failure_report(qkcmd_failure_fn fn);

// Why the handler running now refuses its command ("VLAN 5000 is out of
// range 1-4094"): the failure's report says it when the handler fails.
// Cleared before every handler runs; the last call wins.
void qkcmd_refusal(const char *format, ...) __attribute__((format(printf, 1, 2)));

int qkcmd_parse_single(qkcmd_entry_t *table, char *line, int length, int from_dpa);
int qkcmd_parse_multiple(qkcmd_entry_t *table, const char *data, int count, int from_dpa);
int qkcmd_validate_data(const char *text, int length);
void qkcmd_compare_and_swap(qkcmd_entry_t *a, qkcmd_entry_t *b);
int qkcmd_snprintf_help(qkcmd_entry_t *table, char *buf, int size);
