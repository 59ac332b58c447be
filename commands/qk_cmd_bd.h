// Bridge-domain and VLAN shows: handlers of the main command table.
#pragma once

int qk_vlan_list_dump(char *args);
int qk_bd_table_dump(char *args);
int qk_bd_table_dump_bdname(char *args);
int qk_segment_table_dump(char *args);
int qk_bd_table_dump_dr(char *args);
