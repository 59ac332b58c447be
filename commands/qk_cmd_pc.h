// Port-channel, LACP and network-state tracking commands: handlers of the main command table.
#pragma once

int qk_pc_table_dump(char *args);
int qk_pc_table_debug_dump(char *args);
int qk_show_beacon_cfg(char *args);
int qk_show_pc_internal(char *args);
