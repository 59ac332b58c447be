// Decoding of arbitrary payloads under every message table of the catalogue,
// in both instances, then the single-field reads, the iterators, a re-encode
// of what decoded, and the frees: no crash, no sanitizer report, and the agent
// heap holds as many bytes afterwards as before.
// Input: 1 byte message index, 1 byte flags (bit 0: TLV32 instance, bit 1:
// report unknown types; bit 2: the composite payloads instead, bit 3 with
// it: the parse calls of the pointer-owning messages; bits 4-7: the
// message index's high bits), then the payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acllog_msgs.h"
#include "codec_table_run.h"
#include "hsw_agents_conv_msgs.h"
#include "hsw_agents_msg_api.h"
#include "hsw_agents_vns_msgs.h"
#include "hsw_agents_ztg_msgs.h"
#include "hsw_mgr_msgs.h"
#include "pc_msgs.h"
#include "qk_agent_heap.h"

namespace {

// Turns each input into one of three kinds of run and aborts if the agent heap's byte count has
// changed afterwards. A table run picks a row of this list for codec_table_run, which calls back
// through hooks so that trim_dist and free_parts release what a decoded structure points to. A
// composite run goes through composite_case, and a parse run puts the payload behind a message
// header in parse_cases. The heap is made on the first call and kept, so a run has to give back
// what it took. Inputs name a table by position, so inserting a row changes what saved inputs
// decode.
tlvu_table_t *const tables[] = {
    &hsw_mgr_cpm_mac_tbl, &hsw_mgr_cpm_id_tbl, &hsw_mgr_dpa_nodeid_req_tbl, &hsw_mgr_dpa_nodeid_resp_tbl,
    &hsw_mgr_dpa_heartbeat_req_tbl, &hsw_mgr_dpa_heartbeat_resp_tbl, &hsw_mgr_inter_sup_hb_req_tbl,
    &hsw_mgr_beacon_cfg_tbl, &hsw_mgr_dpa_modins_start_req_tbl, &hsw_mgr_dpa_modins_end_req_tbl,
    &hsw_mgr_dpa_modins_resp_tbl, &hsw_mgr_beacon_state_req_tbl, &hsw_mgr_beacon_state_tbl,
    &hsw_mgr_beacon_state_resp_tbl, &hsw_mgr_sm_mgmt_info_get_resp_tbl, &hsw_mgr_hsw_remote_cli_req_tbl,
    &hsw_mgr_hsw_remote_cli_rsp_tbl, &hsw_mgr_sm_mgmt_info_set_req_tbl, &hsw_mgr_sm_mgmt_info_set_resp_tbl,
    &vms_hsw_host_update_tbl, &vms_hsw_host_update_list_tbl, &hsw_mgr_mod_status_updt_tbl,
    &hsw_mgr_lacp_get_info_rsp_tbl, &hsw_mgr_is_all_modules_up_resp_tbl, &hsw_mgr_version_tbl,
    &mt_ver_list_tbl, &compat_version_tbl, &hsw_mgr_global_db_data_tbl, &hsw_mgr_mod_state_chg_pld_tbl,
    &hsw_mgr_moddb_data_tbl, &hsw_mgr_service_moddb_data_tbl, &hsw_mgr_hsw_inb_mac_notify_tbl,
    &hsw_mgr_lvv_notification_tbl, &hsw_agents_inet_addr_tbl, &hsw_agents_vxlan_encap_cfg_tbl,
    &hsw_agents_loop_dis_cfg_tbl, &hsw_agents_bkup_pin_cfg_tbl, &hsw_agents_psec_aging_time_cfg_tbl,
    &hsw_agents_port_cmd_tbl,
    // Agent message catalogues (TLV16, then the TLV32 distribution messages).
    &hsw_agents_l2_entry_tbl, &hsw_agents_get_mac_cookie_tbl, &hsw_agents_get_mac_cli_req_tbl,
    &hsw_agents_get_mac_req_msg_tbl, &hsw_agents_get_mac_rsp_msg_tbl, &hsw_agents_get_mac_req_tbl,
    &hsw_agents_static_mac_req_payld_tbl, &hsw_agents_static_mac_rsp_tbl, &hsw_agents_static_mac_rsp_payld_tbl,
    &hsw_agents_smlist_cfg_dnld_req_msg_tbl, &hsw_agents_smlist_cfg_dnld_rsp_msg_tbl,
    &hsw_agents_flush_mac_req_msg_tbl, &hsw_agents_flush_mac_rsp_msg_tbl, &hsw_agents_aging_req_msg_tbl,
    &hsw_agents_aging_rsp_tbl, &hsw_agents_aging_rsp_msg_tbl, &hsw_agents_storm_req_msg_tbl,
    &hsw_agents_storm_rsp_msg_tbl, &hsw_agents_storm_interval_req_msg_tbl, &hsw_agents_storm_interval_rsp_msg_tbl,
    &hsw_agents_uufb_req_msg_tbl, &hsw_agents_uufb_rsp_msg_tbl, &hsw_agents_storm_stats_req_tbl,
    &hsw_agents_storm_control_ltl_stats_tbl, &hsw_agents_storm_control_ltl_status_tbl,
    &hsw_agents_stormcontrol_port_rate_tbl, &hsw_agents_storm_stats_all_tbl, &hsw_agents_storm_stats_info_tbl,
    &hsw_agents_storm_stats_resp_tbl, &hsw_agents_vxlan_stats_req_tbl, &hsw_agents_port_l2lisp_stats_tbl,
    &hsw_agents_vxlan_stats_info_tbl, &hsw_agents_vxlan_stats_resp_tbl, &port_sec_global_cfg_req_pld_tbl,
    &port_sec_show_intf_req_pld_tbl, &port_sec_show_intf_rsp_tbl, &port_sec_show_mac_addr_req_pld_tbl,
    &port_sec_mac_addr_info_tbl, &port_sec_mac_addr_intf_info_tbl, &port_sec_clear_dynamic_req_pld_tbl,
    &hsw_agents_secure_new_learn_notif_tbl, &hsw_agents_dyn_sec_mac_aged_notif_tbl, &hsw_agents_if_info_tbl,
    &hsw_agents_get_lacp_info_req_tbl, &hsw_agents_lacp_stats_tbl, &hsw_agents_lacp_sys_id_tbl,
    &hsw_agents_lacp_port_id_tbl, &hsw_agents_lacp_element_tbl, &hsw_agents_lacp_state_tbl,
    &hsw_agents_lacp_proto_tbl, &hsw_agents_eth_lacp_info_tbl, &hsw_agents_get_lacp_eth_info_rsp_tbl,
    &hsw_agents_chann_lacp_info_rsp_data_tbl, &hsw_agents_chann_lacp_info_tbl,
    &hsw_agents_lacp_clear_counters_rsp_tbl, &hsw_agents_lacp_state_change_tbl, &hsw_agents_lacp_proto_up_req_tbl,
    &hsw_agents_lacp_proto_up_rsp_tbl, &hsw_agents_lacp_rx_hw_en_req_tbl, &hsw_agents_lacp_rx_hw_en_rsp_tbl,
    &hsw_agents_lacp_tx_hw_en_req_tbl, &hsw_agents_channel_config_notif_tbl, &hsw_agents_pc_bundle_data_tbl,
    &hsw_agents_mod_pc_memb_payld_tbl, &hsw_agents_snoop_vlan_config_tbl, &hsw_agents_snoop_config_payld_tbl,
    &hsw_agents_snoop_rsp_payld_tbl, &hsw_agents_snoop_member_tbl, &hsw_agents_snoop_v4_group_info_tbl,
    &hsw_agents_snoop_data_tbl, &hsw_agents_snoop_offload_info_req_tbl, &hsw_agents_snoop_offload_data_tbl,
    &hsw_agents_snoop_offload_member_tbl, &hsw_agents_snoop_offload_group_info_tbl,
    &hsw_agents_snoop_offload_stat_info_req_tbl, &hsw_agents_snoop_offload_stat_info_tbl,
    &hsw_agents_snoop_offload_stat_payld_tbl, &hsw_agents_span_ssn_hw_prg_tlvu_info,
    &hsw_agents_span_ssn_hw_prg_resp_tlvu_info, &hsw_agents_span_vlan_bitset_tlvu_info,
    &hsw_agents_span_ssn_filter_prg_tlvu_info, &hsw_agents_span_erspan_src_prg_tlvu_info,
    &hsw_agents_span_if_hw_prg_item_tlvu_info, &hsw_agents_span_if_hw_prg_tlvu_info,
    &hsw_agents_span_if_hw_prg_resp_item_tlvu_info, &hsw_agents_span_if_hw_prg_resp_tlvu_info,
    &hsw_agents_bd_info_tbl, &hsw_agents_bd_config_payld_tbl, &hsw_agents_seg_bd_info_tbl,
    &hsw_agents_seg_bd_config_payld_tbl, &hsw_agents_vlan_vxlan_mapping_config_tbl,
    &hsw_agents_vlan_vxlan_mapping_config_payld_tbl, &hsw_agents_vtep_tbl, &hsw_agents_vtep_info_tbl,
    &hsw_agents_vtep_info_update_tbl, &hsw_agents_vtep_info_update_rsp_tbl, &hsw_agents_swbd_vtep_update_rsp_tbl,
    &hsw_agents_swbd_version_tbl, &hsw_agents_swbd_mark_bgp_notify_tbl,
    &hsw_agents_swbd_clear_stale_entries_notify_tbl, &hsw_agents_segbd_slot_update_tbl,
    &hsw_agents_segbd_slot_bd_sync_tbl, &hsw_agents_ip_list_tbl, &hsw_agents_hsw_mac_cookie_tbl,
    &hsw_agents_cpm_mac_cookie_tbl, &hsw_agents_pvlan_assoc_info_tbl, &hsw_agents_pvlan_assoc_req_payld_tbl,
    &hsw_agents_pvlan_assoc_rsp_payld_tbl, &hsw_agents_link_status_entry_tbl, &hsw_agents_link_status_payld_tbl,
    &hsw_agents_set_cbl_rsp_payld_tbl, &hsw_agents_cbl_data_tbl, &hsw_agents_cbl_list_info_tbl,
    &hsw_agents_cbl_list_data_tbl, &hsw_agents_cbl_solo_info_tbl, &hsw_agents_cbl_solo_data_tbl,
    &hsw_agents_port_cmd_intf_entry_tbl, &hsw_agents_port_cmd_data_tbl, &hsw_agents_switch_info_update_tbl,
    &hsw_agents_dpa_profile_update_info_tbl, &hsw_agents_set_bootvars_req_tbl, &hsw_agents_set_bootvars_rsp_tbl,
    &hsw_agents_hamgr_node_info_conf_tbl, &hsw_agents_hamgr_node_info_conf_lp_tbl,
    &hsw_agents_hamgr_node_update_payld_tbl, &hsw_agents_hamgr_conf_status_payld_tbl,
    &hsw_agents_msp_od_update_req_tbl, &hsw_agents_msp_od_update_rsp_tbl, &hsw_agents_vtracker_modv_req_tlvu_info,
    &hsw_agents_vtracker_modv_pnic_data_tbl, &hsw_agents_vtracker_modv_pnic_info_tbl,
    &hsw_agents_vtracker_fabv_req_cookie_tlvu_info, &hsw_agents_vtracker_fabv_req_tlvu_info,
    &hsw_agents_vtracker_fabv_pcinfo_data_tbl, &hsw_agents_vtracker_fabv_pc_pinning_info_data_tbl,
    &hsw_agents_vtracker_fabv_intf_info_tbl, &hsw_agents_vtracker_fabv_sgidinfo_tbl,
    &hsw_agents_vff_config_data_tbl, &hsw_agents_evb_stn_config_params_data_table,
    &hsw_agents_evb_stn_cmd_data_table, &hsw_agents_evb_stn_vsi_info_data_table,
    &hsw_agents_evb_stn_ecp_sess_data_table, &hsw_agents_swbd_version_publish_pld_tbl,
    &hsw_agents_get_swbd_info_req_tbl, &hsw_agents_mac_entry_rsp_tbl, &hsw_agents_mac_list_rsp_tbl,
    &hsw_agents_swbd_mac_list_rsp_tbl, &hsw_agents_mac_update_rsp_tbl, &hsw_agents_mac_entry_tbl,
    &hsw_agents_mac_list_tbl, &hsw_agents_swbd_mac_list_tbl, &hsw_agents_mac_update_tbl, &hsw_agents_vtep_list_tbl,
    &hsw_agents_swbd_vtep_list_update_tbl, &hsw_agents_swbd_vtep_update_req_tbl,
    // The port-channel family.
    &pc_eth_portch_rbh_hash_params_tbl, &pc_get_eth_portch_lb_fwd_req_tbl, &pc_get_eth_portch_lb_fwd_rsp_tbl,
    &pc_set_eth_portch_lb_cfg_req_tbl, &pc_set_eth_portch_lb_cfg_rsp_tbl, &pc_eth_portch_lb_cfg_tbl,
    &pc_eth_portch_lb_cfg_array_tbl, &pc_ids_chk_tbl, &pc_ids_chk_stats_tbl, &pc_ids_chk_stats_list_tbl,
    &pc_rate_limit_tbl, &pc_rl_array_tbl, &pc_rl_list_tbl, &pc_rl_stats_tbl, &pc_rl_stats_list_tbl,
    &pc_rl_stats_all_tbl, &pltfm_config_acl_vdc_tbl, &pltfm_config_acl_tbl,
    // The service-chaining family.
    &vns_agent_dpa_sdp_resp_tbl, &vns_agent_dpa_sdp_globalcfg_req_tbl, &vns_agent_dpa_sdp_org_req_tbl,
    &vns_agent_dpa_sdp_conn_req_tbl, &vns_agent_dpa_sdp_conn_req_post_cdm_tbl, &qk_vns_sdp_flow_tbl,
    &qk_vns_sdp_conn_tbl, &qk_vns_sdp_conns_tbl, &vns_agent_dpa_ipdb_resp_tbl, &vns_agent_dpa_sdp_ipdb_info_tbl,
    &vns_agent_dpa_sdp_vsn_info_req_tbl, &vns_agent_dpa_sdp_veth_info_tbl, &vns_agent_dpa_sdp_vsn_info_tbl,
    &vns_agent_dpa_sdp_vsn_info_resp_tbl, &vns_agent_dpa_vsvc_info_req_tbl, &vns_agent_dpa_vsvc_node_info_tbl,
    &vns_agent_dpa_svc_info_tbl, &vns_agent_dpa_vsvc_path_info_tbl, &vns_agent_dpa_vsvc_port_info_tbl,
    &vns_agent_dpa_vsvc_info_resp_tbl, &vns_agent_dpa_sdp_vsn_stats_req_tbl, &vns_agent_dpa_sdp_vsn_pkt_stats_tbl,
    &vns_agent_dpa_sdp_vsn_flow_stats_tbl, &vns_agent_dpa_sdp_vsn_stats_all_tbl, &vns_agent_dpa_sdp_vsn_stats_tbl,
    &vns_agent_dpa_sdp_vsn_stats_resp_tbl, &vns_agent_dpa_sdp_vsn_tbl, &vns_agent_dpa_sdp_ping_req_tbl,
    &vns_agent_dpa_sdp_ping_reply_vsn_seq_status_tbl, &vns_agent_dpa_sdp_ping_reply_vsn_tbl,
    &vns_agent_dpa_sdp_ping_reply_tbl, &vns_agent_dpa_sdp_vsncfg_req_tbl, &vns_agent_dpa_sdp_svc_tbl,
    &vns_agent_dpa_sdp_svcpath_cfg_req_tbl, &vns_agent_dpa_sdp_pp_to_svcpath_map_req_tbl,
    &vns_agent_dpa_sdp_idletimeout_tbl, &vns_agent_xlate_cmd_tbl, &vns_agent_dpa_sdp_vsnbind_req_tbl,
    &vns_agent_dpa_sdp_bindresp_tbl,
    // The security-group family.
    &qk_ztg_sxp_global_config_tbl, &qk_ztg_sxp_global_config_msg_tbl, &qk_ztg_sxp_sgt_config_tbl,
    &qk_ztg_sxp_hsw_resp_msg_tbl, &qk_ztg_sxp_iaddr_tbl, &qk_ztg_sxp_ipsgt_be_tbl, &qk_ztg_sxp_ipsgt_be_list_tbl,
    &ztg_xlate_cmd_params_tbl, &qk_ztg_enable_msg_tbl, &qk_ztg_device_track_msg_tbl, &qk_ztg_device_sgt_msg_tbl,
    &qk_ztg_stats_enable_msg_tbl, &qk_ztg_ipsgt_version_publish_pld_tbl, &qk_ztg_agent_get_ipsgt_info_req_tbl,
    &qk_ztg_msg_ipv4sgt_tbl, &qk_ztg_msg_ipsgt_update_tbl,
    // The ACL-logging family.
    &qk_acllog_ipaddr_tbl, &qk_acllog_srvr_tbl, &qk_acllog_config_tbl, &qk_acllog_config_msg_tbl,
    &qk_acllog_cmd_msg_tbl, &qk_acllog_resp_msg_tbl,
};
// Taken from the array itself, so a row added above can be selected with no other edit. The entry
// point reduces a 12-bit index modulo this count, which reaches the whole list as long as it has
// at most 4096 rows.
constexpr size_t ntables = sizeof tables / sizeof tables[0];

// Separately allocated parts of the distribution messages (s: a structure
// whose lists of elements beyond its count were already released).
void free_dist_parts(tlvu_table_t *t, void *s)
{
    // The table's address tells which structure lies behind s, so each cast is made only after its
    // table has matched. Only the parts are released here. The structure itself stays, because it
    // is either a block that codec_table_run frees right after the hook or the static field
    // buffer, which must not be freed.
    if (t == &hsw_agents_mac_update_tbl) {
        auto *m = static_cast<hsw_agents_mac_update_t *>(s);
        // The cookie is a block of its own and may be absent, hence the null test.
        if (m->cookie)
            tlvu_free(m->cookie);
        // A count of 3 walks entries 0 to 2 and no further, which is why trim_dist has to deal
        // with entries past the count beforehand. The lists go to hsw_agents_mac_list_free and not
        // to tlvu_free, because MAC entries can own address lists in turn.
        for (uint32_t i = 0; i < m->swbd_count; i++)
            hsw_agents_mac_list_free(m->swbds[i].mac_list);
    } else if (t == &hsw_agents_mac_update_rsp_tbl) {
        // The response has the same outer shape as the update, a cookie and counted entries, but
        // here each mac_list is one block for tlvu_free. The two branches therefore can't share
        // their release call.
        auto *m = static_cast<hsw_agents_mac_update_rsp_t *>(s);
        if (m->cookie)
            tlvu_free(m->cookie);
        for (uint32_t i = 0; i < m->swbd_count; i++)
            if (m->swbds[i].mac_list)
                tlvu_free(m->swbds[i].mac_list);
    } else if (t == &hsw_agents_swbd_vtep_update_req_tbl) {
        // Only the vtep_list blocks of the counted entries are separate here; the entries
        // themselves lie inside the block of s and go with it.
        auto *m = static_cast<hsw_agents_swbd_vtep_update_req_t *>(s);
        for (uint32_t i = 0; i < m->swbd_count; i++)
            if (m->swbds[i].vtep_list)
                tlvu_free(m->swbds[i].vtep_list);
    } else if (t == &hsw_agents_swbd_mac_list_tbl) {
        // This is the entry type of hsw_agents_mac_update_t met on its own, either because its
        // table was decoded directly or because the iterator handed out one entry. Its list is
        // released as in the loop above.
        hsw_agents_mac_list_free(static_cast<hsw_agents_swbd_mac_list_t *>(s)->mac_list);
    } else if (t == &hsw_agents_swbd_mac_list_rsp_tbl) {
        // The entry type of the response on its own, so the list is again a single block.
        if (auto *l = static_cast<hsw_agents_swbd_mac_list_rsp_t *>(s)->mac_list)
            tlvu_free(l);
    } else if (t == &hsw_agents_swbd_vtep_list_update_tbl) {
        if (auto *l = static_cast<hsw_agents_swbd_vtep_list_update_t *>(s)->vtep_list)
            tlvu_free(l);
    } else if (t == &hsw_agents_mac_entry_tbl) {
        // A lone MAC entry owns just its vm_ip_list, the member that the next branch releases for
        // each counted entry of a list.
        if (auto *l = static_cast<hsw_agents_mac_entry_t *>(s)->vm_ip_list)
            tlvu_free(l);
    } else if (t == &hsw_agents_mac_list_tbl) {
        auto *m = static_cast<hsw_agents_mac_list_t *>(s);
        // The entries share the block of the list header, so only what they point to is released
        // one by one.
        for (uint32_t i = 0; i < m->mac_count; i++)
            if (m->macs[i].vm_ip_list)
                tlvu_free(m->macs[i].vm_ip_list);
    }
}

// Elements beyond the count of a decoded distribution message (block of
// size bytes) release their lists first.
void trim_dist(tlvu_table_t *t, void *s, uint32_t size)
{
    // Gives how many whole elements fit behind the fixed part of a block. With size 100, fixed 40
    // and elem 16 it is 60 / 16 = 3, the partial fourth being dropped. A size not above the fixed
    // part gives 0; without that test the unsigned subtraction would wrap to a huge element count.
    // The size comes from the payload's size call in codec_table_run, which starts it at 0, so an
    // unset size trims nothing.
    auto n = [size](uint32_t fixed, uint32_t elem) { return size > fixed ? (size - fixed) / elem : 0; };
    if (t == &hsw_agents_mac_update_tbl)
        hsw_agents_mac_update_trim(static_cast<hsw_agents_mac_update_t *>(s),
                                   n(sizeof(hsw_agents_mac_update_t), sizeof(hsw_agents_swbd_mac_list_t)));
    else if (t == &hsw_agents_mac_update_rsp_tbl)
        hsw_agents_mac_update_rsp_trim(static_cast<hsw_agents_mac_update_rsp_t *>(s),
                                       n(sizeof(hsw_agents_mac_update_rsp_t), sizeof(hsw_agents_swbd_mac_list_rsp_t)));
    else if (t == &hsw_agents_swbd_vtep_update_req_tbl)
        hsw_agents_swbd_vtep_update_req_trim(
            static_cast<hsw_agents_swbd_vtep_update_req_t *>(s),
            n(sizeof(hsw_agents_swbd_vtep_update_req_t), sizeof(hsw_agents_swbd_vtep_list_update_t)));
    else if (t == &hsw_agents_mac_list_tbl) {
        auto *m = static_cast<hsw_agents_mac_list_t *>(s);
        // Starts where free_dist_parts will stop, so the two walks don't overlap. With mac_count 1
        // and room for 3 entries, this visits entries 1 and 2 and leaves entry 0 to the later
        // walk. A count equal to the room visits none.
        for (uint32_t i = m->mac_count; i < n(sizeof *m, sizeof(hsw_agents_mac_entry_t)); i++)
            if (m->macs[i].vm_ip_list) {
                tlvu_free(m->macs[i].vm_ip_list);
                // Clearing the pointer keeps the entry from naming a freed block if something
                // walks it again.
                m->macs[i].vm_ip_list = nullptr;
            }
    }
}

// Separately allocated parts of a decoded structure.
void free_parts(tlvu_table_t *t, void *s)
{
    // The tables tested in free_dist_parts and the two tested below are all different, so at most
    // one branch acts for a given t.
    free_dist_parts(t, s);
    if (t == &hsw_mgr_global_db_data_tbl)
        hsw_mgr_global_db_free_lists(static_cast<hsw_mgr_global_db_data_t *>(s));
    if (t == &compat_version_tbl) {
        // The list is a block apart from the structure that points to it, so it has to go before
        // codec_table_run frees the structure.
        auto *c = static_cast<compat_version_t *>(s);
        if (c->list)
            tlvu_free(c->list);
        // With the pointer cleared, a second release of the same structure finds nothing to free.
        c->list = nullptr;
    }
}

// The composite payloads: decode (allocated and into a caller's memory of
// the payload's length), re-encode what decoded, release.
template <class T, int (*Dec)(T **, const void *, int, int),
          int (*Enc)(const T *, void **, uint32_t *, uint32_t, uint32_t *, int), int (*Sz)(const void *, int)>
void composite_case(const uint8_t *p, int len)
{
    (void)Sz(p, len);
    // The null pointer and the zero flags make Dec allocate the structure. Both the return code
    // and the pointer are tested, so a success that yields no structure skips the encode and is
    // not counted as a failure.
    T *s = nullptr;
    if (Dec(&s, p, len, 0) == 0 && s) {
        void *buf = nullptr;
        uint32_t blen = 0, n = 0;
        // The encoded bytes are a second allocation, released only when Enc succeeds. If a failed
        // Enc kept a block, the byte count taken by the entry point would no longer match.
        if (Enc(s, &buf, &blen, 0, &n, 0) == 0)
            tlvu_free(buf);
        // One call releases the whole composite, with no walk over parts as the message tables
        // need. A composite decoder that began to allocate parts separately would need a release
        // step here.
        tlvu_free(s);
    }
    // Words of 64 bits give the 8-byte alignment that a structure laid over the memory may need.
    // The room is always 1 to 8 bytes more than the payload: 20 bytes give 3 words or 24 bytes,
    // and 16 bytes also give 24. Dec is told no room but len, so this size has to follow len.
    std::vector<uint64_t> mem((size_t)len / 8 + 1);
    // Here the pointer is set before the call and names the caller's memory. The vector owns that
    // memory, so nothing is freed after the decode, and a block taken from the agent heap in spite
    // of the flag would show in the entry point's comparison.
    T *m = reinterpret_cast<T *>(mem.data());
    (void)Dec(&m, p, len, TLVU_DECODE_IN_PLACE);
}

// Each instantiation has the same plain signature, so payloads of unrelated types can sit in one
// array and be picked by number. The entry point takes the first input byte modulo the eight
// entries: 10 picks entry 2, the snoop offload group.
void (*const composites[])(const uint8_t *, int) = {
    composite_case<hsw_agents_vtracker_fabv_pc_pinning_info_t, hsw_agents_vtracker_fabv_pc_pinning_info_to_struct,
                   hsw_agents_vtracker_fabv_pc_pinning_info_to_tlv, hsw_agents_vtracker_fabv_pc_pinning_info_get_struct_sz>,
    composite_case<hsw_agents_vtracker_fabv_pcinfo_t, hsw_agents_vtracker_fabv_pcinfo_to_struct,
                   hsw_agents_vtracker_fabv_pcinfo_to_tlv, hsw_agents_vtracker_fabv_pcinfo_get_struct_sz>,
    composite_case<hsw_agents_snoop_offload_group_payld_t, hsw_agents_snoop_offload_group_payld_to_struct,
                   hsw_agents_snoop_offload_group_payld_to_tlv, hsw_agents_snoop_offload_group_payld_get_struct_sz>,
    composite_case<hsw_agents_snoop_v4_group_payld_t, hsw_agents_snoop_v4_group_payld_to_struct,
                   hsw_agents_snoop_v4_group_payld_to_tlv, hsw_agents_snoop_v4_group_payld_get_struct_sz>,
    composite_case<hsw_agents_get_lacp_channel_info_rsp_t, hsw_agents_get_lacp_channel_info_rsp_to_struct,
                   hsw_agents_get_lacp_channel_info_rsp_to_tlv, hsw_agents_get_lacp_channel_info_rsp_get_struct_sz>,
    composite_case<hsw_agents_port_cmd_payld_t, hsw_agents_port_cmd_payld_to_struct, hsw_agents_port_cmd_payld_to_tlv,
                   hsw_agents_port_cmd_payld_get_struct_sz>,
    composite_case<port_sec_mac_addr_mod_info_t, port_sec_mac_addr_mod_info_to_struct, port_sec_mac_addr_mod_info_to_tlv,
                   port_sec_mac_addr_mod_info_get_struct_sz>,
    composite_case<hsw_agents_set_cbl_req_payld_t, hsw_agents_set_cbl_req_payld_to_struct,
                   hsw_agents_set_cbl_req_payld_to_tlv, hsw_agents_set_cbl_req_payld_get_struct_sz>,
};

// The parse calls of the pointer-owning messages, over a received message.
void parse_cases(uint8_t which, const uint8_t *p, int len)
{
    // The vector starts zeroed, so header bytes that are not set below read as 0. The payload
    // follows the 44 header bytes directly, and the buffer ends with its last byte, so a parser
    // reading past the message leaves the allocation.
    std::vector<uint8_t> buf(44 + (size_t)len);
    uint32_t opc = HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE;
    // The opcode is written byte by byte with the highest byte first, whatever the host's byte
    // order. An opcode of 0x01020304 would put 01 02 03 04 at offsets 20 to 23.
    buf[20] = (uint8_t)(opc >> 24);
    buf[21] = (uint8_t)(opc >> 16);
    buf[22] = (uint8_t)(opc >> 8);
    buf[23] = (uint8_t)opc;
    memcpy(buf.data() + 44, p, (size_t)len);
    qk_upacket_t pak{};
    pak.start = pak.cur = buf.data();
    // The length covers the header as well as the payload: 100 payload bytes make 144. Both
    // pointers stand at the start of the header, not at the payload.
    pak.length = (int32_t)buf.size();
    // The request points to pak and pak points into buf, so all three have to outlive the parse
    // calls, as locals of this function do.
    qk_hzq_req_t req{QK_HZQ_REQ_MARK, &pak, {0, 0}};
    int32_t size = 0;
    // The remainder picks the message: 6 parses an update, 7 its response and 8 the VTEP update
    // request. The first two keep the opcode written above.
    if (which % 3 == 0) {
        hsw_agents_mac_update_t *s = nullptr;
        (void)hsw_agents_parse_mac_update(&req, &size, &s);
        // The release runs whatever the parse returned, which is why s starts as null and not
        // uninitialised.
        hsw_agents_free_mac_update(s);
    } else if (which % 3 == 1) {
        hsw_agents_mac_update_rsp_t *s = nullptr;
        (void)hsw_agents_parse_mac_update_rsp(&req, &size, &s);
        hsw_agents_free_mac_update_rsp(s);
    } else {
        hsw_agents_swbd_vtep_update_req_t *s = nullptr;
        // Only the low 16 bits of the opcode are replaced; offsets 20 and 21 keep the first
        // opcode's upper half. This relies on both opcodes having the same upper 16 bits.
        buf[23] = (uint8_t)HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE;
        buf[22] = (uint8_t)(HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE >> 8);
        (void)hsw_agents_parse_swbd_vtep_update_req_payld(&req, &size, &s);
        hsw_agents_free_swbd_vtep_update_req_payld(s);
    }
}

// A destination big enough for any single field or element of these tables.
alignas(8) uint8_t field[64 * 1024];

// The callbacks run while codec_table_run still holds the structure or element, and they release
// only what it points to. The last one leaves out single reads of the converter rows of
// compat_version_tbl, so their results never reach the field release; the whole decode still
// covers that table.
const codec_run_hooks hooks = {
    [](tlvu_table_t *t, void *s, uint32_t ssize) {
        // The order matters: free_parts walks only counted entries, so lists hanging from entries
        // past the count must already be gone or they would leak.
        trim_dist(t, s, ssize);
        free_parts(t, s);
    },
    [](tlvu_table_t *, tlvu_table_entry_t *e, void *f) {
        // An element has the layout of the row's sub-table, not of t, so the sub-table selects the
        // release. Rows without one are treated as plain data.
        if (e->sub_table)
            free_parts(e->sub_table, f);
    },
    [](tlvu_table_t *t, tlvu_table_entry_t *e, void *f) {
        if (e->sub_table)
            free_parts(e->sub_table, f);
        // Uses t because field then stands for the whole structure. It was zeroed before the read,
        // so pointers the converter did not set are null and are passed over by the tests in
        // free_dist_parts.
        if (e->flags & TLVU_USER_CONV)
            free_dist_parts(t, f);  // a converter row fills the structure's own member
    },
    [](tlvu_table_t *t, tlvu_table_entry_t *e) { return (e->flags & TLVU_USER_CONV) && t == &compat_version_tbl; },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A function-local static runs its initialiser once, on the first input. The heap then lives
    // across inputs, which is why the checks below compare with a count taken per input and not
    // with zero.
    static bool started = [] {
        // Two count accessors print at every call.
        if (!freopen("/dev/null", "w", stdout))
            return false;
        // The heap system has to be set up before a heap can be created, and qk_agent_heap has to
        // be set before the first decode.
        qk_heap_init();
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        return qk_agent_heap != nullptr;
    }();
    // A failed setup stops the process; returning 0 would let the fuzzer go on as if inputs were
    // being tested.
    if (!started)
        abort();
    // The two control bytes must be present before they are read. The upper limit of 1048576 bytes
    // also keeps the later conversions of the payload length to int in range.
    if (size < 2 || size > 1 << 20)
        return 0;
    // This branch ignores the TLV32, unknown-type and high index bits. For example, bytes 4 and
    // 0x0C give the parse calls with 4 % 3 = 1, the update response.
    if (data[1] & 4) {
        // Bit 2: the composite payloads (bit 3 clear) or the parse calls.
        std::vector<uint8_t> payload(data + 2, data + size);
        uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
        // An empty vector may have a null data pointer, which must not reach the memcpy in
        // parse_cases.
        if (!payload.empty()) {
            if (data[1] & 8)
                parse_cases(data[0], payload.data(), (int)payload.size());
            else
                composites[data[0] % (sizeof composites / sizeof composites[0])](payload.data(), (int)payload.size());
        }
        // The comparison is for equality, so a block freed that should have stayed is caught as
        // well as a leak.
        if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
            abort();
        return 0;
    }
    // The high four bits of the second byte extend the index beyond 255. Bytes 5 and 0x13 give 5 +
    // 256 = 261 before the modulo, with the TLV32 instance and unknown types reported.
    tlvu_table_t *t = tables[(data[0] | (size_t)(data[1] >> 4) << 8) % ntables];
    bool tlv32 = data[1] & 1;
    int flags = data[1] & TLVU_DECODE_REPORT_UNKNOWN;
    // The payload in a buffer of its own, so reads beyond it are reported.
    std::vector<uint8_t> payload(data + 2, data + size);
    const uint8_t *p = payload.data();
    int len = (int)payload.size();
    if (len == 0)
        return 0;
    // Taken after setup and before the first decode, so only what this input allocates can move
    // it.
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);

    // Single fields and element runs follow the whole decode (converter rows
    // of tables with separately allocated parts are skipped: the caller would
    // own them).
    codec_table_run(t, tlv32, p, len, flags, field, sizeof field, hooks);
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();  // a leak on the agent heap
    return 0;
}
