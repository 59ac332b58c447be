// DHCP snooping, ARP inspection and ARP cache commands: handlers of the main command table.
#pragma once

int qk_dhcps_show_dhcp_vlan(char *args);
int qk_dhcps_show_binding(char *args);
int qk_dhcps_show_dai_vlan(char *args);
int qk_dhcps_show_dhcp_stats(char *args);
int qk_dhcps_show_dai_stats(char *args);
int qk_dhcps_show_log_level(char *args);
int qk_dhcps_show_filter_mode(char *args);
int qk_show_parp(char *args);
int qk_dhcps_clear_dhcp_stats(char *args);
// Without a command row: the log level set (0 to 7), the relay's
// configuration shown, an ARP cache entry added ("VLAN IP MAC") or deleted
// ("VLAN IP").
int qk_dhcps_set_log_level(char *args);
int qk_dhcps_show_dhcp_relay(char *args);
int qk_add_arp_entry(char *args);
int qk_del_arp_entry(char *args);
