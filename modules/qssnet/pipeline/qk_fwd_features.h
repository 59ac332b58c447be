// The features' functions the forwarding stages and the per-packet scheduler
// call, in two ops tables, and the ECP relay switch the Ingress stage tests
// (qk_fwd_features.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

struct qk_port_entry_t;

// The features' functions that the per-packet scheduler's steps and the
// forwarding stages call: filled whole by the data path's scheduler step
// (qk_datapath_join_features); the load checks every member.
struct qk_fwd_feature_ops_t {
    // The per-packet scheduler's feature steps, by the stage-mask bit that
    // guards each: ARP input (6), ingress NetFlow (14), ACL (9), QoS (11);
    // flood (23), egress QoS (30), ACL (31), role-based ACL (32), NetFlow
    // (33), ARP filter (35).
    qk_stage_fn arp_input;
    qk_stage_fn ingress_netflow;
    qk_stage_fn ingress_acl;
    qk_stage_fn ingress_qos;
    qk_stage_fn flood_if_needed;
    qk_stage_fn egress_qos;
    qk_stage_fn egress_acl;
    qk_stage_fn egress_rbacl;
    qk_stage_fn egress_netflow;
    qk_stage_fn arp_filter;
    // The packet-capture filters of the capture points (capture/).
    uint32_t (*capture_ltl_match)(uint32_t filter_ltl, uint32_t filter_vlan, uint32_t vlan, uint32_t a, uint32_t b);
    int32_t (*capture_prefix_evaluation)(uint32_t stage, qk_packet_context *ctx);
    // The overlays (overlay/): the Ingress stage's L3 and LISP stage bits
    // and its hand-off of a VXLAN frame to the segment workers (non-zero:
    // taken); the Layer2 stage's segment encapsulation (0 destination set,
    // 1 drop, 2 or more go on; *skip_lookup: keep the destination it set)
    // and whether LISP is on (read without the LISP settings' lock: the
    // stage's only lock is the domain's MAC-table lock); the egress list's segment worker thread of a
    // frame and its late segmentation of a large inner TCP frame.
    void (*l3_enable_stage)(qk_packet_context *ctx);
    uint32_t (*lisp_enable_stages)(qk_packet_context *ctx);
    // The LISP stage bits cleared (a frame redirected to a vzone's inside
    // port).
    void (*lisp_disable_stages)(qk_packet_context *ctx);
    uint32_t (*vxlan_first_pass)(qk_packet_context *ctx);
    uint32_t (*vnsegment_encap_prep)(qk_packet_context *ctx, uint32_t *skip_lookup);
    uint32_t (*lisp_get_enable)(void);
    uint32_t (*vxlan_get_thread)(qk_packet_context *ctx);
    void (*vxlan_late_tso)(qk_packet_context *ctx);
    // IGMP snooping's test of a report for a VXLAN segment's group on the
    // VXLAN multicast VLAN (non-zero: such a report, not snooped).
    uint32_t (*l2lisp_igmp_rep_for_group)(qk_packet_context *ctx);
    // Whether a VLAN is the VXLAN multicast VLAN (the native VLAN of the
    // first active VXLAN interface): the multicast lookup floods the VXLAN
    // frames it carries.
    uint32_t (*l2lisp_is_mcast_vlan)(uint32_t vlan);
    // The service-VM zones (service/): the Ingress stage's zone stage bits
    // and the frame's actual source LTL.
    void (*vsim_turn_on_stages)(qk_packet_context *ctx);
    // Service chaining (service/): 1 when the MAC is the internal service
    // port's (the Layer2 stage learns only those from LTL 6).
    uint32_t (*skein_internal_mac)(const uint8_t *mac);
    void (*vsim_set_actual_src_ltl)(qk_packet_context *ctx);
};
extern qk_fwd_feature_ops_t qk_fwd_features;

// The features' functions the forwarding stages call for the frames their
// own inline tests pick: filled whole at the data path's scheduler step
// (qk_datapath_join_stage_calls); the load checks every member.
struct qk_fwd_call_ops_t {
    // The uplinks' control frames (uplink/): LACPDU and ECP input, beacon
    // frames, the in-band encapsulation, the in-band VLAN an encapsulated
    // frame is switched in (operation 80's handler) and the decapsulation
    // of a frame sent by the CPU.
    uint32_t (*lacp_input)(qk_packet_context *ctx);
    uint32_t (*ecp_input)(qk_packet_context *ctx);
    uint32_t (*proc_lacp_pdu)(qk_packet_context *ctx, uint32_t dir, const uint8_t *peer_mac);
    uint32_t (*is_beacon_pkt)(qk_packet_context *ctx);
    uint32_t (*beacon_packet_handler)(qk_packet_context *ctx);
    uint32_t (*dbus_inband_encap)(qk_packet_context *ctx);
    uint32_t (*get_inband_vlan)(uint32_t key, void *vlan);
    uint32_t (*dbus_decap)(qk_packet_context *ctx, uint32_t flags);
    // Leaf mode (leaf/): the flood check of a VXLAN frame's copy, the
    // encapsulating VTEP of a frame leaving by an uplink, and the delayed
    // encapsulation of a list leaving by a trunk.
    uint32_t (*vovad_check_flood_allowed)(const qk_packet_context *ctx);
    qk_port_entry_t *(*leaf_egress_vxlan_source)(qk_packet_context *ctx, uint32_t working);
    uint32_t (*vxlan_delayed_encap)(qk_packet_context *ctx);
    // SPAN (monitor/): the copies of a frame entering or leaving a SPAN
    // source port or VLAN, and whether a VLAN is a source (asked only on a
    // port whose span_vlan_src is set).
    void (*span_ingress)(qk_packet_context *ctx, qk_port_entry_t *entry);
    void (*span_egress)(qk_packet_context *ctx, qk_port_entry_t *entry);
    uint32_t (*is_vlan_span_src)(uint32_t vlan);
    // IP learning (dhcp/) from a frame of a virtual port whose settings
    // call for it (the Layer2 stage's test).
    void (*ipdb_parse_ip)(qk_packet_context *ctx);
    // IGMP snooping (igmp/): the destination of an IGMP frame the Layer2
    // stage picked, 0 to drop it.
    uint32_t (*snoop_igmp_v4_pkt)(qk_packet_context *ctx);
};
extern qk_fwd_call_ops_t qk_fwd_calls;

// 0: ECP frames are switched like any other; otherwise relayed (uplink/'s
// operation 985 sets it).
extern uint32_t ecp_status;
