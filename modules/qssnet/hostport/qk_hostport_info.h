// Port information services of the host ports: internal port speed and
// duplex, the ARP device's LTL, the uplinks of the host's port-query answer,
// host IP and service-path lookups, the host profile's iSCSI pinning, and the
// switch identity and adapter names of the attach records.
#pragma once
#include <cstdint>

#include <hsw/qk_attach_notify.h>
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
int qvs_apply_hostprof_iscsipinning(const qvs_portstate_t *record);
uint32_t qk_attach_fill_switch_uuid(qk_attach_notify_t *record);
void qk_attach_split_adapter_name(qk_attach_notify_t *record);
