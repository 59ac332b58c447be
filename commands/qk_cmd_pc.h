// Port-channel, LACP and network-state tracking commands: handlers of the main command table.
#pragma once

int qk_cmd_pc_table_dump(char *args);
int qk_pc_table_debug_dump(char *args);
int qk_show_beacon_cfg(char *args);
int qk_show_pc_internal(char *args);

// Tracking settings without a command row: on or off (only the enabled
// byte changes), the defaults, a channel's tracking VLAN, and a channel's
// (or every channel's) tracking state reset.
int qk_set_beacon_cfg(char *args);
int qk_set_beacon_defaults(char *args);
int qk_beacon_set_vlan(char *args);
int qk_beacon_clear_state(char *args);
