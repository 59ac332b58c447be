// Port information services, the attach and detach records sent up to the
// agent, and the MAC-update hook that announces a port once its MAC address
// is known.
#pragma once
#include <cstdint>

#include <hsw/qk_attach_notify.h>
#include <hsw/qvs_switch_hooks.h>

// --- Port information --------------------------------------------------------------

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

// --- Attach and detach records -------------------------------------------------------

// The class of a client name (connection type 2, 3 or 4) and, for classes 2
// and 3, the value of its digits (8 bits).
uint8_t qk_attach_client_class(const char *client_name, uint8_t *nic_num);
// vm_uuid from the card's host UUID: uuid_type 2, or 0 when unreadable.
void qk_attach_fill_host_uuid(qk_attach_notify_t *record);
void qvs_send_physical_detach(uint32_t slot, const qvs_portstate_t *record);
void qvs_send_detach(uint32_t slot, const qvs_portstate_t *record);
uint32_t qvs_populate_attach_data_veth(uint32_t port_id, const char *vm_uuid, qk_attach_notify_t *record);
void qk_set_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state);

// --- Port connect and notify-up --------------------------------------------------------

int32_t qssnet_notify_all_connected_ports(void);
