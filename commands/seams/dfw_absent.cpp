// Distributed-firewall flow commands: not built yet.
#include "qk_cmd_dfw.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_dfwflow_globals)
QK_CMD_ABSENT(qk_show_dfwflow_entry)
