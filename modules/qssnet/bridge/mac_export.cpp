// Export of local addresses in MAC-distribution mode: the slots learning
// marked are reported to the agent in bounded pages (op 738), slots holding
// reportable addresses are marked again when distribution starts (op 746);
// and the clean-ups of remote entries when distribution stops and of the
// entries a multi-MAC port left behind.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_table.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"
#include "qk_byteorder.h"

namespace {

bool macdistr_bd(const qk_bd *b)
{
    return b != nullptr && qk_bd_type(b) == QK_BD_TYPE_SEGMENT && (qk_bd_features(b) & QK_BD_FEATURE_MACDISTR);
}

// Static or secure burnt-in, on a local virtual port, not software-installed.
bool local_pinned(const bridge_rtnode *n)
{
    if (!qk_ltl_is_veth(n->brt_ltl) || (n->brt_flags & IFBAF_SWINSTALL))
        return false;
    return (n->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) == IFBAF_STATIC || qk_is_psec_nailed_veth_mac(n);
}

void mark_slot(uint32_t s, uint8_t v)
{
    if (bridge_vxlan_macd_flags != nullptr)
        __atomic_store_n(&bridge_vxlan_macd_flags[s], v, __ATOMIC_RELAXED);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------

uint32_t qk_mac_page_check(uint8_t *page, const uint32_t *count, const char *caller, uint32_t *capacity)
{
    if (page == nullptr || count == nullptr) {
        FT_LOG(QKDEBUG_LOG, "MACDISTR_NULL_POINTER %s: called with null ptrs\n", caller);
        return 2;
    }
    if (*count <= 3) {
        FT_LOG(QKDEBUG_LOG, "MACDISTR_SIZE_ERROR %s: entries_size smaller than minimum size\n", caller);
        return 2;
    }
    uint32_t n = 0;
    memcpy(&n, page, 4);
    qk_put_le32(page, 0);
    if ((uint64_t)QK_MAC_PAGE_ENTRY * n + 4 > *count) {
        FT_LOG(QKDEBUG_LOG, "MACDISTR_SIZE_ERROR %s: num entries mismatched minimum size\n", caller);
        return 2;
    }
    *capacity = n;
    return 0;
}

void qk_mac_page_put(uint8_t *page, uint32_t k, uint32_t if_index, uint32_t swbd, const uint8_t *mac)
{
    uint8_t *e = page + 4 + QK_MAC_PAGE_ENTRY * k;
    qk_put_le32(e, if_index);
    qk_put_le32(e + 4, swbd);
    memcpy(e + 8, mac, 6);
}

void qk_mac_page_done(uint8_t *page, uint32_t filled, const char *caller)
{
    if (filled != 0)
        FT_LOG(QKDEBUG_DEBUG, "%s Msg filled with total num_entries[%d]\n", caller, (int)filled);
    qk_put_le32(page, filled);
}

int qk_mac_is_reportable(const bridge_rtnode *n)
{
    qk_bd *b = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
    return macdistr_bd(b) && local_pinned(n);
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

uint32_t qk_mac_learn_bulk_export_entries(uint32_t, void *buf, uint32_t *count)
{
    auto *page = static_cast<uint8_t *>(buf);
    uint32_t cap = 0;
    if (qk_mac_page_check(page, count, __func__, &cap) != 0)
        return 2;
    bridge_rtable *t = &ft;
    uint32_t filled = 0, handled = 0;
    if (t->rt_slots == nullptr || bridge_vxlan_macd_flags == nullptr || cap == 0) {
        qk_mac_page_done(page, 0, __func__);
        return 0;
    }
    uint32_t start = __atomic_load_n(&t->rt_export_cursor, __ATOMIC_RELAXED);
    if (start >= t->rt_nslots)
        start = 0;
    for (uint32_t k = 0; k < t->rt_nslots; k++) {
        uint32_t s = (start + k) % t->rt_nslots;
        if (__atomic_exchange_n(&bridge_vxlan_macd_flags[s], (uint8_t)0, __ATOMIC_RELAXED) == 0)
            continue;
        bridge_rtslot *slot = &t->rt_slots[s];
        bool stop = false;
        qk_ft_slot_read_lock(slot);
        for (bridge_rtnode *n = slot->head->brt_next; n != nullptr; n = n->brt_next) {
            if (filled == cap || handled == QK_FT_WALK_BUDGET) {
                stop = true;
                break;
            }
            handled++;
            if (!qk_mac_is_reportable(n))
                continue;
            qk_bd *b = qk_bd_get_valid_ptr(n->bd);
            uint32_t ifx = 0;
            if (b == nullptr) {
                FT_LOG(QKDEBUG_LOG, "IFBRIDGE_INTERNAL_ERR %s: Failed to get BD ref for BD %d\n", __func__, (int)n->bd);
                continue;
            }
            if (qk_br_port_if_index(n->brt_ltl, &ifx) != 0)
                continue;
            qk_mac_page_put(page, filled++, ifx, b->swbd, n->brt_mac);
        }
        // A page that filled in this slot ends here: the next call walks the
        // whole slot again.
        if (filled == cap && !stop)
            stop = true;
        if (stop) {
            __atomic_store_n(&t->rt_export_cursor, s, __ATOMIC_RELAXED);
            mark_slot(s, 1);
            qk_ft_slot_read_unlock(slot);
            FT_LOG(QKDEBUG_DEBUG, "%s Reached Max processed limit per cycle/Msg[%d]\n", __func__, (int)filled);
            break;
        }
        qk_ft_slot_read_unlock(slot);
    }
    qk_mac_page_done(page, filled, __func__);
    return 0;
}

void qk_l2flags_update_upon_vxlan_macd_set(uint32_t hwbd, uint32_t *cursor)
{
    bridge_rtable *t = &ft;
    uint32_t start = *cursor;
    *cursor = 0;
    if (t->rt_slots == nullptr || start >= t->rt_nslots)
        return;
    uint32_t handled = 0;
    for (uint32_t s = start; s < t->rt_nslots; s++) {
        bridge_rtslot *slot = &t->rt_slots[s];
        qk_ft_slot_read_lock(slot);
        for (bridge_rtnode *n = slot->head->brt_next; n != nullptr; n = n->brt_next) {
            if (handled == QK_FT_WALK_BUDGET) {
                qk_ft_slot_read_unlock(slot);
                FT_LOG(QKDEBUG_DEBUG, "%s Reached Max processed per cycle[%d]\n", __func__, (int)QK_FT_WALK_BUDGET);
                *cursor = s;
                return;
            }
            handled++;
            if (hwbd != 0 && n->bd != hwbd)
                continue;
            qk_bd *b = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
            if (b != nullptr && !macdistr_bd(b))
                continue;
            if (!local_pinned(n))
                continue;
            mark_slot(s, 1);
            FT_LOG(QKDEBUG_ERROR, "%s vxlan macd flag SET per slot[%d], PROCESSING\n", __func__, (int)s);
            break;
        }
        qk_ft_slot_read_unlock(slot);
    }
}

uint32_t qk_inform_dpa_vxlan_macs(uint32_t hwbd, void *buf)
{
    uint32_t *c = static_cast<uint32_t *>(buf);
    if (c == nullptr)
        return 2;
    FT_LOG(QKDEBUG_ERROR, "Entered %s bd %d slot %d\n", __func__, (int)hwbd, (int)*c);
    qk_l2flags_update_upon_vxlan_macd_set(hwbd, c);
    return 0;
}

void qk_clean_l2swmac_upon_vxlan_macd_reset(uint32_t hwbd)
{
    FT_LOG(QKDEBUG_DEBUG, "Entered %s \n", __func__);
    bridge_rtable *t = &ft;
    for (uint32_t s = 0; t->rt_slots != nullptr && s < t->rt_nslots; s++) {
        bridge_rtslot *slot = &t->rt_slots[s];
        qk_ft_slot_write_lock(slot);
        bridge_rtnode *n = slot->head->brt_next;
        while (n != nullptr) {
            bridge_rtnode *next = n->brt_next;
            if (n->bd == hwbd && (n->brt_flags & IFBAF_SWINSTALL)) {
                FT_LOG(QKDEBUG_DEBUG,
                       "Deleting SWMAC entry %s ltl %d flags 0x%04x macflags 0x%04x bd %d\n",
                       qk_mac_str(n->brt_mac, QK_MAC_COLON4).s,
                       (int)n->brt_ltl, n->brt_flags, n->brt_macflags, (int)n->bd);
                qk_remove_swinstall_mac(t, n);
            }
            n = next;
        }
        qk_ft_slot_write_unlock(slot);
    }
}

void qk_multimac_l2bridge_delete(const uint32_t *mapping, uint32_t ltl)
{
    FT_LOG(QKDEBUG_DEBUG, "In %s for ltl:%d \n", __func__, (int)ltl);
    if (mapping == nullptr) {
        FT_LOG(QKDEBUG_LOG, "%s: vlan_vxlan_mapping table null ptr!!\n", __func__);
        return;
    }
    // The domains the mapping names, found once for the whole walk.
    static uint64_t domains[(QK_MAX_HWBDS + 63) / 64];  // agent call path only
    memset(domains, 0, sizeof(domains));
    bool any = false;
    for (uint32_t v = 0; v < 4096; v++) {
        uint32_t h = mapping[v] != 0 ? qk_swbd_to_hwbd(mapping[v]) : 0;
        if (h != 0 && h < QK_MAX_HWBDS) {
            FT_LOG(QKDEBUG_DEBUG, "%s, Attempting mm_multimac_l2_cleanup of bd:%d\n", __func__, (int)h);
            domains[h / 64] |= 1ull << (h % 64);
            any = true;
        }
    }
    bridge_rtable *t = &ft;
    for (uint32_t s = 0; any && t->rt_slots != nullptr && s < t->rt_nslots; s++) {
        bridge_rtslot *slot = &t->rt_slots[s];
        if (slot->head == nullptr) {
            FT_LOG(QKDEBUG_LOG, "%s: l2 table has slot:%d null ptr!!\n", __func__, (int)s);
            continue;
        }
        qk_ft_slot_write_lock(slot);
        bridge_rtnode *n = slot->head->brt_next;
        while (n != nullptr) {
            bridge_rtnode *next = n->brt_next;
            if (n->brt_ltl == ltl && n->bd < QK_MAX_HWBDS && (domains[n->bd / 64] >> (n->bd % 64)) & 1 &&
                !(n->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL))) {
                FT_LOG(QKDEBUG_DEBUG,
                       "Deleting MAC entry %s ltl %d flags 0x%04x macflags 0x%04x svlan %d\n",
                       qk_mac_str(n->brt_mac, QK_MAC_COLON4).s,
                       (int)n->brt_ltl, n->brt_flags, n->brt_macflags, (int)n->brt_svlan);
                bridge_rtnode_destroy(t, n);
            }
            n = next;
        }
        qk_ft_slot_write_unlock(slot);
    }
}
