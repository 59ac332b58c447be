// Micro-segmentation, service-node and service-domain port shows: handlers of the main command table.
#pragma once

int qk_vsim_show_vsd_ports(char *args);
int qk_vns_sdp_cfg(char *args);
int qk_vns_sdp_dump_vsn_table(char *args);
int qk_show_useg_unres(char *args);
int qk_show_useg_all(char *args);
