// The leaf-mode VTEP table: the policy-controller VTEP (row 0) and up to
// eight host VTEP vmknics (rows 1..8, contiguous), their pinning to active
// uplinks (one VTEP per uplink in MAC-pinning mode), the uplinks' link
// states as the agent reports them, the choice of the encapsulating VTEP and
// the agent's operations on these tables.
//
// Writers take the table's write lock; the egress stage and the VTEP read
// take the read lock. The counters the encapsulation lookup reads modulo
// `usable` also change only under the write lock.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dhcp/qk_dhcp.h"
#include "leaf/qk_leaf_epg.h"
#include "overlay/qk_overlay.h"
#include "leaf/qk_leaf.h"
#include "hostport/qk_uplink_table.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_features.h"
#include "platform/qk_rwlock.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "leaf/qk_leaf_log.h"

namespace {

// Set on rows that have an uplink to send through. The flag is informational for readers of the
// table; the encapsulation choice goes by row position and usable().
constexpr uint8_t QK_VTEP_ACTIVE = 0x1;

void wlock(void)
{
    qk_vtep_write_lock();
}
void wunlock(void)
{
    qk_vtep_write_unlock();
}

// The index is not checked: 0 is the policy controller's row, host VTEPs start at 1.
qk_qwpa_vtep_info *row(uint32_t i)
{
    return &qk_qwpa_vxlan_vtep_info[i];
}

// The number of host VTEPs that can be paired with an uplink: 3 VTEPs and 2 uplinks give 2. The
// rows are kept so that these are always rows 1 to usable(), which lets qk_vovad_get_encap_vtep()
// pick one by a plain modulo.
uint32_t usable(void)
{
    uint32_t v = qk_qwpa_vtep_mp.act_vteps, u = qk_qwpa_vtep_mp.act_uplinks;
    return v < u ? v : u;
}

// LTL 0 means "none" in the rows and slots, so an empty one yields null without a table lookup.
qk_port_entry_t *valid(uint32_t ltl)
{
    return ltl && ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

void set_active(qk_qwpa_vtep_info *r, bool on)
{
    r->flags = on ? (uint8_t)(r->flags | QK_VTEP_ACTIVE) : (uint8_t)(r->flags & ~QK_VTEP_ACTIVE);
}

// A vmknic's pinning: its pinned sub-group and channel.
void unpin_port(uint32_t ltl)
{
    qk_port_entry_t *e = valid(ltl);
    if (!e)
        return;
    // pc_ltl_used of 0 is the mark of an unpinned vmknic, and qk_pin_opflex_vtep() tests exactly
    // this. The sub-group id is left as it is.
    qk_port_st(e->pc_ltl_used, 0u);
}

// Does nothing unless both ports are valid. The vmknic takes over the uplink's channel and
// sub-group, then a MAC move is started for it.
void pin_port(uint32_t vmk_ltl, uint32_t uplink_ltl)
{
    qk_port_entry_t *vmk = valid(vmk_ltl);
    qk_port_entry_t *up = valid(uplink_ltl);
    if (!vmk || !up)
        return;
    QK_PI_LOG(0x10, "%s vltl %d |===| pnic %d", __func__, vmk_ltl, uplink_ltl);
    // The pinned sub-group is kept per channel: the channel is recorded first.
    qk_port_st(vmk->pc_ltl_used, qk_port_ld(up->pc_ltl));
    qk_update_pinned_sub_group_id(vmk, qk_port_ld(up->sub_grp_id), 1);
    qk_port_mac_move_start(vmk_ltl, 1);
}

// Moves whole rows, flags included. Pinning survives a swap because the slots refer to a VTEP by
// its LTL and not by its row. Needs the write lock.
void qk_vtep_swap(uint32_t a, uint32_t b)
{
    qk_qwpa_vtep_info t = *row(a);
    *row(a) = *row(b);
    *row(b) = t;
}

// `k` counts host VTEPs from 0, so k = 0 is row 1; `slot` counts uplinks. The slot gets a copy of
// the VTEP's LTL and MAC.
void qk_vovad_pin_vtep(uint32_t k, uint32_t uplink_ltl, uint32_t slot)
{
    uint32_t vmk = row(k + 1)->ltl;
    pin_port(vmk, uplink_ltl);
    qk_qwpa_vmk_macpin_info[slot].vmk_ltl = vmk;
    memcpy(qk_qwpa_vmk_macpin_info[slot].vmk_mac, row(k + 1)->mac, 6);
}

void record_opflex_uplink(void)
{
    uint32_t pnic = qk_vovad_get_opflex_pnic();
    // qk_vovad_check_flood_allowed() compares frames with this value. It is stored even if the
    // port is not valid, while the MAC keeps its last value in that case.
    qk_qwpa_vtep_mp.opflex_uplink = (uint16_t)pnic;
    if (qk_port_entry_t *e = valid(pnic))
        memcpy(vovad_igmp_mac, e->mac_addr, 6);
}

void qk_pin_opflex_vtep(void)
{
    if (qk_qwpa_vtep_mp.pc_mode != QK_PC_MODE_MAC_PINNING)
        return;
    qk_port_entry_t *vmk = valid(row(0)->ltl);
    // Only an unpinned controller VTEP gets an uplink; an existing pinning is left alone so that
    // unrelated changes do not move it.
    if (vmk && qk_port_ld(vmk->pc_ltl_used) == 0) {
        QK_PI_LOG(0x10, "%s pin opflex vmk", __func__);
        // The table size serves as "nothing found"; otherwise the first active slot wins. Without
        // one the function returns before the recorded uplink is changed.
        uint32_t slot = QK_MACPIN_SLOTS;
        for (uint32_t i = 0; i < QK_MACPIN_SLOTS; i++)
            if (qk_qwpa_vmk_macpin_info[i].state == QK_MACPIN_ACTIVE) {
                slot = i;
                break;
            }
        if (slot == QK_MACPIN_SLOTS) {
            QK_PI_LOG(0x10, "%s no pnic", __func__);
            return;
        }
        uint32_t up = QK_UPLINK_LTL_FIRST + slot;
        if (!valid(up))
            QK_PI_LOG(0x10, "%s pe null for igmp ltl %d", __func__, up);
        else
            pin_port(row(0)->ltl, up);
    }
    record_opflex_uplink();
}

// Run after a change of uplinks: starts a MAC move and an IP query for the local ports that may
// forward, then the IGMP joins. It leaves early outside MAC pinning, without a known IGMP group,
// or while no uplink is counted, so act_uplinks should be current where the result matters.
void qk_vovad_mac_move_veths(void)
{
    if (qk_qwpa_vtep_mp.pc_mode != QK_PC_MODE_MAC_PINNING) {
        QK_PI_LOG(0x10, "%s pc mode: %d - exit.", __func__, qk_qwpa_vtep_mp.pc_mode);
        return;
    }
    if (qk_vovad_epp_igmp_count() == 0) {
        QK_PI_LOG(0x10, "%s No epp igmp found.", __func__);
        return;
    }
    if (qk_qwpa_vtep_mp.act_uplinks == 0) {
        QK_PI_LOG(0x10, "%s No uplinks available.", __func__);
        return;
    }
    qk_port_ip_query_set_count(4);
    qk_set_mac_move_interval(2);
    for (uint32_t ltl = QK_VETH_LTL_FIRST; ltl <= QK_VETH_LTL_LAST; ltl++) {
        qk_port_entry_t *e = valid(ltl);
        if (!e)
            continue;
        // The same rule by which qk_layer2_qwpa_lookup() admits a source port: a trunk, or a
        // forwarding port.
        if (qk_port_ld(e->mode) == QK_PORT_MODE_TRUNK || qk_port_ld(e->cbl_state) == QK_CBL_FORWARDING) {
            qk_port_mac_move_start(ltl, 1);
            qk_port_ip_query_add(ltl);
        }
    }
    qk_vovad_epp_igmp_join_start(QK_EPP_GEN_QUERY_GROUP);
}

// Rebuilds the slots from the port table and pins the VTEPs (write lock held).
void qk_vovad_update_active_vmknics(void)
{
    QK_PI_LOG(0x10, "Entering[%s]", __func__);
    uint32_t active = 0;
    for (uint32_t i = 0; i < QK_MACPIN_SLOTS; i++) {
        uint32_t ltl = QK_UPLINK_LTL_FIRST + i;
        qk_qwpa_vmk_macpin *s = &qk_qwpa_vmk_macpin_info[i];
        qk_port_entry_t *e = valid(ltl);
        // An uplink counts as active only once it belongs to a channel and has a sub-group, since
        // pin_port() copies both. This comes from the port table, not from the state the agent
        // last reported.
        if (e && qk_port_ld(e->pc_ltl) && qk_port_ld(e->sub_grp_id) != QK_SUB_GRP_NONE) {
            s->state = QK_MACPIN_ACTIVE;
            s->uplink_ltl = ltl;
            active++;
            QK_PI_LOG(0x10, "ltl %d sgid: %d", ltl, qk_port_ld(e->sub_grp_id));
        } else {
            s->state = QK_MACPIN_DOWN;
            s->vmk_ltl = 0;
            QK_PI_LOG(0x10, "ltl %d down ", ltl);
        }
    }
    qk_qwpa_vtep_mp.act_uplinks = (uint8_t)active;
    qk_qwpa_vtep_mp.pending_uplinks = 0;
    uint32_t u = usable();
    if (u) {
        uint32_t k = 0;
        // Pairs active slots with host rows in ascending order. With 3 VTEPs and uplinks active in
        // slots 0 and 2, u is 2: slot 0 gets row 1 and slot 2 gets row 2.
        for (uint32_t i = 0; i < QK_MACPIN_SLOTS && k < u; i++) {
            if (qk_qwpa_vmk_macpin_info[i].state != QK_MACPIN_ACTIVE)
                continue;
            qk_vovad_pin_vtep(k, QK_UPLINK_LTL_FIRST + i, i);
            set_active(row(k + 1), true);
            k++;
        }
        if (k < u) {
            QK_PI_LOG(0x10, "%s uplinks %d --> %d", __func__, qk_qwpa_vtep_mp.act_uplinks, k);
            qk_qwpa_vtep_mp.act_uplinks = (uint8_t)k;
            u = k;
        }
    }
    // Rows beyond the usable ones lose their flag and pinning; in the example above this is row 3.
    // It has to run before qk_pin_opflex_vtep(), because the controller's vmknic can also be a
    // host row and would then need a new uplink.
    for (uint32_t i = u + 1; i <= QK_VTEP_HOST_MAX; i++) {
        set_active(row(i), false);
        if (row(i)->ltl)
            unpin_port(row(i)->ltl);
    }
    qk_pin_opflex_vtep();
    qk_vovad_mac_move_veths();
    QK_PI_LOG(0x10, "Exiting[%s]", __func__);
}

// 0 when some pinned vmknic's sub-group differs from its uplink's, else 1.
uint32_t qk_vovad_check_pinning_consistency(void)
{
    // Slots without a valid vmknic or uplink are skipped, so an empty table is consistent.
    for (uint32_t i = 0; i < QK_MACPIN_SLOTS; i++) {
        const qk_qwpa_vmk_macpin *s = &qk_qwpa_vmk_macpin_info[i];
        qk_port_entry_t *vmk = valid(s->vmk_ltl);
        qk_port_entry_t *up = valid(s->uplink_ltl);
        if (vmk && up && qk_port_ld(vmk->pinned_sub_grp_id) != qk_port_ld(up->sub_grp_id)) {
            QK_PI_LOG(0x10, "consistency failed for pnic %d", s->uplink_ltl);
            return 0;
        }
    }
    return 1;
}

// Takes the lock itself. A result of 0 asks the caller for a full repin, either because the rows
// cannot be adjusted in place or because the pinnings no longer agree.
uint32_t qk_vovad_remove_pnic(uint32_t slot)
{
    wlock();
    uint32_t u = usable();
    uint32_t vmk = qk_qwpa_vmk_macpin_info[slot].vmk_ltl;
    uint32_t found = 0;
    for (uint32_t i = 1; i <= u; i++)
        if (vmk && row(i)->ltl == vmk) {
            found = i;
            break;
        }
    if (found) {
        // With more uplinks than VTEPs a spare uplink can take over this VTEP, which a swap cannot
        // arrange. The table is left untouched and 0 requests the rebuild.
        if (qk_qwpa_vtep_mp.act_uplinks > qk_qwpa_vtep_mp.act_vteps) {
            QK_PI_LOG(0x01, "uplinks %u > vteps %u", qk_qwpa_vtep_mp.act_uplinks, qk_qwpa_vtep_mp.act_vteps);
            wunlock();
            return 0;
        }
        // Moves the VTEP that loses its uplink to the end of the usable range before the range
        // shrinks. With 3 VTEPs, 3 uplinks and the VTEP in row 1, rows 1 and 3 change places and
        // act_uplinks becomes 2, so the encapsulation choice covers rows 1 and 2 only.
        if (u > 1)
            qk_vtep_swap(found, u);
        if (qk_qwpa_vtep_mp.act_uplinks)
            qk_qwpa_vtep_mp.act_uplinks--;
    }
    qk_pin_opflex_vtep();
    qk_qwpa_vmk_macpin_info[slot].vmk_ltl = 0;
    wunlock();
    return qk_vovad_check_pinning_consistency();
}

// Called with the write lock held and before the caller raises act_uplinks. Returns 0 if the
// slot's VTEP is missing, already usable, or the pinnings disagree; the caller then repins
// everything.
uint32_t qk_activate_pending_vtep(uint32_t slot)
{
    uint32_t vmk = qk_qwpa_vmk_macpin_info[slot].vmk_ltl;
    uint32_t u = usable();
    for (uint32_t i = 1; i <= qk_qwpa_vtep_mp.act_vteps; i++) {
        if (!vmk || row(i)->ltl != vmk)
            continue;
        uint32_t index = i - 1;
        // A pending VTEP must still lie beyond the usable rows.
        if (index < u || index >= qk_qwpa_vtep_mp.act_vteps)
            break;
        set_active(row(i), true);
        // Puts the VTEP in the row that becomes usable next. With 2 active uplinks and the VTEP in
        // row 4, u is 2 and rows 4 and 3 are swapped; once the caller counts the third uplink,
        // rows 1 to 3 are usable.
        if (index != u)
            qk_vtep_swap(i, u + 1);
        record_opflex_uplink();
        return qk_vovad_check_pinning_consistency();
    }
    QK_PI_LOG(0x10, "%s vtep for pnicltl %d not found", __func__, QK_UPLINK_LTL_FIRST + slot);
    return 0;
}

// Takes the write lock, so it must be called without it; qk_vovad_uplink_set() unlocks first for
// this reason.
void repin_all(void)
{
    wlock();
    qk_vovad_update_active_vmknics();
    wunlock();
}

}  // namespace

// Takes no lock, because qk_update_vovad_vtep() calls it both while holding the write lock and
// after releasing it.
void qk_vovad_vtep_table_dump(int line)
{
    if (!qk_vvtep_dump_enabled)
        return;
    QK_PI_LOG(0x04, "|||||||||||| line: %d", line);
    QK_PI_LOG(0x04, "act_ul: %d pending_ul: %d act_vteps: %d", qk_qwpa_vtep_mp.act_uplinks,
                qk_qwpa_vtep_mp.pending_uplinks, qk_qwpa_vtep_mp.act_vteps);
    for (uint32_t i = 0; i < QK_MACPIN_SLOTS; i++)
        QK_PI_LOG(0x04, "index: %d state: %d vmk: %d pnic: %d", i, qk_qwpa_vmk_macpin_info[i].state,
                    qk_qwpa_vmk_macpin_info[i].vmk_ltl, qk_qwpa_vmk_macpin_info[i].uplink_ltl);
    for (uint32_t i = 0; i < QK_VTEP_ENTRIES; i++) {
        if (!row(i)->ltl)
            continue;
        char ip[20], mac[20];
        snprintf_ip_address(ip, sizeof(ip), row(i)->ip);
        snprintf_mac_address(mac, sizeof(mac), row(i)->mac);
        QK_PI_LOG(0x04, "VMKNIC IP:%s", ip);
        QK_PI_LOG(0x04, "VMKNIC LTL%d", row(i)->ltl);
        QK_PI_LOG(0x04, "VMKNIC mac:%s", mac);
    }
    QK_PI_LOG(0x04, "||||||||||||");
}

// Adds, updates or deletes a host VTEP by its LTL; an address of 0 means delete. Returns -1 for a
// null address, or for an invalid port on add or update. A full table is only logged and still
// gives 0. Must be called without the write lock.
int qk_update_vovad_vtep(uint32_t ltl, void *addr)
{
    QK_PI_LOG(0x10, "Entering [%s]:", __func__);
    if (!addr) {
        QK_PI_LOG(0x01, "[%s]IP addr is NULL, nothing to do, return:", __func__);
        return -1;
    }
    uint32_t ip;
    memcpy(&ip, addr, 4);
    if (ip == 0) {
        wlock();
        uint32_t found = 0;
        for (uint32_t i = 1; i <= QK_VTEP_HOST_MAX; i++)
            if (row(i)->ltl == ltl) {
                found = i;
                break;
            }
        // Nothing to delete, but the pinning is still rebuilt from the port table.
        if (!found) {
            qk_vovad_update_active_vmknics();
            wunlock();
            qk_vovad_vtep_table_dump(__LINE__);
            QK_PI_LOG(0x10, "Exiting [%s]:", __func__);
            return 0;
        }
        QK_PI_LOG(0x10, "[%s] Delete of vmknics: ltl:%d qk_qwpa_idx:%d", __func__, ltl, found - 1);
        uint32_t n = qk_qwpa_vtep_mp.act_vteps;
        if (n) {
            unpin_port(ltl);
            // Keeps rows 1 to act_vteps contiguous: deleting row 2 of 4 moves row 4 into row 2,
            // clears row 4 and sets act_vteps to 3.
            if (found != n)
                qk_vtep_swap(found, n);
            memset(row(n), 0, sizeof(qk_qwpa_vtep_info));
            qk_qwpa_vtep_mp.act_vteps = (uint8_t)(n - 1);
            // If the controller used this vmknic, row 0 takes over the first remaining host VTEP,
            // or becomes empty when row 1 is.
            if (row(0)->ltl == ltl) {
                QK_PI_LOG(0x01, "Delete opflex ltl %d", ltl);
                *row(0) = *row(1);
            }
        } else if (row(0)->ltl == ltl) {
            memset(row(0), 0, sizeof(qk_qwpa_vtep_info));
        }
        QK_PI_LOG(0x10, "[%s]:Reduce the number of vovad_num_act_vteps :%d ", __func__, qk_qwpa_vtep_mp.act_vteps);
        qk_vovad_update_active_vmknics();
        wunlock();
        qk_vovad_vtep_table_dump(__LINE__);
        QK_PI_LOG(0x10, "Exiting [%s]:", __func__);
        return 0;
    }
    // Only adding and updating need the port entry, for its MAC. Deletion above works without it,
    // so a VTEP whose port has already gone can still be removed.
    qk_port_entry_t *e = valid(ltl);
    if (!e) {
        QK_PI_LOG(0x01, "Port entry is NULL, exiting [%s]:", __func__);
        return -1;
    }
    wlock();
    uint32_t n = qk_qwpa_vtep_mp.act_vteps;
    uint32_t found = 0;
    for (uint32_t i = 1; i <= n; i++)
        if (row(i)->ltl == ltl) {
            found = i;
            break;
        }
    if (found) {
        row(found)->ip = ip;
        memcpy(row(found)->mac, e->mac_addr, 6);
        // With no more VTEPs than uplinks, each VTEP has an uplink of its own.
        if (n <= qk_qwpa_vtep_mp.act_uplinks)
            set_active(row(found), true);
        QK_PI_LOG(0x10, "[%s] qk_qwpa_vxlan_vtep_info idx:%d  and ltl %d ", __func__, found, ltl);
        qk_vovad_vtep_table_dump(__LINE__);
    } else if (n >= QK_VTEP_HOST_MAX) {
        QK_PI_LOG(0x01, "Maximum number of VTEPs reached ");
    } else {
        // New VTEPs are appended directly after the last one, and the row is filled before
        // act_vteps includes it.
        qk_qwpa_vtep_info *r = row(n + 1);
        r->ltl = ltl;
        r->ip = ip;
        memcpy(r->mac, e->mac_addr, 6);
        QK_PI_LOG(0x10, "[%s]vmknic added to array at index %d,  ltl: %d ", __func__, n + 1, ltl);
        qk_qwpa_vtep_mp.act_vteps = (uint8_t)(n + 1);
        // An uplink is free for the new VTEP, so the pairing is redone. With 2 uplinks the second
        // VTEP passes (2 <= 2), while a third stays an inactive spare.
        if (n + 1 <= qk_qwpa_vtep_mp.act_uplinks) {
            set_active(r, true);
            // The first VTEP triggers a rebuild even when act_uplinks is still 0, because the
            // rebuild counts the uplinks afresh from the port table.
            qk_vovad_update_active_vmknics();
        } else if (n + 1 == 1) {
            QK_PI_LOG(0x10, "%s invoke update_active_vmknics", __func__);
            qk_vovad_update_active_vmknics();
        }
        QK_PI_LOG(0x10, "[%s]vmknic added for ltl:%d  vovad_num_act_vteps%d ", __func__, ltl,
                    qk_qwpa_vtep_mp.act_vteps);
        qk_vovad_vtep_table_dump(__LINE__);
    }
    wunlock();
    QK_PI_LOG(0x10, "Exiting [%s]:", __func__);
    return 0;
}

uint32_t qk_update_vovad_vtep_op(uint32_t ltl, void *addr)
{
    // The -1 of a refused request reaches the caller as 0xFFFFFFFF.
    return (uint32_t)qk_update_vovad_vtep(ltl, addr);
}

uint32_t qk_qwpa_vmknic_cleanup(uint32_t)
{
    QK_PI_LOG(0x10, "Entering [%s]:", __func__);
    // The lock may not exist yet or may already be destroyed, so it is taken only if it was
    // created. The answer is remembered so that lock and unlock match.
    bool locked = qk_vtep_table_ready();
    if (locked)
        wlock();
    memset(qk_qwpa_vxlan_vtep_info, 0, sizeof(qk_qwpa_vxlan_vtep_info));
    memset(qk_qwpa_vmk_macpin_info, 0, sizeof(qk_qwpa_vmk_macpin_info));
    qk_qwpa_vtep_mp.act_vteps = 0;
    qk_qwpa_vtep_mp.act_uplinks = 0;
    qk_qwpa_vtep_mp.configured = 0;
    if (locked)
        wunlock();
    return QK_DPA_STATUS_OK;
}

// The mode is read as 4 bytes, and setting the current one changes nothing. Switching to MAC
// pinning rebuilds the pairing at once; switching away leaves the existing pinnings in place.
uint32_t qk_qwpa_set_pc_mode(uint32_t, void *mode)
{
    if (!mode)
        return QK_DPA_STATUS_INVALID;
    uint32_t m;
    memcpy(&m, mode, 4);
    if (m == qk_qwpa_vtep_mp.pc_mode) {
        QK_PI_LOG(0x01, "%s mode is already %d", __func__, m);
        return QK_DPA_STATUS_OK;
    }
    QK_PI_LOG(0x10, "Mode is set to %d", m);
    wlock();
    qk_qwpa_vtep_mp.pc_mode = (uint8_t)m;
    if (m == QK_PC_MODE_MAC_PINNING)
        qk_vovad_update_active_vmknics();
    wunlock();
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_qwpa_macpin_global(uint32_t, void *out)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    qk_vtep_read_lock();
    memcpy(out, &qk_qwpa_vtep_mp, sizeof(qk_qwpa_vtep_mp));
    qk_vtep_read_unlock();
    return QK_DPA_STATUS_OK;
}

uint32_t qk_get_qwpa_vmk_pnic_info(uint32_t, void *out, uint32_t *)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    qk_vtep_read_lock();
    memcpy(out, qk_qwpa_vmk_macpin_info, sizeof(qk_qwpa_vmk_macpin_info));
    qk_vtep_read_unlock();
    return QK_DPA_STATUS_OK;
}

// The buffer needs room for the whole table. The copy is made under the read lock, so it cannot
// catch a deletion or swap halfway.
uint32_t qk_get_vteps_info(uint32_t, void *out, uint32_t *)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    qk_vtep_read_lock();
    memcpy(out, qk_qwpa_vxlan_vtep_info, sizeof(qk_qwpa_vxlan_vtep_info));
    qk_vtep_read_unlock();
    return QK_DPA_STATUS_OK;
}

uint32_t qk_opflex_get_vtep_info(uint32_t, void *out)
{
    if (!out)
        return QK_DPA_STATUS_INVALID;
    // Fields are copied one by one and infra_vlan is not among them;
    // qk_get_vovad_vmknic_infra_vlan() supplies it.
    auto *r = static_cast<qk_qwpa_vtep_info *>(out);
    qk_vtep_read_lock();
    r->ip = row(0)->ip;
    r->ltl = row(0)->ltl;
    memcpy(r->mac, row(0)->mac, 6);
    r->flags = row(0)->flags;
    qk_vtep_read_unlock();
    return QK_DPA_STATUS_OK;
}

// Moves one uplink through the agent's states. Down to pending to active is the graceful path,
// which changes one pairing; a step out of that order falls back to repinning everything. Returns
// 1 only for an LTL that is no uplink or a null buffer; unknown states give 0.
uint32_t qk_vovad_uplink_set(uint32_t ltl, void *buf)
{
    if (!qk_ltl_is_uplink(ltl) || !buf)
        return 1;
    uint32_t state;
    memcpy(&state, buf, 4);
    uint32_t slot = ltl - QK_UPLINK_LTL_FIRST;
    qk_qwpa_vmk_macpin *s = &qk_qwpa_vmk_macpin_info[slot];
    QK_PI_LOG(0x01, "%s %d %d curr: %d", __func__, ltl, state, s->state);
    if (s->state == state) {
        QK_PI_LOG(0x10, "%s ltl %d already at state %d", __func__, ltl, state);
        return 0;
    }
    s->uplink_ltl = ltl;
    switch (state) {
    case QK_MACPIN_DOWN:
        if (qk_vovad_remove_pnic(slot) == 0) {
            QK_PI_LOG(0x10, "PNIC down -- Treat as exception - repin");
            repin_all();
        } else {
            wlock();
            qk_vovad_mac_move_veths();
            wunlock();
        }
        // Follows the removal, which still needs the slot's vmknic to find its row, and a possible
        // repin, which rewrites the slot.
        wlock();
        s->vmk_ltl = 0;
        memset(s->vmk_mac, 0, 6);
        s->state = QK_MACPIN_DOWN;
        wunlock();
        break;
    case QK_MACPIN_PENDING:
        wlock();
        // A pending uplink needs a VTEP that is not yet spoken for. With 3 VTEPs, 1 active uplink
        // and none pending, 3 > 1 holds and k = 1 pins row 2; the next one gets row 3, and a third
        // fails with 3 > 3 and repins.
        if (s->state == QK_MACPIN_DOWN &&
            qk_qwpa_vtep_mp.act_vteps > qk_qwpa_vtep_mp.act_uplinks + qk_qwpa_vtep_mp.pending_uplinks) {
            s->state = QK_MACPIN_PENDING;
            qk_vovad_pin_vtep(qk_qwpa_vtep_mp.pending_uplinks + qk_qwpa_vtep_mp.act_uplinks, ltl, slot);
            record_opflex_uplink();
            qk_qwpa_vtep_mp.pending_uplinks++;
            QK_PI_LOG(0x10, "Pending uplinks %d", qk_qwpa_vtep_mp.pending_uplinks);
            wunlock();
        } else {
            wunlock();
            QK_PI_LOG(0x10, "Treat as exception - repin");
            repin_all();
        }
        break;
    case QK_MACPIN_ACTIVE: {
        wlock();
        // qk_activate_pending_vtep() stands last because it changes the table, so it runs only
        // when the other conditions hold.
        bool ok = s->state == QK_MACPIN_PENDING && qk_qwpa_vtep_mp.act_uplinks >= 1 && qk_activate_pending_vtep(slot);
        if (ok) {
            qk_vovad_mac_move_veths();
            // Raised only after the activation, which derives the target row from the old count.
            qk_qwpa_vtep_mp.act_uplinks++;
            if (qk_qwpa_vtep_mp.pending_uplinks)
                qk_qwpa_vtep_mp.pending_uplinks--;
            QK_PI_LOG(0x10, "Graceful bring up for ltl %d", ltl);
            s->state = QK_MACPIN_ACTIVE;
            wunlock();
        } else {
            wunlock();
            QK_PI_LOG(0x10, ">>Exception... will repin");
            repin_all();
        }
        break;
    }
    // Rebuilds everything without touching the slot first.
    case 4:
        repin_all();
        break;
    case 5:
        wlock();
        // Forgets the slot entirely; the rebuild then sets its state again from the port table.
        memset(s, 0, sizeof(*s));
        wunlock();
        repin_all();
        break;
    default:
        break;
    }
    qk_vovad_vtep_table_dump(__LINE__);
    return 0;
}

uint32_t qk_vovad_get_encap_vtep(uint32_t h)
{
    // Held in a local so that the zero test and the modulo use the same number.
    uint32_t u = usable();
    if (u == 0) {
        QK_PI_LOG(0x01, "VXLAN_NO_ENCAP_XFACE %s: No active VTEP interfaces", __func__);
        return 0xFFFFFFFFu;
    }
    // Mixes higher bits of the hash into the low ones and adds 1 to skip the controller's row. For
    // h = 10 and u = 3: 5 + 1 + 10 = 16, 16 % 3 = 1, so row 2.
    uint32_t idx = ((h >> 1) + (h >> 3) + h) % u + 1;
    QK_PI_LOG(0x10, "[%s]:Number of vteps: %d,uplinks:%d, usable_xfaces:%d hash:%d", __func__,
                qk_qwpa_vtep_mp.act_vteps, qk_qwpa_vtep_mp.act_uplinks, u, h);
    return idx;
}

// Under the read lock: a deletion moves the last VTEP into the freed row, and
// a scan beside it could miss a VTEP that stays.
uint32_t qk_is_local_vtep(uint32_t ip)
{
    uint32_t local = 0;
    qk_vtep_read_lock();
    uint32_t n = qk_qwpa_vtep_mp.act_vteps;
    // Without any host VTEP no address counts as local, not even the one in row 0.
    if (n != 0) {
        local = ip == row(0)->ip;
        for (uint32_t i = 1; !local && i <= n && i <= QK_VTEP_HOST_MAX; i++)
            local = row(i)->ip == ip;
    }
    qk_vtep_read_unlock();
    return local;
}

uint32_t qk_vovad_check_flood_allowed(const qk_packet_context *ctx)
{
    // The non-zero test matters: frames that did not arrive through a channel member have no
    // original port, and would otherwise match an opflex_uplink of 0.
    return ctx && ctx->orig_src_ltl && ctx->orig_src_ltl == qk_qwpa_vtep_mp.opflex_uplink ? 1 : 0;
}

void qk_vovad_repin_vmknics(void)
{
    repin_all();
}

void qk_vovad_set_pc_uplinks(void) {}

uint32_t qk_qwpa_set_vxlan_vtep_config(uint32_t, void *buf)
{
    if (!buf) {
        QK_PI_LOG(0x80, "OPFLEX_VXLAN_VTEP_NULL_POINTER %s: Null pointer passed", __func__);
        return 0xFFFFFFFFu;
    }
    qk_vtep_config_req req;
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // The request is packed as 4 bytes of address, 4 of LTL and 2 of infra VLAN, so each field is
    // copied from its offset instead of overlaying the structure.
    memcpy(&req.ip, b, 4);
    memcpy(&req.ltl, b + 4, 4);
    memcpy(&req.infra_vlan, b + 8, 2);
    QK_PI_LOG(0x04, "%s ltl: %d", __func__, req.ltl);
    const uint8_t *ipb = reinterpret_cast<const uint8_t *>(&req.ip);
    // Builds the host-order value byte by byte, independent of the machine's byte order: bytes 1,
    // 2, 3, 4 become 0x01020304. The tables keep the address as received.
    uint32_t ip_host = ((uint32_t)ipb[0] << 24) | ((uint32_t)ipb[1] << 16) | ((uint32_t)ipb[2] << 8) | ipb[3];
    static const uint8_t zero_mac[6] = {};
    if (req.ltl == 0) {
        if (qk_qwpa_vtep_mp.configured) {
            wlock();
            // Saved before row 0 is cleared, since the same vmknic was also added as a host VTEP
            // and has to be deleted by its LTL. That call takes the write lock, hence the unlock
            // before it.
            uint32_t old = row(0)->ltl;
            qk_qwpa_vtep_mp.configured = 0;
            memset(row(0), 0, sizeof(qk_qwpa_vtep_info));
            wunlock();
            uint32_t none = 0;
            qk_update_vovad_vtep(old, &none);
            QK_PI_LOG(0x80, "opflex vtep deleted");
        }
        qk_set_proxy_arp_client(ip_host, zero_mac, 0);
        return 0;
    }
    qk_port_entry_t *e = valid(req.ltl);
    if (!e) {
        QK_PI_LOG(0x01, "Invalid port entry - ltl: %d", req.ltl);
        return 0xFFFFFFFFu;
    }
    qk_set_proxy_arp_client(ip_host, e->mac_addr, req.ltl);
    qk_port_st(e->stage_mask, qk_port_ld(e->stage_mask) | 1ull);
    qk_port_st(e->flags, qk_port_ld(e->flags) | 1ull);
    wlock();
    qk_qwpa_vtep_info *r0 = row(0);
    r0->ltl = req.ltl;
    r0->ip = req.ip;
    r0->infra_vlan = req.infra_vlan;
    set_active(r0, true);
    memcpy(r0->mac, e->mac_addr, 6);
    bool was = qk_qwpa_vtep_mp.configured != 0;
    if (!was)
        qk_qwpa_vtep_mp.configured = 1;
    wunlock();
    char mac[20];
    snprintf_mac_address(mac, sizeof(mac), e->mac_addr);
    QK_PI_LOG(0x08, "%s: Setting vleaf vtep config with ltl (%u), ip (0x%x), mac (%s), infra vlan (%u)", __func__,
                req.ltl, ip_host, mac, req.infra_vlan);
    // The first configuration also enters the vmknic as a host VTEP, so it can carry encapsulated
    // traffic. A repeated one only refreshes row 0.
    if (!was) {
        uint32_t ip = req.ip;
        qk_update_vovad_vtep(req.ltl, &ip);
    } else {
        QK_PI_LOG(0x04, "opflex vtep duplicate add");
    }
    qk_vovad_l2lisp_set_mcast_xface(r0->ip, r0->ltl);
    qk_set_l3_ctrl(r0->ltl);
    qk_platform_rss_apply(r0->ltl, 1);
    qk_vovad_epp_igmp_join_update();
    return 0;
}

uint16_t qk_get_vovad_vmknic_infra_vlan(void)
{
    return row(0)->infra_vlan;
}

// The search includes `index` itself, so a walk continues with the result plus 1. With slots 0 and
// 2 active, index 1 gives 2; -1 ends the walk.
int32_t qk_next_p2vmk_index(uint32_t index)
{
    for (uint32_t i = index; i < QK_MACPIN_SLOTS; i++)
        if (qk_qwpa_vmk_macpin_info[i].state == QK_MACPIN_ACTIVE)
            return (int32_t)i;
    return -1;
}

void qk_vovad_set_vmk_mapping(const qk_packet_context *ctx)
{
    if (!qk_ltl_is_uplink(ctx->dest_ltl)) {
        QK_PI_LOG(0x10, "[%s]:Intrahost traffic,no op", __func__);
        return;
    }
    // Each frame overwrites the slot, so it holds the last sender through that uplink.
    // qk_vovad_get_vmk_mapping() matches returning frames against it.
    qk_qwpa_vmk_macpin *s = &qk_qwpa_vmk_macpin_info[ctx->dest_ltl - QK_UPLINK_LTL_FIRST];
    s->vmk_ltl = ctx->src_ltl;
    memcpy(s->vmk_mac, ctx->sa, 6);
}

int32_t qk_vovad_get_vmk_mapping(const qk_packet_context *ctx)
{
    if (!qk_ltl_is_uplink(ctx->src_ltl)) {
        QK_PI_LOG(0x10, "[%s]:Invalid physical ltl!", __func__);
        return -1;
    }
    const qk_qwpa_vmk_macpin *s = &qk_qwpa_vmk_macpin_info[ctx->src_ltl - QK_UPLINK_LTL_FIRST];
    // Three outcomes for the caller: -1 if the source is no uplink, 0 if the destination MAC is
    // not the one in the slot, otherwise the vmknic's LTL.
    return memcmp(s->vmk_mac, ctx->da, 6) == 0 ? (int32_t)s->vmk_ltl : 0;
}
