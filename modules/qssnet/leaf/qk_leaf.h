// Leaf (policy-controller) mode of the pipeline: the controller parameters
// and card-wide leaf state, the VTEP table and its pinning to uplinks, VXLAN
// encapsulation and decapsulation, the uplinks' pre-parse, the PreIngress
// and leaf Layer2 stages, EPG flood membership and the discovery receive
// buffers. The only place their functions are declared.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_qwpa_params.h>

#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pktlist.h"

struct qk_port_entry_t;
struct qk_qwpa_epgnode_t;

// Start and stop of the leaf state (called by the card record's).
void qk_leaf_init(void);
void qk_leaf_exit(void);
void qk_vtep_table_init(void);
void qk_vtep_table_exit(void);
void qk_leaf_card_reset(void);
void qk_leaf_rows_register(void);
void qk_leaf_rows_unregister(void);

// ---- Controller parameters and card-wide leaf state ----

// The flood group of the infrastructure (network order) and its MAC.
struct vovad_ns_gipo_t {
    uint32_t group;
    uint8_t mac[6];
    uint8_t pad[2];
};
static_assert(sizeof(vovad_ns_gipo_t) == 12);
extern vovad_ns_gipo_t vovad_ns_gipo;

inline constexpr uint32_t QK_PEERCONN_INFO_SIZE = 152;
inline constexpr uint32_t QK_VOVAD_SDK_VERSION_LEN = 32;

// Control-plane type of the card (1 supervisor, 2 policy controller) and the
// card mode it gives (2 leaf mode, else 1).
void qk_card_set_cp_type(uint32_t type);
uint32_t qk_card_get_cp_type(void);
uint32_t qk_card_get_mode(void);

uint32_t qk_card_qwpa_params_access(uint32_t key, void *buf);           // 1014
uint32_t qk_card_set_qwpa_config(uint32_t key, void *buf);              // 1061
uint32_t qk_card_set_openflex_status(uint32_t status);                  // 1021
uint32_t qk_card_update_vmm_dom_config(uint32_t key, void *buf);        // 1036
uint32_t qk_set_vovad_ns_gipo(uint32_t group);                          // 1037
uint32_t qk_vovad_get_ns_gipo(uint32_t key, void *buf);                 // 1049
uint32_t qk_hsw_is_leaf_mode(uint32_t key, void *buf);                  // 1033
uint32_t qk_get_cp_ver(uint32_t key, void *buf);                        // 1108
uint32_t qk_set_cp_ver(uint32_t key, void *buf);                        // 1109
uint32_t qk_set_peerconn_info(uint32_t key, void *buf);                 // 1110
uint32_t qk_get_peerconn_info(uint32_t key, void *buf);                 // 1111
uint32_t qk_set_connhealth_info(uint32_t key, void *buf);               // 1112
uint32_t qk_get_connhealth_info(uint32_t key, void *buf);               // 1113
uint32_t qk_set_vovad_sdk_version(uint32_t key, void *buf, uint32_t *length);  // 1127
uint32_t qk_get_vovad_sdk_version(uint32_t key, void *buf, uint32_t *length);  // 1128
// The stored record, for the agent interface and the leaf stages.
const qk_qwpa_params *qk_card_qwpa_params(void);
// The policy-controller parameters the switch text stages: a changed mark
// and the record pushed into the card after each applied text. Its
// infra_vlan is the encapsulation VLAN of the uplink profile, 0 when none.
struct qwpa_discovery_t {
    uint8_t changed;
    qk_qwpa_params params;
};
extern qwpa_discovery_t qwpa_discovery;

// ---- VTEP table and pinning ----
inline constexpr uint32_t QK_VTEP_ENTRIES = 9;  // 0 the policy-controller VTEP, 1..8 the host's
inline constexpr uint32_t QK_VTEP_HOST_MAX = 8;
inline constexpr uint32_t QK_MACPIN_SLOTS = 32;
struct qk_qwpa_vtep_info {
    uint32_t ip;            // as received
    uint32_t ltl;           // 0 free
    uint16_t infra_vlan;
    uint8_t mac[6];
    uint8_t flags;          // bit 0 active
    uint8_t reserved[3];
};
static_assert(sizeof(qk_qwpa_vtep_info) == 20);
struct qk_qwpa_vmk_macpin {
    uint32_t uplink_ltl;
    uint32_t vmk_ltl;
    uint8_t vmk_mac[6];
    uint16_t state;         // 1 down, 2 pending, 3 active
};
static_assert(sizeof(qk_qwpa_vmk_macpin) == 16);
struct qk_qwpa_vtep_mp_info {
    uint8_t act_vteps;
    uint8_t act_uplinks;
    uint8_t configured;     // the policy-controller VTEP is configured
    uint8_t pc_mode;        // 4 MAC pinning
    uint8_t reserved;
    uint8_t pending_uplinks;
    uint16_t opflex_uplink;
};
static_assert(sizeof(qk_qwpa_vtep_mp_info) == 8);
enum : uint16_t { QK_MACPIN_DOWN = 1, QK_MACPIN_PENDING = 2, QK_MACPIN_ACTIVE = 3 };
inline constexpr uint8_t QK_PC_MODE_MAC_PINNING = 4;

extern qk_qwpa_vtep_info qk_qwpa_vxlan_vtep_info[QK_VTEP_ENTRIES];
extern qk_qwpa_vmk_macpin qk_qwpa_vmk_macpin_info[QK_MACPIN_SLOTS];
extern qk_qwpa_vtep_mp_info qk_qwpa_vtep_mp;
extern uint8_t vovad_igmp_mac[6];
extern uint32_t qk_vvtep_dump_enabled;

// The VTEP request of operation 1022.
struct qk_vtep_config_req {
    uint32_t ip;            // network order
    uint32_t ltl;           // 0 deletes
    uint16_t infra_vlan;
};

int qk_update_vovad_vtep(uint32_t ltl, void *addr);                          // 1081
uint32_t qk_update_vovad_vtep_op(uint32_t ltl, void *addr);
uint32_t qk_qwpa_vmknic_cleanup(uint32_t key);                               // 1082
uint32_t qk_qwpa_set_pc_mode(uint32_t key, void *mode);                      // 1083
uint32_t qk_get_qwpa_macpin_global(uint32_t key, void *out);                 // 1084
uint32_t qk_get_qwpa_vmk_pnic_info(uint32_t key, void *out, uint32_t *count);  // 1085
uint32_t qk_get_vteps_info(uint32_t key, void *out, uint32_t *count);        // 1086
uint32_t qk_opflex_get_vtep_info(uint32_t key, void *out);                   // 1121
uint32_t qk_vovad_uplink_set(uint32_t ltl, void *state);                     // 1130
uint32_t qk_qwpa_set_vxlan_vtep_config(uint32_t key, void *req);             // 1022
// VTEP index 1..usable for a hash (the source LTL), 0xFFFFFFFF when none.
uint32_t qk_vovad_get_encap_vtep(uint32_t hash);
uint32_t qk_is_local_vtep(uint32_t ip);
uint32_t qk_vovad_check_flood_allowed(const qk_packet_context *ctx);
void qk_vovad_repin_vmknics(void);
void qk_vovad_set_pc_uplinks(void);
void qk_vovad_vtep_table_dump(int line);
// Accessors no path calls: the policy-controller VTEP's infra VLAN; the
// first active pinning slot at or after index (-1 after slot 31); the
// frame's source vmknic and MAC recorded in the slot of the uplink it goes
// to; the vmknic pinned to the uplink a frame came from when the frame is
// addressed to that vmknic's MAC (0 otherwise, -1 for a source that is not
// an uplink).
uint16_t qk_get_vovad_vmknic_infra_vlan(void);
int32_t qk_next_p2vmk_index(uint32_t index);
void qk_vovad_set_vmk_mapping(const qk_packet_context *ctx);
int32_t qk_vovad_get_vmk_mapping(const qk_packet_context *ctx);
// The VTEP table's lock (readers: the egress stage's read of a row).
bool qk_vtep_table_ready(void);
void qk_vtep_read_lock(void);
void qk_vtep_read_unlock(void);
void qk_vtep_write_lock(void);
void qk_vtep_write_unlock(void);
// Row `index` copied out under the read lock: 0, or -1 for a bad index.
int qk_vtep_row(uint32_t index, qk_qwpa_vtep_info *out);

// ---- VXLAN encapsulation and decapsulation ----
inline constexpr uint16_t QK_LEAF_VXLAN_PORT = 8472;
inline constexpr uint32_t QK_LEAF_ENCAP_FLAG = 0x100000;
uint32_t qk_update_vovad_pc_params(qk_packet_context *ctx, uint8_t *mode, uint8_t *uu_flood);
qk_platform_pkt_t qk_qwpa_vxlan_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt,
                                              qk_platform_iter_t iter, uint8_t *added,
                                              qk_port_entry_t *uplink);
qk_platform_pkt_t qk_qwpa_vxlan_encap_large_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt,
                                                qk_platform_iter_t iter, uint8_t *added);
void qk_qwpa_vxlan_update_header(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t inner_len);
// The uplinks' VXLAN offload: the software one segments a large TCP frame at
// the iterator (negative when it cannot) or completes a pending checksum;
// the hardware one tags the frame and leaves the rest to the host.
int qk_vovad_vxlan_offload_sw(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_iter_t iter);
int qk_vovad_vxlan_offload_hw(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_iter_t iter);
qk_platform_pkt_t qk_qwpa_vxlan_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t *vnid,
                                              uint32_t *outer_dip);

// Marks a vmknic port as the L3 control interface of the control tunnel.
void qk_set_l3_ctrl(uint32_t ltl);

// ---- Pre-parse and stages ----
int qk_port_pre_parse_basic(qk_packet_context *ctx);
qk_stage_result qk_port_pre_ingress_stage(qk_packet_context *ctx);
qk_stage_result qk_layer2_qwpa_lookup(qk_packet_context *ctx);
// Stage 1 "PreIngress" in the scheduler's registry: put there at the
// scheduler's start step, after the pipeline's own stages.
void qk_leaf_stages_register(void);
// The card's control-plane type (QK_CP_*): for QWPA, Ingress and Layer2
// switch in place to their leaf-mode functions and quick match goes off. 0.
uint32_t qk_sched_register_card_stages(uint32_t cp_type);
uint32_t qk_leaf_mac_lookup(uint32_t bd, const uint8_t *mac, uint32_t encap_id);
// The encapsulation kind of a context's encapsulation id (1 VLAN, 2 VXLAN).
uint32_t qk_get_qwpa_encap_type(const qk_packet_context *ctx);
// The drop-reason word (statistics slot 144).
void qk_leaf_drop_reason(uint32_t bit);
// The Egress stage's source for a frame from a leaf-mode VXLAN port leaving
// by an uplink or channel: the encapsulating VTEP's port entry, with the
// context's outer source and encapsulation LTL set; null: drop.
qk_port_entry_t *qk_leaf_egress_vxlan_source(qk_packet_context *ctx, uint32_t working);

// ---- EPG flood membership ----
// A port is a member of list 1048 + HWBD of its group's VLAN under context
// (type << 24) + value; a VXLAN group's member counts into its flood
// multicast group.
// Moves the port into the flood list of node's group (nothing for null).
void qk_vovad_update_flooding(uint32_t ltl, const qk_qwpa_epgnode_t *node);
// Counts a failed EPG-node allocation.
void qk_qwpa_count_epgnode_alloc_failure(void);
// Takes the port out of its group's flood list, under the list lock (the
// _internal form: the caller holds it).
void qk_vovad_remove_flooding(uint32_t ltl);
void qk_vovad_remove_flooding_internal(uint32_t ltl);
// Drops the port's flood-group reference: 0, or -1 for an LTL (bits 0-23)
// outside 1..1048.
int qk_vovad_decrement_igmp_ref_count(uint32_t ltl);
// 1 when the groups flood apart: VLAN, type or value differ, or the type is
// VXLAN and the flood multicast groups differ; else 0.
uint32_t qk_epg_flood_changed(const qk_qwpa_epgnode_t *old_node, const qk_qwpa_epgnode_t *new_node);
// The valid HWBD of a VLAN 1..4094 through its primary VLAN, else 0.
uint32_t qk_pixm_vlan_to_valid_hwbd(uint32_t vlan);

// ---- Discovery receive buffers ----
inline constexpr uint32_t QK_KNP_RX_LEN = 1500;
inline constexpr uint32_t QK_LLDP_RX_LEN = 128;
inline constexpr uint32_t QK_DISC_UPLINKS = 32;
extern uint8_t *knp_last_pkt[QK_DISC_UPLINKS];
extern uint8_t *lldp_last_pkt[QK_DISC_UPLINKS];
void qk_setup_knp_rx(uint32_t ltl);
void qk_setup_lldp_rx(uint32_t ltl);
void qk_free_discovery_rx(void);
void qk_process_knp_packet(qk_packet_context *ctx);
// Saves the first bytes of an LLDP frame in its uplink's buffer.
void qk_save_lldp_packet(qk_packet_context *ctx);
uint32_t qk_get_knp(uint32_t ltl, void *buf, uint32_t *length);    // 1093
uint32_t qk_get_lldp(uint32_t ltl, void *buf, uint32_t *length);   // 1040
uint32_t qk_clear_knp(uint32_t ltl);                               // 1094
uint32_t qk_clear_lldp(uint32_t ltl);                              // 1041

// The leaf-mode VLAN set of the uplinks: enable 1 or 0 for the VLAN.
int qk_vovad_set_pnic_vlan(uint32_t enable, uint32_t vlan);
// Port destruction: drops the port's reference on its endpoint group's flood
// group when the port is in the group's flood list; 0, or -1.
int qk_vovad_decrement_igmp_ref_count_if_needed(uint32_t key);

// Leaf-mode encapsulation of a list to an uplink: 0 done, 1 the whole list
// was freed.
uint32_t vxlan_delayed_encap(qk_packet_context *ctx);

// The port table's calls into the card record's modes and leaf mode: this folder's members of its ops
// table, filled at the port table's start step.
struct qk_porttable_ops_t;
void qk_leaf_join_porttable(qk_porttable_ops_t *o);
// The channel code's call into leaf mode when a channel's members change.
struct qk_pc_feature_ops_t;
void qk_leaf_join_channel(qk_pc_feature_ops_t *o);
