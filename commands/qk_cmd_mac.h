// MAC table shows: handlers of the main command table.
#pragma once

int qk_cmd_l2_table_dump_all(char *args);
int qk_l2_table_dump_bdname(char *args);
int qk_l2_table_dump_segid(char *args);
int qk_l2_table_dump_slotwise(char *args);
int qk_get_mac_table_dump(char *args);
int qk_cmd_port_table_mac_dump(char *args);
