// Platform hooks that do nothing on this host. Features call them where a
// platform with forwarding hardware would program its tables, offload flows,
// keep hardware statistics or mark packets; on this software switch each
// returns at once. Every hook takes whatever arguments its callers pass and
// ignores them; a hook with a result returns 0 (success, or "no" for a
// question).
#pragma once

// Hooks with result 0.
#define QK_PLATFORM_NOP_ZERO_HOOKS(X) \
    X(qk_platform_skip_vxlan_stats) \
    X(qk_platform_update_bd_vtep_list) \
    X(qk_platform_is_cloud_card) \
    X(qk_platform_update_bd_port_list) \
    X(qk_platform_span_port_config) \
    X(qk_platform_set_bd_dr_port) \
    X(qk_platform_pvlan_set_l2id_data) \
    X(qk_pvlan_offload_cb) \
    X(qk_platform_fastpath_del_mcastip) \
    X(qk_platform_fastpath_mcast_flow_punt_next) \
    X(qk_platform_update_native_bd) \
    X(qk_platform_add_pc_port) \
    X(qk_platform_del_pc_port) \
    X(qk_platform_set_pc_ltl) \
    X(qk_platform_set_sgid) \
    X(qk_platform_set_pc_mbrs) \
    X(qk_platform_set_pc_name) \
    X(qk_platform_set_tag_native) \
    X(qk_platform_set_port_if_index) \
    X(qk_platform_pvlan_feature_reg) \
    X(qk_pvlan_flow_setup) \
    X(qk_platform_set_uufb_status) \
    X(qk_register_offload_action) \
    X(qk_offload_set_feat_fmask) \
    X(qk_offload_clear_feat_fmask) \
    X(platform_switch_to_egress) \
    X(qk_set_no_flow_offload) \
    X(qk_action_offload) \
    X(qk_set_ltl_in_cur_offload_ctx) \
    X(platform_pkt_context_reset) \
    X(platform_save_ingress_key) \
    X(qk_validate_offload_needed) \
    X(qk_platform_inband_to_dpa) \
    X(qk_platform_tag_required) \
    X(qk_platform_span_session_config) \
    X(qk_platform_span_source_config) \
    X(qk_platform_span_ltl_config) \
    X(qssnet_vlantag_needed) \
    X(qk_platform_skein_add_fp_conn) \
    X(qk_platform_skein_del_fp_conn) \
    X(qk_platform_skein_get_fp_conn) \
    X(qk_platform_skein_set_fp_conn) \
    X(qk_platform_is_vxlan_gw) \
    X(qk_platform_is_cloud_gateway) \
    X(qk_platform_is_cloud_extender) \
    X(qk_platform_port_span_feature) \
    X(qk_platform_span_feat_hdl) \
    X(qk_physical_linecard_init) \
    X(qk_module_heap_init) \
    X(qk_platform_is_debug_build) \
    X(qk_platform_get_headroom)

// Hooks without a result.
#define QK_PLATFORM_NOP_VOID_HOOKS(X) \
    X(qk_platform_set_ip_netmask) \
    X(qk_platform_vxlan_src_vtep_update) \
    X(qk_platform_clear_vxlan_bd_stats) \
    X(qk_platform_add_vxlan_stats) \
    X(qk_platform_add_vxlan_bd_stats) \
    X(qk_platform_remove_vxlan_port) \
    X(qk_platform_download_bd_map) \
    X(qk_platform_vxlan_bridge_packet) \
    X(qk_platform_ipmac_add) \
    X(qk_platform_ipmac_del) \
    X(qk_platform_add_bd) \
    X(qk_platform_del_bd) \
    X(qk_platform_change_bd) \
    X(qk_remove_fastpath_flows_on_bd) \
    X(qk_platform_mactbl_handle_init) \
    X(qk_platform_fastpath_del_mcast_bd) \
    X(qk_platform_fastpath_del_bd) \
    X(qk_platform_fastpath_del_ltl) \
    X(qk_platform_fastpath_del_mac_bd) \
    X(qk_platform_fastpath_del_ltl_bd) \
    X(qk_platform_fastpath_del_dmac_bd) \
    X(qk_platform_refresh_port_stats) \
    X(qk_platform_clear_port_stats) \
    X(qk_platform_update_port_rates) \
    X(qk_platform_set_pc_lb_algo) \
    X(qk_platform_refresh_sched_stats) \
    X(qk_platform_incr_drop) \
    X(qk_platform_pktlist_offload_and_drop) \
    X(qk_platform_init_offload_ctx) \
    X(qk_platform_copy_offload_ctx) \
    X(qk_platform_free_offload_ctx) \
    X(qk_platform_skein_l3_intf_update) \
    X(qk_platform_skein_sp_packet) \
    X(qk_platform_qzgw_feature_reg) \
    X(qk_platform_fastpath_del_bd_vtep) \
    X(qk_platform_fastpath_del_smac) \
    X(qk_platform_fastpath_del_dmac) \
    X(print_control_register)

#define QK_PLATFORM_NOP_DECLARE_ZERO(name) int name(...);
#define QK_PLATFORM_NOP_DECLARE_VOID(name) void name(...);
QK_PLATFORM_NOP_ZERO_HOOKS(QK_PLATFORM_NOP_DECLARE_ZERO)
QK_PLATFORM_NOP_VOID_HOOKS(QK_PLATFORM_NOP_DECLARE_VOID)
#undef QK_PLATFORM_NOP_DECLARE_ZERO
#undef QK_PLATFORM_NOP_DECLARE_VOID

// The reboot handler registered with the host at load: logs
// "cbridge rebooting..." at the notice level and does nothing else.
void cbridge_reboot_handler(void *data);
