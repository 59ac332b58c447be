// The port table's calls into the card record's modes and leaf mode (its
// ops table's members of this folder).
#include "channel/qk_pc_features.h"
#include "leaf/qk_leaf.h"
#include "leaf/qk_leaf_epg.h"
#include "porttable/qk_porttable_ops.h"

namespace {

// Row 0 of the VTEP table, read without the table's lock: the pinning code
// asks for the OpFlex uplink while it holds the lock for writing.
int pt_leaf_vtep(uint32_t *ip, uint32_t *ltl, uint32_t *infra_vlan)
{
    qk_qwpa_vtep_info row = qk_qwpa_vxlan_vtep_info[0];
    if (row.ltl == 0)
        return -1;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&row.ip);
    if (ip)
        *ip = ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
    if (ltl)
        *ltl = row.ltl;
    if (infra_vlan)
        *infra_vlan = row.infra_vlan;
    return 0;
}

}  // namespace

void qk_leaf_join_porttable(qk_porttable_ops_t *o)
{
    o->card_mode = qk_card_get_mode;
    o->card_cp_type = qk_card_get_cp_type;
    o->vxlan_offload_hw = qk_vovad_vxlan_offload_hw;
    o->vxlan_offload_sw = qk_vovad_vxlan_offload_sw;
    o->setup_lldp_rx = qk_setup_lldp_rx;
    o->setup_knp_rx = qk_setup_knp_rx;
    o->update_flooding = qk_vovad_update_flooding;
    o->pre_parse_basic = qk_port_pre_parse_basic;
    o->count_alloc_failure = qk_qwpa_count_epgnode_alloc_failure;
    o->epg_node_update = qk_qwpa_epg_node_update;
    o->leaf_vtep = pt_leaf_vtep;
    o->is_local_vtep = qk_is_local_vtep;
    o->opflex_pnic = qk_vovad_get_opflex_pnic;
    o->port_epg_init = qk_port_epg_init;
    o->port_epg_exit = qk_port_epg_exit;
    o->epp_mcast_init = qk_epp_mcast_addr_list_init;
    o->epp_mcast_exit = qk_epp_mcast_addr_list_exit;
    o->decrement_igmp_ref_count_if_needed = qk_vovad_decrement_igmp_ref_count_if_needed;
}

void qk_leaf_join_channel(qk_pc_feature_ops_t *o)
{
    o->set_pc_uplinks = qk_vovad_set_pc_uplinks;
}
