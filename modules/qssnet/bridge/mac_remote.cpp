// Remote MAC entries of segment domains in MAC-distribution mode: the
// agent's bulk install, update and delete, the dirty and stale
// reconciliation by download sequence number (DSN), the clear-stale state of
// domains, and bulk deletion of a domain's entries. Every walk is bounded
// per call and resumes from the slot the caller passes back.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "qk_assert.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_table.h"
#include "qk_mactext.h"
#include "switch/qk_sched_slots.h"
#include "platform/qk_platform_vmk.h"
#include "qk_byteorder.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

namespace {

// Index of the statistic counted when a new remote entry is refused because its domain is full.
constexpr uint32_t SS_BD_LIMIT_DROP = 79;


bool macdistr(const qk_bd *b)
{
    // Accepts null, so callers can pass the result of a domain lookup without testing it first.
    return b != nullptr && qk_bd_type(b) == QK_BD_TYPE_SEGMENT && (qk_bd_features(b) & QK_BD_FEATURE_MACDISTR);
}

// Valid segment domain, not in multicast mode, MAC distribution on.
bool qualifies(const qk_bd *b)
{
    return macdistr(b) && __atomic_load_n(&b->vxlan_mode, __ATOMIC_RELAXED) != 0;
}

// Reads the node, so it has to be called under the slot's lock and before the node is removed.
void log_swmac(const char *what, const bridge_rtnode *n)
{
    FT_LOG(QKDEBUG_DEBUG, "%s %s ltl %d flags 0x%04x macflags 0x%04x bd %d\n", what,
           qk_mac_str(n->brt_mac, QK_MAC_COLON4).s,
           (int)n->brt_ltl, n->brt_flags, n->brt_macflags, (int)n->bd);
}

// The bounded slot walk of 744, 745, 756 and 917: fn(node) per node under
// the slot's write lock (it may destroy the node). `after` true: the call
// stops once the budget-th node was handled; false: before handling the
// node past the budget (a walk of every entry of a domain says so as
// "traversed"). Returns the resume slot, 0 when the walk finished.
template <typename F>
uint32_t bounded_walk(uint32_t start, bool after, const char *caller, F fn, bool traversed = false)
{
    bridge_rtable *t = &ft;
    // A slot past the end counts as a finished walk, so a stale cursor cannot index outside the
    // table.
    if (t->rt_slots == nullptr || start >= t->rt_nslots)
        return 0;
    uint32_t handled = 0;
    for (uint32_t i = start; i < t->rt_nslots; i++) {
        bridge_rtslot *s = &t->rt_slots[i];
        qk_ft_slot_write_lock(s);
        // The head is a placeholder that holds no entry; the first real one is its successor.
        bridge_rtnode *n = s->head->brt_next;
        while (n != nullptr) {
            // Checking before the next node means a walk whose last node uses up the budget still
            // finishes and returns 0. With `after` set, the same walk stops at that node and asks
            // for another call.
            if (!after && handled == QK_FT_WALK_BUDGET) {
                qk_ft_slot_write_unlock(s);
                if (traversed)
                    FT_LOG(QKDEBUG_DEBUG, "%s Traversed max allowed %d per cycle\n", caller, (int)QK_FT_WALK_BUDGET);
                else
                    FT_LOG(QKDEBUG_DEBUG, "%s Reached Max processed per cycle[%d]\n", caller,
                           (int)QK_FT_WALK_BUDGET);
                // The next call starts again at the head of this slot, so nodes that were handled
                // but not destroyed are seen twice; fn must give the same result when repeated.
                return i;
            }
            // Read before fn runs, because fn may free the node.
            bridge_rtnode *next = n->brt_next;
            fn(t, n);
            // Nodes that fn passes over count as well: the budget limits the nodes visited, not
            // the matches.
            handled++;
            n = next;
            if (after && handled == QK_FT_WALK_BUDGET) {
                FT_LOG(QKDEBUG_DEBUG, "%s Reached Max processed per cycle[%d]\n", caller, (int)QK_FT_WALK_BUDGET);
                qk_ft_slot_write_unlock(s);
                FT_LOG(QKDEBUG_DEBUG, "%s Reached Max processed limit per cycle[%d]\n", caller,
                       (int)QK_FT_WALK_BUDGET);
                return i;
            }
        }
        qk_ft_slot_write_unlock(s);
    }
    return 0;
}

// The caller's buffer is one slot number, read as the start of the walk and overwritten with the
// slot to resume from.
uint32_t *cursor_of(void *buf)
{
    return static_cast<uint32_t *>(buf);
}

}  // namespace

// Withdraws the remote installation from an entry, which destroys the entry unless another feature
// still uses it. The slot's write lock must be held, and callers must not touch the node
// afterwards. A node without a domain record, or without SWINSTALL, is left alone.
void qk_remove_swinstall_mac(bridge_rtable *table, bridge_rtnode *n)
{
    qk_bd *bdp = n->bd < QK_MAX_HWBDS ? qk_bd_ptr(n->bd) : nullptr;
    if (bdp == nullptr) {
        FT_LOG(QKDEBUG_LOG, "IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d\n", __func__, (int)n->bd);
        return;
    }
    if (!(n->brt_flags & IFBAF_SWINSTALL))
        return;
    // Any flag besides these three belongs to another feature. STATIC, SWINSTALL and SECURE
    // together become STATIC and SECURE with the address and sequence number cleared, while
    // STATIC, SWINSTALL and DIRTY fall through to the destroy.
    if (n->brt_flags & (uint8_t) ~(IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_DIRTY)) {
        FT_LOG(QKDEBUG_DEBUG, "More feature other than VXLAN1.5 MAC Distr is enabled \n");
        n->brt_flags &= (uint8_t) ~(IFBAF_SWINSTALL | IFBAF_DIRTY);
        n->brt_ip = 0;
        n->brt_dsn = 0;
        // The entry survives with changed flags, so the platform's copy has to be refreshed here.
        qk_platform_mactbl_update(n, 1);
        return;
    }
    bridge_rtnode_destroy(table, n);  // tells the platform's MAC table too
}

uint32_t qk_update_bulk_swinstall_macs(uint32_t, void *buf, uint32_t *count)
{
    // The element count is the byte length of the entries behind the 4-byte
    // entry count.
    const auto *req = static_cast<const uint8_t *>(buf);
    if (req == nullptr || count == nullptr) {
        FT_LOG(QKDEBUG_LOG, "MACDISTR_NULL_POINTER %s: called with null ptrs\n", __func__);
        return 2;
    }
    uint32_t n = qk_get_le32(req);
    FT_LOG(QKDEBUG_DEBUG, "size = %d \n", (int)*count);
    FT_LOG(QKDEBUG_DEBUG, "num_entries %d \n", (int)n);
    // Keeps the loop below within the entries the caller says it sent.
    if (*count / QK_SWMAC_ENTRY != n) {
        FT_LOG(QKDEBUG_LOG, "MACDISTR_SIZE_ERROR %s: Information error between DPA and DP\n", __func__);
        return 2;
    }
    FT_LOG(QKDEBUG_DEBUG, "%s Total Mac_entries %d \n", __func__, (int)n);
    for (uint32_t i = 0; i < n; i++) {
        // Fields are read byte-wise at fixed offsets, so the buffer needs no alignment: LTL at 0,
        // operation at 4, domain at 8, MAC at 12, number of addresses at 20, first address at 24,
        // slot at 68.
        const uint8_t *e = req + 4 + QK_SWMAC_ENTRY * i;
        uint32_t gltl = qk_get_le32(e), op = qk_get_le32(e + 4), swbd = qk_get_le32(e + 8);
        const uint8_t *mac = e + 12;
        uint32_t ip = qk_get_le32(e + 24);
        uint16_t mslot = qk_get_le16(e + 68);
        FT_LOG(QKDEBUG_DEBUG, "num_ips %d for entry \n", (int)qk_get_le32(e + 20));
        uint32_t hwbd = qk_swbd_to_hwbd(swbd);
        qk_bd *bdp = hwbd != 0 && hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
        if (bdp == nullptr) {
            FT_LOG(QKDEBUG_LOG, "IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d\n", __func__, (int)hwbd);
            // A bad entry is skipped and the rest are still processed, so the return value 0 does
            // not mean that all were installed.
            continue;
        }
        if (!macdistr(bdp)) {
            FT_LOG(QKDEBUG_LOG, "IFBRIDGE_INTERNAL_ERR %s: BD %d not in SEG_BD \n", __func__, (int)hwbd);
            continue;
        }
        uint32_t lltl = qk_br_gltl_to_lltl(gltl);
        // A nonzero local LTL in the port range means the address lives on this host, and a remote
        // entry must not replace it. 0 means no local LTL and goes on to be installed.
        if (lltl != 0 && lltl < QK_LTL_NUM_PORTS) {
            FT_LOG(QKDEBUG_DEBUG, "MAC is native to this HSW. So skip programming in DP \n");
            continue;
        }
        bridge_rtslot *slot = bridge_rt_get_slot(hwbd, mac);
        if (slot == nullptr)
            continue;
        // The domain's current sequence number is stamped on the entry; qk_remove_dirty_macs later
        // compares the two.
        uint8_t dsn = qk_bd_dsn(bdp);
        // Bit 0 alone decides: operation 3 adds, operation 2 deletes.
        if (op & 1) {
            FT_LOG(QKDEBUG_DEBUG, "%s Processing Add Mac_entry \n", __func__);
            // Held from the search through the insert, so no other writer can add the same address
            // in between and leave a duplicate.
            qk_ft_slot_write_lock(slot);
            bridge_rtnode *node = bridge_rtslot_find(slot, mac, hwbd);
            if (node != nullptr) {
                // The entry was confirmed by this download, so DIRTY comes off while flags of
                // other features stay. Its LTL and start time are not changed.
                node->brt_flags = (uint8_t)((node->brt_flags | IFBAF_STATIC | IFBAF_SWINSTALL) & ~IFBAF_DIRTY);
                FT_LOG(QKDEBUG_DEBUG, "Received the SWINSTALLED MAC on reconnect. Reset DIRTY bit \n");
                node->brt_ip = ip;
                node->brt_slot = mslot;
                node->brt_dsn = dsn;
                FT_LOG(QKDEBUG_DEBUG, "Converting DYNAMIC to PVLAN SWInstall Static MAC withsecondary vlan %d & LTL %d\n",
                       (int)node->brt_svlan, (int)node->brt_ltl);
                qk_platform_mactbl_update(node, 1);
                log_swmac("SWMAC entry", node);
                qk_ft_slot_write_unlock(slot);
                continue;
            }
            // The limit concerns new entries; updating an existing one above works even in a full
            // domain.
            if (qk_bd_entry_count(bdp) >= bdp->brtmax) {
                qk_ft_slot_write_unlock(slot);
                qk_sched_stats_inc(SS_BD_LIMIT_DROP);
                continue;
            }
            bridge_rtnode *nn = qk_rtnode_alloc();
            if (nn == nullptr) {
                qk_ft_slot_write_unlock(slot);
                continue;
            }
            memcpy(nn->brt_mac, mac, 6);
            nn->brt_flags = IFBAF_STATIC | IFBAF_SWINSTALL;
            nn->brt_macflags = 0;
            nn->brt_ltl = 0;
            nn->brt_ip = ip;
            nn->brt_slot = mslot;
            nn->brt_dsn = dsn;
            nn->brt_start_time = qk_platform_uptime();
            if (bridge_rtnode_insert_locked(&ft, slot, nn, hwbd) != 0) {
                qk_ft_slot_write_unlock(slot);
                // A failed insert leaves the node with this function, so it has to be freed here.
                qk_rtnode_free(nn);
                continue;
            }
            qk_platform_mactbl_update(nn, 1);
            FT_LOG(QKDEBUG_DEBUG, "%s Added new entry for port 0x%x\n", __func__, gltl);
            log_swmac("SWMAC entry", nn);
            qk_ft_slot_write_unlock(slot);
        } else {
            FT_LOG(QKDEBUG_DEBUG, "%s Processing DEL Mac_entry for port 0x%x\n", __func__, gltl);
            qk_ft_slot_write_lock(slot);
            bridge_rtnode *node = bridge_rtslot_find(slot, mac, hwbd);
            if (node != nullptr) {
                log_swmac("Deleting SWMAC entry", node);
                qk_remove_swinstall_mac(&ft, node);
            }
            qk_ft_slot_write_unlock(slot);
        }
    }
    return 0;
}

// First step of reconciliation: marks remote entries as unconfirmed, and a later add in
// qk_update_bulk_swinstall_macs clears the mark. Call again with the returned slot until it comes
// back as 0.
uint32_t qk_swinstall_macs_set_dirty(uint32_t, void *buf)
{
    FT_LOG(QKDEBUG_DEBUG, "Entered %s \n", __func__);
    uint32_t *c = cursor_of(buf);
    if (c == nullptr)
        return 2;
    uint32_t start = *c;
    FT_LOG(QKDEBUG_DEBUG, "Slot value sennt by DPA %d \n", (int)start);
    FT_LOG(QKDEBUG_DEBUG, "Hash size =%d \n", (int)ft.rt_nslots);
    *c = bounded_walk(start, true, __func__, [](bridge_rtable *, bridge_rtnode *n) {
        if (n->brt_flags & IFBAF_SWINSTALL) {
            n->brt_flags |= IFBAF_DIRTY;
            log_swmac("Setting DIRTY flags for", n);
        }
    });
    return 0;
}

uint32_t qk_remove_dirty_macs(uint32_t, void *buf)
{
    uint32_t *c = cursor_of(buf);
    if (c == nullptr)
        return 2;
    *c = bounded_walk(*c, true, __func__, [](bridge_rtable *t, bridge_rtnode *n) {
        if (!(n->brt_flags & IFBAF_SWINSTALL))
            return;
        qk_bd *b = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
        // The sequence number decides, not the DIRTY flag: an entry stamped 4 in a domain now at 5
        // was not part of the latest download and goes. Entries whose domain is not valid are left
        // in place.
        if (b != nullptr && n->brt_dsn != qk_bd_dsn(b)) {
            log_swmac("Deleting SWMAC entry", n);
            qk_remove_swinstall_mac(t, n);
        }
    });
    return 0;
}

// Brings entries in line with the domain's present mode. Where MAC distribution is off, remote
// installations are withdrawn; where it is on, the slots of reportable addresses are flagged for
// reporting. Domain 0 covers all domains.
uint32_t qk_mark_and_delete(uint32_t swbd, void *buf)
{
    uint32_t *c = cursor_of(buf);
    if (c == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "slot_num == NULL\n");
        return 2;
    }
    uint32_t hwbd = 0;
    if (swbd != 0) {
        FT_LOG(QKDEBUG_LOG, "%s:Search for swbd=%d\n", __func__, (int)swbd);
        hwbd = qk_swbd_to_hwbd(swbd);
        if (hwbd == 0) {
            FT_LOG(QKDEBUG_DEBUG, "%s: Couldn't get HWBD for SWBD %d\n", __func__, (int)swbd);
            return 2;
        }
    } else {
        FT_LOG(QKDEBUG_LOG, "%s:Search for all entries\n", __func__);
    }
    *c = bounded_walk(*c, false, __func__, [hwbd](bridge_rtable *t, bridge_rtnode *n) {
        if (hwbd != 0 && n->bd != hwbd)
            return;
        qk_bd *b = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
        if (b == nullptr)
            return;
        bool on = macdistr(b);
        if (!on && (n->brt_flags & IFBAF_SWINSTALL)) {
            log_swmac("Deleting SWMAC entry", n);
            qk_remove_swinstall_mac(t, n);
        } else if (on && qk_mac_is_reportable(n)) {
            uint32_t s = bridge_rthash(n->bd, n->brt_mac);
            FT_LOG(QKDEBUG_DEBUG, "%s vxlan macd flag SET per slot[%d], PROCESSING\n", __func__, (int)s);
            // The flag is kept per slot, not per entry, so several addresses in a slot share it
            // and setting it again changes nothing.
            __atomic_store_n(&bridge_vxlan_macd_flags[s], (uint8_t)1, __ATOMIC_RELAXED);
        }
    });
    return 0;
}

// Destroys entries of the domain whatever their flags, unlike qk_remove_swinstall_mac, which
// spares those other features use. Domain 0 is refused.
uint32_t qk_remove_bd_ft_entries(uint32_t hwbd, void *buf)
{
    FT_LOG(QKDEBUG_DEBUG, "%s: HWBD %d \n", __func__, (int)hwbd);
    uint32_t *c = cursor_of(buf);
    if (c == nullptr || hwbd == 0)
        return 2;
    *c = bounded_walk(*c, false, __func__, [hwbd](bridge_rtable *t, bridge_rtnode *n) {
        if (n->bd != hwbd)
            return;
        // The name is spelled out because inside a lambda __func__ would give the name of its call
        // operator.
        FT_LOG(QKDEBUG_DEBUG, "%s: Deleting MAC %s\n", "qk_remove_bd_ft_entries", qk_mac_str(n->brt_mac).s);
        bridge_rtnode_destroy(t, n);
    }, true);
    return 0;
}

uint32_t qk_set_clear_stale(uint32_t, void *buf, uint32_t *count)
{
    const auto *req = static_cast<const uint8_t *>(buf);
    if (req == nullptr || count == nullptr || *count == 0) {
        FT_LOG(QKDEBUG_ERROR, "Payload/Size == NULL or size = 0\n");
        return 2;
    }
    uint32_t n = qk_get_le32(req + 4);
    // The domain numbers start at byte 8, 4 bytes apiece, and the flag at byte 408 ends them,
    // which leaves room for 100. A larger count would read the fields behind as domain numbers.
    if (n > QK_CLEAR_STALE_MAX_BDS) {
        FT_LOG(QKDEBUG_ERROR, "%s: %d BDs, at most %d fit the request\n", __func__, (int)n, (int)QK_CLEAR_STALE_MAX_BDS);
        return 2;
    }
    // A nonzero byte means the offline-slot bitset is to be ignored and aging restarts from slot
    // 0; otherwise the new bitset is copied in, provided its size field matches.
    if (req[408] != 0) {
        ignore_offline_slot_bmp = 1;
        FT_LOG(QKDEBUG_DEBUG, "Resetting last_aged slot (%d) \n", (int)ft.rt_age_cursor);
        __atomic_store_n(&ft.rt_age_cursor, 0u, __ATOMIC_RELAXED);
    } else if (!QK_ASSERT(qk_get_le32(req + 409) == offline_slot_bmp.size)) {
        // The request's bitset must be the table's size (128 bytes).
        memcpy(offline_slot_bmp.bits, req + 413, sizeof(offline_slot_bmp.bits));
    }
    FT_LOG(QKDEBUG_DEBUG, "Num_bds in payload = %d\n", (int)n);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t swbd = qk_get_le32(req + 8 + 4 * i);
        FT_LOG(QKDEBUG_DEBUG, " BD %d in %s\n", (int)swbd, __func__);
        uint32_t hwbd = qk_swbd_to_hwbd(swbd);
        if (hwbd == 0)
            continue;
        qk_bd *b = qk_bd_get_valid_ptr(hwbd);
        if (qualifies(b)) {
            // Sets bit 0 atomically, so a concurrent change to another bit of the byte is not
            // lost.
            __atomic_fetch_or(&b->clear_stale, (uint8_t)1, __ATOMIC_RELAXED);
            FT_LOG(QKDEBUG_DEBUG, "clear stale flag for bd %d is %d in %s\n", (int)hwbd, 1, __func__);
        } else {
            FT_LOG(QKDEBUG_DEBUG, "BD - %u either not SEG BD, MAC DISTR mode,or in MCAST mode\n", hwbd);
        }
    }
    FT_LOG(QKDEBUG_INFO, "Clear stale flag is %d in %s\n", 1, __func__);
    // A new clear-stale period may start the ager again after an earlier end.
    __atomic_store_n(&qk_mac_missing_timer_stopping, 0u, __ATOMIC_RELAXED);
    missing_timers_init();
    return 0;
}

// Ends the clear-stale period for all qualifying domains and then stops the timer. The stopping
// mark is raised before the stop call, and qk_set_clear_stale lowers it again.
uint32_t qk_unset_clear_stale(uint32_t)
{
    uint32_t h = 0;
    while (qk_get_next_hwbd(h, &h) == 0 && h != 0) {
        qk_bd *b = h < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(h) : nullptr;
        if (qualifies(b))
            __atomic_fetch_and(&b->clear_stale, (uint8_t)~1u, __ATOMIC_RELAXED);
    }
    FT_LOG(QKDEBUG_DEBUG, "clear stale flag is %d in %s\n", 0, __func__);
    FT_LOG(QKDEBUG_DEBUG, "Stopping missing table timer\n");
    __atomic_store_n(&qk_mac_missing_timer_stopping, 1u, __ATOMIC_RELAXED);
    qk_stop_missing_timer();
    return 0;
}

// Clears one domain and leaves the timer alone, since other domains may still be in their
// clear-stale period. Returns 1 if the domain has no mapping or does not qualify.
uint32_t qk_unset_clear_stale_bd(uint32_t swbd)
{
    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    if (hwbd == 0)
        return 1;
    qk_bd *b = qk_bd_get_valid_ptr(hwbd);
    if (!qualifies(b)) {
        FT_LOG(QKDEBUG_DEBUG, "BD - %u either not SEG BD, MAC DISTR mode,or in MCAST mode\n", hwbd);
        return 1;
    }
    __atomic_fetch_and(&b->clear_stale, (uint8_t)~1u, __ATOMIC_RELAXED);
    FT_LOG(QKDEBUG_DEBUG, "clear stale flag for bd %d is %d in %s\n", (int)hwbd, 0, __func__);
    return 0;
}

// Withdraws up to the requested number of remote entries from one domain. It keeps no cursor and
// scans from slot 0 on each call, since entries handled earlier normally no longer carry
// SWINSTALL. The number handled is not reported back.
uint32_t qk_delete_vxlan_mac(uint32_t hwbd, void *buf)
{
    if (buf == nullptr) {
        FT_LOG(QKDEBUG_LOG, "Received null entries to delete: %s\n", __func__);
        return 0;
    }
    uint32_t want = *static_cast<uint32_t *>(buf), removed = 0;
    bridge_rtable *t = &ft;
    for (uint32_t i = 0; t->rt_slots != nullptr && i < t->rt_nslots && removed < want; i++) {
        bridge_rtslot *s = &t->rt_slots[i];
        qk_ft_slot_write_lock(s);
        bridge_rtnode *n = s->head->brt_next;
        // Both loops test the quota, so with 3 wanted the scan stops right after the third match,
        // even in the middle of a slot, and the slot lock is still released below.
        while (n != nullptr && removed < want) {
            bridge_rtnode *next = n->brt_next;
            if (n->bd == hwbd && (n->brt_flags & IFBAF_SWINSTALL)) {
                FT_LOG(QKDEBUG_DEBUG, "Delete Entry:MAC %02x:%02xbrt->bd (%d), brt->brt_flags %d\n", n->brt_mac[4],
                       n->brt_mac[5], (int)n->bd, n->brt_flags);
                qk_remove_swinstall_mac(t, n);
                // Counts an entry that was kept for another feature just like a destroyed one.
                removed++;
            }
            n = next;
        }
        qk_ft_slot_write_unlock(s);
    }
    return 0;
}
