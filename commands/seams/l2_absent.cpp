// L2 table and port-security commands: not built yet.
#include "qk_cmd_l2.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_l2_table_dump_vlan)
QK_CMD_ABSENT(qk_l2_table_num_entries_dump)
QK_CMD_ABSENT(qk_show_portsec_stats_vlan)
QK_CMD_ABSENT(qk_show_l2_md_num)
QK_CMD_ABSENT(qk_clear_portsec_entry)
