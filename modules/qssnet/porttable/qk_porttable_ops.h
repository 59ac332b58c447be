// What the port table calls of the subsystems around it and of its own
// parts that tests stand in for: the MAC and bridge-domain tables, the card
// record, MAC learning of ports, pinning, the feature listeners. The port
// table's step empties it (qk_porttable_ops_reset), has each neighbour put
// in its own members (qk_<folder>_join_porttable, called by the module
// root's qk_datapath_join_porttable: the providers' functions, or their
// seams' where a provider is not built), then qk_porttable_init puts in its
// own parts'. The load checks that none is unset, so callers call members
// untested.
#pragma once
#include <cstdint>

#include "porttable/qk_port_entry.h"

struct qk_channel_members_t;
struct qk_qwpa_epgnode_t;
struct qk_port_feature_platform_t;

// The private-VLAN table's record of a VLAN.
struct qk_pvlan_lookup_t {
    uint16_t primary;
    uint16_t vlan;
    uint32_t type;   // 4 isolated, 5 community
};

struct qk_porttable_ops_t {
    // ---- MAC and bridge-domain tables ----
    // The hardware BD of a VLAN's primary VLAN (type 1) or of a segment; 0 none.
    uint32_t (*encap_get_hwbd)(uint32_t type, uint32_t vlan, uint32_t segment);
    // 1 with the software BD and segment of a valid hardware BD.
    int (*bd_info)(uint32_t hwbd, uint32_t *swbd, uint32_t *seg_id);
    uint32_t (*add_bd_port)(uint32_t hwbd, uint32_t *ltl);
    uint32_t (*remove_bd_port)(uint32_t hwbd, uint32_t *ltl);
    // 0 with the record filled, 3 when the VLAN has no primary.
    uint32_t (*lookup_pvlan_table)(uint16_t vlan, qk_pvlan_lookup_t *rec);
    // 0 with the next VLAN above `vlan` that has a bridge domain, 3 at the end.
    uint32_t (*get_next_vlan)(uint32_t vlan, uint32_t *next);
    void (*set_bd_dr_port)(uint16_t hwbd, uint8_t state, uint32_t ltl);
    uint32_t (*igmp_snoop_remove_port_from_bd)(uint32_t vlan, uint32_t ltl);
    void (*l2mcast_send_query)(uint16_t vlan, uint32_t ltl);
    // 0 with the next existing hardware BD above `hwbd`, nonzero at the end.
    uint32_t (*get_next_hwbd)(uint32_t hwbd, uint32_t *next);
    // 1 with the VLAN of a valid hardware BD (its software BD and segment
    // come from bd_info).
    int (*bd_vlan)(uint32_t hwbd, uint32_t *vlan);
    // The hardware BD of a software BD, 0 none.
    uint32_t (*swbd_to_hwbd)(uint32_t swbd);
    // Deletes the MACs a multi-MAC port learned in the domains its VLANs map
    // to (the port's software-BD map, 4096 entries).
    void (*multimac_l2bridge_delete)(const uint32_t *vlan_swbd_map, uint32_t ltl);
    // Re-elects the designated receivers of the BDs of a port going away.
    void (*cleanup_bd_dr_port)(uint32_t ltl);
    // Nonzero while the agent's request for the secured dynamic MACs is
    // pending; the batched notification of them, which clears the request.
    uint32_t (*secured_macs_requested)(void);
    uint32_t (*send_batched_smac_new_learn_notif)(void);

    // ---- MAC learning of the port's own address ----
    void (*port_mac_move_and_learn)(uint32_t key, const uint8_t *mac, uint32_t vlan, uint32_t tagged,
                                    uint8_t hw_vlan_rx);
    void (*port_mac_unlearn)(uint32_t key, const uint8_t *mac, uint32_t vlan);
    void (*port_mac_unlearn_on_ltl)(uint32_t key, const uint8_t *mac, uint32_t vlan);
    // The port's address in every domain its VLANs map to: unlearned (and the
    // port taken out), or learned (and the port added; retry restarts the
    // announcements).
    void (*port_mac_unlearn_mapped_bds)(uint32_t key);
    void (*port_mac_learn_mapped_bds)(uint32_t key, uint32_t retry);
    // The MAC-move announcement of a MAC on a port (VLAN 0: untagged), and
    // the multi-MAC clean frame of a port.
    void (*send_mac_move_ltl)(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t host_tag);
    void (*send_multi_mac_clean_pkt)(uint32_t ltl);
    // Returns once no multi-MAC clean-up sender is under way.
    void (*multi_mac_senders_wait)(void);

    // ---- NIC queue filters, pinning, channels ----
    void (*set_or_clear_netqueue_filter)(uint32_t key, uint32_t vlan, uint32_t set);
    void (*update_pinned_sub_group_id)(qk_port_entry_t *entry, uint32_t sgid, uint32_t flags);
    void (*reset_pinning_for_access_virtual_ports)(uint32_t vlan, uint32_t pc_index);
    void (*pin_unpinned_virtual_ports)(uint32_t pc_index);
    void (*unpin_veth_to_phys_port)(uint32_t ltl);
    uint32_t (*get_channel_members)(uint32_t index, qk_channel_members_t *members);
    // The channel table's start (with the static pin table; 0 done) and
    // stop, run inside the port table's.
    uint32_t (*pc_table_init)(void);
    void (*pc_table_exit)(void);
    // A channel port's destruction: the pinning to it cleared and its
    // channel entry reset.
    void (*cleanup_channel_port)(uint32_t pc_ltl, uint32_t index);
    // A member's destruction takes it out of its channel (0, 1 not listed).
    uint32_t (*remove_port_from_channel)(uint32_t ltl, uint32_t *out);
    // The member count of a channel entry, and the sum of its members' host
    // link speeds (0 with them; 4 no such entry).
    uint32_t (*num_ports_in_pc)(uint32_t index, uint32_t *count);
    uint32_t (*channel_speed)(uint32_t index, uint32_t *speed);
    // The whole-port configuration's sub-group id of an uplink and the
    // supervisor's sub-groups of a port; an uplink's LACP flag.
    uint32_t (*set_port_sub_grp_id)(uint32_t ltl, uint32_t *sgid);
    uint32_t (*set_port_pinned_sgids_cpm)(uint32_t ltl, void *rec, uint32_t *length);
    uint32_t (*set_port_is_lacp)(uint32_t ltl, uint32_t *flag);
    // The static pinning's member uplink of a channel for a port in a VLAN,
    // by the pinned ports' load of each uplink (LTL 0..49): 1 with it (0
    // when none is free), 0 when the channel's entry is not usable.
    uint32_t (*pin_channel_member)(uint32_t pc_ltl, uint32_t ltl, uint32_t vlan, const uint32_t *uplink_load,
                                   uint32_t *member);

    // ---- LACP records of the uplinks (uplink/) ----
    // The LACP table's start (0 done) and stop, run inside the port table's.
    uint32_t (*lacp_table_init)(void);
    void (*lacp_table_exit)(void);
    // An uplink's LACP host configuration reset to no channel: 0 done.
    uint32_t (*lacp_clear_host_config)(uint32_t ltl);

    // ---- Host-property state ----
    // 0, or -1 (LTL outside 18..1047, VLAN outside 1..4095, mode not 0 or 1).
    int (*add_port_to_vlan)(uint32_t ltl, uint32_t vlan, uint8_t mode);
    // Frees the port's stored interface opaque data (a port's destruction).
    uint32_t (*remove_interface_od)(uint32_t ltl);
    // The system profiles: their count, and one 600-byte record each, at
    // most max_records of them.
    void (*get_number_of_profiles)(uint32_t *count);
    void (*get_system_profile_data)(void *records, uint32_t max_records);

    // ---- Feature listeners ----
    void (*port_state_changed)(uint32_t ltl, uint32_t state);      // LISP, SPAN, service path
    void (*native_vlan_changed)(uint32_t ltl, uint16_t vlan, uint32_t hwbd);  // VXLAN, SPAN
    void (*feature_conflict_check)(uint32_t ltl);
    void (*refresh_hw_vlan_flags)(qk_port_entry_t *entry);

    // ---- Port creation ----
    // The platform's frame and packet-list transmit functions and the VXLAN
    // worker's queue (LTL 7), installed by the port table's start.
    qk_port_tx_fn platform_tx_fn;
    qk_port_tx_list_fn platform_tx_list_fn;
    qk_port_tx_list_fn vxlan_queue_list_fn;
    // Transmit functions of LTL 9..15 (the control tunnel module).
    qk_port_tx_fn stun_tx_fn;
    qk_port_tx_list_fn stun_tx_list_fn;
    // The VXLAN offload functions of an uplink, hardware and software.
    qk_port_offload_fn vxlan_offload_hw;
    qk_port_offload_fn vxlan_offload_sw;
    // Leaf mode: replaces the stage mask and pre-parse function of a port.
    void (*set_port_qwpa_stages)(uint32_t ltl);
    void (*set_vxlan_dport)(uint16_t port);

    // Takes a port out of the in-band physical port table.
    void (*inb_phys_remove_port)(uint32_t ltl);
    // The fabric gateway MAC is configured.
    uint32_t (*fabric_gw_mac_configured)(void);

    // ---- Card record ----
    // 1 supervisor mode, 2 policy-controller mode.
    uint32_t (*card_mode)(void);

    // ---- Port features (porttable/qk_port_features.h) ----
    // The host calls of the features.
    const qk_port_feature_platform_t *feature_platform;
    // The port events: every connected port announced again (0 done).
    int32_t (*notify_all_connected_ports)(void);
    // Card record: control-plane type (2 leaf mode).
    uint32_t (*card_cp_type)(void);
    // VXLAN: the VTEP's netmask and gateway of an LTL (24-byte record, the
    // LTL at 8, address, netmask and gateway at 12, 16, 20); 0 done.
    uint32_t (*vxlan_set_vtep_mask_gw)(uint32_t ltl, void *record);
    // VXLAN: the flood-MTU cache after a port's MTU or CBL state changed,
    // the port's VXLAN counters zeroed, the VTEP list announced again when
    // the LTL is an active VTEP interface (its vEth index was just set).
    void (*l2lisp_mtu_update_cache)(uint32_t ltl);
    void (*l2lisp_clear_port_stats)(uint32_t ltl);
    void (*l2lisp_vtep_check)(uint32_t ltl);
    // VXLAN: a port's own stage set was just written; VXLAN keeps its
    // decapsulation stage in it only while a VTEP interface is active.
    void (*l2lisp_decap_port_stages)(uint32_t ltl);
    // The VXLAN gateway's maps: an uplink's software-BD table, a VLAN
    // domain's mapping cleared or set to a segment (0 done).
    uint32_t (*qzgw_hr_map)(uint32_t ltl, void *table, uint32_t *size);
    uint32_t (*clear_vlan_bd_map)(uint32_t key, void *rec);
    uint32_t (*set_bd_map)(uint32_t vxlan_hwbd, void *rec);
    // Leaf mode: discovery-protocol receive buffers of an uplink, the port's
    // flooding moved to an EPG, its learned MAC
    // moved to the EPG's domain, its micro-segmentation EPG (null: none),
    // the uplinks' pre-parse function, the count of failed EPG allocations.
    void (*setup_lldp_rx)(uint32_t ltl);
    void (*setup_knp_rx)(uint32_t ltl);
    void (*update_flooding)(uint32_t ltl, const qk_qwpa_epgnode_t *tmpl);
    uint32_t (*remove_vnid_config)(qk_port_entry_t *entry, qk_qwpa_epgnode_t *node, const uint8_t *mac);
    qk_qwpa_epgnode_t *(*get_useg_epg)(qk_port_entry_t *entry);
    qk_port_pre_parse_fn pre_parse_basic;
    void (*count_alloc_failure)(void);
    // The endpoint-group table's node of an EPG record's encapsulation,
    // made or updated from the record (its flood group's membership moved
    // when the group changes); null when none can be made.
    qk_qwpa_epgnode_t *(*epg_node_update)(const qk_qwpa_epgnode_t *data);
    // The ports' endpoint-group data and the EPP multicast address list,
    // started and stopped among the port features; a destroyed port's
    // reference on its EPG's flood group dropped (0, or -1).
    uint32_t (*port_epg_init)(void);
    void (*port_epg_exit)(void);
    uint32_t (*epp_mcast_init)(void);
    uint32_t (*epp_mcast_exit)(void);
    int (*decrement_igmp_ref_count_if_needed)(uint32_t key);
    // The leaf-mode VTEP: 0 with its IPv4 address (first byte most
    // significant), LTL and infra VLAN; non-zero: none.
    int (*leaf_vtep)(uint32_t *ip, uint32_t *ltl, uint32_t *infra_vlan);
    // Non-zero when the IPv4 address (network byte order) is one of this
    // host's leaf-mode VTEP addresses.
    uint32_t (*is_local_vtep)(uint32_t ip);
    // The uplink LTL that carries the policy controller's VTEP (0: none).
    uint32_t (*opflex_pnic)(void);
    // The proxy-ARP record and an IGMP query for a group (0: general) from an
    // uplink on a VLAN (the record is null when there is none).
    const void *(*get_parp_info)(void);
    void (*l2mcast_query)(uint32_t ltl, const void *parp, uint32_t vlan, uint32_t group);
};

extern qk_porttable_ops_t qk_porttable_ops;

inline uint32_t qk_porttable_card_mode(void)
{
    return qk_porttable_ops.card_mode();
}
