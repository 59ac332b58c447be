// The port-log table of hswportlog: its header rows and module functions.
#include "hsw_portlog_cmd.h"

#include <hsw/qkdebug_level.h>

#include "qk_log.h"

uint32_t qk_debug_print_hsw_portlog = QKDEBUG_DEFAULT_FLAGS;

// clang-format off
qkcmd_entry_t hswportlog_cmd_list[] = {
    {QKCMD_HELP, nullptr, nullptr, "hswportlog help:", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};
// clang-format on

int hsw_portlog_init(void) { return 0; }

void hsw_portlog_exit(void) {}

int hsw_portlog_help(char *buffer, int size)
{
    QK_LOG(qk_debug_print_hsw_portlog, QKDEBUG_DEBUG, "hsw_portlog_help(buffer %p, length %d)\n", (void *)buffer, size);
    return qkcmd_snprintf_help(hswportlog_cmd_list, buffer, size);
}

int hsw_portlog_run(char *buffer, int length)
{
    if (qk_debug_print_hsw_portlog & QKDEBUG_DEBUG) {
        QK_LOG(qk_debug_print_hsw_portlog, QKDEBUG_DEBUG, "hsw_portlog_run(buffer %p, length %d)\n", (void *)buffer, length);
        QK_LOG(qk_debug_print_hsw_portlog, QKDEBUG_DEBUG, "buff:%s\n", buffer);
    }
    qkcmd_parse_multiple(hswportlog_cmd_list, buffer, length, 0);
    return length;
}
