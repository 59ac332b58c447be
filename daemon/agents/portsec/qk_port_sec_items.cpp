// The port-security items 59-65 of the configuration distribution agent's
// per-item table: change checks (which also act on the covered ports'
// secure MACs), copies into the applied record and copies into the download
// record.
#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_items.h"
#include "agents/port/qk_port_agent.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/portsec/qk_port_sec.h"
#include "xlate_items_msgs.h"

namespace {

// Each number is an index into both present[] and change[] of a record view, so present[59] and
// change[59] belong to the enable item.
enum : uint32_t { ITEM_ENABLE = 59, ITEM_MAX = 60, ITEM_VIOL = 61, ITEM_AGING_TYPE = 62, ITEM_AGING_TIME = 63 };
enum : uint32_t { ITEM_STATIC = 64, ITEM_STICKY = 65 };
// Bytes of data stored with each key of the per-VLAN limit list; it must equal the size of the
// uint32_t limit that the max copy reads and adds.
constexpr uint32_t PSEC_VLAN_DATA = 4;

// Messages handed to the qk_cdm_item helpers by the checks and copies here; the enable check alone
// passes ENABLE_LOG instead.
constexpr qk_cdm_item_log LOG = {
    .word = &qk_debug_print_qk_port_sec_agent,
    .no_holder = {PSEC_ERR, "%s: invalid args\n"},
    .bad_kind = {PSEC_ERR, "%s: Invalid oid type %d\n"},
    .no_prof = {PSEC_ERR, "%s: curr prof NULL\n"},
    .no_intf = {PSEC_ERR, "%s: curr intf NULL\n"},
    .first = {PSEC_DBG, "%s: First time %s\n"},
    // The value checks log their other outcomes with their call site.
    .gone = {PSEC_DBG, nullptr},
    .added = {PSEC_DBG, nullptr},
    .changed = {PSEC_DBG, nullptr},
    .same = {PSEC_DBG, nullptr},
    .copy_args = {PSEC_REG, "DPA_INVALID_ARG %s: invalid arg.\n"},
    .copy_cfg = {PSEC_REG, "DPA_INVALID_ARG %s: cfg is NULL\n"},
    .dp_args = {PSEC_REG, "DPA_INVALID_ARG %s: invalid args\n"},
    .dp_kind = {PSEC_REG, "DPA_INVALID_ARG %s: invalid oid_type %d\n"},
};

// The enable item's check logs a missing holder or profile at PSEC_REG.
constexpr qk_cdm_item_log enable_log()
{
    qk_cdm_item_log l = LOG;
    l.no_holder = {PSEC_REG, "DPA_INVALID_ARG %s: invalid args\n"};
    l.no_prof = {PSEC_REG, "DPA_INVALID_ARG %s: curr prof NULL\n"};
    return l;
}
constexpr qk_cdm_item_log ENABLE_LOG = enable_log();

// The result can be null, and each caller tests it before walking the profile's ports.
qk_profile_cfg *stored_profile(uint32_t pp_id)
{
    return qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id);
}

// Change check by presence and value.
template <typename V>
int value_check(uint32_t kind, void *stored, qk_cfg_holder *holder, uint32_t item, V value, const char *name,
                const char *fn)
{
    // The comparison and its outcome come from qk_cdm_item_check; this function supplies the test
    // for an equal value, logs, and turns the outcome into a return code.
    PSEC_LOG(PSEC_DBG, "%s: Entering\n", fn);
    auto o = qk_cdm_item_check(LOG, kind, stored, holder, item, name, fn,
                               [&](const qk_cdm_rec_view &ov, const qk_cdm_rec_view &nv) {
                                   // Answers whether the value is unchanged. An item missing from
                                   // the new record counts as unchanged here, because its value
                                   // means nothing without the presence mark. An aging time going
                                   // from 10 to 20 answers false.
                                   return !nv.present[item] || value(*nv.cfg) == value(*ov.cfg);
                               });
    // Only a bad argument or record is an error; added, changed, removed and unchanged all return
    // 0.
    if (o == QK_CDM_ITEM_BAD)
        return -1;
    if (o == QK_CDM_ITEM_GONE)
        PSEC_LOG(PSEC_DBG, "%s(%d): %s(QK_CFG_OPER_DEL)\n", fn, __LINE__, name);
    else if (o == QK_CDM_ITEM_ADDED || o == QK_CDM_ITEM_CHANGED)
        PSEC_LOG(PSEC_DBG, "%s(%d): %s(QK_CFG_OPER_ADD)\n", fn, __LINE__, name);
    else if (o == QK_CDM_ITEM_SAME)
        PSEC_LOG(PSEC_DBG, "%s(%d): %s(no change)\n", fn, __LINE__, name);
    if (o != QK_CDM_ITEM_FIRST)
        PSEC_LOG(PSEC_DBG, "%s: done\n", fn);
    return 0;
}

// The opening of a copy: both views and the new record's change byte (0
// when the copy must do nothing), or -1.
int open_copy(uint32_t kind, void *stored, void *scratch, uint32_t item, qk_cdm_rec_view *ov, qk_cdm_rec_view *nv,
              uint8_t *oper, const char *fn)
{
    // Both views must be open before the change byte can be read. ov is the applied record to
    // write to and nv the new one to read from.
    if (!qk_cdm_item_open_copy(LOG, kind, stored, scratch, ov, nv, fn))
        return -1;
    *oper = nv->change[item];
    // A change byte other than ADD or DEL becomes 0 and the function still returns 0, so callers
    // have to test oper as well as the result.
    if (*oper != QK_CFG_OPER_ADD && *oper != QK_CFG_OPER_DEL) {
        PSEC_LOG(PSEC_REG, "DPA_INVALID_ARG %s: invalid cfg_change oper %d \n", fn, *oper);
        *oper = 0;
    }
    return 0;
}

// Carries out a copy whose whole effect is in set, which gets the applied record first, the new
// one second, and true for ADD or false for DEL. On DEL it should write the item's default and not
// read the new value.
template <typename F> int simple_copy(uint32_t kind, void *stored, void *scratch, uint32_t item, F set, const char *fn)
{
    PSEC_LOG(PSEC_DBG, "%s: Entering\n", fn);
    qk_cdm_rec_view ov, nv;
    uint8_t oper = 0;
    if (open_copy(kind, stored, scratch, item, &ov, &nv, &oper, fn) != 0)
        return -1;
    // With oper at 0 the applied record keeps its value and the copy still succeeds.
    if (oper)
        set(*ov.cfg, *nv.cfg, oper == QK_CFG_OPER_ADD);
    PSEC_LOG(PSEC_DBG, "%s: Done \n", fn);
    return 0;
}

// Enable removed: learned MACs go, every secure MAC leaves the data path,
// static ones are owed again.
int disable_port(uint32_t ltl, const char *fn, bool profile_walk)
{
    // In a profile walk a failed delete is logged and the port still gets its entries flagged. For
    // a single interface it ends the work with -1, before any flagging.
    if (qk_port_sec_del_mac_entries_per_interface(ltl, PSEC_DEL_DISABLED) != 0) {
        if (profile_walk) {
            PSEC_LOG(PSEC_ERR, "%s: Failed to del mac entries for ltl(%d)\n", fn, (int)ltl);
        } else {
            PSEC_LOG(PSEC_ERR, "%s: Failed to del mac entries on ltl(%d)\n", fn, (int)ltl);
            return -1;
        }
    }
    // The flag makes the entries due for installation, and a later switch-on finds them through
    // qk_port_sec_process_flagged_entries_per_interface.
    int rc = qk_port_sec_flag_mac_entries_per_interface(ltl, PSEC_MAC_OP_ADD);
    if (rc != 0)
        PSEC_LOG(PSEC_ERR, "%s: Failed to flag mac entries\n", fn);
    // In a profile walk, a value other than 0 here stops the walk and becomes the result of the
    // check.
    return rc;
}

}  // namespace

// ---- change checks

int qk_port_sec_viol_mode_cfg_change(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    // This check and the aging and sticky ones differ only in the field they compare; they act on
    // no port.
    return value_check(kind, stored, holder, ITEM_VIOL, [](const qk_prof_intf_cfg &c) { return c.ps_viol_mode; },
                       "QK_PORT_SEC_VIOL_MODE", "qk_port_sec_viol_mode_cfg_change");
}

int qk_port_sec_aging_type_cfg_change(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    return value_check(kind, stored, holder, ITEM_AGING_TYPE, [](const qk_prof_intf_cfg &c) { return c.ps_aging_type; },
                       "QK_PORT_SEC_AGING_TYPE", "qk_port_sec_aging_type_cfg_change");
}

int qk_port_sec_aging_time_cfg_change(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    return value_check(kind, stored, holder, ITEM_AGING_TIME, [](const qk_prof_intf_cfg &c) { return c.ps_aging_time; },
                       "QK_PORT_SEC_AGING_TIME", "qk_port_sec_aging_time_cfg_change");
}

// Compares the flag only. Existing MACs change between sticky and dynamic later, in
// qk_copy_port_sec_sticky_mac_cfg_change.
int qk_port_sec_sticky_mac_cfg_change(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    return value_check(kind, stored, holder, ITEM_STICKY, [](const qk_prof_intf_cfg &c) { return c.sticky_flag; },
                       "QK_PORT_SEC_STICKY_MAC_ADDR", "qk_port_sec_sticky_mac_cfg_change");
}

// Has no unchanged outcome: once both records are open the change byte becomes ADD or DEL, even
// for equal limits, so the copy rebuilds the per-VLAN list each time.
int qk_port_sec_max_sec_addr_cfg_change(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    const char *fn = "qk_port_sec_max_sec_addr_cfg_change";
    qk_cdm_rec_view nv, ov;
    if (!qk_cdm_item_open(LOG, kind, holder, &nv, fn))
        return -1;
    if (!qk_cdm_rec_view_of(kind, stored, &ov)) {
        PSEC_LOG(PSEC_DBG, "%s: First time QK_PORT_SEC_MAX_SEC_ADDR\n", fn);
        nv.change[ITEM_MAX] = QK_CFG_OPER_ADD;
        return 0;
    }
    bool old_list = qk_int32_list_count(&ov.cfg->ps_vlan_max_list) > 0;
    bool new_list = qk_int32_list_count(&nv.cfg->ps_vlan_max_list) > 0;
    // Removal needs all three: per-VLAN limits before, none now, and no overall limit. If the old
    // list held VLAN 10 and the new one is empty, a new count of 0 gives DEL, while a count of 3
    // gives ADD.
    nv.change[ITEM_MAX] = (old_list && !new_list && nv.cfg->ps_max_count == 0) ? QK_CFG_OPER_DEL : QK_CFG_OPER_ADD;
    return 0;
}

// Decides by presence alone, unlike value_check, and then acts on the ports at once: a removed
// item disables them, a new one installs their flagged entries. The result is therefore that of
// the port work as well as of the check.
int qk_port_sec_en_dis_cfg_change(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    const char *fn = "qk_port_sec_en_dis_cfg_change";
    qk_cdm_rec_view nv, ov;
    // Tested ahead of the common opening so that a wrong kind gets this message; a null holder
    // passes through and is reported by qk_cdm_item_open.
    if (holder && kind != CDM_OID_TYPE_PROFILE && kind != CDM_OID_TYPE_INTF) {
        PSEC_LOG(PSEC_ERR, "%s(%d): Invalid oid type\n", fn, __LINE__);
        return -1;
    }
    if (!qk_cdm_item_open(ENABLE_LOG, kind, holder, &nv, fn))
        return -1;
    if (!qk_cdm_rec_view_of(kind, stored, &ov)) {
        PSEC_LOG(PSEC_DBG, "%s: First time ps_enable_disable\n", fn);
        nv.change[ITEM_ENABLE] = QK_CFG_OPER_ADD;
    } else if (!ov.present[ITEM_ENABLE] && nv.present[ITEM_ENABLE]) {
        nv.change[ITEM_ENABLE] = QK_CFG_OPER_ADD;
        PSEC_LOG(PSEC_DBG, "%s(%d): QK_PORT_SEC_ENABLE_DISABLE(QK_CFG_OPER_ADD)\n", fn, __LINE__);
    } else if (ov.present[ITEM_ENABLE] && nv.present[ITEM_ENABLE]) {
        PSEC_LOG(PSEC_DBG, "%s(%d): No change in ps_enable_disable_config\n", fn, __LINE__);
        // Nothing to switch, so neither the change byte nor any port is touched.
        return 0;
    } else if (ov.present[ITEM_ENABLE] && !nv.present[ITEM_ENABLE]) {
        nv.change[ITEM_ENABLE] = QK_CFG_OPER_DEL;
        PSEC_LOG(PSEC_DBG, "%s(%d): QK_PORT_SEC_ENABLE_DISABLE(QK_CFG_OPER_DEL)\n", fn, __LINE__);
        if (kind == CDM_OID_TYPE_INTF) {
            // An interface covers one port, so its result is returned directly.
            uint32_t ltl = qk_ifindex_to_lltl(nv.if_index);
            PSEC_LOG(PSEC_DBG, "%s: Disable psec on intf ifdx(0x%x), ltl(%d)\n", fn, nv.if_index, (int)ltl);
            return disable_port(ltl, fn, false);
        }
        PSEC_LOG(PSEC_DBG, "%s: Disable port security\n", fn);
        // The ports to disable are the members of the stored profile, so without that record there
        // is nothing to walk and the check fails.
        qk_profile_cfg *p = stored_profile(nv.pp_id);
        if (!p) {
            PSEC_LOG(PSEC_ERR, "%s(%d):Profile instance is null\n", fn, __LINE__);
            return -1;
        }
        PSEC_LOG(PSEC_DBG, "Abt to enter the for loop, num_entries_in_list = %d\n",
                 (int)qk_int32_list_count(&p->port_list));
        int rc = 0;
        // The walk ends at the first port whose entries cannot be flagged, and that port's code is
        // returned; later members are not visited.
        qk_port_sec_each_member(p, [&](uint32_t ltl) {
            rc = disable_port(ltl, fn, true);
            return rc != 0;
        });
        return rc;
    } else {
        return 0;
    }
    // Switch on: owed and sticky MACs are installed while the applied
    // records do not show the setting yet.
    PSEC_LOG(PSEC_DBG, "%s: Add operation. Program static mac addresses,  also set the enable_in_progress = TRUE\n", fn);
    // While this is set, push_static_macs treats a port as enabled whatever the stored records
    // say. qk_copy_port_sec_en_dis_cfg clears it when the setting goes into the download record.
    enable_in_progress = 1;
    // Shared by the interface and profile cases. A port status that cannot be read is returned as
    // an error in both, and in a profile walk it stops the walk.
    auto enable_port = [&](uint32_t ltl, bool profile_walk) {
        qk_psec_port_status_t st;
        if (uint32_t rc = qk_psec_get_port_status(ltl, &st); rc != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Could not get port_status for ltl(%d)\n", fn, (int)ltl);
            return (int)rc;
        }
        // In a profile walk a failure here is logged and counts as success, so the other members
        // are still served; for a single interface it returns -1.
        if (qk_port_sec_process_flagged_entries_per_interface(ltl, st) != 0) {
            if (profile_walk) {
                PSEC_LOG(PSEC_ERR, "%s: Failed to add static mac entries for ltl(%d)\n", fn, (int)ltl);
            } else {
                PSEC_LOG(PSEC_ERR, "%s: Failed to del mac entries on ltl(%d)\n", fn, (int)ltl);
                return -1;
            }
        }
        return 0;
    };
    if (kind == CDM_OID_TYPE_INTF) {
        uint32_t ltl = qk_ifindex_to_lltl(nv.if_index);
        PSEC_LOG(PSEC_DBG, "%s: Process static entries on ifdx(0x%x), ltl(%d)\n", fn, nv.if_index, (int)ltl);
        return enable_port(ltl, false);
    }
    PSEC_LOG(PSEC_DBG, "%s: Enable port security. Add static entries\n", fn);
    if (!qk_profile_cfg_table) {
        PSEC_LOG(PSEC_ERR, "%s: NULL profile_cfg_table passed\n", fn);
        return -1;
    }
    qk_profile_cfg *p = stored_profile(nv.pp_id);
    if (!p) {
        // A profile seen for the first time has no members yet.
        PSEC_LOG(PSEC_ERR, "%s(%d):Profile instance is null\n", fn, __LINE__);
        return -1;
    }
    int rc = 0;
    // Only an unreadable port status makes rc nonzero here, so it alone cuts the walk short.
    qk_port_sec_each_member(p, [&](uint32_t ltl) {
        rc = enable_port(ltl, true);
        return rc != 0;
    });
    return rc;
}

int qk_port_sec_static_mac_addr_cfg_change(uint32_t kind, void *stored, qk_cfg_holder *holder)
{
    const char *fn = "qk_port_sec_static_mac_addr_cfg_change";
    qk_cdm_rec_view nv, ov;
    // Static MACs belong to one interface, so a profile is refused before any record is opened.
    if (kind == CDM_OID_TYPE_PROFILE) {
        PSEC_LOG(PSEC_ERR, "%s: Invalid oid type %d\n", fn, (int)kind);
        return -1;
    }
    if (!qk_cdm_item_open(LOG, kind, holder, &nv, fn))
        return -1;
    // A list that is present is marked ADD without comparing it with the old one, so an unchanged
    // list is copied and processed again.
    if (nv.present[ITEM_STATIC]) {
        nv.change[ITEM_STATIC] = QK_CFG_OPER_ADD;
        PSEC_LOG(PSEC_DBG, "%s: QK_PORT_SEC_STATIC_MAC_ADDR(QK_CFG_OPER_ADD)\n", fn);
        return 0;
    }
    // With no list now and none before, the change byte is left alone and no port is touched.
    if (!qk_cdm_rec_view_of(kind, stored, &ov) || !ov.present[ITEM_STATIC])
        return 0;
    nv.change[ITEM_STATIC] = QK_CFG_OPER_DEL;
    // The port is taken from the stored record, the one whose static MACs are being removed.
    uint32_t ltl = qk_ifindex_to_lltl(ov.if_index);
    PSEC_LOG(PSEC_DBG, "%s(%d): QK_PORT_SEC_STATIC_MAC_ADDR(QK_CFG_OPER_DEL) Del all static mac entries from ltl(%d)\n",
             fn, __LINE__, (int)ltl);
    // Processing the flagged entries needs the status, so it is read before anything is flagged; a
    // failure leaves the entries as they were.
    qk_psec_port_status_t st;
    if (uint32_t rc = qk_psec_get_port_status(ltl, &st); rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not get port_status for ltl(%d)\n", fn, (int)ltl);
        return (int)rc;
    }
    // Flagging only marks the entries for deletion, and the processing call after it does the
    // work. Both are needed, in this order, and an error from either is returned.
    if (int rc = qk_port_sec_flag_mac_entries_per_interface(ltl, PSEC_MAC_OP_DEL); rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Failed to flag mac entries\n", fn);
        return rc;
    }
    if (int rc = qk_port_sec_process_flagged_entries_per_interface(ltl, st); rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not process flagged entries for ltl(%d)\n", fn, (int)ltl);
        return rc;
    }
    return 0;
}

// ---- copies into the applied record

int qk_copy_port_sec_en_dis_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    // On removal the setting falls back to 0, which the other readers take as disabled.
    return simple_copy(kind, stored, scratch, ITEM_ENABLE,
                       [](qk_prof_intf_cfg &o, const qk_prof_intf_cfg &n, bool add) { o.psec_enable = add ? n.psec_enable : 0; },
                       "qk_copy_port_sec_en_dis_cfg_change");
}

int qk_copy_port_sec_viol_mode_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return simple_copy(kind, stored, scratch, ITEM_VIOL,
                       [](qk_prof_intf_cfg &o, const qk_prof_intf_cfg &n, bool add) { o.ps_viol_mode = add ? n.ps_viol_mode : 0; },
                       "qk_copy_port_sec_viol_mode_cfg_change");
}

int qk_copy_port_sec_aging_type_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    // The aging type goes back to 1 on removal, while the other simple items go back to 0.
    return simple_copy(kind, stored, scratch, ITEM_AGING_TYPE,
                       [](qk_prof_intf_cfg &o, const qk_prof_intf_cfg &n, bool add) { o.ps_aging_type = add ? n.ps_aging_type : 1; },
                       "qk_copy_port_sec_aging_type_cfg_change");
}

int qk_copy_port_sec_aging_time_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    return simple_copy(kind, stored, scratch, ITEM_AGING_TIME,
                       [](qk_prof_intf_cfg &o, const qk_prof_intf_cfg &n, bool add) { o.ps_aging_time = add ? n.ps_aging_time : 0; },
                       "qk_copy_port_sec_aging_time_cfg_change");
}

int qk_copy_port_sec_static_mac_addr_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    const char *fn = "qk_copy_port_sec_static_mac_addr_cfg_change";
    // A profile is skipped with success here, although the change check for the same item refuses
    // it with -1.
    if (kind == CDM_OID_TYPE_PROFILE) {
        PSEC_LOG(PSEC_DBG, "%s: Not expected in a PP.\n", fn);
        return 0;
    }
    return simple_copy(kind, stored, scratch, ITEM_STATIC,
                       [](qk_prof_intf_cfg &o, const qk_prof_intf_cfg &n, bool add) {
                           // The whole array is copied whatever the count, so static_mac_count
                           // alone says how many entries are valid.
                           if (add) {
                               o.static_mac_count = n.static_mac_count;
                               memcpy(o.static_macs, n.static_macs, sizeof o.static_macs);
                           } else {
                               // Old addresses stay in the array, but the loops that read it stop
                               // at the count.
                               o.static_mac_count = 0;
                           }
                       },
                       fn);
}

int qk_copy_port_sec_max_sec_addr_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    const char *fn = "qk_copy_port_sec_max_sec_addr_cfg_change";
    qk_cdm_rec_view ov, nv;
    uint8_t oper = 0;
    if (open_copy(kind, stored, scratch, ITEM_MAX, &ov, &nv, &oper, fn) != 0)
        return -1;
    // A removed limit becomes one MAC, not zero. With any other change byte the overall count is
    // left as it is.
    if (oper == QK_CFG_OPER_ADD) {
        ov.cfg->ps_max_count = nv.cfg->ps_max_count;
        PSEC_LOG(PSEC_DBG, "%s: From source, max_count(%d)\n", fn, (int)nv.cfg->ps_max_count);
    } else if (oper == QK_CFG_OPER_DEL) {
        ov.cfg->ps_max_count = 1;
    }
    PSEC_LOG(PSEC_DBG, "%s: Process the per vlan max config \n", fn);
    // The old list is emptied first, since adding alone would keep VLANs that are gone from the
    // new one. Going from limits on 10 and 20 to a limit on 10 only must leave no entry for 20.
    if (qk_int32_list_count(&ov.cfg->ps_vlan_max_list) > 0) {
        PSEC_LOG(PSEC_DBG, "%s: Destroy the current max vlan list from hsw(%d)\n", fn, __LINE__);
        qk_int32_list_remove_entries(&ov.cfg->ps_vlan_max_list);
    }
    if (qk_int32_list_count(&nv.cfg->ps_vlan_max_list) > 0) {
        PSEC_LOG(PSEC_DBG, "%s: Add the new max vlan list that came from CPM(%d)\n", fn, __LINE__);
        // The list gets its storage the first time a limit is added; a list that already has a
        // pool keeps it.
        if (!ov.cfg->ps_vlan_max_list.pool)
            qk_int32_list_create_data(&ov.cfg->ps_vlan_max_list, PSEC_VLAN_DATA, nullptr);
        // find_next gives the key after the one passed and 0 at the end, so the walk starts from 0
        // and a key of 0 could not be told from the end.
        for (uint32_t v = qk_int32_list_find_next(&nv.cfg->ps_vlan_max_list, 0); v;
             v = qk_int32_list_find_next(&nv.cfg->ps_vlan_max_list, v)) {
            uint32_t max = 0;
            qk_int32_list_get_data(&nv.cfg->ps_vlan_max_list, v, &max);
            PSEC_LOG(PSEC_DBG, "%s: key(%d), max(%d)\n", fn, (int)v, (int)max);
            qk_int32_list_add_data(&ov.cfg->ps_vlan_max_list, v, &max);
        }
        PSEC_LOG(PSEC_DBG, "%s: Destroy the src LL for max vlans\n", fn);
        // The entries now live in the applied record and the source list is emptied, so anything
        // that needs the per-VLAN limits after this copy must read the applied record.
        qk_int32_list_remove_entries(&nv.cfg->ps_vlan_max_list);
    }
    // Lowering a limit from 5 to 3 can leave a port holding too many MACs, so the ports covered
    // are scanned once the new limits are stored. What the scan finds is logged and does not
    // change the result.
    if (kind == CDM_OID_TYPE_INTF) {
        uint32_t ltl = qk_ifindex_to_lltl(nv.if_index);
        if (qk_port_sec_scan_for_violation_per_interface(ltl))
            PSEC_LOG(PSEC_DBG, "%s: over-ride, impacted ltl(%d)\n", fn, (int)ltl);
        return 0;
    }
    PSEC_LOG(PSEC_DBG, "%s: check for count violaiton for impacted ports\n", fn);
    qk_profile_cfg *p = stored_profile(nv.pp_id);
    // The limits are already copied at this point, so -1 means that no member port was scanned,
    // not that the record is unchanged.
    if (!p) {
        PSEC_LOG(PSEC_ERR, "%s(%d):Profile instance is null\n", fn, __LINE__);
        return -1;
    }
    qk_port_sec_each_member(p, [&](uint32_t ltl) {
        if (qk_port_sec_scan_for_violation_per_interface(ltl))
            PSEC_LOG(PSEC_DBG, "%s: impacted ltl(%d)\n", fn, (int)ltl);
        // False keeps the walk going, so all members are scanned even after one is found over its
        // limit.
        return false;
    });
    return 0;
}

int qk_copy_port_sec_sticky_mac_cfg_change(uint32_t kind, void *stored, void *scratch)
{
    const char *fn = "qk_copy_port_sec_sticky_mac_cfg_change";
    qk_cdm_rec_view ov, nv;
    uint8_t oper = 0;
    if (open_copy(kind, stored, scratch, ITEM_STICKY, &ov, &nv, &oper, fn) != 0)
        return -1;
    if (!oper)
        return 0;
    // The flag is stored before the port entries are converted, so the applied record already
    // holds the new setting while they change.
    ov.cfg->sticky_flag = oper == QK_CFG_OPER_ADD ? nv.cfg->sticky_flag : 0;
    // Entries become sticky only for an ADD whose flag is set. An ADD with flag 0 and a DEL both
    // turn them dynamic.
    uint8_t type = oper == QK_CFG_OPER_ADD && nv.cfg->sticky_flag ? PSEC_MAC_STICKY : PSEC_MAC_DYNAMIC;
    if (kind == CDM_OID_TYPE_PROFILE) {
        PSEC_LOG(PSEC_DBG, "%s: pp_id(%d)\n", fn, (int)nv.pp_id);
        // Only the identifier that fits the kind is filled in: the profile id here, the port and
        // interface index in the other branch, with zeros for the rest.
        qk_port_sec_sticky_cfg_change(kind, type, nv.pp_id, 0, 0);
    } else {
        uint32_t ltl = qk_ifindex_to_lltl(nv.if_index);
        PSEC_LOG(PSEC_DBG, "%s: ltl(%d)\n", fn, (int)ltl);
        qk_port_sec_sticky_cfg_change(kind, type, 0, ltl, nv.if_index);
    }
    return 0;
}

// Converts the entries of one port, or of each member of a profile, to mac_type. For a profile,
// ltl and if_index are not read. There is no return value, so failures appear only in the log.
void qk_port_sec_sticky_cfg_change(uint32_t kind, uint8_t mac_type, uint32_t pp_id, uint32_t ltl, uint32_t if_index)
{
    const char *fn = "qk_port_sec_sticky_cfg_change";
    if (kind == CDM_OID_TYPE_PROFILE) {
        PSEC_LOG(PSEC_DBG, "%s: Enable/disable sticky config\n", fn);
        if (!qk_profile_cfg_table) {
            PSEC_LOG(PSEC_ERR, "%s: NULL profile_cfg_table passed\n", fn);
            return;
        }
        qk_profile_cfg *p = stored_profile(pp_id);
        if (!p) {
            PSEC_LOG(PSEC_ERR, "%s: Profile instance is null\n", fn);
            return;
        }
        PSEC_LOG(PSEC_DBG, "Abt to enter the for loop, num_entries_in_list = %d\n",
                 (int)qk_int32_list_count(&p->port_list));
        qk_port_sec_each_member(p, [&](uint32_t m) {
            // The profile id is passed with an interface index of 0, the reverse of the
            // single-port call below. A member that fails is logged and the walk goes on.
            if (qk_port_sec_flag_sticky_entries_per_interface(m, mac_type, pp_id, 0) != 0)
                PSEC_LOG(PSEC_ERR, "%s: Failed to add static mac entries for ltl(%d)\n", fn, (int)m);
            return false;
        });
        return;
    }
    PSEC_LOG(PSEC_DBG, "%s: Process sticky entries on ltl(%d)\n", fn, (int)ltl);
    if (qk_port_sec_flag_sticky_entries_per_interface(ltl, mac_type, 0, if_index) != 0)
        PSEC_LOG(PSEC_ERR, "%s: Failed to del mac entries on ltl(%d)\n", fn, (int)ltl);
}

// ---- copies into the download record

int qk_copy_port_sec_en_dis_cfg(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    qk_cdm_rec_view v;
    if (!qk_cdm_item_open_dp(LOG, kind, dp, record, &v, "qk_copy_port_sec_en_dis_cfg"))
        return -1;
    dp->ps_enable_disable = v.cfg->psec_enable;
    // Ends the period opened by the enable check. From here push_static_macs decides by the
    // interface and profile records again, so these must hold the new setting before this runs.
    enable_in_progress = 0;
    return 0;
}

int qk_copy_port_sec_aging_type_cfg(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    qk_cdm_rec_view v;
    if (!qk_cdm_item_open_dp(LOG, kind, dp, record, &v, "qk_copy_port_sec_aging_type_cfg"))
        return -1;
    // The two aging items only hand over the stored value; removal has already put the default
    // there, so no change byte is looked at.
    dp->ps_aging_type = v.cfg->ps_aging_type;
    return 0;
}

int qk_copy_port_sec_aging_time_cfg(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    qk_cdm_rec_view v;
    if (!qk_cdm_item_open_dp(LOG, kind, dp, record, &v, "qk_copy_port_sec_aging_time_cfg"))
        return -1;
    dp->ps_aging_time = v.cfg->ps_aging_time;
    return 0;
}

int qk_copy_port_sec_static_mac_addr_cfg(uint32_t kind, qk_cfg_for_dp_t *dp, void *record)
{
    const char *fn = "qk_copy_port_sec_static_mac_addr_cfg";
    // Success without touching the download record, as static MACs are set per interface only.
    if (kind == CDM_OID_TYPE_PROFILE) {
        PSEC_LOG(PSEC_DBG, "%s: Not expected in a PP.\n", fn);
        return 0;
    }
    qk_cdm_rec_view v;
    if (!qk_cdm_item_open_dp(LOG, kind, dp, record, &v, fn))
        return -1;
    // The download record receives only the count; the addresses go to
    // qk_port_sec_process_static_mac_entries below. The count is set even when a later step fails.
    dp->ps_static_mac_cnt = v.cfg->static_mac_count;
    uint32_t n = v.cfg->static_mac_count;
    // One block holds the header and the entries behind it. With three MACs it is the header size
    // plus three entry sizes, and with none it is the header alone.
    uint32_t size = (uint32_t)sizeof(port_sec_cdm_if_cfg_t) + n * (uint32_t)sizeof(port_sec_if_static_mac_t);
    auto *list = static_cast<port_sec_cdm_if_cfg_t *>(qk_heap_alloc(qk_port_sec_heap, size));
    if (!list) {
        PSEC_LOG(PSEC_ERR, "%s(%d): Couldnot allocate memory for static_mac_data\n", fn, __LINE__);
        return -1;
    }
    // Clears the fields that are not filled in below.
    memset(list, 0, size);
    list->if_index = v.if_index;
    list->addr_cnt = n;
    for (uint32_t i = 0; i < n; i++)
        list->addrs[i] = v.cfg->static_macs[i];
    int rc = qk_port_sec_process_static_mac_entries(list);
    // The block belongs to this function and is freed before the result is looked at, so it is
    // released on failure too, and nothing may keep a pointer into it after the call.
    qk_heap_free(qk_port_sec_heap, list);
    if (rc != 0) {
        PSEC_LOG(PSEC_ERR, "%s(%d):unable to process static macs for if_index 0x%x\n", fn, __LINE__, v.if_index);
        return -1;
    }
    return 0;
}
