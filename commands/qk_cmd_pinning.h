// Pinning, channel and LTL-map shows: handlers of the main command table.
#pragma once

int qk_show_pinning(char *args);
int qk_show_pinning_cpm_cfg(char *args);
int qk_show_iscsi_pinning(char *args);
int qk_show_iscsi_nics(char *args);
int qk_show_ltl_map(char *args);
int qk_show_channel_type(char *args);
int qk_show_lrx_mac_pinning(char *args);
