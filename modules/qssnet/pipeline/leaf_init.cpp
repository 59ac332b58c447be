// Start and stop of the leaf state, from the card record's: the card-wide
// leaf state and the VTEP table start zeroed, the leaf operations are
// registered, and the port table is given the leaf functions it calls.
#include <cstring>

#include "pipeline/qk_card.h"
#include "pipeline/qk_leaf.h"
#include "porttable/qk_porttable_ops.h"

namespace {

uint32_t porttable_cp_type(void)
{
    return qk_card_get_cp_type();
}

uint32_t porttable_card_mode(void)
{
    return qk_card_get_mode();
}

int porttable_leaf_vtep(uint32_t *ip, uint32_t *ltl, uint32_t *infra_vlan)
{
    // Row 0 is read without the table's lock: the pinning code asks for the
    // OpFlex uplink while it holds the lock for writing.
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

void qk_leaf_init(void)
{
    qk_leaf_card_reset();
    qk_vtep_table_init();
    qk_qwpa_vmknic_cleanup(0);
    qk_qwpa_vtep_mp = qk_qwpa_vtep_mp_info{};
    qk_porttable_ops.card_cp_type = porttable_cp_type;
    qk_porttable_ops.card_mode = porttable_card_mode;
    qk_port_st(qk_porttable_ops.leaf_vtep, porttable_leaf_vtep);  // read by the port table's timer helpers
    qk_porttable_ops.pre_parse_basic = qk_port_pre_parse_basic;
    qk_porttable_ops.setup_knp_rx = qk_setup_knp_rx;
    qk_porttable_ops.setup_lldp_rx = qk_setup_lldp_rx;
    qk_porttable_ops.vxlan_offload_hw = qk_vovad_vxlan_offload_hw;
    qk_porttable_ops.vxlan_offload_sw = qk_vovad_vxlan_offload_sw;
    qk_porttable_ops.update_flooding = qk_vovad_update_flooding;
    qk_leaf_rows_register();
}
void qk_leaf_exit(void)
{
    qk_leaf_rows_unregister();
    if (qk_porttable_ops.card_cp_type == porttable_cp_type)
        qk_porttable_ops.card_cp_type = nullptr;
    if (qk_porttable_ops.card_mode == porttable_card_mode)
        qk_porttable_ops.card_mode = nullptr;
    if (qk_port_ld(qk_porttable_ops.leaf_vtep) == porttable_leaf_vtep)
        qk_port_st(qk_porttable_ops.leaf_vtep, nullptr);
    if (qk_porttable_ops.pre_parse_basic == qk_port_pre_parse_basic)
        qk_porttable_ops.pre_parse_basic = nullptr;
    if (qk_porttable_ops.setup_knp_rx == qk_setup_knp_rx)
        qk_porttable_ops.setup_knp_rx = nullptr;
    if (qk_porttable_ops.setup_lldp_rx == qk_setup_lldp_rx)
        qk_porttable_ops.setup_lldp_rx = nullptr;
    if (qk_porttable_ops.vxlan_offload_hw == qk_vovad_vxlan_offload_hw)
        qk_porttable_ops.vxlan_offload_hw = nullptr;
    if (qk_porttable_ops.vxlan_offload_sw == qk_vovad_vxlan_offload_sw)
        qk_porttable_ops.vxlan_offload_sw = nullptr;
    if (qk_porttable_ops.update_flooding == qk_vovad_update_flooding)
        qk_porttable_ops.update_flooding = nullptr;
    qk_free_discovery_rx();
    qk_vtep_table_exit();
}

