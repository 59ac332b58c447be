// VLAN, private-VLAN and profile commands: handlers of the main command table.
#pragma once

int qk_show_vlan_brief(char *args);
int qk_show_vlan_info(char *args);
int qk_show_pp_brief(char *args);
int qk_show_system_profile(char *args);
int qssnet_cmd_pvlan_list(char *args);
#include <cstdint>

// One private-VLAN entry a page for the supervisor's remote command line: 0.
int qk_pvlan_list_fromdpa_dump(char *args);
// Prints count system profiles of 600 bytes each.
void display_profile(const uint8_t *profiles, uint32_t count);
