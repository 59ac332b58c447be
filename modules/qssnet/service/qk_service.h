// Service chaining: the service insertion module and the service data path.
// The only place their functions are declared.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_vsim_vzone.h>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_config.h"

struct qk_packet_context;
struct qk_port_entry_t;

uint32_t qk_vsim_init(void);
void qk_vsim_exit(void);
uint32_t qk_vns_sdp_init(void);
void qk_vns_sdp_exit(void);
// A port detached (also operation 966): it leaves the L3 service interfaces.
uint32_t qk_l3vnservice_detach_notify(uint32_t ltl);

// Service-VM zones on the Ingress stage.
void qk_vsim_turn_on_stages(qk_packet_context *ctx);
void qk_vsim_set_actual_src_ltl(qk_packet_context *ctx);
// ---- The service data path's port binding ----
struct qk_int32hash_tbl_t;

// Operation 6 sets a node's second MAC, 7 binds the request's LTL to its
// service path, 8 removes the port's binding: 0 or a nonzero status. The
// request (qk_vns_sdp_ppcfg_req_t) is the port table's.
uint32_t qk_vns_sdp_ppcfg(uint32_t op, void *req);
// Profile id, or virtual-Ethernet interface index, to a u16 service-path
// index; null while the service data path is not started.
extern qk_int32hash_tbl_t *pp_svcpath_map_tbl;

// ---- Service-VM zones (vzones) ----
// Slots 0..257: 0 the default zone, 257 the id of multi-destination LTLs.
inline constexpr uint32_t QK_VSIM_VZONE_SLOTS = 258;
inline constexpr uint16_t QK_VZONE_MULTI_DEST = 257;
inline constexpr uint8_t QK_MAX_VZONES = 8;
// Only vzones 1..7 are ever enabled (the redirect stages' test).
inline constexpr uint16_t QK_VZONE_MAX_ENABLED_ID = 7;
enum : uint8_t { QK_VZONE_PORT_INSIDE = 0, QK_VZONE_PORT_OUTSIDE = 1, QK_VZONE_PORT_REGULAR = 2 };
// Every slot holds its record while the vzone data path runs.
extern qk_vsim_vzone *vzone_table[QK_VSIM_VZONE_SLOTS];
extern uint8_t qk_num_vzones;
// 1 when vzone id (low 8 bits) is enabled and both its service-VM ports
// forward on the VLAN, else 0.
uint32_t qk_vsim_is_vzone_enabled(uint8_t zone, uint32_t vlan);
uint32_t qk_vsim_is_port_up(uint32_t ltl, uint32_t vlan);
// True when the packet's source port is a vzone's inside port.
bool qk_vsim_is_src_port_inside(qk_packet_context *ctx);
// Operation 377: the byte at out 1 when the port is a service-VM port,
// else 0: 0; 1 without buffer; 3 without port.
uint32_t qk_vsim_is_vsim_port_lltl(uint32_t ltl, void *out);
// Operation 395 (also the port table's channel destruction): the LTL
// leaves the member list holding it: 0.
uint32_t qk_vsim_remove_pc(uint32_t key, void *ltl);
// The vzone operations (338-341, 350, 375, 396; the handler of row 341
// "qk_vsim_cleanup" is qk_vsim_dp_cleanup, the daemon's vzone agent owning
// that name) and the redirect stages 15 and 22, put in the scheduler's
// registry at the scheduler step.
uint32_t qk_vsim_insert_vzone_entry(uint32_t key, void *rec);
uint32_t qk_vsim_modify_vzone_entry(uint32_t key, void *rec);
uint32_t qk_vsim_delete_vzone_entry(uint32_t key, void *id);
uint32_t qk_vsim_dp_cleanup(uint32_t key);
uint32_t qk_vsim_get_next_vzone(uint32_t key, void *rec);
uint32_t qk_vsim_get_svm_info(uint32_t key, void *out);
uint32_t qk_vsim_add_member_ltl_to_vzone(uint32_t key, void *req);
// The table's helpers: a record emptied (0, 2 for none); the slot whose
// member list holds the LTL (0 when none); the LTL out of a vzone's list, its
// port back to (0, regular); a service VM's ports added to the multicast
// lists of a member's VLAN; a service-VM port's MAC out of the MAC table and
// back (0, 2 refused, 4 no port); a record and the table to the trace log.
uint32_t qk_vsim_vzone_init(qk_vsim_vzone *z);
uint32_t qk_vsim_find_vzone(uint32_t ltl);
void qk_vsim_remove_ltl_from_vzone(uint16_t id, uint32_t ltl);
uint32_t qk_vsim_add_svm_to_mcast_list(uint32_t member, uint32_t inside, uint32_t outside, uint16_t vlan);
uint32_t qk_vsim_unlearn_svm_mac(uint32_t ltl);
uint32_t qk_vsim_learn_svm_mac(uint32_t ltl);
void qk_vsim_vzone_print(const qk_vsim_vzone *z);
void qk_vsim_dump_table(void);
void qk_vsim_stages_register(void);
uint32_t qk_vsim_src_redirect_stage(qk_packet_context *ctx);
uint32_t qk_vsim_dst_redirect_stage(qk_packet_context *ctx);
// Operation 10 with {u32 LTL, u32 organisation}: the port's organisation id:
// 0, 2 for bad arguments.
struct qk_vns_sdp_org_req_t {
    uint32_t ltl;
    uint32_t org;
};
static_assert(sizeof(qk_vns_sdp_org_req_t) == 8);
inline constexpr uint32_t QK_VNS_SDP_ORG_CFG = 10;
uint32_t qk_vns_sdp_orgcfg(uint32_t op, void *req);
// Marks (1) or unmarks the port as a service-node layer-3 interface: 0, 2.
uint32_t qk_vns_sdp_set_l3_interface(uint32_t ltl, uint32_t *value);

// What ARP reads of service chaining: whether the frame's VLAN is that of
// an L3 service interface port, and how many service nodes use a domain.
uint32_t qk_l3vnservice_match_arp(qk_packet_context *ctx);
uint32_t qk_vns_sdp_vsnbd(uint32_t bd);

// An L3 service interface that the L3 module sends from: its port and
// address.
struct qk_l3_intf_rec {
    uint32_t ltl;
    uint32_t ip;
};
typedef int32_t (*qk_l3_recv_fn)(qk_packet_context *ctx);

// What the service data path calls of the ARP code, the IP database and the
// L3 module. Filled whole by the module root at the scheduler step
// (qk_datapath_join_features); the load checks it.
struct qk_vns_sdp_ops_t {
    uint32_t (*arp_sticky_resolve)(uint32_t src_ltl, uint32_t src_ip, uint32_t bd, uint32_t ip, uint32_t app,
                                   uint64_t owner, uint8_t *mac);
    uint32_t (*arp_sticky_del_entry)(uint32_t bd, const void *record, uint32_t app, uint64_t owner);
    uint32_t (*arp_set_global_sticky_age)(uint32_t age, uint32_t refresh, uint32_t app);
    uint32_t (*arp_set_global_sticky_alive_callback)(int (*fn)(uint64_t owner), uint32_t app);
    void (*ipdb_renotify)(uint32_t feature, uint32_t ltl);
    uint32_t (*l3_mod_init)(qk_l3_recv_fn callback, uint16_t port);
    void (*l3_mod_exit)(uint32_t app);
    uint32_t (*l3_add_intf)(uint32_t app, const qk_l3_intf_rec *rec);
    uint32_t (*l3_del_intf)(uint32_t app, const qk_l3_intf_rec *rec);
    uint32_t (*l3_get_first_intf)(uint32_t app, qk_l3_intf_rec *rec);
    // The outer Ethernet, IPv4 and UDP header of a frame the data path
    // injects, and the VLAN and LTL to send it on: 0, non-zero failure.
    uint32_t (*l3_inject_pkt_encap)(uint32_t app, uint8_t *frame, uint16_t port, uint32_t ip, uint32_t hdr_len,
                                    uint32_t payload_len, uint16_t *vlan, uint32_t *ltl);
    // The outer Ethernet, IPv4 and UDP header of a packet toward a
    // layer-3 service node (the packet may be replaced): 0, 13 over the
    // NIC's MTU, other values on failure.
    uint32_t (*l3_encap)(uint32_t app, qk_platform_pkt_t *pkt, uint16_t port, uint32_t ip, qk_packet_context *ctx,
                         uint32_t hdr_len, uint32_t extra);
    // Wraps a locally built frame in VXLAN for a segment: the new length,
    // all ones on failure.
    uint32_t (*vxlan_encap_local_pkt)(uint8_t *buf, uint32_t n, uint32_t seg, uint32_t *vlan);
    // The primary VLAN of a private VLAN (0 for none).
    uint32_t (*pvlan_primary)(uint32_t vlan);
    // The LTL the MAC table holds for (MAC, BD).
    uint32_t (*mac_lookup)(const uint8_t *mac, uint32_t bd);
    // The channel pinning check of a frame from src to dst: non-zero when
    // the frame must not leave there.
    uint32_t (*check_iscsi_dqk_hm_pinning)(uint32_t src, uint32_t dst);
    // The ICMP fragmentation-needed frame (addresses in network order): its
    // length.
    uint32_t (*icmp_build_pkt_too_big)(uint32_t sip, uint32_t dip, const uint8_t *smac, const uint8_t *dmac,
                                       uint16_t vlan, uint16_t mtu, const uint8_t *inner_ip, uint8_t *out);
    // Software TCP segmentation into list: the segments made (slot
    // emptied), 0 none needed, negative on failure.
    int32_t (*sw_tso)(qk_packet_context *ctx, qk_platform_pkt_t *slot, qk_platform_pktlist_t list, uint16_t l3_offset,
                      uint32_t max_len);
    // Splits an IPv4 packet in two fragments (*second, *second_len): 0, or
    // non-zero with the packet left to the caller.
    uint32_t (*ip_prefrag)(qk_packet_context *ctx, qk_platform_pkt_t *pkt, uint32_t mtu, qk_platform_pkt_t *second,
                           uint32_t *second_len, uint32_t l3_offset);
};
extern qk_vns_sdp_ops_t qk_vns_sdp_ops;

// A port's administrative state changed (1 up): an L3 service interface
// follows it.
void qk_vns_sdp_set_port_state(uint32_t ltl, uint32_t state);
// 1 when the MAC is the internal service port's while the service data path
// runs.
uint32_t mac_addr_is_skein_internal_mac(const uint8_t *mac);
