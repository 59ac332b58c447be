// The load's check of the data path's joins (see qk_datapath_joins.h).
#include "qk_datapath_joins.h"

#include <cstdio>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bridge_port.h"
#include "dhcp/qk_arp.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_ops.h"
#include "card/qk_card.h"
#include "channel/qk_pc_features.h"
#include "porttable/qk_pc_ops.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "service/qk_service.h"
#include "switch/qk_hostprop_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "hostdata/qk_host_data.h"
#include "qk_datapath_log.h"

qk_pipeline_ops_t qk_pipeline_ops;
qk_port_reads_t qk_port_reads;
qk_br_port_ops_t qk_br_port_ops;

// The section the seams put their names in (seams/qk_seam.h); the null
// entry keeps the section there when no seam is linked.
[[gnu::used, gnu::section("qk_seams")]] static const char *const qk_seam_none = nullptr;
extern "C" const char *const __start_qk_seams[];
extern "C" const char *const __stop_qk_seams[];

namespace {

template <typename F>
const void *qk_join_value(F f)
{
    return reinterpret_cast<const void *>(f);
}

#define QK_JOIN(tbl, m) qk_datapath_join{#tbl, #m, qk_join_value(tbl.m)}

// A table whose size is not its listed members' is a member the check
// does not know: add it below.
static_assert(sizeof(qk_pipeline_ops_t) == 7 * sizeof(void *));
static_assert(sizeof(qk_port_reads_t) == 6 * sizeof(void *));
static_assert(sizeof(qk_fwd_feature_ops_t) == 25 * sizeof(void *));
static_assert(sizeof(qk_fwd_call_ops_t) == 16 * sizeof(void *));
static_assert(sizeof(qk_port_feature_ops_t) == 2 * sizeof(void *));
static_assert(sizeof(qk_pc_ops_t) == 13 * sizeof(void *));
static_assert(sizeof(qk_pc_feature_ops_t) == 4 * sizeof(void *));
static_assert(sizeof(qk_port_cfg_ops_t) == 21 * sizeof(void *));
static_assert(sizeof(qk_porttable_ops_t) == 92 * sizeof(void *));
static_assert(sizeof(qk_card_port_ops_t) == 3 * sizeof(void *));
static_assert(sizeof(qk_notify_transport_t) == 1 * sizeof(void *));
static_assert(sizeof(qk_hostprop_ops_t) == 14 * sizeof(void *));
static_assert(sizeof(qk_host_data_ops_t) == 2 * sizeof(void *));
static_assert(sizeof(qk_br_port_ops_t) == 60 * sizeof(void *));
static_assert(sizeof(qk_arp_overlay_ops_t) == 8 * sizeof(void *));
static_assert(sizeof(qk_vns_sdp_ops_t) == 19 * sizeof(void *));
static_assert(sizeof(qk_arp_span_ops_t) == 2 * sizeof(void *));

void qk_log_absent_subsystems(void)
{
    char line[1024];
    size_t n = 0;
    line[0] = '\0';
    for (const char *const *p = __start_qk_seams; p < __stop_qk_seams; p++) {
        if (*p == nullptr)
            continue;
        int w = snprintf(line + n, sizeof line - n, "%s%s", n ? ", " : "", *p);
        if (w < 0 || (size_t)w >= sizeof line - n)
            break;
        n += (size_t)w;
    }
    QK_DP_LOG(QKDEBUG_NOTICE, "DPA_INTERNAL_MSG %s: absent subsystems: %s\n", "qk_datapath_check_joins",
                n ? line : "none");
}

}  // namespace

uint32_t qk_datapath_check_join_list(const qk_datapath_join *joins, uint32_t count)
{
    uint32_t rc = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (joins[i].value != nullptr)
            continue;
        QK_DP_LOG(QKDEBUG_ERROR, "DPA_INTERNAL_ERR %s: %s.%s is not set\n", "qk_datapath_check_joins",
                    joins[i].table, joins[i].member);
        rc = 1;
    }
    return rc;
}

uint32_t qk_datapath_check_porttable(const qk_porttable_ops_t *ops)
{
#define QK_PTBL_JOIN(m) qk_datapath_join{"qk_porttable_ops", #m, qk_join_value(ops->m)}
    const qk_datapath_join joins[] = {
        // The port table's calls into its neighbours, with what port
        // creation gives the ports: the platform's transmit functions, the
        // VXLAN worker's queue (LTL 7) and the control tunnel's transmit
        // functions (LTLs 9-15).
        QK_PTBL_JOIN(encap_get_hwbd),
        QK_PTBL_JOIN(bd_info),
        QK_PTBL_JOIN(add_bd_port),
        QK_PTBL_JOIN(remove_bd_port),
        QK_PTBL_JOIN(lookup_pvlan_table),
        QK_PTBL_JOIN(get_next_vlan),
        QK_PTBL_JOIN(set_bd_dr_port),
        QK_PTBL_JOIN(igmp_snoop_remove_port_from_bd),
        QK_PTBL_JOIN(l2mcast_send_query),
        QK_PTBL_JOIN(get_next_hwbd),
        QK_PTBL_JOIN(bd_vlan),
        QK_PTBL_JOIN(swbd_to_hwbd),
        QK_PTBL_JOIN(multimac_l2bridge_delete),
        QK_PTBL_JOIN(cleanup_bd_dr_port),
        QK_PTBL_JOIN(secured_macs_requested),
        QK_PTBL_JOIN(send_batched_smac_new_learn_notif),
        QK_PTBL_JOIN(port_mac_move_and_learn),
        QK_PTBL_JOIN(port_mac_unlearn),
        QK_PTBL_JOIN(port_mac_unlearn_on_ltl),
        QK_PTBL_JOIN(port_mac_unlearn_mapped_bds),
        QK_PTBL_JOIN(port_mac_learn_mapped_bds),
        QK_PTBL_JOIN(send_mac_move_ltl),
        QK_PTBL_JOIN(send_multi_mac_clean_pkt),
        QK_PTBL_JOIN(multi_mac_senders_wait),
        QK_PTBL_JOIN(set_or_clear_netqueue_filter),
        QK_PTBL_JOIN(update_pinned_sub_group_id),
        QK_PTBL_JOIN(reset_pinning_for_access_virtual_ports),
        QK_PTBL_JOIN(pin_unpinned_virtual_ports),
        QK_PTBL_JOIN(unpin_veth_to_phys_port),
        QK_PTBL_JOIN(get_channel_members),
        QK_PTBL_JOIN(pc_table_init),
        QK_PTBL_JOIN(pc_table_exit),
        QK_PTBL_JOIN(cleanup_channel_port),
        QK_PTBL_JOIN(remove_port_from_channel),
        QK_PTBL_JOIN(num_ports_in_pc),
        QK_PTBL_JOIN(channel_speed),
        QK_PTBL_JOIN(set_port_sub_grp_id),
        QK_PTBL_JOIN(set_port_pinned_sgids_cpm),
        QK_PTBL_JOIN(set_port_is_lacp),
        QK_PTBL_JOIN(pin_channel_member),
        QK_PTBL_JOIN(lacp_table_init),
        QK_PTBL_JOIN(lacp_table_exit),
        QK_PTBL_JOIN(lacp_clear_host_config),
        QK_PTBL_JOIN(add_port_to_vlan),
        QK_PTBL_JOIN(remove_interface_od),
        QK_PTBL_JOIN(get_number_of_profiles),
        QK_PTBL_JOIN(get_system_profile_data),
        QK_PTBL_JOIN(port_state_changed),
        QK_PTBL_JOIN(native_vlan_changed),
        QK_PTBL_JOIN(feature_conflict_check),
        QK_PTBL_JOIN(refresh_hw_vlan_flags),
        QK_PTBL_JOIN(platform_tx_fn),
        QK_PTBL_JOIN(platform_tx_list_fn),
        QK_PTBL_JOIN(vxlan_queue_list_fn),
        QK_PTBL_JOIN(stun_tx_fn),
        QK_PTBL_JOIN(stun_tx_list_fn),
        QK_PTBL_JOIN(vxlan_offload_hw),
        QK_PTBL_JOIN(vxlan_offload_sw),
        QK_PTBL_JOIN(set_port_qwpa_stages),
        QK_PTBL_JOIN(set_vxlan_dport),
        QK_PTBL_JOIN(inb_phys_remove_port),
        QK_PTBL_JOIN(fabric_gw_mac_configured),
        QK_PTBL_JOIN(card_mode),
        QK_PTBL_JOIN(feature_platform),
        QK_PTBL_JOIN(notify_all_connected_ports),
        QK_PTBL_JOIN(card_cp_type),
        QK_PTBL_JOIN(vxlan_set_vtep_mask_gw),
        QK_PTBL_JOIN(l2lisp_mtu_update_cache),
        QK_PTBL_JOIN(l2lisp_clear_port_stats),
        QK_PTBL_JOIN(l2lisp_vtep_check),
        QK_PTBL_JOIN(l2lisp_decap_port_stages),
        QK_PTBL_JOIN(qzgw_hr_map),
        QK_PTBL_JOIN(clear_vlan_bd_map),
        QK_PTBL_JOIN(set_bd_map),
        QK_PTBL_JOIN(setup_lldp_rx),
        QK_PTBL_JOIN(setup_knp_rx),
        QK_PTBL_JOIN(update_flooding),
        QK_PTBL_JOIN(remove_vnid_config),
        QK_PTBL_JOIN(get_useg_epg),
        QK_PTBL_JOIN(pre_parse_basic),
        QK_PTBL_JOIN(count_alloc_failure),
        QK_PTBL_JOIN(epg_node_update),
        QK_PTBL_JOIN(port_epg_init),
        QK_PTBL_JOIN(port_epg_exit),
        QK_PTBL_JOIN(epp_mcast_init),
        QK_PTBL_JOIN(epp_mcast_exit),
        QK_PTBL_JOIN(decrement_igmp_ref_count_if_needed),
        QK_PTBL_JOIN(leaf_vtep),
        QK_PTBL_JOIN(is_local_vtep),
        QK_PTBL_JOIN(opflex_pnic),
        QK_PTBL_JOIN(get_parp_info),
        QK_PTBL_JOIN(l2mcast_query),
    };
#undef QK_PTBL_JOIN
    return qk_datapath_check_join_list(joins, sizeof joins / sizeof joins[0]);
}

namespace {

// The port reads, the pipeline's calls and the bridge tables' port calls.
uint32_t check_port_and_bridge_joins(void)
{
    const qk_datapath_join joins[] = {
        QK_JOIN(qk_port_reads, port_lookup),
        QK_JOIN(qk_port_reads, port_count_drop),
        QK_JOIN(qk_port_reads, port_entry_ltl),
        QK_JOIN(qk_port_reads, port_entry_nic),
        QK_JOIN(qk_port_reads, trunk_cbl_state),
        QK_JOIN(qk_pipeline_ops, swbd_to_hwbd),
        QK_JOIN(qk_pipeline_ops, bd_valid_segment),
        QK_JOIN(qk_pipeline_ops, vxlan_udp_port),
        QK_JOIN(qk_pipeline_ops, is_packet_jmd_tagged),
        QK_JOIN(qk_pipeline_ops, ztg_decap),
        QK_JOIN(qk_pipeline_ops, ztg_derive_ingress_sgt),
        QK_JOIN(qk_pipeline_ops, ztg_egress_list),
        QK_JOIN(qk_port_reads, datapath_heap),
        QK_JOIN(qk_br_port_ops, port_valid),
        QK_JOIN(qk_br_port_ops, port_mode),
        QK_JOIN(qk_br_port_ops, port_automac_disabled),
        QK_JOIN(qk_br_port_ops, port_mac),
        QK_JOIN(qk_br_port_ops, port_is_secure),
        QK_JOIN(qk_br_port_ops, portsec_flags),
        QK_JOIN(qk_br_port_ops, secure_port_timeout),
        QK_JOIN(qk_br_port_ops, port_is_lisp),
        QK_JOIN(qk_br_port_ops, port_encap_id),
        QK_JOIN(qk_br_port_ops, control_vlan),
        QK_JOIN(qk_br_port_ops, port_cbl_state),
        QK_JOIN(qk_br_port_ops, port_has_device),
        QK_JOIN(qk_br_port_ops, packet_vlan),
        QK_JOIN(qk_br_port_ops, inband_first_port),
        QK_JOIN(qk_br_port_ops, port_resolved_mode),
        QK_JOIN(qk_br_port_ops, port_segment_id),
        QK_JOIN(qk_br_port_ops, port_native_vlan),
        QK_JOIN(qk_br_port_ops, port_trunk_vlans),
        QK_JOIN(qk_br_port_ops, port_trunk_fwd),
        QK_JOIN(qk_br_port_ops, port_add_trunk_vlan),
        QK_JOIN(qk_br_port_ops, port_remove_trunk_vlan),
        QK_JOIN(qk_br_port_ops, port_set_cbl),
        QK_JOIN(qk_br_port_ops, set_vsi_vdp_vlan),
        QK_JOIN(qk_br_port_ops, vsi_vdp_vlan),
        QK_JOIN(qk_br_port_ops, port_add_pinning),
        QK_JOIN(qk_br_port_ops, port_remove_pinning),
        QK_JOIN(qk_br_port_ops, port_if_index),
        QK_JOIN(qk_br_port_ops, port_gltl),
        QK_JOIN(qk_br_port_ops, port_vlan_for_swbd),
        QK_JOIN(qk_br_port_ops, port_vxlan_map_count),
        QK_JOIN(qk_br_port_ops, port_hwbd),
        QK_JOIN(qk_br_port_ops, port_pending_swbd),
        QK_JOIN(qk_br_port_ops, fabric_gw_mac),
        QK_JOIN(qk_br_port_ops, port_pinned_ltl),
        QK_JOIN(qk_br_port_ops, port_announce_mac_move),
        QK_JOIN(qk_br_port_ops, port_bind_bd),
        QK_JOIN(qk_br_port_ops, port_set_headroom),
        QK_JOIN(qk_br_port_ops, port_learn_in_bd),
        QK_JOIN(qk_br_port_ops, port_set_segment_id),
        QK_JOIN(qk_br_port_ops, port_pvlan_secondary),
        QK_JOIN(qk_br_port_ops, port_vlan_is_system),
        QK_JOIN(qk_br_port_ops, port_release_flood_group),
        QK_JOIN(qk_br_port_ops, port_pc_ltl),
        QK_JOIN(qk_br_port_ops, pc_member_count),
        QK_JOIN(qk_br_port_ops, pc_members),
        QK_JOIN(qk_br_port_ops, card_mode),
        QK_JOIN(qk_br_port_ops, arp_bd_in_init),
        QK_JOIN(qk_br_port_ops, arp_bd_in_exit),
    };
    return qk_datapath_check_join_list(joins, sizeof joins / sizeof joins[0]);
}

// The forwarding features, the ARP overlay and span calls and the service path's.
uint32_t check_forwarding_joins(void)
{
    const qk_datapath_join joins[] = {
        QK_JOIN(qk_fwd_features, arp_input),
        QK_JOIN(qk_fwd_features, skein_internal_mac),
        QK_JOIN(qk_fwd_features, l2lisp_igmp_rep_for_group),
        QK_JOIN(qk_fwd_features, l2lisp_is_mcast_vlan),
        QK_JOIN(qk_fwd_features, ingress_netflow),
        QK_JOIN(qk_fwd_features, ingress_acl),
        QK_JOIN(qk_fwd_features, ingress_qos),
        QK_JOIN(qk_fwd_features, flood_if_needed),
        QK_JOIN(qk_fwd_features, egress_qos),
        QK_JOIN(qk_fwd_features, egress_acl),
        QK_JOIN(qk_fwd_features, egress_rbacl),
        QK_JOIN(qk_fwd_features, egress_netflow),
        QK_JOIN(qk_fwd_features, arp_filter),
        QK_JOIN(qk_fwd_features, capture_ltl_match),
        QK_JOIN(qk_fwd_features, capture_prefix_evaluation),
        QK_JOIN(qk_fwd_features, l3_enable_stage),
        QK_JOIN(qk_fwd_features, lisp_enable_stages),
        QK_JOIN(qk_fwd_features, vxlan_first_pass),
        QK_JOIN(qk_fwd_features, vnsegment_encap_prep),
        QK_JOIN(qk_fwd_features, lisp_get_enable),
        QK_JOIN(qk_fwd_features, vxlan_get_thread),
        QK_JOIN(qk_fwd_features, vxlan_late_tso),
        QK_JOIN(qk_fwd_features, vsim_turn_on_stages),
        QK_JOIN(qk_fwd_features, vsim_set_actual_src_ltl),
        QK_JOIN(qk_fwd_features, lisp_disable_stages),
        QK_JOIN(qk_arp_overlay_ops, is_transport_vlan),
        QK_JOIN(qk_arp_overlay_ops, match_arp),
        QK_JOIN(qk_arp_overlay_ops, rloc_vlan),
        QK_JOIN(qk_arp_overlay_ops, rloc_ip),
        QK_JOIN(qk_arp_overlay_ops, rloc_int_mac),
        QK_JOIN(qk_arp_overlay_ops, notify_local_ip),
        QK_JOIN(qk_arp_overlay_ops, disable_stages),
        QK_JOIN(qk_arp_overlay_ops, vxlan_encap_local_pkt),
        QK_JOIN(qk_vns_sdp_ops, arp_sticky_resolve),
        QK_JOIN(qk_vns_sdp_ops, arp_sticky_del_entry),
        QK_JOIN(qk_vns_sdp_ops, arp_set_global_sticky_age),
        QK_JOIN(qk_vns_sdp_ops, arp_set_global_sticky_alive_callback),
        QK_JOIN(qk_vns_sdp_ops, ipdb_renotify),
        QK_JOIN(qk_vns_sdp_ops, l3_mod_init),
        QK_JOIN(qk_vns_sdp_ops, l3_mod_exit),
        QK_JOIN(qk_vns_sdp_ops, l3_add_intf),
        QK_JOIN(qk_vns_sdp_ops, l3_del_intf),
        QK_JOIN(qk_vns_sdp_ops, l3_get_first_intf),
        QK_JOIN(qk_vns_sdp_ops, l3_inject_pkt_encap),
        QK_JOIN(qk_vns_sdp_ops, l3_encap),
        QK_JOIN(qk_vns_sdp_ops, vxlan_encap_local_pkt),
        QK_JOIN(qk_vns_sdp_ops, pvlan_primary),
        QK_JOIN(qk_vns_sdp_ops, mac_lookup),
        QK_JOIN(qk_vns_sdp_ops, check_iscsi_dqk_hm_pinning),
        QK_JOIN(qk_vns_sdp_ops, icmp_build_pkt_too_big),
        QK_JOIN(qk_arp_span_ops, l3ctrl_port_info),
        QK_JOIN(qk_arp_span_ops, is_erspan_vmknic_vlan),
    };
    return qk_datapath_check_join_list(joins, sizeof joins / sizeof joins[0]);
}

// The bridge tables' VTEP, IGMP and storm calls and the forwarding calls.
uint32_t check_overlay_joins(void)
{
    const qk_datapath_join joins[] = {
        QK_JOIN(qk_br_port_ops, vtep_bd_in_init),
        QK_JOIN(qk_br_port_ops, vtep_bd_in_exit),
        QK_JOIN(qk_br_port_ops, vtep_list_clean),
        QK_JOIN(qk_br_port_ops, vxlan_igmp_operation),
        QK_JOIN(qk_br_port_ops, vxlan_igmp_join_start),
        QK_JOIN(qk_br_port_ops, vxlan_igmp_join_stop),
        QK_JOIN(qk_br_port_ops, vxlan_is_mcast_vlan),
        QK_JOIN(qk_br_port_ops, vxlan_is_group_ip),
        QK_JOIN(qk_br_port_ops, vxlan_pre_arp),
        QK_JOIN(qk_br_port_ops, gw_bd_map),
        QK_JOIN(qk_br_port_ops, storm_set_enabled),
        QK_JOIN(qk_br_port_ops, storm_set_interval),
        QK_JOIN(qk_fwd_calls, lacp_input),
        QK_JOIN(qk_fwd_calls, ecp_input),
        QK_JOIN(qk_fwd_calls, proc_lacp_pdu),
        QK_JOIN(qk_fwd_calls, is_beacon_pkt),
        QK_JOIN(qk_fwd_calls, beacon_packet_handler),
        QK_JOIN(qk_fwd_calls, dbus_inband_encap),
        QK_JOIN(qk_fwd_calls, get_inband_vlan),
        QK_JOIN(qk_fwd_calls, dbus_decap),
        QK_JOIN(qk_fwd_calls, vovad_check_flood_allowed),
        QK_JOIN(qk_fwd_calls, leaf_egress_vxlan_source),
        QK_JOIN(qk_fwd_calls, vxlan_delayed_encap),
        QK_JOIN(qk_fwd_calls, span_ingress),
        QK_JOIN(qk_fwd_calls, span_egress),
        QK_JOIN(qk_fwd_calls, is_vlan_span_src),
        QK_JOIN(qk_fwd_calls, ipdb_parse_ip),
        QK_JOIN(qk_fwd_calls, snoop_igmp_v4_pkt),
    };
    return qk_datapath_check_join_list(joins, sizeof joins / sizeof joins[0]);
}

// The port channels' calls, the port configuration's, the host properties' and the host data's.
uint32_t check_channel_and_host_joins(void)
{
    const qk_datapath_join joins[] = {
        QK_JOIN(qk_pc_ops, add_port_to_channel),
        QK_JOIN(qk_pc_ops, remove_port_from_channel),
        QK_JOIN(qk_pc_ops, destroy_port),
        QK_JOIN(qk_pc_ops, apply_profile_to_port),
        QK_JOIN(qk_pc_ops, port_mac_move_start),
        QK_JOIN(qk_pc_ops, port_mac_move_cancel),
        QK_JOIN(qk_pc_ops, send_mac_move),
        QK_JOIN(qk_pc_ops, card_mac_address),
        QK_JOIN(qk_pc_ops, clear_veth_to_phys_pinning),
        QK_JOIN(qk_pc_ops, l2lisp_mtu_update_cache),
        QK_JOIN(qk_pc_ops, next_bd_port),
        QK_JOIN(qk_pc_ops, netqueue_filter),
        QK_JOIN(qk_pc_ops, link_platform),
        QK_JOIN(qk_pc_features, update_storm_config),
        QK_JOIN(qk_pc_features, update_mbr),
        QK_JOIN(qk_pc_features, update_policers),
        QK_JOIN(qk_pc_features, set_pc_uplinks),
        QK_JOIN(qk_port_cfg_ops, reset_storm_control_port),
        QK_JOIN(qk_port_cfg_ops, deinit_dfw_port),
        QK_JOIN(qk_port_cfg_ops, del_all_pinst),
        QK_JOIN(qk_port_cfg_ops, del_pinst_queue),
        QK_JOIN(qk_port_cfg_ops, dhcps_delete_ltl_bindings),
        QK_JOIN(qk_port_cfg_ops, dhcps_set_dhcp_trust_state),
        QK_JOIN(qk_port_cfg_ops, dhcps_set_dhcp_rate_limit),
        QK_JOIN(qk_port_cfg_ops, dhcps_set_dai_trust_state),
        QK_JOIN(qk_port_cfg_ops, dhcps_set_dai_rate_limit),
        QK_JOIN(qk_port_cfg_ops, dhcps_enable_ipsg_intf),
        QK_JOIN(qk_port_cfg_ops, lisp_set_ipv4_port_config),
        QK_JOIN(qk_port_cfg_ops, ztg_sxp_set_sgt),
        QK_JOIN(qk_port_cfg_ops, l2lisp_set_interface),
        QK_JOIN(qk_port_cfg_ops, vns_sdp_set_l3_interface),
        QK_JOIN(qk_port_cfg_ops, vns_sdp_orgcfg),
        QK_JOIN(qk_port_cfg_ops, destroy_port),
        QK_JOIN(qk_port_cfg_ops, destroy_l3_interfaces),
        QK_JOIN(qk_port_cfg_ops, vns_sdp_ppcfg),
        QK_JOIN(qk_port_cfg_ops, stun_set_l3control_if),
        QK_JOIN(qk_port_cfg_ops, dhcps_running),
        QK_JOIN(qk_port_cfg_ops, set_dhcps_config),
        QK_JOIN(qk_port_feature_ops, native_vlan),
        QK_JOIN(qk_port_feature_ops, cbl_state),
        QK_JOIN(qk_card_port_ops, slot_changed),
        QK_JOIN(qk_card_port_ops, netqueue_filters),
        QK_JOIN(qk_card_port_ops, domain_leaving),
        QK_JOIN(qk_notify_transport, send),
        QK_JOIN(qk_hostprop_ops, port_pg_data_update),
        QK_JOIN(qk_hostprop_ops, apply_profile_to_port),
        QK_JOIN(qk_hostprop_ops, get_pc_type_from_profile),
        QK_JOIN(qk_hostprop_ops, get_uplink_mtu_from_profile),
        QK_JOIN(qk_hostprop_ops, is_system_port),
        QK_JOIN(qk_hostprop_ops, is_vtep_vm_port),
        QK_JOIN(qk_hostprop_ops, set_profile_mtu),
        QK_JOIN(qk_hostprop_ops, set_port_to_vlan),
        QK_JOIN(qk_hostprop_ops, pod_config_poll),
        QK_JOIN(qk_hostprop_ops, pod_config_get),
        QK_JOIN(qk_hostprop_ops, pod_config_set),
        QK_JOIN(qk_hostprop_ops, pod_state_get),
        QK_JOIN(qk_hostprop_ops, pod_state_set),
        QK_JOIN(qk_hostprop_ops, remove_interface_od_from_dp),
        QK_JOIN(qk_host_data_ops, read_and_process),
        QK_JOIN(qk_host_data_ops, update),
    };
    return qk_datapath_check_join_list(joins, sizeof joins / sizeof joins[0]);
}

}  // namespace

uint32_t qk_datapath_check_joins(void)
{
    uint32_t rc = check_port_and_bridge_joins();
    rc |= check_forwarding_joins();
    rc |= check_overlay_joins();
    rc |= check_channel_and_host_joins();
    rc |= qk_datapath_check_porttable(&qk_porttable_ops);
    qk_log_absent_subsystems();
    return rc;
}
