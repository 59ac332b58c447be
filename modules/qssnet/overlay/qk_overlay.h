// VXLAN, LISP and L3: the LISP module and the VTEP interfaces, the VXLAN
// segment paths and the L3 service. What the rest of the data path calls;
// the overlay's own tables are in overlay/qk_vtep.h.
#pragma once
#include <cstdint>

#include "service/qk_service.h"

struct qk_packet_context;
struct qk_port_entry_t;
struct qk_ipdb_notify;

uint32_t qk_lisp_init(void);
void qk_lisp_exit(void);
uint32_t qk_lispdb_init(void);
void qk_lispdb_exit(void);
uint32_t qk_l3_init(void);
void qk_l3_exit(void);
// The L3 module's clients: the id (1..8) of a new client with its receive
// callback and L3 port, all ones when none is free, 2 for a null callback or
// port 0; its interfaces (at most four): 0 added or removed, non-zero
// otherwise; its first active interface: 0 and the record, non-zero none.
uint32_t qk_l3_mod_init(qk_l3_recv_fn callback, uint16_t port);
void qk_l3_mod_exit(uint32_t app);
uint32_t qk_l3_add_intf(uint32_t app, const qk_l3_intf_rec *rec);
uint32_t qk_l3_del_intf(uint32_t app, const qk_l3_intf_rec *rec);
uint32_t qk_l3_get_first_intf(uint32_t app, qk_l3_intf_rec *rec);

// A port detached from the host: it leaves the VTEP interfaces.
void qk_l2lisp_detach_notify(uint32_t ltl);
// A local address learnt, moved or forgotten (the IP database's event): the
// map cache's local EIDs follow it.
void lisp_notify_local_ip(const qk_ipdb_notify *event);
// The port table's news for LISP and VXLAN: a port's new administrative
// state (1 up), a port's new native VLAN and its domain.
void qk_overlay_port_state_changed(uint32_t ltl, uint32_t state);
void qk_overlay_native_vlan_changed(uint32_t ltl, uint16_t vlan, uint32_t hwbd);
// Operation 859: the VTEP netmask and gateway of an LTL (24-byte record);
// 0 done, 2 no record or no port.
uint32_t qk_vxlan_set_vtep_mask_gw(uint32_t ltl, void *buf);
// The active VTEP interfaces' IPv4 addresses (host-order numbers, at most
// 4) and their count: 0, or 2 for a missing argument.
uint32_t qk_get_l2lisp_vteps(uint32_t *addresses, uint32_t *count);

// The VXLAN, L3 and LISP pieces the forwarding stages call: the segment
// encapsulation answers 0 (destination set), 1 drop, 2 or more go
// on (*skip_lookup: keep the destination it set). The LISP stage bits: 0
// done, 1 for no context.
void qk_l3_enable_stage(qk_packet_context *ctx);
uint32_t qk_lisp_enable_stages(qk_packet_context *ctx);
void qk_lisp_disable_stages(qk_packet_context *ctx);
uint32_t qk_lisp_get_enable(void);
uint32_t qk_lisp_get_enable_nolock(void);
uint32_t qk_vnsegment_encap_prep(qk_packet_context *ctx, uint32_t *skip_lookup);
// Stages 20 "VXLAN Encap" and 25 "VXLAN Decap", and L3 LISP's 13, 18 and
// 19, put in the scheduler's registry (the scheduler step).
void qk_vxlan_stages_register(void);
void qk_l3lisp_stages_register(void);
// The Egress list stage's decision over an encapsulated list: each large
// TCP packet marked for an uplink that segments VXLAN, else cut in software
// (one that cannot be cut is dropped, counted as reason 14); the VLAN tag
// put on the packets of a tagging path.
void vxlan_late_tso(qk_packet_context *ctx);
// The segmentation of an encapsulated large TCP packet (inner IPv4 or
// IPv6) within the context's list, the iterator standing on it (null: the
// packet is looked up in the list): the segments added after the first (the
// iterator then on the last), 0 when it fits (its large-TCP mark cleared), -1
// when it cannot be cut (the packet left in the list for the caller).
int32_t qk_vxlan_tso(qk_packet_context *ctx, void *iter, void *pkt);
int32_t qk_vxlan_tso_ipv6(qk_packet_context *ctx, void *iter, void *pkt);
// A packet of the LTL dropped after its encapsulation, by reason bit (14:
// its segmentation failed).
inline constexpr uint32_t QK_VXLAN_DROP_TSO = 14;
void qk_l2lisp_count_drop(uint32_t ltl, uint32_t reason);
// Leaf mode: the VTEP as the single interface of the leaf-mode multicast
// transport; the outer UDP source port of a frame (frame: its first len
// bytes).
void qk_vovad_l2lisp_set_mcast_xface(uint32_t ip, uint32_t ltl);
uint16_t qk_l2lisp_alloc_udp_sport(qk_packet_context *ctx, const uint8_t *frame, uint32_t len);
// The VXLAN gateway's maps.
// Programs the gateway's software-BD table of an uplink (9300 u32 per VLAN).
uint32_t qk_qzgw_hr_map(uint32_t ltl, void *table, uint32_t *size);
// Records whose first u32 is a VLAN domain's HWBD: 0 or an error.
uint32_t qk_clear_vlan_bd_map(uint32_t key, void *rec);
uint32_t qk_set_bd_map(uint32_t vxlan_hwbd, void *rec);
// A decapsulated frame that the gateway moves into a VLAN domain: 1 when it
// is to be dropped (the decapsulation then frees the context), else 0.
uint32_t qk_qzgw_bridge_vxlan_to_vlan(qk_packet_context *ctx);
// Zeroes the gateway's counters (with a port's VXLAN counters).
void qk_qzgw_clear_stats(void);
// The VTEP interfaces: re-announces the VTEP list when the LTL is an
// active VTEP interface (its vEth index was just set).
void qk_l2lisp_vtep_check(uint32_t ltl);
// Stage 25 in the ports' own stage sets, while the LISP module is up: a port
// whose set was just written keeps it only while a VTEP interface is active;
// after the number of active interfaces or the module's state changed, every
// port whose set held it back gets it again (one or more active, or the
// module down) or every port gives it up (none).
void qk_l2lisp_decap_port_stages(uint32_t ltl);
void qk_l2lisp_decap_ports_update(void);

// Notification 28's payload: operation (0 join, 1 leave), group and the
// interface's address, host order.
struct qk_lisp_igmp_req {
    uint32_t operation;
    uint32_t group;
    uint32_t iface;
};
static_assert(sizeof(qk_lisp_igmp_req) == 12);

// The VXLAN gateway: true for the destination MAC of its probe frames.
bool mac_addr_is_qzgw_probe(const uint8_t *mac);
// Operation 626: the port's VXLAN capability set (1) or cleared: 0, 2 when
// refused.
uint32_t qk_l2lisp_set_interface(uint32_t ltl, uint32_t *value);

// Refreshes the layer-2 LISP flood-MTU cache after a port's MTU changed.
void qk_l2lisp_mtu_update_cache(uint32_t ltl);

// The L3 LISP setting of a port (first argument 0, the request, its length).
uint32_t qk_lisp_set_ipv4_port_config(uint32_t key, void *req, uint32_t *len);

// Zeroes a port's LISP counters (and the VXLAN gateway counters).
void qk_l2lisp_clear_port_stats(uint32_t ltl);

// What ARP reads of the VTEP interfaces and LISP: whether a VLAN is a VXLAN
// transport VLAN, whether the frame is on the transport VLAN of an active
// VTEP interface, the RLOC's VLAN (0: none), address (host order) and the
// LISP interface MAC (1 copied, 0 for no buffer).
uint32_t qk_l2lisp_is_transport_vlan(uint32_t vlan);
uint32_t qk_l2lisp_match_arp(qk_packet_context *ctx);
uint32_t qk_lisp_get_rloc_vlan(void);
uint32_t qk_lisp_get_rloc_ip(void);
uint32_t qk_lisp_get_rloc_int_mac(uint8_t *mac);

// What the bridge-domain tables call: a domain's remote VTEP list made at
// its creation and freed before its destruction (0 done, 1 no memory or no
// lock, 2 no such domain), a list emptied (the domain's list pointer); the
// agent asked to join (0) or leave a segment group (network order, as the
// domain keeps it) on an interface address (host order; 0: the multicast
// VTEP interface's); a domain's six group queries started and stopped;
// whether a VLAN is the multicast VTEP interface's and whether a group
// (host order) is a segment's.
uint32_t qk_vtep_bd_in_init(uint32_t hwbd);
uint32_t qk_vtep_bd_in_exit(uint32_t hwbd);
void qk_vtep_list_clean_any(void *list);
void qk_lisp_igmp_operation(uint8_t operation, uint32_t group, uint32_t iface);
void qk_lisp_igmp_join_start(uint32_t hwbd);
void qk_lisp_igmp_join_stop(uint32_t hwbd);
uint32_t qk_l2lisp_is_mcast_vlan(uint32_t vlan);
uint32_t qk_l2lisp_is_l2lisp_group_ip(uint32_t ip);
// Resolves the next hop of a remote VTEP (host order) from every active
// VTEP interface: the address itself inside the interface's subnet, else
// its gateway.
void qk_vxlan_pre_arp(uint32_t ip);

