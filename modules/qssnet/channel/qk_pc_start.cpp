// Start and stop of the channel and pinning code, from the port table's: the
// channel locks and table, the pin table, the operation rows and the table of
// what the channel code calls (qk_pc_ops). Kept apart from the tables so
// that a reader of a channel entry does not link every operation.
#include "bridge/qk_bd.h"
#include "hostport/qk_hostport_platform.h"
#include "qk_log.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"
#include "switch/qk_hostprop_ops.h"
#include "card/qk_card.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_features.h"

namespace {

uint32_t qk_pc_next_bd_port(uint32_t hwbd, uint32_t cur, uint32_t *next)
{
    *next = cur;
    return qk_get_next_bd_port(hwbd, next);
}

}  // namespace

namespace {

// The control frames' MAC-move frame, which the control frames put in the
// port table's table (qk_ctlframes_join_porttable).
void pc_send_mac_move(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t host_vlan)
{
    qk_porttable_ops.send_mac_move_ltl(ltl, mac, vlan, host_vlan);
}

uint32_t pc_destroy_port(uint32_t ltl)
{
    uint32_t unused = 0;
    return qk_destroy_port(ltl, &unused);
}

uint32_t pc_apply_profile_to_port(uint32_t ltl, uint32_t profile_id)
{
    return qk_hostprop_ops.apply_profile_to_port(ltl, profile_id);
}

}  // namespace

qk_pc_ops_t qk_pc_ops_defaults(void)
{
    qk_pc_ops_t o{};
    o.add_port_to_channel = qk_add_port_to_channel;
    o.remove_port_from_channel = qk_remove_port_from_channel;
    o.destroy_port = pc_destroy_port;
    o.apply_profile_to_port = pc_apply_profile_to_port;
    o.port_mac_move_start = qk_port_mac_move_start;
    o.port_mac_move_cancel = qk_port_mac_move_cancel;
    o.send_mac_move = pc_send_mac_move;
    o.card_mac_address = qk_get_card_mac_address;
    o.clear_veth_to_phys_pinning = qk_unpin_veth_to_phys_port;
    o.l2lisp_mtu_update_cache = qk_porttable_ops.l2lisp_mtu_update_cache;
    o.next_bd_port = qk_pc_next_bd_port;
    o.netqueue_filter = qk_platform_set_or_clear_netqueue_filter;
    o.link_platform = &qk_pc_link_platform;
    return o;
}

uint32_t qk_pc_table_init(void)
{
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
        qk_rwlock_init(&qk_portchannel_lock[i], QK_LOCK_RANK_CBL);
    qk_port_channel_table_init();
    qk_pc_load_balance_algo = QK_PC_LB_ALGO_DEFAULT;
    if (qk_pin_table_init() != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: pin table not created\n", __func__);
    qk_pc_ops = qk_pc_ops_defaults();
    if (qk_pc_op_rows_init() != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: channel operation rows not registered\n", __func__);
    return 0;
}

void qk_pc_table_exit(void)
{
    qk_pc_op_rows_exit();
    qk_pin_table_exit();
    qk_port_channel_table_init();
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++)
        qk_rwlock_destroy(&qk_portchannel_lock[i]);
}
