// Port VLAN, segment and trunk tables: handlers of the main command table.
#pragma once

int qk_port_vlan_table_dump(char *args);
int qk_port_seg_table_dump(char *args);
int qk_cmd_trunk_table_dump(char *args);
int qk_bd_trunk_table_dump(char *args);
int qk_show_qssnet_port_vlan_table(char *args);
int qk_show_vlan_vxlan_mapping(char *args);
// The port VLAN table in the classic and the policy-controller form, and
// the remote form of show trunk.
int qk_classic_port_vlan_table_dump(char *args);
int qk_opflex_port_vlan_table_dump(char *args);
int qk_trunk_fromdpa_table_dump(char *args);
