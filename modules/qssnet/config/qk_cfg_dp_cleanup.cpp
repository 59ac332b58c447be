// Operation 1029: the data path forgets the state a previous agent left
// behind, one step of a fixed table after the other (channels, uplink
// channel settings, virtual ports, member-less bridge domains, endpoint
// groups, stored profiles, the controller status, SPAN, micro-segmentation);
// operation 1031 reads or writes the flag that asks the agent for it.
#include <cstring>

#include "bridge/qk_bd.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_port.h"
#include "config/qk_cfg_portvlan.h"
#include "leaf/qk_leaf_epg.h"
#include "monitor/qk_monitor.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_features.h"
#include "security/qk_security.h"
#include "leaf/qk_leaf.h"

namespace {

// Starts at 1, so cleanup is asked for from load until the flag is written. qk_datapath_cleanup
// does not clear it; only operation 1031 changes it.
uint8_t qk_datapath_cleanup_flag = 1;

// Works in two passes: first every channel entry is emptied of members, then the channel ports are
// destroyed, so that a port goes away with no members left in its entry.
uint32_t qk_cleanup_pc_port_all(void)
{
    static const char *const fn = "qk_cleanup_pc_port_all";
    for (uint32_t i = 0; i < QK_PC_ENTRY_NONE; i++) {
        uint32_t pc_ltl = 0;
        qk_channel_members_t m;
        memset(&m, 0, sizeof m);
        // Current members are read first so that fields of the structure other than the counts and
        // lists are written back unchanged. An entry without a port is written back as zeros.
        if (qk_get_channel_port_index(i, &pc_ltl) == 0 && pc_ltl != 0) {
            QK_CFG_DBG("%s: Found valid PC %d lltl %d\n", fn, i, pc_ltl);
            qk_get_channel_members(i, &m);
        }
        for (uint32_t s = 0; s < 32; s++) {
            m.count[s] = 0;
            memset(m.member[s], 0, sizeof m.member[s]);
            QK_CFG_DBG("%s: Setting num_ports to 0 for pce %d\n", fn, i);
            qk_pc_pair_t count{s, 0};
            qk_set_num_ports_in_pc(i, &count);
        }
        qk_set_channel_members(i, &m);
    }
    for (uint32_t ltl = QK_PC_LTL_FIRST; ltl <= QK_PC_LTL_LAST; ltl++) {
        uint32_t index = QK_PC_ENTRY_NONE;
        // Channel port numbers that no entry uses are skipped; the others are destroyed.
        if (qk_get_port_pc_entry_index(ltl, &index) != 0 || index == QK_PC_ENTRY_NONE)
            continue;
        QK_CFG_DBG("%s: Destroying pc ltl %d\n", fn, ltl);
        uint32_t status = 0;
        qk_destroy_port(ltl, &status);
    }
    return 0;
}

uint32_t qk_cleanup_phys_port_all(void)
{
    QK_CFG_DBG("%s: Entering \n", "qk_cleanup_phys_port_all");
    for (uint32_t ltl = QK_UPLINK_LTL_FIRST; ltl <= QK_UPLINK_LTL_LAST; ltl++) {
        // The sub-group has its own marker for none, while the channel port and the LACP fields
        // are reset to 0.
        uint32_t zero = 0, none = QK_SUB_GRP_NONE;
        qk_set_port_pc_ltl(ltl, &zero);
        qk_set_port_sub_grp_id(ltl, &none);
        qk_set_port_is_lacp(ltl, &zero);
        qk_set_port_lacp_state(ltl, &zero);
    }
    return 0;
}

// Takes a virtual port out of forwarding and then resets its entry to a down access port on
// segment 1. Mode and segment must be read before that reset, since they tell which bridge domains
// the port has to leave.
uint32_t qk_cleanup_vnic_port(uint32_t ltl)
{
    static const char *const fn = "qk_cleanup_vnic_port";
    qk_port_entry_t *e = qk_cfg_port_entry(ltl);
    if (!e) {
        QK_CFG_ERR("%s: Port entry NULL, ltl(%d)\n", fn, ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    QK_CFG_DBG("%s: cleaning the port ltl(%d)\n", fn, ltl);
    const uint32_t key = ltl | QK_PORT_KEY_PRIV;
    const uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_ACCESS) {
        const uint32_t sw_bd = qk_port_ld(e->access_seg_id);
        // Forwarding is disabled before the port leaves the bridge domain, and the IGMP count is
        // adjusted while it is still a member. The trunk branch keeps the same order for each
        // VLAN.
        qk_cfg_cbl(key, sw_bd, QK_CBL_DISABLED);
        const uint32_t hwbd = qk_cfg_swbd_hwbd(sw_bd);
        qk_vovad_decrement_igmp_ref_count_if_needed(key);
        qk_cfg_bd_remove(hwbd, key);
    } else if (mode == QK_PORT_MODE_TRUNK) {
        // Visits all VLAN numbers but acts only on those set in the port's trunk bitmap: with 10
        // and 20 set, two of the 4095 rounds do any work.
        for (uint32_t v = 1; v <= 4095; v++) {
            // The bit of the port's trunk forwarding bitmap (none: not set).
            uint32_t present = 0;
            if (!qk_get_trunk_cbl_state(ltl, v, &present) || !present)
                continue;
            qk_cfg_cbl(key, v, QK_CBL_DISABLED);
            // The VLAN lookup is made only up to QK_BD_MAX_VLAN; a number above it is passed on as
            // bridge domain 0.
            qk_cfg_bd_remove(v <= QK_BD_MAX_VLAN ? qk_get_vlan_hwbd(v) : 0, key);
        }
    } else {
        QK_CFG_ERR("%s: not cleaning up the port mode %d\n", fn, mode);
    }
    // Reached for every mode, including one that neither branch handled, so the entry ends in the
    // same state each time.
    qk_port_st(e->mode, QK_PORT_MODE_ACCESS);
    qk_port_st(e->port_state, QK_PORT_STATE_DOWN);
    qk_port_st(e->admin_state, QK_PORT_STATE_DOWN);
    qk_port_st(e->access_seg_id, 1u);
    qk_port_st(e->cbl_state, QK_CBL_DISABLED);
    e->pod_link_state = 0;
    // Drops the port's link to its endpoint group before a later step of the table clears the
    // groups themselves.
    e->epg_node = nullptr;
    e->uuid_incarnation = 0;
    e->apply_flags = 0;
    qk_init_pg_port_info(&e->priv_info);
    qk_init_pg_port_info(&e->cp_info);
    return 0;
}

uint32_t qk_cleanup_config_table(void)
{
    QK_CFG_DBG("%s: Entering\n", "qk_cleanup_config_table");
    qk_free_all_profile_entries();
    return 0;
}

uint32_t qk_cleanup_card_info(void)
{
    QK_CFG_DBG("%s: Entering\n", "qk_cleanup_card_info");
    qk_card_set_openflex_status(0);
    return 0;
}

uint32_t qk_cleanup_span(void)
{
    qk_span_cleanup();
    return 0;
}

// One cleanup step. The id appears only in the traces; a non-zero result from fn is logged and
// nothing more.
struct qk_dp_cleanup_util_t {
    uint32_t id;
    uint32_t (*fn)(void);
};

// Rows run in the order written. Ports come before bridge domains because step 4 removes those
// without members, and a domain counts as such only once step 3 has taken its ports out.
const qk_dp_cleanup_util_t qk_dp_cleanup_utils_tbl[] = {
    {1, qk_cleanup_pc_port_all}, {2, qk_cleanup_phys_port_all}, {3, qk_cleanup_vnic_port_all},
    {4, qk_cleanup_bd_table},    {5, qk_cleanup_epg_table},     {6, qk_cleanup_config_table},
    {7, qk_cleanup_card_info},   {8, qk_cleanup_span},          {9, qk_cleanup_useg_table},
};

}  // namespace

uint32_t qk_cleanup_vnic_port_all(void)
{
    static const char *const fn = "qk_cleanup_vnic_port_all";
    QK_CFG_DBG("%s: Entering \n", fn);
    uint32_t status = 0;
    // A port that cannot be cleaned, for instance one without an entry, is logged and the sweep
    // goes on with the next.
    for (uint32_t ltl = QK_VETH_LTL_FIRST; ltl <= QK_VETH_LTL_LAST; ltl++) {
        status = qk_cleanup_vnic_port(ltl);
        QK_CFG_DBG("%s: Done for ltl %d, retval %d\n", fn, ltl, status);
        if (status != 0)
            QK_CFG_ERR("%s: cleanup vnic port failed with status %d for ltl %d\n", fn, status, ltl);
    }
    return status;
}

uint32_t qk_datapath_cleanup(uint32_t)
{
    static const char *const fn = "qk_datapath_cleanup";
    QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_NOTICE, "Cleaning up datapath...\n");
    // A failing step does not stop the ones after it, and the operation answers OK in any case;
    // failures show up only in the log.
    for (const qk_dp_cleanup_util_t &row : qk_dp_cleanup_utils_tbl) {
        QK_CFG_DBG("%s: for type %d\n", fn, row.id);
        uint32_t r = row.fn();
        if (r != 0)
            QK_CFG_ERR("%s: for type %d failed with retval %d\n", fn, row.id, r);
    }
    return QK_DPA_STATUS_OK;
}

// Key 0 reads the flag into the buffer and key 1 writes it from there, both as four bytes. Any
// other key answers OK and touches nothing.
uint32_t qk_datapath_cleanup_flag_access(uint32_t key, void *buf)
{
    if (!buf)
        return QK_DPA_STATUS_INVALID;
    if (key == 0) {
        // The flag stands alone and no other data is published through it, so relaxed ordering is
        // enough.
        uint32_t v = __atomic_load_n(&qk_datapath_cleanup_flag, __ATOMIC_RELAXED);
        memcpy(buf, &v, sizeof v);
    } else if (key == 1) {
        uint32_t v;
        memcpy(&v, buf, sizeof v);
        // Reduced to 0 or 1 before narrowing: a plain cast to eight bits would turn 256 into 0,
        // while the comparison gives 1.
        __atomic_store_n(&qk_datapath_cleanup_flag, (uint8_t)(v != 0), __ATOMIC_RELAXED);
        QK_CFG_DBG("%s: changed cleanup flag to %d\n", __func__, v != 0);
    }
    return QK_DPA_STATUS_OK;
}
