// Security feature shows: not built yet.
#include "qk_cmd_security.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_port_security_table_dump)
QK_CMD_ABSENT(qk_show_portsec_stats)
QK_CMD_ABSENT(qk_show_portsec_stats_bd_name)
QK_CMD_ABSENT(qk_show_portsec_macs_vlan)
QK_CMD_ABSENT(qk_show_portsec_macs_bd_name)
QK_CMD_ABSENT(qk_show_portsec_macs_all)
QK_CMD_ABSENT(qk_dhcps_show_dhcp_intf)
QK_CMD_ABSENT(qk_dhcps_show_dai_intf)
QK_CMD_ABSENT(qk_dhcps_show_ipsg_intf)
QK_CMD_ABSENT(qk_dhcps_show_dhcp_opt82_intf)
QK_CMD_ABSENT(qk_show_ztg_port_config)
QK_CMD_ABSENT(qk_show_ztg_ipsgt)
QK_CMD_ABSENT(qk_dhcps_clear_dai_stats)
