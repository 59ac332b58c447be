// NetFlow commands: not built yet.
#include "qk_cmd_netflow.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_nf_show_monitor)
QK_CMD_ABSENT(qk_nf_show_stats)
