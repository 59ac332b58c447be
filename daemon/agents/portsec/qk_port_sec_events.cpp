// Port and VLAN events for port security: a port going down or up, a VLAN's
// bridge domain deleted or created, and the data path's notice that a
// port's VLANs changed.
#include <cstring>

#include <hsw/qk_cfg_dp.h>
#include <hsw/qk_fte.h>

#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/portsec/qk_port_sec.h"
#include "agents/portsec/qk_port_sec_agent.h"
#include "dpa_call.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "qk_mactext.h"

namespace {

// These numbers index the present[] array of a configuration record, so they must match the item
// numbers that the change checks and copies use for enable and static MACs.
enum : uint32_t { ITEM_ENABLE = 59, ITEM_STATIC = 64 };
// The values are the kinds the data path puts in its change notice. Access, promiscuous and host
// ports end up on one new VLAN, a native change names an old and a new VLAN, and a trunk change
// carries a bitmap of VLANs.
enum : uint8_t {
    QK_VLAN_CHG_ACCESS = 0,
    QK_VLAN_CHG_NATIVE = 1,
    QK_VLAN_CHG_TRUNK = 2,
    QK_VLAN_CHG_PVLAN_PROMISC = 3,
    QK_VLAN_CHG_PVLAN_HOST = 4,
};

// A null result means there is no record to use, and callers test for it before reading present[]
// or cfg.
qk_interface_cfg *interface(uint32_t if_index)
{
    return qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, if_index);
}

qk_profile_cfg *profile(uint32_t pp_id) { return qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, pp_id); }

// Maps a private VLAN's secondary to its primary, so a MAC is recorded under the primary. If the
// lookup answers 200 for VLAN 201, the result is 200; an answer of 0, or of the VLAN itself,
// leaves the number as it came.
uint32_t pvlan_primary(uint32_t vlan, const char *fn)
{
    uint16_t p = qk_pvlan_get_primary_if_secondary((uint16_t)vlan);
    if (p && p != vlan) {
        PSEC_LOG(PSEC_DBG, "%s got the primary vlan as %d\n", fn, p);
        return p;
    }
    return vlan;
}

// Port up: the configured static MACs of the interface override.
void push_static_macs(uint32_t ltl, uint32_t if_index, const qk_interface_cfg *intf)
{
    const char *fn = "qk_port_sec_push_static_macs";
    uint32_t pp_id = qk_psec_ppid(ltl);
    qk_profile_cfg *prof = profile(pp_id);
    // The first source that has an answer wins: a switch-on still in progress, then the
    // interface's own setting, then its profile's, and otherwise off. An interface set to 0 under
    // a profile set to 1 is therefore off. The in-progress case comes first because the stored
    // records do not show the new setting yet.
    bool enabled;
    if (enable_in_progress)
        enabled = true;
    else if (intf->present[ITEM_ENABLE])
        enabled = intf->cfg.psec_enable != 0;
    else if (prof && prof->present[ITEM_ENABLE])
        enabled = prof->cfg.psec_enable != 0;
    else
        enabled = false;
    uint32_t n = intf->cfg.static_mac_count;
    PSEC_LOG(PSEC_DBG, "%s got the ltl as %d pp_id as %d\n", fn, (int)ltl, (int)pp_id);
    PSEC_LOG(PSEC_DBG, "%s: Push static MAC cfg for ltl %d, count: %d\n", fn, (int)ltl, (int)n);
    // Keeps the most recent MAC taken into the list, so that one count check after the loops can
    // stand for the whole batch.
    qk_smac_new_learn_t last{};
    // The count comes from the configuration, so the loop is also bounded by the size of the array
    // it indexes.
    for (uint32_t i = 0; i < n && i < QK_CFG_MAX_PS_STATIC_MACS; i++) {
        const port_sec_if_static_mac_t &e = intf->cfg.static_macs[i];
        qk_smac_new_learn_t r{};
        r.ltl = ltl;
        r.if_index = if_index;
        r.swbd = pvlan_primary(e.bd, fn);
        r.pp_id = pp_id;
        memcpy(r.mac, e.mac, 6);
        PSEC_LOG(PSEC_DBG, "%s Learn the mac on vlan %d\n", fn, (int)r.swbd);
        // The status is read again for each MAC, because the port can go down while the list is
        // being worked through. The duplicate check is made only for an enabled port.
        qk_psec_port_status_t st;
        bool stop = false;
        if (qk_psec_get_port_status(ltl, &st) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: unable to get the port status\n", fn);
            stop = true;
        } else if (st.state != 1) {
            PSEC_LOG(PSEC_ERR, "%s: Port state is still down not processing further\n", fn);
            stop = true;
        } else if (enabled && qk_psec_check_if_mac_exist_violation_action(&r)) {
            PSEC_LOG(PSEC_ERR, "%s: Mac (%s) already exists, ltl(%d), swbd(%d)\n", fn,
                     qk_mac_str(r.mac).s, (int)ltl, (int)r.swbd);
            stop = true;
        }
        // One refused entry ends the whole push. Entries taken before it stay in the list, but the
        // function returns before the data path loop and before the violation count is reset.
        if (stop) {
            PSEC_LOG(PSEC_DBG, "%s unable to push the static mac\n", fn);
            return;
        }
        // The MAC is listed even when port security is off; only the data path install below
        // depends on the setting.
        qk_port_sec_add_mac_add_to_list(ltl, &r, PSEC_MAC_STATIC, PSEC_MAC_OP_ADD, st);
        last = r;
    }
    // With port security off, the MACs stay in the software list and nothing is written to the
    // data path.
    if (!enabled) {
        PSEC_LOG(PSEC_DBG, "%s unable to push the static mac\n", fn);
        return;
    }
    // Installation is a second pass, so the data path is touched only after all the entries have
    // been accepted by the first one.
    for (uint32_t i = 0; i < n && i < QK_CFG_MAX_PS_STATIC_MACS; i++) {
        const port_sec_if_static_mac_t &e = intf->cfg.static_macs[i];
        qk_fte fte{};
        fte.ltl = ltl;
        memcpy(fte.mac, e.mac, 6);
        fte.flags = QK_FTE_F_SECURE | QK_FTE_F_STATIC;
        // The VLAN travels twice, as the argument of the call and inside the entry in its reserved
        // field. Keep the two equal.
        fte.reserved = e.bd;
        // A failed install is logged and the loop continues, so one bad entry does not hold back
        // the rest.
        if (qk_psec_dp_call(PSEC_OP_ADD_SWBD_FT_ENTRY, e.bd, QK_DPA_FLAG_IN, &fte, sizeof fte) != 0)
            PSEC_LOG(PSEC_ERR, "%s: Failed to install ft entry for ltl(%d), swbd(%d), mac(%s)\n",
                     fn, (int)ltl, (int)e.bd, qk_mac_str(e.mac).s);
    }
    // With no configured MACs, last is still all zeros and names no port, hence the test on n. The
    // check runs once for the batch, after all entries are in the list.
    if (n > 0 && qk_port_sec_count_violation(&last, 1)) {
        qk_psec_violation_t v{};
        v.reason = PSEC_VIOL_MAX_EXCEEDED;
        qk_port_sec_violation_action(&last, v);
    }
    // The reset comes after the violation check, so the port starts counting afresh once its
    // configured MACs are in place.
    qk_port_sec_reset_violation_count(ltl);
}

}  // namespace

// An LTL of 0 is treated as no port, here and in the port-up handler.
void qk_port_sec_handle_port_down(uint32_t ltl)
{
    const char *fn = "qk_port_sec_handle_port_down";
    if (ltl == 0) {
        PSEC_LOG(PSEC_ERR, "%s:Invalid LTL\n", fn);
        return;
    }
    PSEC_LOG(PSEC_DBG, "%s: Handle port down event for  ltl(%d)\n", fn, (int)ltl);
    // The ADD flag marks the entries as owed, and the port-up handler later installs what is
    // flagged. Flagging is done before the entries are taken out for the port going down.
    qk_port_sec_flag_mac_entries_per_interface(ltl, PSEC_MAC_OP_ADD);
    qk_port_sec_del_mac_entries_per_interface(ltl, PSEC_DEL_PORT_DOWN);
}

void qk_port_sec_handle_port_up(uint32_t ltl, uint32_t if_index)
{
    const char *fn = "qk_port_sec_handle_port_up";
    if (ltl == 0) {
        PSEC_LOG(PSEC_ERR, "%s:Invalid LTL\n", fn);
        return;
    }
    qk_psec_port_status_t st;
    if (qk_psec_get_port_status(ltl, &st) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not get port_status for ltl(%d)\n", fn, (int)ltl);
        return;
    }
    PSEC_LOG(PSEC_DBG, "%s: Handle port up event for 0x(%x), ltl(%d)\n", fn, if_index, (int)ltl);
    // Entries left flagged from an earlier port down are handled before the configured static MACs
    // are pushed. A failure here is only logged, so the static MACs still get their turn.
    if (qk_port_sec_process_flagged_entries_per_interface(ltl, st) != 0)
        PSEC_LOG(PSEC_DBG, "%s: Failed to process flagged entries on ltl(%d)\n", fn, (int)ltl);
    // An if_index of 0 means no interface is known, and no lookup is made.
    qk_interface_cfg *intf = if_index ? interface(if_index) : nullptr;
    if (!intf || !intf->present[ITEM_STATIC]) {
        // This path never reaches push_static_macs, so it has to reset the violation count itself.
        qk_port_sec_reset_violation_count(ltl);
        return;
    }
    push_static_macs(ltl, if_index, intf);
}

int qk_port_sec_handle_vlan_down(uint32_t vlan)
{
    const char *fn = "qk_port_sec_handle_vlan_down";
    PSEC_LOG(PSEC_DBG, "%s: Removing mac from the DPA for swbd:%d\n", fn, (int)vlan);
    // Without the table no port has secure MACs, so there is nothing to remove and the result is
    // success.
    if (!qk_port_sec_l2_hash_tbl)
        return 0;
    uint32_t hb = qk_cpm_now();  // the first heartbeat a second from now
    // A port that fails is logged; the others still lose the VLAN's MACs.
    qk_port_sec_each_swbd(qk_port_sec_l2_hash_tbl, [&](uint32_t ltl) {
        // Deleting over many ports can take long, so the heartbeat is offered at each port; hb
        // carries its timing from one call to the next.
        qk_demux_check_n_send_cpm_heartbeat(&hb);
        if (qk_port_sec_del_mac_per_ltl_per_bd(vlan, ltl, PSEC_DEL_VLAN_REMOVED) != 0)
            PSEC_LOG(PSEC_ERR, "%s Failed to delete the mac for vlan: %d on ltl:                         %d\n", fn,
                     (int)vlan, (int)ltl);
        return 0;
    });
    return 0;
}

// Sets no flags itself: it only installs entries of this VLAN that were flagged earlier.
void qk_port_sec_handle_vlan_up(uint32_t vlan)
{
    const char *fn = "qk_port_sec_handle_vlan_up";
    if (!qk_port_sec_l2_hash_tbl)
        return;
    // A port whose status cannot be read is logged; the walk goes on.
    qk_port_sec_each_swbd(qk_port_sec_l2_hash_tbl, [&](uint32_t ltl) {
        qk_psec_port_status_t st;
        if (qk_psec_get_port_status(ltl, &st) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Could not get port_status for ltl(%d)\n", fn, (int)ltl);
            return 0;
        }
        qk_port_sec_process_flagged_entries_per_bd(ltl, vlan, st);
        return 0;
    });
}

// Every path returns 0, so a notice that could not be handled shows only in the log.
int qk_process_vlan_change_notif(void *record)
{
    const char *fn = "qk_process_vlan_change_notif";
    if (!record) {
        PSEC_LOG(PSEC_ERR, "%s: Null pointer in notif from DP\n", fn);
        return 0;
    }
    // The payload sits where the message put it, not on the record's alignment.
    qk_vlan_change_notify_t copy;
    memcpy(&copy, record, sizeof copy);
    const qk_vlan_change_notify_t *rec = &copy;
    // Each kind of change below passes this status on, so a notice whose port status cannot be
    // read is dropped whole.
    qk_psec_port_status_t st;
    if (qk_psec_get_port_status(rec->ltl, &st) != 0) {
        PSEC_LOG(PSEC_ERR, "%s: Could not get port_status for ltl(%d)\n", fn, (int)rec->ltl);
        return 0;
    }
    PSEC_LOG(PSEC_DBG, "%s: ltl: %d, type: %d, old: %d, new: %d\n", fn, (int)rec->ltl, (int)rec->kind,
             (int)rec->old_val, (int)rec->new_val);
    uint32_t ltl = rec->ltl;
    switch (rec->kind) {
    case QK_VLAN_CHG_ACCESS:
    case QK_VLAN_CHG_PVLAN_PROMISC:
    case QK_VLAN_CHG_PVLAN_HOST:
        PSEC_LOG(PSEC_DBG, "%s Calling handle_vlan_change for access/PVlan  change\n", fn);
        // These kinds have a single new VLAN, so previous and native are passed as 0 and play no
        // part.
        qk_port_sec_handle_vlan_change((uint8_t)rec->kind, ltl, 0, rec->new_val, 0, st);
        break;
    case QK_VLAN_CHG_NATIVE:
        PSEC_LOG(PSEC_DBG, " %s(%d) Calling qk_port_sec_del_mac_per_ltl_per_bd for ltl%d, vlan %d\n", fn, __LINE__,
                 (int)ltl, (int)rec->new_val);
        // Only flagged entries are processed, so the new VLAN's entries are flagged first and then
        // installed in the next call.
        qk_port_sec_flag_mac_entries_per_bd(ltl, rec->new_val, PSEC_MAC_OP_ADD);
        qk_port_sec_process_flagged_entries_per_bd(ltl, rec->new_val, st);
        // For a change from 1 to 20, sticky MACs are moved to 20 before the rest of VLAN 1 is
        // deleted; in the other order the delete would reach them first. With equal values there
        // is nothing to move, and deleting would undo the install just done.
        if (rec->old_val != rec->new_val) {
            qk_port_sec_move_sticky_mac_if_exist(rec->old_val, ltl, rec->new_val, st);
            if (qk_port_sec_del_mac_per_ltl_per_bd(rec->old_val, ltl, PSEC_DEL_VLAN_MOVED) != 0)
                PSEC_LOG(PSEC_ERR, "%s Failed to delete the mac for vlan: %d on ltl: %d\n", fn, (int)rec->old_val,
                         (int)ltl);
        }
        break;
    case QK_VLAN_CHG_TRUNK: {
        uint32_t native = 0;
        if (qk_psec_dp_call(PSEC_OP_GET_NATIVE_VLAN, ltl, QK_DPA_FLAG_OUT, &native, sizeof native) != 0) {
            PSEC_LOG(PSEC_ERR, "%s: Can't get native VLAN for ltl %d\n", fn, (int)ltl);
            break;
        }
        // Each set VLAN is handed on with the one set before it, so that the gap between them can
        // be cleaned. With VLANs 10 and 20 set, the calls cover (0, 10), (10, 20) and (20, 4096).
        uint32_t previous = 0;
        for (uint32_t v = 0; v < 4096; v++) {
            // The bitmap runs from the highest bit of each byte down: VLAN 10 is byte 1, mask 0x80
            // >> 2 = 0x20.
            if (!(rec->vlan_bits[v / 8] & (0x80 >> (v % 8))))
                continue;
            PSEC_LOG(PSEC_DBG, " %s Calling handle_vlan_change for trunk profilemodified \n", fn);
            qk_port_sec_handle_vlan_change(QK_VLAN_CHG_TRUNK, ltl, previous, v, native, st);
            previous = v;
        }
        // 4096 is one past the last VLAN, so this call matches no VLAN and only removes MACs above
        // the last one set. With an empty bitmap it covers 1 to 4095.
        qk_port_sec_handle_vlan_change(QK_VLAN_CHG_TRUNK, ltl, previous, 4096, native, st);
        break;
    }
    default: break;
    }
    return 0;
}

// Walks the VLANs on which the port holds MACs and compares each with the new one. The fifth
// argument has no name and is not used. For a trunk, the caller must go through the VLANs in
// rising order, as each call cleans only the gap between previous and vlan.
void qk_port_sec_handle_vlan_change(uint8_t kind, uint32_t ltl, uint32_t previous, uint32_t vlan, uint32_t,
                                    qk_psec_port_status_t status)
{
    const char *fn = "qk_port_sec_handle_vlan_change";
    qk_int32hash_tbl_t *bd = qk_port_sec_get_bd_tbl(ltl);
    if (!bd) {
        PSEC_LOG(PSEC_DBG, "%s: bd_tbl for ltl(%d) is NULL \n", fn, (int)ltl);
        return;
    }
    uint32_t hb = qk_cpm_now();
    qk_port_sec_each_swbd(bd, [&](uint32_t s) {
        PSEC_LOG(PSEC_DBG, "%s new_swbd = %d swbd_value = %d,old_swbd = %d\n", fn, (int)vlan, (int)s, (int)previous);
        qk_demux_check_n_send_cpm_heartbeat(&hb);
        // The port carries this VLAN, so its entries are flagged and installed again.
        if (s == vlan) {
            if (!qk_port_sec_bd_list(bd, s)) {
                PSEC_LOG(PSEC_ERR, "%s:For ltl(%d), swbd %d, no hash entry exists\n", fn, (int)ltl, (int)s);
                return 1;
            }
            qk_port_sec_flag_mac_entries_per_bd(ltl, s, PSEC_MAC_OP_ADD);
            // For an access or private VLAN port, each VLAN other than the new one is left behind:
            // sticky MACs move over first, then the remainder is deleted. For a trunk, a VLAN at
            // or below previous was settled by an earlier call and is passed over.
            qk_port_sec_process_flagged_entries_per_bd(ltl, s, status);
        } else if (s <= previous || kind != QK_VLAN_CHG_TRUNK) {
            if (kind == QK_VLAN_CHG_ACCESS || kind == QK_VLAN_CHG_PVLAN_PROMISC || kind == QK_VLAN_CHG_PVLAN_HOST) {
                qk_port_sec_move_sticky_mac_if_exist(s, ltl, vlan, status);
                PSEC_LOG(PSEC_DBG, "%s(%d) Calling qk_port_sec_del_mac_per_ltl_per_bd for ltl %d, vlan %d\n", fn,
                         __LINE__, (int)ltl, (int)s);
                if (qk_port_sec_del_mac_per_ltl_per_bd(s, ltl, PSEC_DEL_VLAN_MOVED) != 0) {
                    PSEC_LOG(PSEC_ERR, "%s Failed to delete the mac for vlan: %d on ltl:%d\n", fn, (int)s, (int)ltl);
                    return 1;
                }
            }
        } else if (s > previous && s < vlan) {
            // The VLAN lies strictly between two carried ones, so the trunk no longer has it. With
            // previous 10 and vlan 20, MACs on 15 go here, while those on 25 wait for a later
            // call.
            PSEC_LOG(PSEC_DBG, " %s(%d) Calling qk_port_sec_del_mac_per_ltl_per_bd for ltl %d, vlan %d\n", fn, __LINE__,
                     (int)ltl, (int)s);
            if (qk_port_sec_del_mac_per_ltl_per_bd(s, ltl, PSEC_DEL_VLAN_REMOVED) != 0) {
                PSEC_LOG(PSEC_ERR, "%s Failed to delete mac for vlan:%d on ltl:%d\n", fn, (int)s, (int)ltl);
                return 1;
            }
        }
        return 0;
    });
    PSEC_LOG(PSEC_DBG, " %s(%d) Done\n", fn, __LINE__);
}
