// Operation 906: the data path forgets what the previous agent configured.
// Channels without a profile are dismantled, every connected port gets the
// default of every attribute, and the stored configurations, SPAN sessions
// and access lists are dropped; the new agent's downloads start afresh.
#include <cstring>

#include "acl/qk_acl.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_portvlan.h"
#include "switch/qk_hostprop_ops.h"
#include "monitor/qk_monitor.h"
#include "channel/qk_pc_table.h"

namespace {

// Returns every port to default settings in two passes under the switch lock, then empties the
// stores. The first pass dismantles channels whose profile id is 0; the second runs the attribute
// table's apply functions with two blank configurations on the connected ports and the port
// channels. The stored profiles, interfaces, networks, SPAN sessions and access lists go last,
// after the lock is released.
constexpr uint32_t QK_ATTR_SPEED = 21, QK_ATTR_DUPLEX = 22;

// Detaches the members through the port table, writes the emptied member record back and then
// destroys the channel's own port. The LTL is rebuilt from the index, so index 0 is the port
// QK_PC_LTL_FIRST.
void qk_cleanup_pc_entry(uint32_t index)
{
    static const char *const fn = "qk_cleanup_pc_entry";
    if (index >= QK_PC_ENTRY_NONE) {
        QK_CFG_DBG("%s: Nothing to cleanup\n", fn);
        return;
    }
    qk_channel_members_t m;
    memset(&m, 0, sizeof m);
    if (qk_get_channel_members(index, &m) != 0)
        return;
    uint32_t zero = 0, none = QK_SUB_GRP_NONE;
    for (uint32_t s = 0; s < 32; s++) {
        if (m.count[s] == 0)
            continue;
        // A sub-group row is read for at most 8 members, whatever its count says.
        for (uint32_t k = 0; k < m.count[s] && k < 8; k++) {
            uint32_t ltl = m.member[s][k];
            qk_set_port_pc_ltl(ltl, &zero);
            qk_set_port_sub_grp_id(ltl, &none);
            qk_set_port_is_lacp(ltl, &zero);
            qk_set_port_lacp_state(ltl, &zero);
            // Clearing the local copy along the way lets the single write after the loop store an
            // empty member list.
            m.member[s][k] = 0;
        }
        m.count[s] = 0;
        QK_CFG_DBG("%s: Setting num_ports to 0 on sub-group %d of pce %d\n", fn, s, index);
        qk_pc_pair_t count{s, 0};
        qk_set_num_ports_in_pc(index, &count);
    }
    qk_set_channel_members(index, &m);
    uint32_t status = 0;
    qk_destroy_port(QK_PC_LTL_FIRST + index, &status);
}

}  // namespace

uint32_t qk_cleanup_dp_hsw_reset(uint32_t)
{
    static const char *const fn = "qk_cleanup_dp_hsw_reset";
    // The default configurations: nothing present, the creation values.
    qk_intf_cfg_t prof, intf;
    // With all present flags zero, an apply function that tests them, such as
    // qk_dp_apply_port_mode, finds no setting in either configuration and moves on to its
    // fallback.
    memset(&prof, 0, sizeof prof);
    memset(&intf, 0, sizeof intf);
    qk_set_intf_entry_defaults(&prof.vals);
    qk_set_intf_entry_defaults(&intf.vals);

    void *lock = nullptr;
    uint32_t acquired = 0;
    if (qk_cfg_lock_switch(&lock, &acquired) != 0) {
        QK_CFG_ERR("%s: unable to lock the switch\n", fn);
        return QK_DPA_STATUS_FAIL;
    }
    for (uint32_t ltl = QK_PC_LTL_FIRST; ltl <= QK_PC_LTL_LAST; ltl++) {
        qk_port_entry_t *pc = qk_cfg_port_entry(ltl);
        if (!pc) {
            QK_CFG_INFO("%s: port_entry NULL ltl %d\n", fn, ltl);
            continue;
        }
        // A channel that has a profile is left standing here; the second pass still resets its
        // attributes.
        if (pc->pp_id != 0)
            continue;
        QK_CFG_DBG("%s: Cleaning up dummy pc ltl %d\n", fn, ltl);
        qk_cleanup_pc_entry(pc->pc_entry_index);
    }
    for (uint32_t ltl = QK_UPLINK_LTL_FIRST; ltl <= QK_PORT_LTL_MAX; ltl++) {
        qk_port_entry_t *port = qk_cfg_port_entry(ltl);
        if (!port) {
            QK_CFG_INFO("%s: port_entry NULL ltl %d\n", fn, ltl);
            continue;
        }
        // Port channels, and ports with a host device.
        if (ltl < QK_PC_LTL_FIRST && !qk_port_ld(port->platform_device))
            continue;
        QK_CFG_DBG("%s: Cleaning up config on port ltl - %d\n", fn, ltl);
        // The two blank configurations are reused for each port, so only their keys change from
        // one pass of the loop to the next.
        prof.key = port->pp_id;
        intf.key = ltl;
        port->err_disabled = 0;
        port->err_disable_event = 255;
        for (uint32_t id = 0; id < QK_CFG_ATTR_COUNT; id++) {
            // Speed and duplex are left out, so the reset does not touch these two settings of a
            // port.
            if (id == QK_ATTR_SPEED || id == QK_ATTR_DUPLEX) {
                QK_CFG_INFO("%s: Skipping speed/duplex cfg for ltl %d\n", fn, ltl);
                continue;
            }
            const qk_dp_cfg_util_t *row = qk_dp_cfg_util_find(id);
            // An attribute id may have no row, or a row without an apply function; both are passed
            // over. The functions' results are not looked at, so one failure does not stop the
            // reset.
            if (row && row->apply)
                row->apply(port, &prof, &intf);
        }
        if (ltl >= QK_VETH_LTL_FIRST && ltl <= QK_VETH_LTL_LAST)
            qk_hostprop_ops.remove_interface_od_from_dp(ltl);
    }
    qk_cfg_unlock_switch(lock, acquired);

    qk_free_and_remove_all_profile_entries();
    qk_free_and_remove_all_intf_entries();
    qk_free_and_remove_all_nw_entries();
    qk_span_cleanup();
    qk_acl_cleanup();
    return QK_DPA_STATUS_OK;
}
