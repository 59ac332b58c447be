// VXLAN, LISP and L3: the VXLAN segment threads, LISP and its database and
// the L3 service. The only place their functions are declared.
#pragma once
#include <cstdint>

struct qk_packet_context;
struct qk_port_entry_t;
struct qk_ipdb_notify;

uint32_t qk_lisp_init(void);
void qk_lisp_exit(void);
uint32_t qk_lispdb_init(void);
void qk_lispdb_exit(void);
uint32_t qk_l3_init(void);
void qk_l3_exit(void);

void qk_l2lisp_detach_notify(uint32_t ltl);
// A local address learnt, moved or forgotten (the IP database's event): the
// map cache's local EIDs follow it.
void lisp_notify_local_ip(const qk_ipdb_notify *event);
// The port table's news for LISP, SPAN, the service path and VXLAN: a
// port's resolved link state, a port's new native VLAN and its domain.
void qk_overlay_port_state_changed(uint32_t ltl, uint32_t state);
void qk_overlay_native_vlan_changed(uint32_t ltl, uint16_t vlan, uint32_t hwbd);
// The VTEP's netmask and gateway (24-byte record): 0 done.
int qk_vxlan_set_vtep_mask_gw(const uint8_t *record);
// The active VTEP interfaces' IPv4 addresses (host-order numbers, at most
// 4) and their count: 0, or 2 for a missing argument.
uint32_t qk_get_l2lisp_vteps(uint32_t *addresses, uint32_t *count);
// Spreads the flows over the segment worker threads again.
void vxlan_thread_rehash(void);

// The VXLAN, L3 and LISP pieces the forwarding stages call. The first pass
// returns non-zero when it took the frame to the segment worker; the
// segment encapsulation answers 0 (destination set), 1 drop, 2 or more go
// on (*skip_lookup: keep the destination it set).
uint32_t qk_vxlan_first_pass(qk_packet_context *ctx);
void qk_l3_enable_stage(qk_packet_context *ctx);
void qk_lisp_enable_stages(qk_packet_context *ctx);
// Clears the LISP stages of a frame another feature takes over.
void qk_lisp_disable_stages(qk_packet_context *ctx);
uint32_t qk_lisp_get_enable(void);
uint32_t qk_vnsegment_encap_prep(qk_packet_context *ctx, uint32_t *skip_lookup);
void vxlan_late_tso(qk_packet_context *ctx);
// Leaf mode: 1 when a VXLAN frame was handed to a segment worker; the
// segmentation of a large inner TCP frame within its list; the VTEP as the
// single interface of the leaf-mode multicast transport.
uint32_t vovad_sw_rss(qk_packet_context *ctx, uint16_t udp_sport, uint32_t rxq_setting);
void qk_vxlan_tso(qk_packet_context *ctx, void *iter, void *pkt);
void qk_vovad_l2lisp_set_mcast_xface(uint32_t ip, uint32_t ltl);
// The segment worker thread of a context's flow.
uint32_t qk_vxlan_get_thread(qk_packet_context *ctx);
// The VXLAN gateway's maps.
// Programs the gateway's software-BD table of an uplink (9300 u32 per VLAN).
uint32_t qk_qzgw_hr_map(uint32_t ltl, void *table, uint32_t *size);
// Records whose first u32 is a VLAN domain's HWBD: 0 or an error.
uint32_t qk_clear_vlan_bd_map(uint32_t key, void *rec);
uint32_t qk_set_bd_map(uint32_t vxlan_hwbd, void *rec);
// The VTEP interfaces: re-announces the VTEP list when the LTL is an
// active VTEP interface (its vEth index was just set).
void qk_l2lisp_vtep_check(uint32_t ltl);

// Notification 28's payload.
struct qk_lisp_igmp_req {
    uint32_t operation;
    uint32_t group;
    uint32_t iface;
};
static_assert(sizeof(qk_lisp_igmp_req) == 12);

// The VXLAN gateway: true for the destination MAC of its probe frames.
bool mac_addr_is_qzgw_probe(const uint8_t *mac);
// The port's VXLAN capability set (1) or cleared: 0, 2 when refused.
uint32_t qk_l2lisp_set_interface(uint32_t ltl, uint32_t *value);

// Refreshes the layer-2 LISP flood-MTU cache after a port's MTU changed.
void qk_l2lisp_mtu_update_cache(uint32_t ltl);

// The L3 LISP setting of a port (first argument 0, the request, its length).
uint32_t qk_lisp_set_ipv4_port_config(uint32_t key, void *req, uint32_t *len);

// Zeroes a port's LISP counters (and the VXLAN gateway counters).
void qk_l2lisp_clear_port_stats(uint32_t ltl);

// What ARP reads of the VTEP interfaces and LISP: whether a VLAN is a VXLAN
// transport VLAN, whether the frame is an ARP on one for an active tunnel
// interface, the RLOC's VLAN (0: none), address (host order) and interface
// MAC.
uint32_t qk_l2lisp_is_transport_vlan(uint32_t vlan);
uint32_t qk_l2lisp_match_arp(qk_packet_context *ctx);
uint32_t qk_lisp_get_rloc_vlan(void);
uint32_t qk_lisp_get_rloc_ip(void);
void qk_lisp_get_rloc_int_mac(uint8_t *mac);
