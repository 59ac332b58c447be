// The configuration distribution agent's four dispatch tables (the rows
// of agents/cdm/qk_cdm_dispatch.h): the parse function of each supervisor
// component, the OpFlex parse rows, the six functions of each per-port
// item and the three of each global object type, from each agent's own
// configuration header. The lookups stay with the agent.
#include "agents/cdm/qk_cdm_dispatch.h"

#include "agents/acl/aclqos_cfg.h"
#include "agents/acllog/acllog_cfg.h"
#include "agents/qos/qos_cfg.h"
#include "agents/bd/bd_cfg.h"
#include "agents/dhcps/dhcps_cfg.h"
#include "agents/evb/evb_cfg.h"
#include "agents/ft/fwm_cfg.h"
#include "agents/l2mcast/igmp_cfg.h"
#include "agents/netflow/netflow_cfg.h"
#include "agents/pcm/pcm_cfg.h"
#include "agents/port/portagent_cfg.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "agents/span/span_cfg.h"
#include "agents/l2/vff_cfg.h"
#include "agents/vns/vns_cfg.h"
#include "agents/ztg/ztg_cfg.h"

// clang-format off
const qk_config_parse_row qk_config_parse_tbl[QK_CONFIG_PARSE_ROWS] = {
    {423, qk_parse_cdm_config},
    {489, qk_parse_ppm_config},
    {175, qk_parse_ethpm_config},
    {167, qk_parse_vlan_config},
    {311, qk_parse_vxlan_config},
    {378, qk_parse_pcm_config},
    {444, qk_parse_profile_alias},
    {351, qk_parse_acl_config},
    {377, qk_parse_qos_config},
    {174, qk_parse_span_config},
    {602, qk_parse_fwm_config},
    {403, qk_parse_vim_config},
    {424, qk_parse_pltfm_config},
    {890, qk_parse_network_config},
    {306, qk_parse_nf_config},
    {312, qk_parse_igmp_snp_config},
    {753, qk_parse_vns_agent_config},
    {400, qk_ztg_sxp_parse_config},
    {360, qk_parse_dhcps_config},
    {191, qk_parse_port_sec_config},
    {425, qk_parse_acllog_config},
    {180, qk_parse_pvlan_config},
    {796, qk_parse_vff_config},
    {797, qk_parse_evb_config},
    {744, qk_parse_hsw_mgr_config},
};

// Columns after the item number run attach, validate, changed check, copy of the change, copy for
// the data path, detach. Only the changed check is filled in every row, so a caller must test the
// other slots for null: item 49 has nothing but that check, and items 60, 61 and 65 have no
// data-path copy. Rows are not in number order and 15, 19, 33, 34 and 35 have none, so a number
// must be matched against the first field, not used as an index: item 12 sits at index 0. Some
// functions serve several items, as qk_is_acl_valid does for 23 to 28.
const qk_cfg_utils_row qk_cfg_utils_tbl[QK_CFG_UTILS_ROWS] = {
    {12, nullptr, nullptr, qk_is_admin_state_changed, qk_copy_admin_state_cfg_change, qk_copy_admin_state, nullptr},
    {1, nullptr, nullptr, qk_is_port_mode_changed, qk_copy_port_mode_cfg_change, qk_copy_port_mode, nullptr},
    {20, nullptr, nullptr, qk_is_port_mtu_changed, qk_copy_port_mtu_cfg_change, qk_copy_port_mtu, nullptr},
    {21, nullptr, nullptr, qk_is_port_speed_changed, qk_copy_port_speed_cfg_change, qk_copy_port_speed_for_dp, nullptr},
    {22, nullptr, nullptr, qk_is_port_duplex_changed, qk_copy_port_duplex_cfg_change, qk_copy_port_duplex_for_dp, nullptr},
    {2, qk_avlan_attach_hdlr, qk_is_avlan_valid, qk_is_avlan_changed, qk_avlan_copy_cfg_change, qk_copy_access_vlan, qk_avlan_detach_hdlr},
    {4, qk_nvlan_attach_hdlr, qk_is_nvlan_valid, qk_is_nvlan_changed, qk_nvlan_copy_cfg_change, qk_copy_native_vlan, qk_nvlan_detach_hdlr},
    {5, qk_allowed_vlan_attach_hdlr, nullptr, qk_is_allowed_vlan_changed, qk_allowed_vlan_copy_cfg_change, qk_copy_allowed_vlans, qk_allowed_vlan_detach_hdlr},
    {7, qk_pvlan_trunk_mapping_attach_hdlr, nullptr, qk_is_pvlan_trunk_mapping_changed, qk_pvlan_trunk_mapping_copy_cfg_change, qk_copy_pvlan_trunk_mapping, qk_pvlan_trunk_mapping_detach_hdlr},
    {8, qk_pvlan_trunk_allowed_vlans_attach_hdlr, nullptr, qk_is_pvlan_trunk_allowed_vlans_changed, qk_pvlan_trunk_allowed_vlans_copy_cfg_change, qk_copy_pvlan_trunk_allowed_vlans, qk_pvlan_trunk_allowed_vlans_detach_hdlr},
    {9, qk_pvlan_trunk_nvlan_attach_hdlr, nullptr, qk_is_pvlan_trunk_nvlan_changed, qk_pvlan_trunk_nvlan_copy_cfg_change, qk_copy_pvlan_trunk_nvlan, qk_pvlan_trunk_nvlan_detach_hdlr},
    {10, qk_pvlan_host_assoc_attach_hdlr, nullptr, qk_pvlan_host_assoc_changed, qk_pvlan_host_assoc_copy_cfg_change, qk_copy_pvlan_host_assoc, qk_pvlan_host_assoc_detach_hdlr},
    {11, qk_pvlan_mapping_attach_hdlr, nullptr, qk_pvlan_mapping_changed, qk_pvlan_mapping_copy_cfg_change, qk_copy_pvlan_mapping, qk_pvlan_mapping_detach_hdlr},
    {23, nullptr, qk_is_acl_valid, qk_is_ipacl_in_changed, qk_ipacl_copy_cfg_in_change, qk_copy_ipacl_in, qk_ipacl_in_detach_hdlr},
    {24, nullptr, qk_is_acl_valid, qk_is_ipacl_out_changed, qk_ipacl_copy_cfg_out_change, qk_copy_ipacl_out, qk_ipacl_out_detach_hdlr},
    {25, nullptr, qk_is_acl_valid, qk_is_ipv6acl_in_changed, qk_ipv6acl_copy_cfg_in_change, qk_copy_ipv6acl_in, qk_ipv6acl_in_detach_hdlr},
    {26, nullptr, qk_is_acl_valid, qk_is_ipv6acl_out_changed, qk_ipv6acl_copy_cfg_out_change, qk_copy_ipv6acl_out, qk_ipv6acl_out_detach_hdlr},
    {27, nullptr, qk_is_acl_valid, qk_is_macacl_in_changed, qk_macacl_copy_cfg_in_change, qk_copy_macacl_in, qk_macacl_in_detach_hdlr},
    {28, nullptr, qk_is_acl_valid, qk_is_macacl_out_changed, qk_macacl_copy_cfg_out_change, qk_copy_macacl_out, qk_macacl_out_detach_hdlr},
    {66, nullptr, qk_is_err_disable_acl_valid, qk_is_err_disable_acl_changed, qk_err_disable_acl_copy_cfg_change, qk_copy_err_disable_acl, qk_err_disable_acl_detach_hdlr},
    {14, qk_chan_attach_hdlr, nullptr, qk_chan_cfg_changed, qk_chan_copy_cfg_change, qk_copy_chan_cfg, qk_chan_detach_hdlr},
    {13, nullptr, nullptr, qk_capability_cfg_change, qk_copy_capability_cfg_change, qk_copy_capability_cfg, qk_capability_detach_hdlr},
    {18, nullptr, nullptr, qk_pinning_cfg_change, qk_copy_pinning_cfg_change, qk_copy_pinning_cfg, nullptr},
    {16, nullptr, nullptr, qk_ctrl_pinning_cfg_change, qk_copy_ctrl_pinning_cfg_change, qk_copy_ctrl_pinning_cfg_for_dp, qk_port_ctrl_pinning_detach_hdlr},
    {17, nullptr, nullptr, qk_pkt_pinning_cfg_change, qk_copy_pkt_pinning_cfg_change, qk_copy_pkt_pinning_cfg_for_dp, qk_port_pkt_pinning_detach_hdlr},
    {54, nullptr, nullptr, qk_bpdu_cfg_change, qk_copy_bpdu_cfg_change, qk_copy_bpdu_cfg, nullptr},
    {36, nullptr, nullptr, qk_uufb_cfg_change, qk_copy_uufb_cfg_change, qk_copy_uufb_cfg, nullptr},
    {37, nullptr, nullptr, qk_auto_mac_learn_cfg_change, qk_copy_auto_mac_learn_cfg_change, qk_copy_auto_mac_learn_cfg, nullptr},
    {38, nullptr, nullptr, qk_disable_loop_detect_cfg_change, qk_copy_disable_loop_detect_cfg_change, qk_copy_disable_loop_detect_cfg, nullptr},
    {3, qk_avxlan_attach_hdlr, qk_is_avxlan_valid, qk_is_avxlan_changed, qk_avxlan_copy_cfg_change, qk_copy_access_vxlan, qk_avxlan_detach_hdlr},
    {6, qk_encap_prof_attach_hdlr, qk_is_encap_prof_valid, qk_is_encap_prof_changed, qk_encap_prof_copy_cfg_change, qk_copy_encap_profile_cfg, qk_encap_prof_detach_hdlr},
    {39, qk_nf_mon_in_cfg_port_attach, qk_nf_mon_in_cfg_validation, qk_nf_mon_in_cfg_change_check, qk_nf_mon_in_copy_cfg_change, qk_nf_mon_in_copy_cfg_for_dp, qk_nf_mon_in_cfg_port_detach},
    {40, qk_nf_mon_out_cfg_port_attach, qk_nf_mon_out_cfg_validation, qk_nf_mon_out_cfg_change_check, qk_nf_mon_out_copy_cfg_change, qk_nf_mon_out_copy_cfg_for_dp, qk_nf_mon_out_cfg_port_detach},
    {41, qk_vsn_attach_hdlr, nullptr, qk_vsn_changed, qk_vsn_copy_cfg_change, qk_copy_vsn_cfg_for_dp, qk_vsn_detach_hdlr},
    {42, qk_org_attach_hdlr, nullptr, qk_org_changed, qk_org_copy_cfg_change, qk_copy_org_cfg_for_dp, qk_org_detach_hdlr},
    {49, nullptr, nullptr, qk_igmp_snoop_intf_cfg_change, nullptr, nullptr, nullptr},
    {50, qk_ztg_sxp_sgt_port_attach, nullptr, qk_ztg_sxp_sgt_cfg_change_check, qk_ztg_sxp_sgt_copy_cfg_change, qk_ztg_sxp_sgt_copy_cfg_for_dp, qk_ztg_sxp_sgt_port_detach},
    {51, qk_ztg_enable_port_attach, nullptr, qk_ztg_enable_cfg_change_check, qk_ztg_enable_copy_cfg_change, qk_ztg_enable_copy_cfg_for_dp, qk_ztg_enable_port_detach},
    {52, qk_ztg_enforce_port_attach, nullptr, qk_ztg_enforce_cfg_change_check, qk_ztg_enforce_copy_cfg_change, qk_ztg_enforce_copy_cfg_for_dp, qk_ztg_enforce_port_detach},
    {53, qk_ztg_propagate_port_attach, nullptr, qk_ztg_propagate_cfg_change_check, qk_ztg_propagate_copy_cfg_change, qk_ztg_propagate_copy_cfg_for_dp, qk_ztg_propagate_port_detach},
    {48, nullptr, nullptr, qk_dhcps_export_bt_cfg_change_check, qk_dhcps_export_bt_copy_cfg_change, qk_dhcps_export_bt_copy_cfg_for_dp, qk_dhcps_export_bt_port_detach},
    {43, nullptr, nullptr, qk_dhcps_dhcp_trust_cfg_change_check, qk_dhcps_dhcp_trust_copy_cfg_change, qk_dhcps_dhcp_trust_copy_cfg_for_dp, nullptr},
    {44, nullptr, nullptr, qk_dhcps_dhcp_rate_cfg_change_check, qk_dhcps_dhcp_rate_copy_cfg_change, qk_dhcps_dhcp_rate_copy_cfg_for_dp, nullptr},
    {45, nullptr, nullptr, qk_dhcps_dai_trust_cfg_change_check, qk_dhcps_dai_trust_copy_cfg_change, qk_dhcps_dai_trust_copy_cfg_for_dp, nullptr},
    {46, nullptr, nullptr, qk_dhcps_dai_rate_cfg_change_check, qk_dhcps_dai_rate_copy_cfg_change, qk_dhcps_dai_rate_copy_cfg_for_dp, nullptr},
    {47, nullptr, nullptr, qk_dhcps_ipsg_enable_cfg_change_check, qk_dhcps_ipsg_enable_copy_cfg_change, qk_dhcps_ipsg_enable_copy_cfg_for_dp, nullptr},
    {56, nullptr, nullptr, qk_is_port_storm_mcast_changed, qk_copy_port_storm_mcast_cfg_change, qk_copy_port_storm_mcast_for_dp, nullptr},
    {57, nullptr, nullptr, qk_is_port_storm_bcast_changed, qk_copy_port_storm_bcast_cfg_change, qk_copy_port_storm_bcast_for_dp, nullptr},
    {58, nullptr, nullptr, qk_is_port_storm_ucast_changed, qk_copy_port_storm_ucast_cfg_change, qk_copy_port_storm_ucast_for_dp, nullptr},
    {55, nullptr, nullptr, qk_ip_addr_cfg_change, qk_copy_ip_addr_cfg_change, qk_copy_ip_addr_cfg, nullptr},
    {29, nullptr, qk_is_qos_valid, qk_is_qos_in_changed, qk_qos_copy_cfg_in_change, qk_copy_qos_in, qk_qos_in_detach_hdlr},
    {30, nullptr, qk_is_qos_valid, qk_is_qos_out_changed, qk_qos_copy_cfg_out_change, qk_copy_qos_out, qk_qos_out_detach_hdlr},
    {31, nullptr, qk_is_queue_valid, qk_is_queue_in_changed, qk_queue_copy_cfg_in_change, qk_copy_queue_in, qk_queue_in_detach_hdlr},
    {32, nullptr, qk_is_queue_valid, qk_is_queue_out_changed, qk_queue_copy_cfg_out_change, qk_copy_queue_out, qk_queue_out_detach_hdlr},
    {59, qk_port_sec_att_hdlr, nullptr, qk_port_sec_en_dis_cfg_change, qk_copy_port_sec_en_dis_cfg_change, qk_copy_port_sec_en_dis_cfg, qk_port_sec_det_hdlr},
    {60, qk_port_sec_att_hdlr, nullptr, qk_port_sec_max_sec_addr_cfg_change, qk_copy_port_sec_max_sec_addr_cfg_change, nullptr, qk_port_sec_det_hdlr},
    {61, qk_port_sec_att_hdlr, nullptr, qk_port_sec_viol_mode_cfg_change, qk_copy_port_sec_viol_mode_cfg_change, nullptr, qk_port_sec_det_hdlr},
    {62, qk_port_sec_att_hdlr, nullptr, qk_port_sec_aging_type_cfg_change, qk_copy_port_sec_aging_type_cfg_change, qk_copy_port_sec_aging_type_cfg, qk_port_sec_det_hdlr},
    {63, qk_port_sec_att_hdlr, nullptr, qk_port_sec_aging_time_cfg_change, qk_copy_port_sec_aging_time_cfg_change, qk_copy_port_sec_aging_time_cfg, qk_port_sec_det_hdlr},
    {64, qk_port_sec_att_hdlr, nullptr, qk_port_sec_static_mac_addr_cfg_change, qk_copy_port_sec_static_mac_addr_cfg_change, qk_copy_port_sec_static_mac_addr_cfg, nullptr},
    {65, qk_port_sec_att_hdlr, nullptr, qk_port_sec_sticky_mac_cfg_change, qk_copy_port_sec_sticky_mac_cfg_change, nullptr, qk_port_sec_det_hdlr},
    {67, nullptr, nullptr, qk_is_epp_sw_encap_changed, qk_copy_epp_sw_encap_cfg_change, qk_copy_epp_sw_encap_for_dp, qk_epp_sw_encap_detach_hdlr},
    {68, qk_port_attach_trunk_dynamic_cfg, nullptr, qk_is_port_trunk_dynamic_changed, qk_port_copy_trunk_dynamic_cfg_change, qk_port_copy_trunk_dynamic_cfg_for_dp, nullptr},
};

// The three slots are, in order, mark dependents modified, delete the object, and handle the
// delete in profiles and interfaces. Types 3, 4, 5, 9 and 28 fill all three; types 16 and 25 fill
// just the last, so a null delete slot does not mean the third can be skipped. Types 12 and 23
// have a row with no functions, which a search can tell apart from a type with no row, such as 6
// or 24. These numbers are separate from the per-port ones: 5 is the ACL type here but the allowed
// VLAN item in qk_cfg_utils_tbl.
const qk_global_cfg_row qk_global_cfg_tbl[QK_GLOBAL_CFG_ROWS] = {
    {1, nullptr, qk_prof_cfg_delete, nullptr},
    {2, qk_intf_mark_prof_modified, qk_intf_cfg_delete, nullptr},
    {3, qk_vlan_mark_prof_intf_modified, qk_vlan_cfg_delete, qk_vlan_process_prof_intf_delete},
    {4, qk_vxlan_mark_prof_intf_modified, qk_vxlan_cfg_delete, qk_vxlan_process_prof_intf_delete},
    {5, qk_acl_mark_prof_intf_modified, qk_acl_cfg_delete, qk_acl_process_prof_intf_delete},
    {7, nullptr, qk_vim_cfg_delete, nullptr},
    {8, nullptr, qk_nw_cfg_delete, nullptr},
    {9, qk_nf_mon_mark_prof_intf_modified, qk_nf_mon_cfg_delete, qk_nf_mon_process_prof_intf_delete},
    {10, nullptr, qk_nf_flow_rec_cfg_delete, nullptr},
    {11, nullptr, qk_nf_exp_cfg_delete, nullptr},
    {12, nullptr, nullptr, nullptr},
    {13, nullptr, qk_vsn_delete, nullptr},
    {14, qk_svcpath_mark_prof_modified, qk_svcpath_delete, nullptr},
    {15, qk_pp_svcpath_map_mark_prof_modified, qk_pp_svcpath_map_delete, nullptr},
    {16, nullptr, nullptr, qk_igmp_snoop_intf_cfg_delete},
    {25, nullptr, nullptr, qk_dhcps_static_bt_delete},
    {17, nullptr, qk_ztg_devtrack_cfg_delete, nullptr},
    {18, nullptr, qk_ztg_devsgt_cfg_delete, nullptr},
    {19, nullptr, qk_ztg_enable_cfg_delete, nullptr},
    {20, nullptr, qk_ztg_stats_enable_cfg_delete, nullptr},
    {22, nullptr, qk_ztg_rbacl_cfg_delete, nullptr},
    {21, nullptr, qk_ztg_rbacl_map_cfg_delete, nullptr},
    {23, nullptr, nullptr, nullptr},
    {28, qk_qos_mark_prof_intf_modified, qk_qos_cfg_delete, qk_qos_process_prof_intf_delete},
};

// Items 12, 1 and 67 share qk_qwpa_config_parse, so the function picked does not tell which of
// them is being parsed; item 2 alone has its own parser. All four numbers also have rows in
// qk_cfg_utils_tbl, where 2 is the access VLAN item, and 67 has no row in the global table. The
// bound comes from QK_QWPA_CFG_UTIL_ROWS: a row too many fails to compile, but a row removed
// without lowering the bound leaves a zero-filled row at the end, with item 0 and a null parser.
// The same holds for the other tables here.
const qk_qwpa_cfg_util_row qk_qwpa_cfg_util_tbl[QK_QWPA_CFG_UTIL_ROWS] = {
    {12, qk_qwpa_config_parse},
    {1, qk_qwpa_config_parse},
    {2, qk_qwpa_config_parse_vlan},
    {67, qk_qwpa_config_parse},
};
// clang-format on
