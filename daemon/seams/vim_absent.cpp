// The profile-id table commands until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qk_ppid_table_dump_cmd, "The VIM configuration")
QSSDPA_CMD_ABSENT(qk_dump_ppid_hist, "The VIM configuration")
QSSDPA_CMD_ABSENT(qk_clear_ppid_hist_cmd, "The VIM configuration")
