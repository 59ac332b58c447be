// L2 table and port-security commands: handlers of the main command table.
#pragma once

int qk_l2_table_dump_vlan(char *args);
int qk_l2_table_num_entries_dump(char *args);
// The emergency ageing counters of the MAC tables (operation 574): the aged
// and the rejected entries; nothing when the call fails.
void qk_l2_table_aging_stats(void);
int qk_show_portsec_stats_vlan(char *args);
int qk_show_l2_md_num(char *args);
int qk_clear_portsec_entry(char *args);
