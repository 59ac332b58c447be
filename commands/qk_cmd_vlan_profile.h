// VLAN, private-VLAN and profile commands: handlers of the main command table.
#pragma once

int qk_show_vlan_brief(char *args);
int qk_show_vlan_info(char *args);
int qk_show_pp_brief(char *args);
int qk_show_system_profile(char *args);
int qssnet_cmd_pvlan_list(char *args);
