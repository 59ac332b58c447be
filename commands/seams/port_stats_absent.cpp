// Port drop and packet statistics: not built yet.
#include "qk_cmd_port_stats.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_port_drops_in_table_dump)
QK_CMD_ABSENT(qk_port_drops_out_table_dump)
QK_CMD_ABSENT(qk_port_drops_in_table_ltl_dump)
QK_CMD_ABSENT(qk_port_drops_out_table_ltl_dump)
QK_CMD_ABSENT(qk_port_drops_table_ltl_dump)
