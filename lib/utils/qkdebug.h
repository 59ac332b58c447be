// Debug-control tables: each build names its modules and points at their
// debug-flag words, so operators list and change the flags by module name.
#pragma once
#include <cstdint>

#include <hsw/export.h>
#include <hsw/qkdebug_level.h>

#include "qkdebug_flags.h"

// A row of a debug-control table; a null name ends the table.
struct qkdebug_control_t {
    const char *name;
    uint32_t available;  // QKDEBUG_AVAILABLE_LEVELS in every row
    uint32_t *ctrl;      // the module's flag word
};
static_assert(sizeof(qkdebug_control_t) == 24);

// The levels the debug commands know (Error .. Temp), ending with a zero row.
struct qkdebug_level_t {
    uint32_t bit;
    const char *name;
    char letter;
};
extern const qkdebug_level_t qkdebug_levels[];

inline constexpr uint32_t QKDEBUG_DAEMON_ROWS = 92;
inline constexpr uint32_t QKDEBUG_DATAPATH_ROWS = 141;  // 128 filled, 13 empty
inline constexpr uint32_t QKDEBUG_DATAPATH_FILLED = 128;

#if QK_BUILD_DATAPATH
extern qkdebug_control_t qkdebug_control_qssnet[QKDEBUG_DATAPATH_ROWS];
#else
extern qkdebug_control_t qkdebug_control_qssdpa[QKDEBUG_DAEMON_ROWS + 1];
#endif
// This build's table.
qkdebug_control_t *qkdebug_control_table(void);

// text: a module name, then level words ([-]all|none|default|e|w|n|i|d|t).
// -1 for null text, 0 when no row has the name, 1 otherwise.
int qkdebug_cmd_set_print(qkdebug_control_t *table, const char *text);
// Several commands separated by ';': the number of characters consumed.
int qkdebug_cmd_set_print_multiple(qkdebug_control_t *table, const char *text);
void qkdebug_cmd_print_settings(qkdebug_control_t *table);
int qkdebug_cmd_snprintf_help(qkdebug_control_t *table, char *buf, int size);

// Adds a row to the data path's table (other kernel modules at their start):
// 0, or -1 when the free rows are used up (the last row stays empty). The
// user-world table has no free rows.
QK_EXPORT int qkdebug_add_entry(const qkdebug_control_t *row);

// The record of the log-module operations.
struct qk_log_module_t {
    uint32_t index;
    uint32_t available;
    uint32_t current;        // 0 when the row has no flag word
    uint32_t default_flags;  // always QKDEBUG_DEFAULT_FLAGS
    char name[32];
};
static_assert(sizeof(qk_log_module_t) == 48);

// Operations 311-313 over this build's table (key, buffer) -> status 0, 2
// (no buffer) or 4 (no such row).
uint32_t qk_get_log_module(uint32_t key, void *buffer);
uint32_t qk_find_log_module(uint32_t key, void *buffer);
uint32_t qk_set_log_module(uint32_t key, void *buffer);
