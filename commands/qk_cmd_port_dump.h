// Port table dumps: handlers of the main command table.
#pragma once

int qk_port_old_table_dump(char *args);
int qk_cmd_port_table_dump(char *args);
int qk_port_dvport_info_table_dump(char *args);
int qk_show_port_device_type(char *args);
// The remote form of show portdevice: one port per call after the cookie.
int qk_portdevice_type_fromdpa_table_dump(char *args);
// The port-channel view of every listed port; bound by no row.
int qk_port_pc_table_dump(char *args);
