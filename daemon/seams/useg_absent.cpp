// The micro-segmentation port summary until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qk_show_port_useg_summary_all, "The micro-segmentation port summary")
QSSDPA_CMD_ABSENT(qk_show_port_useg_summary_ltl, "The micro-segmentation port summary")
