// Security feature shows: handlers of the main command table.
#pragma once
#include <cstdint>

int qk_port_security_table_dump(char *args);
int qk_show_portsec_stats(char *args);
int qk_show_portsec_stats_bd_name(char *args);
// The secure MAC entries of one hardware domain: 0, or -1 when its record
// cannot be read.
int qk_show_portsec_macs(uint32_t bd);
int qk_show_portsec_macs_vlan(char *args);
int qk_show_portsec_macs_bd_name(char *args);
int qk_show_portsec_macs_all(char *args);
int qk_dhcps_show_dhcp_intf(char *args);
int qk_dhcps_show_dai_intf(char *args);
int qk_dhcps_show_ipsg_intf(char *args);
int qk_dhcps_show_dhcp_opt82_intf(char *args);
int qk_show_ztg_port_config(char *args);
int qk_show_ztg_ipsgt(char *args);
int qk_dhcps_clear_dai_stats(char *args);
