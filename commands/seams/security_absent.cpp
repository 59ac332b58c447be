// Security feature shows not built yet: the DHCP snooping and
// security-group rows.
#include "qk_cmd_security.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_dhcps_show_dhcp_intf)
QK_CMD_ABSENT(qk_dhcps_show_dai_intf)
QK_CMD_ABSENT(qk_dhcps_show_ipsg_intf)
QK_CMD_ABSENT(qk_dhcps_show_dhcp_opt82_intf)
QK_CMD_ABSENT(qk_show_ztg_port_config)
QK_CMD_ABSENT(qk_show_ztg_ipsgt)
QK_CMD_ABSENT(qk_dhcps_clear_dai_stats)
