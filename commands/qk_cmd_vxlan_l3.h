// VXLAN, layer-3 control and tunnel commands: handlers of the main command table.
#pragma once

int qk_show_vxlan_threads(char *args);
int qk_show_vxlan_port(char *args);
int qk_show_l3sec_hswcmd_info(char *args);
int qk_show_l3ctrl_ipaddr(char *args);
int qk_show_stun_rate(char *args);
int qk_clear_vxlan_threads(char *args);
// Zeroes every VXLAN counter of the data path (no command row); prints
// nothing, 0.
int qk_clear_vxlan_stats_all(char *args);
