// VLAN, private-VLAN and profile commands: not built yet.
#include "qk_cmd_vlan_profile.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_vlan_brief)
QK_CMD_ABSENT(qk_show_vlan_info)
QK_CMD_ABSENT(qk_show_pp_brief)
QK_CMD_ABSENT(qk_show_system_profile)
QK_CMD_ABSENT(qssnet_cmd_pvlan_list)
