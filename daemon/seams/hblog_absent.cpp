// The heartbeat log until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_show_hb_log, "The heartbeat log")
