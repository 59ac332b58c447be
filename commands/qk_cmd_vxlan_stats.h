// VXLAN statistics shows: handlers of the main command table.
#pragma once

int qk_vxlan_stats_dump_all(char *args);
int qk_vxlan_stats_dump_bd_all(char *args);
int qk_vxlan_stats_dump_ltl_all(char *args);
int qk_vxlan_stats_dump_ltl(char *args);
