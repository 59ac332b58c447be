// VXLAN statistics shows: not built yet.
#include "qk_cmd_vxlan_stats.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_vxlan_stats_dump_all)
QK_CMD_ABSENT(qk_vxlan_stats_dump_bd_all)
QK_CMD_ABSENT(qk_vxlan_stats_dump_ltl_all)
QK_CMD_ABSENT(qk_vxlan_stats_dump_ltl)
