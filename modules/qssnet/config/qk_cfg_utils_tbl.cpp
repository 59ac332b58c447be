// The attribute table: per attribute id its copy function (download record
// into a stored entry) and its apply function (stored entries onto a port),
// in the table's order, searched linearly; an id without a row is skipped.
#include <iterator>

#include "config/qk_cfg_apply.h"

namespace {

const qk_dp_cfg_util_t qk_dp_cfg_utils_tbl[] = {
    {20, qk_dp_copy_port_mtu, qk_dp_apply_port_mtu},
    {21, qk_dp_copy_port_speed, qk_dp_apply_port_speed},
    {22, qk_dp_copy_port_duplex, qk_dp_apply_port_duplex},
    {12, qk_dp_copy_admin_state, qk_dp_apply_admin_state},
    {1, qk_dp_copy_port_mode, qk_dp_apply_port_mode},
    {2, qk_dp_copy_access_vlan, qk_dp_apply_access_vlan},
    {4, qk_dp_copy_native_vlan, qk_dp_apply_native_vlan},
    {5, qk_dp_copy_allowed_vlan, qk_dp_apply_allowed_vlan},
    {7, qk_dp_copy_pvlan_trunk_mapping, qk_dp_apply_pvlan_trunk_mapping},
    {8, qk_dp_copy_pvlan_trunk_allowed_vlan, qk_dp_apply_pvlan_trunk_allowed_vlan},
    {9, qk_dp_copy_pvlan_native_vlan, qk_dp_apply_pvlan_native_vlan},
    {10, qk_dp_copy_pvlan_host_assoc, qk_dp_apply_pvlan_host_assoc},
    {11, qk_dp_copy_pvlan_mapping, qk_dp_apply_pvlan_mapping},
    {3, qk_dp_copy_access_vxlan, qk_dp_apply_access_vxlan},
    {14, qk_dp_copy_channel_cfg, qk_dp_apply_channel_cfg},
    {23, qk_dp_copy_ip_in_acl, qk_dp_apply_ip_in_acl},
    {24, qk_dp_copy_ip_out_acl, qk_dp_apply_ip_out_acl},
    {25, qk_dp_copy_ipv6_in_acl, qk_dp_apply_ipv6_in_acl},
    {26, qk_dp_copy_ipv6_out_acl, qk_dp_apply_ipv6_out_acl},
    {27, qk_dp_copy_mac_in_acl, qk_dp_apply_mac_in_acl},
    {28, qk_dp_copy_mac_out_acl, qk_dp_apply_mac_out_acl},
    {29, qk_dp_copy_qos_in, qk_dp_apply_qos_in},
    {30, qk_dp_copy_qos_out, qk_dp_apply_qos_out},
    {31, qk_dp_copy_queue_in, qk_dp_apply_queue_in},
    {32, qk_dp_copy_queue_out, qk_dp_apply_queue_out},
    {18, qk_dp_copy_pinning_sub_group_id, qk_dp_apply_pinning_sub_group_id},
    {16, qk_dp_copy_ctrl_vlan_pinning_sgid, qk_dp_apply_ctrl_vlan_pinning_sgid},
    {17, qk_dp_copy_pkt_vlan_pinning_sgid, qk_dp_apply_pkt_vlan_pinning_sgid},
    {13, qk_dp_copy_capability, qk_dp_apply_capability},
    {36, qk_dp_copy_uufb, qk_dp_apply_uufb},
    {37, qk_dp_copy_auto_mac_learn, qk_dp_apply_auto_mac_learn},
    {38, qk_dp_copy_disable_loop_detect, qk_dp_apply_disable_loop_detect},
    {39, qk_dp_copy_nf_mon_in_cfg, qk_dp_apply_nf_mon_in_cfg},
    {40, qk_dp_copy_nf_mon_out_cfg, qk_dp_apply_nf_mon_out_cfg},
    {41, qk_dp_copy_vsn, qk_dp_apply_vsn},
    {42, qk_dp_copy_org, qk_dp_apply_org},
    {50, qk_dp_ztg_sxp_copy_sgt_cfg, qk_dp_ztg_sxp_apply_sgt_cfg},
    {51, qk_dp_ztg_copy_enable_cfg, qk_dp_ztg_apply_enable_cfg},
    {52, qk_dp_ztg_copy_enforce_cfg, qk_dp_ztg_apply_enforce_cfg},
    {53, qk_dp_ztg_copy_propagate_cfg, qk_dp_ztg_apply_propagate_cfg},
    {54, qk_dp_copy_bpdu_cfg, qk_dp_apply_bpdu_cfg},
    {43, qk_dp_copy_dhcps_dhcp_trust_cfg, qk_dp_apply_dhcps_dhcp_trust_cfg},
    {44, qk_dp_copy_dhcps_dhcp_rate_cfg, qk_dp_apply_dhcps_dhcp_rate_cfg},
    {45, qk_dp_copy_dhcps_dai_trust_cfg, qk_dp_apply_dhcps_dai_trust_cfg},
    {46, qk_dp_copy_dhcps_dai_rate_cfg, qk_dp_apply_dhcps_dai_rate_cfg},
    {47, qk_dp_copy_dhcps_ipsg_enable_cfg, qk_dp_apply_dhcps_ipsg_enable_cfg},
    {55, qk_dp_copy_ip_addr, qk_dp_apply_ip_addr},
    {56, qk_dp_copy_storm_mcast, qk_dp_apply_storm_mcast},
    {57, qk_dp_copy_storm_bcast, qk_dp_apply_storm_bcast},
    {58, qk_dp_copy_storm_ucast, qk_dp_apply_storm_ucast},
    {59, qk_dp_copy_port_sec_en_dis_cfg, qk_dp_apply_port_sec_en_dis_cfg},
    {62, qk_dp_copy_port_sec_aging_type_cfg, qk_dp_apply_port_sec_aging_type_cfg},
    {63, qk_dp_copy_port_sec_aging_time_cfg, qk_dp_apply_port_sec_aging_time_cfg},
    {66, qk_dp_copy_err_disable_acl, qk_dp_apply_err_disable_acl},
    {67, qk_dp_copy_qwpa_epp_sw_encap, qk_dp_apply_qwpa_epp_sw_encap},
};

static_assert(std::size(qk_dp_cfg_utils_tbl) == 55);

}  // namespace

const qk_dp_cfg_util_t *qk_dp_cfg_util_find(uint32_t id)
{
    for (const qk_dp_cfg_util_t &row : qk_dp_cfg_utils_tbl)
        if (row.id == id)
            return &row;
    return nullptr;
}
