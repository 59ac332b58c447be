// The NetFlow and SPAN configuration until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qk_nf_show_monitor_all_command, "The NetFlow and SPAN configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_span_cfg, "The NetFlow and SPAN configuration")
