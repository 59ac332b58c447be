// DHCP snooping's start and stop: the policy tables, the configuration
// lock, the binding table, and the rows of its operations.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "qk_binheap.h"
#include "qk_heap.h"

// Brings DHCP snooping up and down around this flag, which the egress stage tests before it does
// any work. Start builds the policy tables, the configuration lock and the binding table, then
// registers the operations and sets the flag last. Stop does nothing unless the flag is set; it
// withdraws the operations before it takes apart what they use.
uint32_t dhcps_running;

namespace {

// Each macro fills a different handler slot of the row and leaves the others null, so the choice
// has to suit the handler's signature. Only BUF carries a size: BUF(331, f, 1) becomes {331, "f",
// nullptr, f, nullptr, nullptr, 1, 0}.
#define KEY(op, fn) {op, #fn, fn, nullptr, nullptr, nullptr, 0, 0}
#define BUF(op, fn, n) {op, #fn, nullptr, fn, nullptr, nullptr, n, 0}
#define CNT(op, fn) {op, #fn, nullptr, nullptr, fn, nullptr, 0, 0}

// Start and stop pass this same array with its std::size, so a new row is registered and withdrawn
// without further changes.
const qk_dpa_op_impl qk_dhcps_ops[] = {
    BUF(319, qk_dhcps_enable_dhcp_snoop, 4),
    BUF(320, qk_dhcps_enable_dhcp_vlan, sizeof(qk_dhcp_snoop_cfg_vlan_t)),
    CNT(321, qk_dhcps_set_dhcp_trust_state),
    CNT(322, qk_dhcps_set_dhcp_rate_limit),
    BUF(323, qk_dhcps_enable_dai_vlan, sizeof(qk_dhcp_snoop_cfg_vlan_t)),
    BUF(324, qk_dhcps_dai_set_validate_on, 12),
    CNT(325, qk_dhcps_set_dai_trust_state),
    CNT(326, qk_dhcps_set_dai_rate_limit),
    CNT(327, qk_dhcps_enable_ipsg_intf),
    CNT(328, qk_dhcps_update_bind_entry),
    CNT(329, qk_dhcps_bulk_export_bind_table),
    KEY(330, qk_dhcps_bt_age),
    BUF(331, qk_dhcps_get_dhcp_vlan_en, 1),
    BUF(332, qk_dhcps_get_dhcp_intf_status, 1),
    BUF(333, qk_dhcps_get_dhcp_intf_rate, 4),
    BUF(334, qk_dhcps_get_dai_intf_rate, 4),
    BUF(335, qk_dhcps_get_dai_vlan_en, 1),
    BUF(336, qk_dhcps_get_dai_intf_status, 1),
    BUF(337, qk_dhcps_get_ipsg_intf_status, 1),
    BUF(342, qk_dhcps_clear_dai_stats, sizeof(qk_bmp4096_t)),
    BUF(343, qk_dhcps_get_dhcp_stats, sizeof(qk_dhcp_snoop_dhcp_stats_t)),
    CNT(344, qk_dhcps_get_dai_stats),
    KEY(345, qk_dhcps_clear_dhcp_stats),
    BUF(346, qk_dhcps_set_mac_addr_verify, 1),
    BUF(347, qk_dhcps_get_dai_intf_burst, 4),
    KEY(351, qk_dhcps_mark_static_invalid),
    KEY(352, qk_dhcps_delete_static_invalid),
    KEY(378, qk_dhcps_clear_dynamic_be),
    BUF(387, qk_dhcps_set_syslog_level, 4),
    BUF(388, qk_dhcps_get_syslog_level, 4),
    BUF(424, qk_dhcps_enable_dhcp_vlan_new, sizeof(qk_dhcp_snoop_cfg_vlan_new_t)),
    BUF(425, qk_dhcps_enable_dai_vlan_new, sizeof(qk_dhcp_snoop_cfg_vlan_new_t)),
    KEY(474, qk_dhcps_disable_feature),
    BUF(514, qk_dhcps_enable_dhcp_relay, 1),
    BUF(515, qk_dhcps_enable_global_opt82, 1),
    BUF(516, qk_dhcps_enable_relay_opt82, 1),
    CNT(517, qk_dhcps_set_relay_helper_addr),
    BUF(518, qk_dhcps_set_vmk_info_cfg, sizeof(qk_dhcps_relay_agent_cfg_t)),
    CNT(528, qk_dhcps_update_dhcp_relay_opt82_str),
    BUF(539, qk_dhcps_relay_get_config, sizeof(qk_dhcps_relay_agent_cfg_t)),
    BUF(540, qk_dhcps_get_dhcp_intf_opt82_str, 84),
    BUF(541, qk_dhcps_get_global_opt82, 1),
    BUF(542, qk_dhcps_get_relay_opt82, 1),
    BUF(543, qk_dhcps_relay_get_state, 1),
    BUF(551, qk_dhcps_clear_dyn_binding, 4),
    BUF(719, qk_dhcps_set_filter_mode, 4),
    BUF(720, qk_dhcps_get_filter_mode, 4),
};

#undef KEY
#undef BUF
#undef CNT

// Copes with either table missing, which lets start call it after a half-failed allocation. The
// pointers must be cleared, because qk_set_dhcps_config takes a null VLAN table to mean that
// snooping is not set up.
void free_tables(void)
{
    if (qk_dhcps_vlan_policy_table_ptr)
        qk_heap_free(qk_datapath_heap, qk_dhcps_vlan_policy_table_ptr);
    if (qk_dhcps_port_policy_table_ptr)
        qk_heap_free(qk_datapath_heap, qk_dhcps_port_policy_table_ptr);
    qk_dhcps_vlan_policy_table_ptr = nullptr;
    qk_dhcps_port_policy_table_ptr = nullptr;
}

}  // namespace

// Each failure undoes the steps already done, newest first, and returns QK_DHCPS_FAIL with
// dhcps_running still 0. A step added here needs its undo in the failure branches after it and in
// qk_dhcps_exit.
uint32_t qk_dhcps_init(void)
{
    const char *fn = __func__;
    qk_dhcps_vlan_policy_table_ptr =
        static_cast<qk_dhcps_policy_table *>(qk_heap_alloc_zero(qk_datapath_heap, sizeof(qk_dhcps_policy_table)));
    qk_dhcps_port_policy_table_ptr =
        static_cast<qk_dhcps_port_policy_table *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_dhcps_port_policy_table)));
    if (!qk_dhcps_vlan_policy_table_ptr || !qk_dhcps_port_policy_table_ptr) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_MEMORY_FAIL %s: table alloc failed\n", fn);
        free_tables();
        return QK_DHCPS_FAIL;
    }
    // This runs before the configuration lock is initialised, so it cannot rely on that lock.
    qk_dhcps_reset_config();
    if (qk_rwlock_init(&qk_dhcps_config_lock, QK_DHCPS_CONFIG_LOCK_RANK) != 0) {
        free_tables();
        return QK_DHCPS_FAIL;
    }
    if (qk_dhcps_binding_init() != 0) {
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_BINDING_INIT_FAIL %s: Binding table init failed\n", fn);
        qk_rwlock_destroy(&qk_dhcps_config_lock);
        free_tables();
        return QK_DHCPS_FAIL;
    }
    if (qk_dhcps_binding_table_init(&qk_dhcp_bt) != 0) {
        // The destroy call here follows a failed init, so it has to cope with a table that is only
        // partly built.
        DHCPS_LOG(QKDEBUG_ERROR, "DHCPS_TABLE_INIT_FAIL %s: qk_dhcps_binding_table_init failed\n", fn);
        qk_dhcps_binding_table_destroy(&qk_dhcp_bt);
        qk_dhcps_binding_exit();
        qk_rwlock_destroy(&qk_dhcps_config_lock);
        free_tables();
        return QK_DHCPS_FAIL;
    }
    memset(qkdhcps_pod_table, 0, sizeof qkdhcps_pod_table);
    // Operations can arrive as soon as they are registered, so this comes after the tables, the
    // lock and the binding table they work on.
    if (qk_dpa_op_register(qk_dhcps_ops, (uint32_t)std::size(qk_dhcps_ops)) != 0) {
        qk_dhcps_binding_table_destroy(&qk_dhcp_bt);
        qk_dhcps_binding_exit();
        qk_rwlock_destroy(&qk_dhcps_config_lock);
        free_tables();
        return QK_DHCPS_FAIL;
    }
    dhcps_running = 1;
    return 0;
}

void qk_dhcps_exit(void)
{
    if (!dhcps_running)
        return;
    // Withdrawn first, so that no new operation is dispatched into structures that are about to
    // go.
    qk_dpa_op_unregister(qk_dhcps_ops, (uint32_t)std::size(qk_dhcps_ops));
    // Port entries outlive this module, so their snooping bits are cleared by hand. Storing 0
    // removes DHCP trust, DAI trust and the source guard bit together, and a guard check that then
    // reads the flags passes the frame.
    for (uint32_t ltl = 0; ltl < QK_DHCPS_LTLS; ltl++) {
        if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
            DHCPS_LOG(QKDEBUG_DEBUG, "%s: Cleaning up the port entry for ltl %d \n", __func__, (int)ltl);
            qk_port_st(e->dhcps_flags, 0);
        }
    }
    qk_dhcps_binding_table_destroy(&qk_dhcp_bt);
    qk_dhcps_binding_exit();
    qk_dhcps_cleanup_config();
    qk_rwlock_destroy(&qk_dhcps_config_lock);
    free_tables();
    dhcps_running = 0;
}
