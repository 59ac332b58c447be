// The attribute table: per attribute id its copy function (download record
// into a stored entry) and its apply function (stored entries onto a port),
// in the table's order, searched linearly. Attributes of features not built
// yet (access lists, QoS, NetFlow, DHCP snooping, security tags, storm
// control, port security, pinning, channels, ...) have no row yet: their
// download stores nothing and their apply programs nothing.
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
    {41, qk_dp_copy_vsn, qk_dp_apply_vsn},
};

}  // namespace

const qk_dp_cfg_util_t *qk_dp_cfg_util_find(uint32_t id)
{
    for (const qk_dp_cfg_util_t &row : qk_dp_cfg_utils_tbl)
        if (row.id == id)
            return &row;
    return nullptr;
}
