// Port drop and packet statistics: handlers of the main command table.
#pragma once

int qk_port_drops_in_table_dump(char *args);
int qk_port_drops_out_table_dump(char *args);
int qk_port_drops_in_table_ltl_dump(char *args);
int qk_port_drops_out_table_ltl_dump(char *args);
int qk_port_drops_table_ltl_dump(char *args);
int qk_cmd_porttable_print_stats(char *args);
int qk_porttable_print_bpdu_stats(char *args);
int qk_porttable_print_packet_stats(char *args);
