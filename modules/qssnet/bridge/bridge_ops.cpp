// The rows of the operation table that the MAC and bridge-domain tables
// serve, with the least buffer each handler reads or writes.
#include <iterator>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge.h"
#include "agent/qk_dpa_ops.h"
#include "bridge/qk_l2mcast.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_table.h"

namespace {

#define OP_BUF(op, fn, size) {op, #fn, nullptr, fn, nullptr, nullptr, size, 0}
#define OP_COUNT(op, fn) {op, #fn, nullptr, nullptr, fn, nullptr, 0, 0}
#define OP_KEY(op, fn) {op, #fn, fn, nullptr, nullptr, nullptr, 0, 0}
#define OP_COUNT_MIN(op, fn, size) {op, #fn, nullptr, nullptr, fn, nullptr, size, 0}
#define OP_BUF2(op, fn, size1, size2) {op, #fn, nullptr, nullptr, nullptr, fn, size1, size2}

constexpr uint32_t U32 = sizeof(uint32_t);
constexpr uint32_t INFO = sizeof(qk_bd_info);
constexpr uint32_t FTE = sizeof(qk_fte);
constexpr uint32_t PVLAN = sizeof(qk_pvlan_req);

const qk_dpa_op_impl qk_bridge_ops[] = {
    // Bridge-domain table and identities.
    OP_BUF(2, qk_get_number_of_bds, U32),
    OP_BUF(22, qk_get_bd_stats, 0),
    OP_BUF(23, qk_clear_bd_stats, 0),
    OP_BUF(48, qk_get_bd_info, INFO),
    OP_BUF(617, qk_get_number_of_vlans, U32),
    OP_BUF(618, qk_get_next_vlan, U32),
    OP_BUF(619, qk_get_next_hwbd, U32),
    OP_BUF(621, qk_vlan_lookup_hwbd, INFO),
    OP_BUF(623, qk_get_hwbd_for_swbd, INFO),
    OP_BUF(629, qk_get_hwbd_for_bdname, INFO),
    OP_BUF(630, qk_get_hwbd_for_segid, INFO),
    OP_BUF(689, qk_vlan_get_exact_hwbd, INFO),
    OP_BUF(690, qk_get_next_seg_hwbd, U32),
    OP_BUF(865, qk_get_next_mapped_hwbd, sizeof(qk_bd_mapped)),
    OP_BUF(943, qk_get_hwbdinfo_for_swbd, INFO),
    OP_BUF(978, qk_get_bdinfo_for_hwbd, INFO),
    // Creation, update, destruction.
    OP_BUF(4, qk_create_bd, INFO),
    OP_BUF(5, qk_destroy_hwbd, U32),
    OP_COUNT(361, qk_create_bd_list),
    OP_COUNT(362, qk_destroy_bd_list),
    OP_BUF(427, qk_clear_bd_list, 0),
    OP_BUF(620, qk_destroy_hwbd_for_swbd, U32),
    OP_COUNT(622, qk_update_seg_swbd),
    OP_COUNT(757, qk_create_bd_batched),
    OP_COUNT(758, qk_destroy_hwbd_for_swbd_batched),
    // Private VLANs.
    OP_BUF(148, qk_lookup_pvlan_table, PVLAN),
    OP_BUF(149, qk_insert_pvlan_table, PVLAN),
    OP_BUF(174, qk_pvlan_table_init, 0),
    OP_BUF(241, qk_get_next_pvlan, PVLAN),
    OP_BUF(360, qk_set_pvlan_type, PVLAN),
    // Membership.
    OP_BUF(6, qk_add_bd_port, U32),
    OP_BUF(7, qk_remove_bd_port, U32),
    OP_BUF(8, qk_get_bd_port_count, U32),
    OP_BUF(9, qk_get_next_bd_port, U32),
    OP_BUF(10, qk_get_bd_ft_entry_count, U32),
    OP_KEY(486, qk_request_secured_dynamic_macs),
    OP_BUF(589, qk_bd_check_port, U32),
    OP_BUF(848, qk_count_l2_md_entries, sizeof(qk_l2_md_count)),
    OP_BUF(1018, qk_opflex_get_next_bd_epg_info, sizeof(qk_bd_epg_info)),
    OP_BUF(1019, qk_opflex_get_next_bd_epg_port, sizeof(qk_bd_epg_info)),
    // MAC table.
    OP_BUF(11, qk_get_bd_ft_entry_max, U32),
    OP_BUF(12, qk_set_bd_ft_entry_max, 0),
    OP_BUF(13, qk_get_bd_ft_timeout, U32),
    OP_BUF(14, qk_set_bd_ft_timeout, U32),
    OP_BUF2(15, qk_get_next_bd_ft_entry, 6, FTE),
    OP_BUF2(16, qk_lookup_bd_ft_entry, 6, FTE),
    OP_BUF(17, qk_add_bd_ft_entry, FTE),
    OP_BUF(18, qk_remove_bd_ft_entry, FTE),
    OP_BUF(19, qk_flush_bd_ft, 1),
    OP_BUF(20, qk_remove_bd_ft_port, 8),
    OP_BUF(21, qk_age_bd, U32),
    OP_BUF(213, qk_convert_dynamic_to_static, FTE),
    OP_BUF(214, qk_convert_static_to_dynamic, FTE),
    OP_BUF(379, qk_change_expiration_time, U32),
    OP_BUF2(573, qk_get_next_bd_ft_entry_slotwise, 6, sizeof(qk_fte_slotwise)),
    OP_BUF(574, qk_get_ft_emergency_aging_stats, sizeof(qk_ft_aging_stats_t)),
    OP_COUNT(582, qk_bd_ft_entry_exists),
    OP_BUF(597, qk_add_bd_ft_entry_test, FTE),
    OP_BUF(598, qk_get_num_ft_entries, QK_FT_NUM_ENTRIES_SIZE),
    OP_BUF(677, qk_drop_init, 0),
    OP_BUF2(871, qk_ft_flush_list, 1, sizeof(qk_ft_flush_cookie)),
    OP_COUNT(877, qk_get_next_bd_ft_entries),
    OP_BUF(881, qk_del_port_l2_entries_from_all_bds, 1),
    OP_BUF(967, qk_add_swbd_ft_entry, FTE),
    OP_BUF(968, qk_remove_swbd_ft_entry, FTE),
    OP_BUF2(971, qk_set_global_config, sizeof(qk_global_config), sizeof(qk_global_config_result)),
    OP_BUF(1046, qk_get_mac_count_for_bd, sizeof(qk_mac_count_filter)),
    OP_BUF(1047, qk_get_mac_count, sizeof(qk_mac_count_filter)),
    // IGMP snooping groups.
    OP_BUF(157, qk_l2mcast_config, U32),
    OP_BUF(355, qk_group_get_ltl, sizeof(qk_group_ltl_req)),
    OP_COUNT(356, qk_l2mcast_set_group),
    OP_KEY(357, qk_l2mcast_cleanup),
    OP_KEY(359, qk_l2mcast_reconnect_end),
    OP_COUNT(365, qk_l2mcast_config_list),
    OP_KEY(466, qk_l2mcast_mod_ins_start),
    OP_BUF(487, qk_l2mcast_get_config, U32),
    OP_BUF(627, qk_get_next_vlan_v4_group, U32),
    OP_BUF(824, qk_l2mcast_global_config, U32),
    OP_BUF(825, qk_l2mcast_get_global_config, U32),
    OP_COUNT(915, qk_l2mcast_del_groups),
    OP_BUF(1116, qk_l2mcast_set_igmp_version, U32),
    // Designated receivers.
    OP_BUF(590, qk_bd_check_dr_sanity, U32),
    OP_BUF(591, qk_set_bd_dr, U32),
    OP_COUNT(1115, qk_set_orlen_vdp_vlans),
    // Remote entries, clear-stale, export and missing MACs.
    OP_COUNT_MIN(739, qk_update_bulk_swinstall_macs, U32),
    OP_BUF(744, qk_swinstall_macs_set_dirty, U32),
    OP_BUF(745, qk_remove_dirty_macs, U32),
    OP_BUF(756, qk_mark_and_delete, U32),
    OP_BUF(917, qk_remove_bd_ft_entries, U32),
    OP_COUNT_MIN(932, qk_set_clear_stale, 541),
    OP_KEY(858, qk_unset_clear_stale),
    OP_KEY(934, qk_unset_clear_stale_bd),
    OP_BUF(1048, qk_delete_vxlan_mac, U32),
    OP_COUNT(738, qk_mac_learn_bulk_export_entries),
    OP_COUNT(933, qk_learn_get_mac_entries),
    OP_COUNT(931, qk_get_mac_dump),
    OP_BUF(746, qk_inform_dpa_vxlan_macs, U32),
    // Segment domains.
    OP_BUF(736, qk_set_vxlan_segment_mode, 1),
    OP_BUF(737, qk_get_vxlan_segment_mode, 1),
    OP_BUF(740, qk_set_vxlan_segment_feature, 1),
    OP_BUF(741, qk_get_vxlan_segment_feature, 1),
    OP_BUF(755, qk_find_macdistr_vxlan, 1),
    OP_BUF(759, qk_find_unicast_vxlan, 1),
    OP_BUF2(936, qk_get_swbd_macdistr, QK_SWBD_MACDISTR_IDS_SIZE, U32),
    OP_BUF(980, qk_get_encap_mode_for_swbd, U32),
    OP_BUF(982, qk_get_vff_mode_for_swbd, U32),
    OP_BUF(835, qk_bd_is_mac_distr_on, U32),
    OP_BUF(884, qk_set_vxlan_udp_port, U32),
    OP_BUF(885, qk_get_vxlan_udp_port, U32),
    OP_KEY(857, qk_increment_bd_dsn),
    OP_KEY(970, qk_increment_dsn_unset_clearflag),
    OP_COUNT(760, qk_increment_mac_bd_dsn_batched),
    OP_KEY(762, qk_update_port_segment_id),
    // VDP.
    OP_BUF(981, qk_vdp_provision_resources, sizeof(qk_vdp_provision_req)),
};

}  // namespace

uint32_t qk_bridge_ops_init(void)
{
    return qk_dpa_op_register(qk_bridge_ops, std::size(qk_bridge_ops)) == 0 ? 0 : 1;
}

void qk_bridge_ops_exit(void)
{
    qk_dpa_op_unregister(qk_bridge_ops, std::size(qk_bridge_ops));
}
