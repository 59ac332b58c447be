// Port VLAN, segment and trunk tables: not built yet.
#include "qk_cmd_port_vlan.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_port_vlan_table_dump)
QK_CMD_ABSENT(qk_port_seg_table_dump)
QK_CMD_ABSENT(qk_trunk_table_dump)
QK_CMD_ABSENT(qk_bd_trunk_table_dump)
QK_CMD_ABSENT(qk_show_qssnet_port_vlan_table)
QK_CMD_ABSENT(qk_show_vlan_vxlan_mapping)
