// Micro-segmentation, service-node and service-domain port shows: handlers of the main command table.
#pragma once

int qk_vsim_show_vsd_ports(char *args);
// The remote form of the VSD listing: one port a call, its LTL the cookie
// in hsw_rcli_more_output (0 at the end); -1 without a cookie word.
int qk_port_fromdpa_vsd_ports(char *args);
// The two micro-segmentation listings' body: every port with a table (all
// 1) or only the unresolved ones (0), on standard output; 0.
int qk_show_useg(int all);
int qk_vns_sdp_cfg(char *args);
int qk_vns_sdp_dump_vsn_table(char *args);
int qk_show_useg_unres(char *args);
int qk_show_useg_all(char *args);
