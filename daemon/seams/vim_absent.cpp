// The VIM configuration until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_vim_cfg, "The VIM configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_errdis_rec_list, "The VIM configuration")
