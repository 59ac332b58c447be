// Bridge-domain and VLAN shows: not built yet.
#include "qk_cmd_bd.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_vlan_list_dump)
QK_CMD_ABSENT(qk_bd_table_dump)
QK_CMD_ABSENT(qk_bd_table_dump_bdname)
QK_CMD_ABSENT(qk_segment_table_dump)
QK_CMD_ABSENT(qk_bd_table_dump_dr)
