// Security feature shows: handlers of the main command table.
#pragma once

int qk_port_security_table_dump(char *args);
int qk_show_portsec_stats(char *args);
int qk_show_portsec_stats_bd_name(char *args);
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
