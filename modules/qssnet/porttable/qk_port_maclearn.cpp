// Static learning of a port's own MAC address: the port table writes the
// address into the MAC table of the port's bridge domain and removes it from
// the domains the port leaves, and announces a learned address upstream.
#include <cstring>

#include <hsw/qvs_trq.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_table.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_mactext.h"
#include "switch/qk_sched_control.h"
#include "qk_hash.h"
#include "qk_log.h"
#include "qkdebug_flags.h"


namespace {


// A null pointer counts as the zero address, so one test in each caller covers both a missing MAC
// and one that was not set yet.
bool mac_is_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {};
    return !mac || memcmp(mac, zero, 6) == 0;
}

// Internal ports and virtual ports.
bool learn_ltl_ok(uint32_t ltl)
{
    // The number decides first: ltl 17 passes whatever its kind, while ltl 18 passes only if
    // qk_ltl_is_veth accepts it.
    return ltl <= 17 || qk_ltl_is_veth(ltl);
}

// With the knob at 0 the MAC table is left alone. qk_port_mac_move_and_learn still announces the
// address and unlearn_common still cancels a pending announcement, but the mapped domains are not
// learned at all.
bool vnic_static_learning(void)
{
    return QK_KNOB(mac_move) != 0;
}

// The domain a port's address lives in: its segment's, else the VLAN's.
uint32_t port_hwbd(uint32_t ltl, uint32_t vlan)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    // The segment wins over the VLAN: a port with segment 5000 asked about VLAN 10 resolves
    // segment 5000. qk_encap_get_hwbd accepts just one of the two, so the other is passed as 0.
    if (e && e->seg_id != 0)
        return qk_encap_get_hwbd(1, 0, e->seg_id);
    // A port with no valid entry also comes here and is resolved by VLAN alone. VLAN 0 and
    // anything above 4094 give 0, which the callers take as "no domain".
    if (vlan >= 1 && vlan <= 4094)
        return qk_encap_get_hwbd(1, vlan, 0);
    return 0;
}

// The domain's forwarding-table lock, counted with the host's lock hook.
qk_bd *ft_lock(uint32_t hwbd)
{
    // An index out of range or a missing table ends here before the lock count is touched, so a
    // null result leaves the caller nothing to release.
    if (QK_PT_ASSERT(hwbd < QK_MAX_HWBDS, "bd < QK_MAX_HWBDS") || !qk_bd_table)
        return nullptr;
    uint32_t held = 0;
    // The count goes up before the lock is tried and is taken back when the try fails, so it stays
    // balanced on both paths.
    qvs_platform_incr_tql_lock_count(1, "qk_bd_ft_lock", __LINE__);
    qk_bd *bdp = qk_bd_ft_lock_ptr(hwbd, &held);
    if (!bdp)
        qvs_platform_incr_tql_lock_count(-1, "qk_bd_ft_lock", __LINE__);
    return bdp;
}

// Call it once for each non-null result of ft_lock. The held flag is set to 1 afresh because
// ft_lock does not hand its own back, and the count drops only after the lock is released.
void ft_unlock(qk_bd *bdp)
{
    uint32_t held = 1;
    qk_bd_ft_unlock_ptr(bdp, &held);
    qvs_platform_incr_tql_lock_count(-1, "qk_bd_ft_unlock", __LINE__);
}

// The address is read from the entry at the time of the call, not passed in, so the entry must
// still hold the address being reported.
void send_smac_removed(const qk_port_entry_t *e, uint32_t vlan)
{
    qk_smac_removed_t rec{};
    rec.ltl = e->ltl;
    rec.if_index = e->if_index;
    rec.vlan = (uint16_t)vlan;
    memcpy(rec.mac, e->mac_addr, 6);
    qk_datapath_smac_aged_notfn(&rec);
}

// Both public unlearn calls end here. The table entry goes first, under the domain's lock, and the
// pending announcement is cancelled last. With static learning on, an unresolved domain or a
// failed lock returns early and so skips the cancel too.
void unlearn_common(uint32_t key, const uint8_t *mac, uint32_t vlan, bool only_own)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (mac_is_zero(mac))
        return;
    if (!learn_ltl_ok(ltl)) {
        QK_PTBL_DBG("Attempted mac_unlearn on non-virtual ltl %d\n", (int)ltl);
        return;
    }
    if (vnic_static_learning()) {
        uint32_t hwbd = port_hwbd(ltl, vlan);
        if (hwbd == 0) {
            QK_PTBL_DBG("Dropping mac_unlearn, bd %d not valid\n", 0);
            return;
        }
        qk_bd *bdp = ft_lock(hwbd);
        if (!bdp) {
            QK_PTBL_DBG("Dropping mac_unlearn, bd %d can't lock\n", (int)hwbd);
            return;
        }
        // With only_own set, the entry is removed only while it still points at this port. If ltl
        // 30 gives up an address that the table now maps to ltl 40, the entry stays. Lookup and
        // removal share one hold of the lock, so they act on the same entry.
        if (!only_own || qk_l2_get_ltl(hwbd, mac) == ltl) {
            QK_PTBL_DBG("VNIC Static clear BD:%d VLAN:%d LTL:%d MAC: %s\n", (int)hwbd, (int)vlan, (int)ltl,
                        qk_mac_str(mac).s);
            // A result of 1 is logged and nothing more: the unlock and the cancel below still run.
            if (qk_l2_unlearn_port_addr(hwbd, mac) == 1)
                QK_PTBL_DBG("Cannot clear MAC from L2 table\n");
        }
        ft_unlock(bdp);
    }
    // The learning side starts repeated announcements for virtual ports only, so the low internal
    // ports have nothing to cancel here.
    if (qk_ltl_is_veth(ltl))
        qk_port_mac_move_cancel(ltl);
}

// The software BD's HWBD, 0 when it has none.
uint32_t swbd_hwbd(uint32_t swbd)
{
    return swbd ? qk_swbd_to_hwbd(swbd) : 0;
}

// The port's own address learned again in its domain, not announced.
void relearn_own_addr(const qk_port_entry_t *e, uint32_t vlan)
{
    uint32_t ltl = e->ltl;
    const uint8_t *mac = e->mac_addr;
    if (mac_is_zero(mac))
        return;
    // Ports are refused here by kind and not through learn_ltl_ok, so the set accepted differs
    // from that of qk_port_mac_move_and_learn.
    if (qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl)) {
        QK_PTBL_DBG("Attempted mac_move/learn %s on non-virtual ltl %d\n", qk_mac_str(mac).s, (int)ltl);
        return;
    }
    // Port types 0 and 1 never get their address written to the table by this path;
    // qk_port_mac_move_and_learn applies the same rule.
    if (e->vzone_port_type == 0 || e->vzone_port_type == 1) {
        QK_PTBL_DBG("qkvsim: Attempt to learn MAC address of SVM port prevented\n");
        return;
    }
    if (!vnic_static_learning())
        return;
    uint32_t hwbd = port_hwbd(ltl, vlan);
    if (hwbd == 0) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Dropping mac_learn, ltl %d vlan %d\n", "qk_port_mac_learn", (int)ltl,
                    (int)vlan);
        return;
    }
    QK_PTBL_DBG("VNIC Static learn BD:%d VLAN:%d LTL:%d MAC: %s\n", (int)hwbd, (int)vlan, (int)ltl,
                qk_mac_str(mac).s);
    if (qk_bd *bdp = ft_lock(hwbd)) {
        // The learning call takes the VLAN by pointer, so it gets a local copy and whatever it
        // writes there ends with this block.
        uint32_t v = vlan;
        if (qk_l2_learn_port_addr(hwbd, mac, ltl, &v) == 1)
            QK_PTBL_ERR("PORTTABLE_MACLEARN_FAILED %s: Cannot Learn MAC from FRP update \n", "qk_port_mac_learn");
        ft_unlock(bdp);
    }
}

// These hooks only adapt the public functions to the ops table's signatures; qk_port_maclearn_init
// installs them.
void learn_hook(uint32_t key, const uint8_t *mac, uint32_t vlan, uint32_t tagged, uint8_t hw_vlan_rx)
{
    qk_port_mac_move_and_learn(key, mac, vlan, tagged, hw_vlan_rx);
}

void unlearn_hook(uint32_t key, const uint8_t *mac, uint32_t vlan)
{
    qk_port_mac_unlearn(key, mac, vlan);
}

// qk_set_port_mac_addr removes the old address from the native VLAN's domain through this hook, so
// an entry that another port has taken over survives the change.
void unlearn_on_ltl_hook(uint32_t key, const uint8_t *mac, uint32_t vlan)
{
    qk_port_mac_unlearn_on_ltl(key, mac, vlan);
}

void unlearn_mapped_hook(uint32_t key)
{
    qk_port_mac_unlearn_for_all_mapped_bds_remove_port(key);
}

// A non-zero retry restarts the announcement countdown. qk_set_port_mac_addr passes 1, while the
// announcement tick passes 0.
void learn_mapped_hook(uint32_t key, uint32_t retry)
{
    qk_port_mac_move_and_learn_for_mapped_bds_add_port(key, retry);
}

}  // namespace

// Exactly one of vlan and seg must be non-zero. (1, 10, 0) looks up VLAN 10 and (1, 0, 5000) looks
// up segment 5000, while (1, 10, 5000) and (1, 0, 0) give 0. So do VLANs from 4095 up and types
// other than 1.
uint32_t qk_encap_get_hwbd(uint32_t type, uint32_t vlan, uint32_t seg)
{
    if (type != 1 || vlan >= 4095)
        return 0;
    if (seg != 0 && vlan == 0)
        return qk_segid_to_hwbd(seg);
    if (vlan != 0 && seg == 0)
        return qk_vlan_to_hwbd(vlan);
    return 0;
}

// The callers in this file hold the domain's lock around this call. It returns -1 when the table
// or the domain is not usable, 0 when the policy mode skips the port, and otherwise the update's
// own result. The callers report only a result of 1, so the first two cases pass without a log
// line.
int32_t qk_l2_learn_port_addr(uint32_t hwbd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan)
{
    if (QK_PT_ASSERT(qk_bd_table != nullptr, "qk_bd_is_ft_locked(bd)"))
        return -1;
    qk_bd *bdp = qk_bd_ptr(hwbd);
    if (!bdp || !qk_bd_is_valid(bdp))
        return -1;
    // Every card mode but 2 writes a plain static entry and is done; the endpoint group's rules
    // below concern mode 2 only.
    if (qk_porttable_card_mode() != 2)
        return bridge_rtupdate(&ft, mac, 1, IFBAF_STATIC, ltl, svlan, 1, (uint16_t)hwbd);
    // Policy-controller mode: only a virtual port of an endpoint group, keyed
    // by the group's encapsulation.
    qk_port_entry_t *e = qk_ltl_is_veth(ltl) ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    // A port that is not virtual, has no group or has no encapsulation is skipped and not failed:
    // 0 goes back and nothing is written.
    uint32_t type = 0, value = 0;
    if (!e || !e->epg_node || qk_port_get_qwpa_encap_type(ltl, &type) != 0 ||
        qk_port_get_qwpa_encap_value(ltl, &value) != 0)
        return 0;
    // The key holds the type above bit 23 and the value below it: type 2 with value 0x1234 gives
    // 0x02001234. The value must fit in 24 bits, or the addition would carry into the type.
    return bridge_qwpa_rtupdate(&ft, mac, 1, IFBAF_STATIC, ltl, svlan, 1, (uint16_t)hwbd, (type << 24) + value);
}

// The port's own domain gets the table entry without an announcement. Only a port with mapped
// VLANs goes on to announce, since the mapped path sends for each VLAN and, with retry 1, starts
// the countdown.
void qk_port_mac_learn(qk_port_entry_t *e, uint32_t vlan)
{
    relearn_own_addr(e, vlan);
    if (qk_port_ld(e->vxlan_map_count))
        qk_port_mac_move_and_learn_for_mapped_bds_add_port(e->ltl, 1);
}

// Table entry, announcement and countdown follow in that order. The address comes as an argument,
// and the entry serves only for the two refusals and the domain lookup.
void qk_port_mac_move_and_learn(uint32_t key, const uint8_t *mac, uint32_t vlan, uint32_t tagged, uint8_t hw_vlan_rx)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (mac_is_zero(mac))
        return;
    if (!learn_ltl_ok(ltl)) {
        QK_PTBL_DBG("Attempted mac_move %s on non-virtual ltl %d\n", qk_mac_str(mac).s, (int)ltl);
        return;
    }
    // A port without a valid entry is not refused: it merely skips these two checks.
    if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl)) {
        if (e->automac_learning_disable)
            return;
        if (e->vzone_port_type == 0 || e->vzone_port_type == 1) {
            QK_PTBL_DBG("qkvsim: Attempt to learn MAC address of SVM port prevented\n");
            return;
        }
    }
    if (vnic_static_learning()) {
        // No domain or no lock costs only the table entry; the announcement below is still sent.
        uint32_t hwbd = port_hwbd(ltl, vlan);
        if (hwbd == 0) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Dropping mac_learn, for ltl %d vlan %d\n", __func__, (int)ltl,
                        (int)vlan);
        } else if (qk_bd *bdp = ft_lock(hwbd)) {
            QK_PTBL_DBG("VNIC Static learn BD:%d VLAN:%d LTL:%d tag:%d hw:%d MAC: %s\n", (int)hwbd, (int)vlan,
                        (int)ltl, (int)tagged, (int)hw_vlan_rx, qk_mac_str(mac).s);
            // The parameter itself is passed, so if the update changes the VLAN, the announcement
            // below carries the changed value.
            if (qk_l2_learn_port_addr(hwbd, mac, ltl, &vlan) == 1)
                QK_PTBL_ERR("PORTTABLE_MACLEARN_FAILED %s: Cannot Learn MAC from FRP update \n", __func__);
            ft_unlock(bdp);
        }
    }
    // Untagged addresses are announced with VLAN 0: tagged 1 on VLAN 20 sends 20, tagged 0 on VLAN
    // 20 sends 0.
    qk_porttable_ops.send_mac_move_ltl(ltl, mac, tagged ? vlan : 0, hw_vlan_rx);
    if (qk_ltl_is_veth(ltl))
        qk_port_mac_move_start(ltl, 0);
}

// Removes the entry whichever port it names. Where another port may already own the address,
// qk_port_mac_unlearn_on_ltl is the call to use.
void qk_port_mac_unlearn(uint32_t key, const uint8_t *mac, uint32_t vlan)
{
    unlearn_common(key, mac, vlan, false);
}

void qk_port_mac_unlearn_on_ltl(uint32_t key, const uint8_t *mac, uint32_t vlan)
{
    unlearn_common(key, mac, vlan, true);
}

// The port's mode picks the domains: access covers the native VLAN and the mapped ones, trunk
// covers each forwarding VLAN. In another mode nothing is removed and the result is still
// QK_PT_OK.
uint32_t qk_port_mac_clear_all(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // The unlearn calls below share this one copy, so the whole walk removes the same address even
    // if the entry's changes meanwhile.
    uint8_t mac[6];
    memcpy(mac, e->mac_addr, 6);
    uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_ACCESS) {
        uint32_t vlan = e->native_vlan;
        QK_PTBL_DBG("%s: unlearn ltl=%d vlan=%d\n", __func__, (int)ltl, (int)vlan);
        qk_port_mac_unlearn(ltl, mac, vlan);
        if (qk_port_ld(e->vxlan_map_count)) {
            QK_PTBL_DBG("%s: ltl %d has mappings. Unlearn on mapped BDs\n", __func__, (int)ltl);
            qk_port_mac_unlearn_for_all_mapped_bds_remove_port(ltl);
        }
        if (qk_port_ld(e->valid) && (e->psec_flags & 1)) {
            QK_PTBL_DBG("send notification to remove secured mac.\n");
            send_smac_removed(e, vlan);
        }
    } else if (mode == QK_PORT_MODE_TRUNK) {
        uint32_t hwbd = 0, next = 0;
        // The walk starts from 0 and ends on an error or a next of 0. The cursor moves on at the
        // top of the body, so a continue below cannot visit the same domain again.
        while (qk_get_next_hwbd(hwbd, &next) == 0 && next != 0) {
            hwbd = next;
            qk_bd_info info{};
            if (qk_get_bd_info(hwbd, &info) != 0) {
                QK_PTBL_DBG("%s:GET BD INFO Failed for vlan %d \n", __func__, (int)hwbd);
                continue;
            }
            uint32_t vlan = info.vlan, present = 0;
            uint32_t state = qk_get_trunk_cbl_state(ltl, vlan, &present);
            if (QK_PT_ASSERT(present != 0, "valid != 0"))
                break;
            if (state == QK_CBL_FORWARDING)
                qk_port_mac_unlearn(ltl, mac, vlan);
            // This stands outside the forwarding test: a port with the flag set sends a
            // notification for each domain that gets this far, blocked ones included.
            if (qk_port_ld(e->valid) && (e->psec_flags & 1)) {
                QK_PTBL_DBG("send notification to remove secured mac.\n");
                send_smac_removed(e, vlan);
            }
        }
    }
    return QK_PT_OK;
}

// Works on a hardware domain the caller has already resolved, so no VLAN or segment lookup takes
// place. It does not check which port the entry names.
void qk_port_mac_unlearn_for_mapped_bd(uint32_t key, const uint8_t *mac, uint32_t hwbd)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (mac_is_zero(mac)) {
        QK_PTBL_DBG("Dropping mac_unlearn, mac for ltl %d not valid\n", (int)ltl);
        return;
    }
    if (!qk_ltl_is_veth(ltl)) {
        QK_PTBL_DBG("Attempted mac_unlearn on non-virtual ltl %d\n", (int)ltl);
        return;
    }
    // With static learning off there is no table entry to clear, so only the pending announcement
    // is dropped.
    if (!vnic_static_learning()) {
        qk_port_mac_move_cancel(ltl);
        return;
    }
    if (!qk_get_ltl_port_entry_valid(ltl)) {
        QK_PTBL_DBG("Dropping mac_unlearn, port_entry for ltl %d not valid\n", (int)ltl);
        return;
    }
    qk_bd *bdp = ft_lock(hwbd);
    if (!bdp) {
        QK_PTBL_DBG("Dropping mac_unlearn, hwbd %d can't lock\n", (int)hwbd);
        return;
    }
    QK_PTBL_DBG("VNIC Static clear HWBD:%d LTL:%d MAC: %s\n", (int)hwbd, (int)ltl, qk_mac_str(mac).s);
    if (qk_l2_unlearn_port_addr(hwbd, mac) == 1)
        QK_PTBL_DBG("Cannot clear MAC from L2 table\n");
    ft_unlock(bdp);
    qk_port_mac_move_cancel(ltl);
}

void qk_port_mac_unlearn_for_all_mapped_bds_remove_port(uint32_t key)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (!qk_ltl_is_veth(ltl)) {
        QK_PTBL_DBG("%s: Attempted mac_unlearn  on non-virtual ltl %d\n", __func__, (int)ltl);
        return;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e || e->automac_learning_disable)
        return;
    QK_PTBL_DBG("%s: Attempted mac_unlearn  on virtual ltl %d\n", __func__, (int)ltl);
    uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    if (!vnic_static_learning() || qk_port_ld(e->vxlan_map_count) == 0 || !map)
        return;
    // The map is indexed by VLAN and holds a software BD, with 0 for an unmapped VLAN. A BD
    // without a hardware domain skips that VLAN only, and the rest are still cleaned up.
    for (uint32_t vlan = 0; vlan < QK_VLAN_COUNT; vlan++) {
        uint32_t swbd = map[vlan];
        if (swbd == 0)
            continue;
        uint32_t hwbd = swbd_hwbd(swbd);
        if (hwbd == 0) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Invalid BD. Dropping mac_learn, for ltl %d bd %d\n", __func__,
                        (int)ltl, (int)swbd);
            continue;
        }
        QK_PTBL_DBG("%s: Attempted mac_unlearn  on virtual ltl %d swbd %d \n", __func__, (int)ltl, (int)swbd);
        qk_port_mac_unlearn_for_mapped_bd(ltl, e->mac_addr, hwbd);
        QK_PTBL_DBG("removing ltl %d from HWBD %d\n", (int)ltl, (int)hwbd);
        uint32_t l = ltl;
        qk_remove_bd_port(hwbd, &l);
    }
}

// Port kind and the knob are not checked here; the caller below has done so. A failed lock returns
// before the announcement, unlike in qk_port_mac_move_and_learn.
void qk_port_mac_move_and_learn_for_single_mapped_bd(uint32_t ltl, const uint8_t *mac, uint32_t hwbd, uint32_t vlan,
                                                     uint8_t start)
{
    if (mac_is_zero(mac))
        return;
    qk_bd *bdp = ft_lock(hwbd);
    if (!bdp)
        return;
    QK_PTBL_DBG("%s: VNIC Static learn HWBD:%d VLAN:%d LTL:%d MAC: %s\n", __func__, (int)hwbd, (int)vlan,
                (int)ltl, qk_mac_str(mac).s);
    if (qk_l2_learn_port_addr(hwbd, mac, ltl, nullptr) == 1)
        QK_PTBL_ERR("PORTTABLE_MACLEARN_FAILED %s: Cannot Learn MAC from FRP update \n", __func__);
    ft_unlock(bdp);
    // Sent after the unlock, so the domain's lock is not held during the send.
    qk_porttable_ops.send_mac_move_ltl(ltl, mac, vlan, 1);
    if (start)
        qk_port_mac_move_start(ltl, 0);
}

void qk_port_mac_move_and_learn_for_mapped_bds_add_port(uint32_t key, uint32_t retry)
{
    uint32_t ltl = qk_port_key_ltl(key);
    if (!qk_ltl_is_veth(ltl)) {
        QK_PTBL_DBG("%s: Attempted mac_move  on non-virtual ltl %d\n", __func__, (int)ltl);
        return;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e || e->automac_learning_disable || !vnic_static_learning() || qk_port_ld(e->vxlan_map_count) == 0)
        return;
    uint32_t *map = qk_port_ld(e->vlan_swbd_map);
    if (!map)
        return;
    for (uint32_t vlan = 0; vlan < QK_VLAN_COUNT; vlan++) {
        uint32_t swbd = map[vlan];
        if (swbd == 0)
            continue;
        uint32_t hwbd = swbd_hwbd(swbd);
        if (hwbd == 0) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Invalid BD. Dropping  mac_learn, for ltl %d swbd %d\n", __func__,
                        (int)ltl, (int)swbd);
            continue;
        }
        // Start is 0 because the countdown belongs to the port and not to the VLAN: it is started
        // once, after the loop.
        qk_port_mac_move_and_learn_for_single_mapped_bd(ltl, e->mac_addr, hwbd, vlan, 0);
        QK_PTBL_DBG("dpa_qk_add_bd_port(%d, %d)\n", (int)hwbd, (int)ltl);
        uint32_t l = ltl;
        qk_add_bd_port(hwbd, &l);
    }
    // The announcement tick must pass 0 here. Starting again from within a tick would reload the
    // port's count at each send, and it would never run out.
    if (retry) {
        QK_PTBL_DBG("%s: Retry flag set. qk_port_mac_move_start for %d\n", __func__, (int)ltl);
        qk_port_mac_move_start(ltl, 0);
    }
}

// The port table's other parts reach the learning through its hooks.
uint32_t qk_port_maclearn_init(void)
{
    // qk_set_port_mac_addr and the port mode code call these hooks without a null test, so this
    // has to run before either of them is used.
    qk_porttable_ops.port_mac_move_and_learn = learn_hook;
    qk_porttable_ops.port_mac_unlearn = unlearn_hook;
    qk_porttable_ops.port_mac_unlearn_on_ltl = unlearn_on_ltl_hook;
    qk_porttable_ops.port_mac_unlearn_mapped_bds = unlearn_mapped_hook;
    qk_porttable_ops.port_mac_learn_mapped_bds = learn_mapped_hook;
    return 0;
}

void qk_port_maclearn_exit(void)
{
}
