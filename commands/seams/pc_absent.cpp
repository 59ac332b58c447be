// Port-channel, LACP and network-state tracking commands: not built yet.
#include "qk_cmd_pc.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_pc_table_dump)
QK_CMD_ABSENT(qk_pc_table_debug_dump)
QK_CMD_ABSENT(qk_show_beacon_cfg)
QK_CMD_ABSENT(qk_show_pc_internal)
