// The settings table of hswset: its header rows and module functions.
#include "hswset_cmd.h"

#include <hsw/qkdebug_level.h>

#include "qk_log.h"

uint32_t qk_debug_print_hsw_sets = QKDEBUG_DEFAULT_FLAGS;

// clang-format off
qkcmd_entry_t hswset_cmd_list[] = {
    {QKCMD_HELP, nullptr, nullptr, "hswset help:", nullptr, {}, 0},
    {QKCMD_HELP, nullptr, nullptr, "", nullptr, {}, 0},
    {QKCMD_END, nullptr, nullptr, nullptr, nullptr, {}, 0},
};
// clang-format on

int hswset_init(void) { return 0; }

void hswset_exit(void) {}

int hsw_set_help(char *buffer, int size)
{
    QK_LOG(qk_debug_print_hsw_sets, QKDEBUG_DEBUG, "hsw_set_help(buffer %p, length %d)\n", (void *)buffer, size);
    return qkcmd_snprintf_help(hswset_cmd_list, buffer, size);
}

int hswset_run(char *buffer, int length, int from_dpa)
{
    if (qk_debug_print_hsw_sets & QKDEBUG_DEBUG) {
        QK_LOG(qk_debug_print_hsw_sets, QKDEBUG_DEBUG, "hsw_set_run(buffer %p, length %d)\n", (void *)buffer, length);
        QK_LOG(qk_debug_print_hsw_sets, QKDEBUG_DEBUG, "buff:%s\n", buffer);
    }
    qkcmd_parse_multiple(hswset_cmd_list, buffer, length, from_dpa);
    return length;
}
