// The main table's module functions.
#include "hsw_cmd.h"

#include <hsw/qkdebug_level.h>

#include "qk_log.h"

uint32_t qk_debug_print_hsw_cmds = QKDEBUG_DEFAULT_FLAGS;
uint32_t qk_debug_print_qkdump = QKDEBUG_DEFAULT_FLAGS;

int hsw_cmd_init(void) { return 0; }

void hsw_cmd_exit(void) {}

int hsw_cmd_help(char *buffer, int size)
{
    QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "hsw_cmd_help(buffer %p, length %d)\n", (void *)buffer, size);
    return qkcmd_snprintf_help(qssnet_cmd_list, buffer, size);
}

int hsw_cmd_run(char *buffer, int length, int from_dpa)
{
    if (qk_debug_print_hsw_cmds & QKDEBUG_DEBUG) {
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "hsw_cmd_run(buffer %p, length %d)\n", (void *)buffer, length);
        QK_LOG(qk_debug_print_hsw_cmds, QKDEBUG_DEBUG, "buff:%s\n", buffer);
    }
    qkcmd_parse_multiple(qssnet_cmd_list, buffer, length, from_dpa);
    return length;
}
