// Start and stop of a port's addresses and supervisor channels: their rows
// of the operation table and the port table's hooks they answer.
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "hostport/qk_hostport_info.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Adapts a handler with a typed argument to the void pointer that the operation table calls with.
// The cast checks nothing, so the size given in the row has to cover T; PA_U32 keeps the two
// together by pairing uint32_t with 4.
template <typename T, uint32_t (*F)(uint32_t, T *)> uint32_t qk_pa_buf(uint32_t key, void *buf)
{
    return F(key, static_cast<T *>(buf));
}

// Each macro fills a different function slot of the row and leaves the others null. The row's name
// is made from the handler's own identifier, so renaming a handler also renames its operation.
// PA_KEY rows have size 0 because their handlers take the key alone.
#define PA_BUF(op, name, fn, size) {op, #name, nullptr, fn, nullptr, nullptr, size, 0}
#define PA_U32(op, name) PA_BUF(op, name, (qk_pa_buf<uint32_t, name>), 4)
#define PA_KEY(op, name) {op, #name, name, nullptr, nullptr, nullptr, 0, 0}
#define PA_COUNT(op, name, size) {op, #name, nullptr, nullptr, name, nullptr, size, 0}

// The first number of a row is the operation it answers. Row 754 is written out by hand because it
// fills the last function slot and gives two sizes, 4 and sizeof(qk_bd_info), which no macro above
// can express.
const qk_dpa_op_impl qk_port_addr_op_rows[] = {
    PA_U32(28, qk_set_port_if_index),
    PA_U32(238, qk_set_l3_control_if),
    PA_KEY(278, qk_enable_sw_vlan),
    PA_KEY(279, qk_disable_sw_vlan),
    PA_U32(280, qk_status_sw_vlan),
    PA_U32(281, qk_get_port_veth_if_index),
    PA_U32(282, qk_read_port_veth_if_index),
    PA_U32(283, qk_set_port_veth_if_index),
    PA_U32(493, qk_set_feature_veth_if),
    PA_U32(546, qk_inb_phys_get_first_port),
    PA_BUF(550, qk_inb_phys_get_info, (qk_pa_buf<void, qk_inb_phys_get_info>), sizeof(qk_inb_phys_info_t)),
    PA_U32(624, qk_get_port_sw_bd),
    PA_U32(625, qk_set_port_sw_bd),
    PA_U32(634, qk_set_port_automac_learning_disable),
    PA_U32(635, qk_get_port_automac_learning_disable),
    PA_U32(644, qk_set_port_uufb_override),
    PA_U32(645, qk_get_port_uufb_override),
    PA_U32(670, qk_get_port_segment_id),
    PA_COUNT(747, qk_set_port_vlan_vxlan_mapping, 0),
    PA_U32(753, qk_get_ltl_vlan_vxlan_flag),
    {754, "qk_get_vlan_vxlan_mapping", nullptr, nullptr, nullptr, qk_get_vlan_vxlan_mapping, 4, sizeof(qk_bd_info)},
    PA_BUF(956, qk_get_l3_cap_control_ltl, (qk_pa_buf<void, qk_get_l3_cap_control_ltl>), sizeof(qk_l3_ctrl_info_t)),
    PA_COUNT(983, qk_set_orlen_gw_mac, 6),
    PA_KEY(984, qk_clear_orlen_gw_mac),
    PA_COUNT(570, qk_get_device_path, QK_DEVICE_PATH_SIZE),
    PA_COUNT(609, qk_get_srg_path, QK_SRG_PATH_MIN),
    PA_U32(1062, qk_is_control_port),
    PA_U32(1063, qk_is_packet_port),
    PA_U32(1064, qk_is_last_control_port),
    PA_U32(1065, qk_is_last_packet_port),
};

// The mapping request of the bridge-domain module, registered on its own.
const qk_dpa_op_impl qk_port_addr_map_row[] = {
    PA_COUNT(870, qk_create_encap_prof_mappings, QK_VXLAN_MAP_HEADER_SIZE),
};

// Remember which of the two registrations succeeded, so that qk_port_addr_exit withdraws only rows
// that were really registered.
bool qk_port_addr_rows_on, qk_port_addr_map_row_on;

void refresh_hw_vlan_hook(qk_port_entry_t *e)
{
    // A null entry is ignored, so a caller may pass on the result of a failed lookup.
    if (e)
        qk_update_port_hw_vlan_offload(e->ltl, e);
}

void inb_phys_remove_hook(uint32_t ltl)
{
    // The in-band channel is held in the single field pc_ltl, not in the per-port records. It is
    // reset to 0 only when the leaving channel is the recorded one; removal of another channel
    // changes nothing.
    if (ltl >= QK_PC_LTL_FIRST && ltl <= QK_PC_LTL_LAST) {
        if (qk_inb_phys_get_pc_ltl() == ltl)
            __atomic_store_n(&qk_inb_phys_port_table.pc_ltl, 0u, __ATOMIC_RELAXED);
    } else {
        qk_inb_phys_remove_port(ltl);
    }
}

uint32_t gw_mac_configured_hook(void)
{
    // The acquire load keeps a caller's later reads of the gateway MAC from moving ahead of this
    // check of the flag.
    return __atomic_load_n(&orlen_gw_mac_cfged, __ATOMIC_ACQUIRE);
}

}  // namespace

uint32_t qk_port_addr_init(void)
{
    // The three parts are set up before the hooks are filled in and the rows registered, because a
    // request can reach a handler as soon as its row is in the table.
    qk_port_maclearn_init();
    qk_port_ctrl_init();
    qk_vxlan_map_init();
    qk_porttable_ops.refresh_hw_vlan_flags = refresh_hw_vlan_hook;
    qk_porttable_ops.inb_phys_remove_port = inb_phys_remove_hook;
    qk_porttable_ops.fabric_gw_mac_configured = gw_mac_configured_hook;
    qk_card_port_ops.slot_changed = qk_update_stun_ltl_mac_addr;
    qk_card_port_ops.netqueue_filters = qk_set_or_clear_ctrl_pkt_netqueue_filters;
    qk_card_port_ops.domain_leaving = qk_unlearn_stun_ltl_mac_addr;
    // A failed registration does not stop the module: it leaves the flag false, and init still
    // returns 0 with the hooks in place.
    qk_port_addr_rows_on = qk_dpa_op_register(qk_port_addr_op_rows, std::size(qk_port_addr_op_rows)) == 0;
    if (!qk_port_addr_rows_on)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: operation rows not registered\n", __func__);
    qk_port_addr_map_row_on = qk_dpa_op_register(qk_port_addr_map_row, std::size(qk_port_addr_map_row)) == 0;
    return 0;
}

void qk_port_addr_exit(void)
{
    // Rows go first, so that no new request is dispatched through them while the parts behind them
    // are shut down. The parts then stop in the reverse of their start order.
    if (qk_port_addr_map_row_on)
        qk_dpa_op_unregister(qk_port_addr_map_row, std::size(qk_port_addr_map_row));
    if (qk_port_addr_rows_on)
        qk_dpa_op_unregister(qk_port_addr_op_rows, std::size(qk_port_addr_op_rows));
    // With both flags cleared, a repeated exit does not unregister the rows a second time.
    qk_port_addr_rows_on = qk_port_addr_map_row_on = false;
    qk_vxlan_map_exit();
    qk_port_ctrl_exit();
    qk_port_maclearn_exit();
}
