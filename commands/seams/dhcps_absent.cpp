// DHCP snooping, ARP inspection and ARP cache commands: not built yet.
#include "qk_cmd_dhcps.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_dhcps_show_dhcp_vlan)
QK_CMD_ABSENT(qk_dhcps_show_binding)
QK_CMD_ABSENT(qk_dhcps_show_dai_vlan)
QK_CMD_ABSENT(qk_dhcps_show_dhcp_stats)
QK_CMD_ABSENT(qk_dhcps_show_dai_stats)
QK_CMD_ABSENT(qk_dhcps_show_log_level)
QK_CMD_ABSENT(qk_dhcps_show_filter_mode)
QK_CMD_ABSENT(qk_show_parp)
QK_CMD_ABSENT(qk_dhcps_clear_dhcp_stats)
