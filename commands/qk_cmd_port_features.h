// Port feature and platform port dumps: handlers of the main command table.
#pragma once

int qk_port_dis_loop_detect_dump(char *args);
int qk_port_uufb_override_dump(char *args);
int qk_port_bpduguard_dump(char *args);
int qk_port_auto_static_mac_learning_dump(char *args);
int qk_show_qssnet_port_table(char *args);
int qssnet_cmd_show_kiva_hnic(char *args);
int qk_show_multi_mac_capable_interfaces(char *args);
