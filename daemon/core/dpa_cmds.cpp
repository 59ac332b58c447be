// The DPA command table's own commands: help, debug levels, the log file and
// the deprecated cache and log commands.
#include <cstdlib>
#include <cstring>

#include "core/dpa_cmd_handlers.h"
#include "core/dpa_fifo.h"
#include "hsw_rcli.h"
#include "qk_log.h"
#include "qkdebug.h"

int qssdpa_help(char *)
{
    char *buf = (char *)calloc(1, DPA_HELP_MAX);
    if (!buf)
        return -1;
    qkcmd_snprintf_help(qssdpa_cmd_list, buf, DPA_HELP_MAX);
    hsw_rcli_printf("%s", buf);
    free(buf);
    return 0;
}

int qssdpa_cmd_debug(char *args) { return qkdebug_cmd_set_print(qkdebug_control_table(), args); }

int qssdpa_cmd_dump_debug(char *)
{
    qkdebug_cmd_print_settings(qkdebug_control_table());
    return 0;
}

namespace {
bool dpa_word_is_enable(const char *args) { return args && strcmp(args, "enable") == 0; }
}  // namespace

int qssdpa_cmd_logfile(char *args)
{
    qk_debug_log_file = dpa_word_is_enable(args) ? 1 : 0;
    return 0;
}

int qssdpa_cmd_log2dp(char *args)
{
    qssdpa_log2dp_enabled = dpa_word_is_enable(args) ? 1 : 0;
    return 0;
}

int qssdpa_cmd_show_cpm_info(char *) { return 0; }
int qssdpa_cmd_enable_cache(char *) { return 0; }
int qssdpa_cmd_disable_cache(char *) { return 0; }
int qssdpa_cmd_disable_cache_debug(char *) { return qssdpa_cmd_logfile(nullptr); }
int qssdpa_cmd_enable_cache_debug(char *)
{
    char word[] = "enable";
    return qssdpa_cmd_logfile(word);
}

int qssdpa_cmd_write_logfile(char *)
{
    hsw_rcli_printf("Warning: Command \"hswdpa writelogs\" deprecated, please use \"hswlog show all\"");
    return 0;
}
