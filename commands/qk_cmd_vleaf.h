// Leaf forwarding-state commands: handlers of the main command table.
#pragma once

int qk_show_opflex(char *args);
int qk_show_vovad_epp_mcast(char *args);
int qk_show_vleaffs_fwd_counters(char *args);
int qk_show_vleaffs_l2_entry(char *args);
int qk_show_vleaffs_l3_entry(char *args);
int qk_show_vleaffs_lpm_entry(char *args);
int qk_show_vleaffs_lpm_counters(char *args);
int qk_show_vleaffs_port_epg(char *args);
int qk_show_vleaffs_bd(char *args);
int qk_show_vleaffs_vrf(char *args);
int qk_clear_vleaffs_fwd_counters(char *args);
