// Service chaining: the service insertion module and the service data path.
// The only place their functions are declared.
#pragma once
#include <cstdint>

struct qk_packet_context;
struct qk_port_entry_t;

uint32_t qk_vsim_init(void);
void qk_vsim_exit(void);
uint32_t qk_vns_sdp_init(void);
void qk_vns_sdp_exit(void);
void qk_l3vnservice_detach_notify(uint32_t ltl);

// Service-VM zones on the Ingress stage.
void qk_vsim_turn_on_stages(qk_packet_context *ctx);
void qk_vsim_set_actual_src_ltl(qk_packet_context *ctx);
// ---- The service data path's port binding ----
struct qk_int32hash_tbl_t;

// Service-binding request: the service path (by its 16-bit index) of a port.
struct qk_vns_sdp_ppcfg_req_t {
    uint16_t svc_node_index;
    uint16_t svcpath_index;
    uint8_t reserved4[4];
    uint32_t ltl;
    uint8_t reserved12[4];
};
static_assert(sizeof(qk_vns_sdp_ppcfg_req_t) == 16);
enum : uint32_t {
    QK_VNS_SDP_PORT_BIND = 7,
    QK_VNS_SDP_PORT_UNBIND = 8,
};
// Operation 7 binds the request's LTL to its service path, 8 removes the
// port's binding: 0 or a nonzero status.
uint32_t qk_vns_sdp_ppcfg(uint32_t op, void *req);
// Profile id, or virtual-Ethernet interface index, to a u16 service-path
// index; null while the service data path is not started.
extern qk_int32hash_tbl_t *pp_svcpath_map_tbl;

// ---- Service-VM zones ----
// A zone's record: the fields the frame path reads.
struct qk_vsim_vzone {
    uint32_t inside_ltl;
    uint8_t default_action;  // 1: deny
};
// Zones by id 0..257; null where none is configured.
inline constexpr uint32_t QK_VSIM_VZONE_SLOTS = 258;
extern qk_vsim_vzone *vzone_table[QK_VSIM_VZONE_SLOTS];
// Non-zero when the zone is active on the VLAN.
uint32_t qk_vsim_is_vzone_enabled(uint8_t zone, uint32_t vlan);
// Sets the byte at out to 1 when the port (LTL below 1048) is a service-VM
// port; leaves it unchanged otherwise: 0.
uint32_t qk_vsim_is_vsim_port_lltl(uint32_t ltl, void *out);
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
