// VXLAN interface, VTEP and encapsulation shows: handlers of the main command table.
#pragma once

int qk_show_vxlan_xfaces(char *args);
int qk_show_vxlan_encap_ltl(char *args);
int qk_show_vxlan_encap_mac(char *args);
int qk_show_vxlan_vm_summary(char *args);
int qk_vxlan_show_vteps(char *args);
int qk_vxlan_show_vteps_bd(char *args);
int qk_show_vxlan_offload_port(char *args);
#include <cstdint>
// One domain's remote VTEPs when it is a segment.
void qk_vxlan_dump_bd_vteps(uint32_t hwbd);
// The encapsulating interface of a source MAC (6 bytes) with its pinning to
// an uplink, and the encapsulation of a port in a segment.
void qk_show_vxlan_encap_info(const uint8_t *mac);
void qk_show_vxlan_encap_dump_ltl(uint32_t ltl);
