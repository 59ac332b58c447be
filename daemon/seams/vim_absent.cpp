// The VIM configuration until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_vim_cfg, "The VIM configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_errdis_rec_list, "The VIM configuration")
QSSDPA_CMD_ABSENT(qk_ppid_table_dump_cmd, "The VIM configuration")
QSSDPA_CMD_ABSENT(qk_dump_ppid_hist, "The VIM configuration")
QSSDPA_CMD_ABSENT(qk_clear_ppid_hist_cmd, "The VIM configuration")
