// Port statistics, drops and miscellaneous port commands: handlers of the main command table.
#pragma once

int qk_show_storm_rate(char *args);
int qk_show_headroom(char *args);
int qk_vns_sdp_dump_interface_table(char *args);
int qk_show_dr_stats(char *args);
int qk_show_pd_pktstats(char *args);
int qk_vdp_start_stop_command(char *args);
int qk_cmd_clear_pd_pktstats(char *args);
int qk_porttable_clear_bpdu_stats(char *args);
int qk_porttable_clear_stats(char *args);
int qk_set_iscsi_nics(char *args);
int qk_clear_iscsi_nics(char *args);
int qk_set_iscsi_pinning(char *args);
int qk_vns_sdp_mac_refresh_timer(char *args);
int qssnet_cmd_set_kiva_hnic(char *args);
int qssnet_cmd_clear_kiva_hnic(char *args);
