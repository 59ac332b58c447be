// Port information services of the host ports: internal port speed and
// duplex, the ARP device's LTL, the uplinks of the host's port-query answer,
// host IP and service-path lookups.
#pragma once
#include <cstdint>

#include <hsw/qvs_switch_hooks.h>

int qvs_set_internal_port_speed(uint32_t port_id, uint32_t speed);
int qvs_set_internal_port_duplex(uint32_t port_id, uint32_t duplex);
uint32_t qssnet_get_l2arp_ltl(void);
// Adds an uplink to the host's port-query answer: 0, or 0xbad0001 (also when
// the answer has no room for another name).
uint32_t qvs_port_query_add_phys_port(uint32_t ltl, qk_port_query_t *answer, uint32_t length);
int qk_platform_get_ip(uint32_t ltl, const char *name, uint32_t flag);
inline constexpr uint32_t QK_SRG_PATH_MIN = 100;
int qk_platform_get_srg_path(char *buffer, uint32_t *length);
