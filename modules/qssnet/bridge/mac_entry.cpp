// Single entries of the MAC table: lookup, linking, the agent's insert,
// removal of one entry, of a port's entries or of a domain's entries, and the
// refresh routines. Everything that reads or changes a node does it under the
// node's slot lock; no node pointer leaves the lock.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "qk_assert.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "qk_log.h"
#include "bridge/qk_mac_notify.h"
#include "bridge/qk_mac_table.h"
#include "bridge/qk_mac_hash.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

static bridge_rtslot *slot_of(bridge_rtable *table, uint32_t bd, const uint8_t *mac)
{
    if (table->rt_slots == nullptr)
        return nullptr;
    return &table->rt_slots[bridge_rthash_inl(bd, mac)];
}

// The MAC as a big-endian 48-bit number: its order is the byte order.
static inline uint64_t mac_order_key(const uint8_t *mac)
{
    uint32_t hi;
    uint16_t lo;
    memcpy(&hi, mac, 4);
    memcpy(&lo, mac + 4, 2);
    return ((uint64_t)__builtin_bswap32(hi) << 16) | __builtin_bswap16(lo);
}

// ---------------------------------------------------------------------------
// The slot index's write side (the read side is qk_mac_hash.h): changed only
// under the slot's write lock, with the chain.
// ---------------------------------------------------------------------------

static inline uint64_t index_word(const bridge_rtnode *n)
{
    return bridge_rtkey_of(n->bd, n->brt_mac, bridge_rthash12(n->bd, n->brt_mac)) |
           bridge_rtkey_answer(n->brt_ltl, n->brt_flags);
}

static inline void index_set(bridge_rtslot *slot, uint32_t i, bridge_rtnode *node)
{
    slot->key[i] = index_word(node);
    slot->node[i] = node;
}

// The node just linked at chain position pos; count is still the old one.
static void index_insert(bridge_rtslot *slot, uint32_t pos, bridge_rtnode *node)
{
    if (pos >= BRIDGE_RT_INDEX)
        return;
    uint32_t last = bridge_rtindex_used(slot) < BRIDGE_RT_INDEX ? bridge_rtindex_used(slot) : BRIDGE_RT_INDEX - 1;
    for (uint32_t i = last; i > pos; i--) {
        slot->key[i] = slot->key[i - 1];
        slot->node[i] = slot->node[i - 1];
    }
    index_set(slot, pos, node);
}

// The node just unlinked; count is still the old one. When the chain is
// longer than the index, its next node past the index moves in.
static void index_remove(bridge_rtslot *slot, const bridge_rtnode *node)
{
    uint32_t used = bridge_rtindex_used(slot);
    uint32_t i = 0;
    while (i < used && slot->node[i] != node)
        i++;
    if (i == used)
        return;
    for (; i + 1 < used; i++) {
        slot->key[i] = slot->key[i + 1];
        slot->node[i] = slot->node[i + 1];
    }
    if (slot->count > BRIDGE_RT_INDEX) {
        index_set(slot, BRIDGE_RT_INDEX - 1, slot->node[BRIDGE_RT_INDEX - 2]->brt_next);
    } else {
        slot->key[used - 1] = BRIDGE_RTKEY_EMPTY;
        slot->node[used - 1] = nullptr;
    }
}

void bridge_rtslot_sync(bridge_rtslot *slot)
{
    uint32_t used = bridge_rtindex_used(slot);
    for (uint32_t i = 0; i < used; i++) {
        const bridge_rtnode *n = slot->node[i];
        uint64_t w = (slot->key[i] & ~BRIDGE_RTKEY_ANSWER) | bridge_rtkey_answer(n->brt_ltl, n->brt_flags);
        if (w != slot->key[i])
            slot->key[i] = w;
    }
}

// Past the index, the chain: sorted by bd ascending, then MAC descending;
// stop at the first node past the key.
[[gnu::noinline, gnu::cold]] static bridge_rtnode *find_past_index(bridge_rtslot *slot, const uint8_t *mac,
                                                                   uint32_t bd)
{
    uint64_t key = mac_order_key(mac);
    bridge_rtnode *past = slot->node[BRIDGE_RT_INDEX - 1]->brt_next;
    for (bridge_rtnode *n = past; n != nullptr; n = n->brt_next) {
        if (n->bd < bd)
            continue;
        if (n->bd > bd)
            return nullptr;
        uint64_t a = mac_order_key(n->brt_mac);
        if (a == key)
            return n;
        if (a < key)
            return nullptr;
    }
    return nullptr;
}

bridge_rtnode *bridge_rtslot_find(bridge_rtslot *slot, const uint8_t *mac, uint32_t bd)
{
    bridge_rtnode *n = bridge_rtslot_find_indexed(slot, mac, bd);
    if (n != nullptr)
        return n;
    return slot->count > BRIDGE_RT_INDEX ? find_past_index(slot, mac, bd) : nullptr;
}

static void view_of(const bridge_rtnode *n, bridge_rtview *v)
{
    v->ltl = n->brt_ltl;
    v->svlan = n->brt_svlan;
    v->start_time = n->brt_start_time;
    v->flags = n->brt_flags;
    v->macflags = n->brt_macflags;
    v->ip = n->brt_ip;
    v->encapid = n->encapid;
}

int bridge_rtnode_lookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd, bridge_rtview *view)
{
    bridge_rtslot *slot = slot_of(table, bd, mac);
    if (slot == nullptr || mac == nullptr)
        return 0;
    qk_ft_slot_read_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    if (n != nullptr && view != nullptr)
        view_of(n, view);
    qk_ft_slot_read_unlock(slot);
    if (n == nullptr)
        FT_LOG(QKDEBUG_DEBUG, "Lookup Failed  %s bd %d\n", qk_mac_str(mac).s, (int)bd);
    return n != nullptr;
}

int bridge_rtexist(bridge_rtable *table, const uint8_t *mac, uint32_t bd)
{
    return bridge_rtnode_lookup(table, mac, bd, nullptr);
}

// What a lookup answers for the node it found (or null).
static inline uint32_t rtlookup_answer(const bridge_rtnode *n, uint32_t flood)
{
    if (n == nullptr)
        return flood;
    if (n->brt_flags == IFBAF_STATIC_DROP)
        return 0;
    return n->brt_ltl != 0 ? n->brt_ltl : flood;
}

// A lookup that found the slot lock busy (held is false), or the key not in
// the index of a longer chain or its answer not in its key word (held is
// true, the read lock taken).
[[gnu::noinline]] uint32_t bridge_rtlookup_slow(bridge_rtslot *slot, const uint8_t *mac, uint32_t bd, bool held)
{
    if (!held)
        qk_ft_slot_read_lock(slot);
    uint32_t out = rtlookup_answer(bridge_rtslot_find(slot, mac, bd), QK_BD_FLOOD_LTL_BASE + bd);
    qk_ft_slot_read_unlock(slot);
    return out;
}

// A lookup with a missing table, MAC or domain number.
[[gnu::noinline]] static uint32_t rtlookup_unchecked(bridge_rtable *table, const uint8_t *mac, uint32_t bd)
{
    uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    bridge_rtslot *slot = slot_of(table, bd, mac);
    if (slot == nullptr || mac == nullptr)
        return flood;
    return bridge_rtlookup_slow(slot, mac, bd, false);
}

uint32_t bridge_rtlookup(bridge_rtable *table, const uint8_t *mac, uint32_t bd)
{
    if (__builtin_expect(table->rt_slots == nullptr || mac == nullptr || bd >= QK_MAX_HWBDS, 0))
        return rtlookup_unchecked(table, mac, bd);
    return bridge_rtlookup_valid(table, mac, bd);
}

bridge_rtslot *bridge_rt_get_slot(uint32_t bd, const uint8_t *mac)
{
    if (QK_ASSERT(bd < QK_MAX_HWBDS))
        return nullptr;
    if (qk_bd_get_valid_ptr(bd) == nullptr || mac == nullptr)
        return nullptr;
    return slot_of(&ft, bd, mac);
}

// ---------------------------------------------------------------------------
// Linking and destroying
// ---------------------------------------------------------------------------

int32_t bridge_rtnode_insert_locked(bridge_rtable *table, bridge_rtslot *slot, bridge_rtnode *node, uint32_t bd)
{
    if (!qk_ft_is_space_left_for_l2_entry(table, node)) {
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_MAX_L2_ENTRIES %s: Cannot insert. No space left ft table \n", __func__);
        return QK_FT_ENOSPC;
    }
    qk_bd *bdp = qk_bd_ptr(bd);
    if (bdp == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_INTERNAL_ERR %s: bd pointer NULL for bd %d\n", __func__, (int)bd);
        return QK_FT_ENOBD;
    }
    node->bd = (uint16_t)bd;
    if (qk_bd_entry_count(bdp) >= QK_FT_MAX_PER_BD) {
        if (qk_bd_type(bdp) == QK_BD_TYPE_VLAN)
            FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_MAX_MAC_VLAN %s: Cannot insert. Macs per vlan (%u)exceeded \n", __func__,
                   qk_bd_vlan(bdp));
        else if (qk_bd_type(bdp) == QK_BD_TYPE_SEGMENT)
            FT_LOG(QKDEBUG_DEBUG, "IFBRIDGE_MAX_MAC_VLAN %s: Cannot insert.Macs per bridge-domain (%s)exceeded \n",
                   __func__, bdp->name);
        return QK_FT_ENOSPC;
    }
    return bridge_rtnode_link_locked(table, slot, node, bdp);
}

int32_t bridge_rtnode_link_locked(bridge_rtable *table, bridge_rtslot *slot, bridge_rtnode *node, qk_bd *bdp)
{
    uint32_t bd = node->bd;
    const uint32_t slot_index = (uint32_t)(slot - table->rt_slots);
    FT_LOG(QKDEBUG_DEBUG, "Adding rtnode MAC %s bd %d\n", qk_mac_str(node->brt_mac).s, (int)bd);
    FT_LOG(QKDEBUG_DEBUG, "Writing to slot  %d \n", (int)slot_index);
    bridge_rtnode *prev = slot->head;
    bridge_rtnode *n = prev->brt_next;
    uint32_t pos = 0;
    for (; n != nullptr; prev = n, n = n->brt_next, pos++) {
        if (n->bd > bd)
            break;
        if (n->bd == bd) {
            int c = bridge_mac_cmp(n->brt_mac, node->brt_mac);
            if (c == 0)
                return QK_FT_EEXIST;
            if (c < 0)
                break;
        }
    }
    if (prev == slot->head && n == nullptr)
        FT_LOG(QKDEBUG_DEBUG, "Inserting first node of slot %d\n", (int)slot_index);
    else if (n == nullptr)
        FT_LOG(QKDEBUG_DEBUG, "Inserting at end of slot %d\n", (int)slot_index);
    node->brt_next = n;
    node->brt_prev = prev;
    prev->brt_next = node;
    if (n != nullptr)
        n->brt_prev = node;
    index_insert(slot, pos, node);
    slot->first = slot->head->brt_next;
    slot->count++;
    qk_bd_entry_count_inc(bdp);
    qk_ft_incr_total_l2_entries(table);
    if (node->brt_macflags & BRT_MACF_VNIC)
        qk_ft_incr_vnic_l2_entries(table);
    FT_LOG(QKDEBUG_DEBUG, "Node cnt for slot %d is %d\n", (int)slot_index, (int)slot->count);
    FT_LOG(QKDEBUG_DEBUG, "Node cnt for bd %d is %d\n", (int)bd, (int)qk_bd_entry_count(bdp));
    return QK_FT_OK;
}

int32_t bridge_rtnode_insert(bridge_rtable *table, bridge_rtnode *node, uint32_t bd)
{
    if (QK_ASSERT(bd < QK_MAX_HWBDS))
        return QK_FT_ENOBD;
    bridge_rtslot *slot = slot_of(table, bd, node->brt_mac);
    if (slot == nullptr)
        return QK_FT_ENOBD;
    qk_ft_slot_write_lock(slot);
    int32_t r = bridge_rtnode_insert_locked(table, slot, node, bd);
    qk_ft_slot_write_unlock(slot);
    return r;
}

void bridge_rtnode_destroy(bridge_rtable *table, bridge_rtnode *node)
{
    bridge_rtnode *prev = node->brt_prev;
    bridge_rtnode *next = node->brt_next;
    prev->brt_next = next;
    if (next != nullptr)
        next->brt_prev = prev;
    qk_mac_destroyed_notify(node);
    qk_platform_mactbl_delete(node);
    qk_bd *bdp = node->bd < QK_MAX_HWBDS ? qk_bd_ptr(node->bd) : nullptr;
    if (bdp != nullptr)
        qk_bd_entry_count_dec(bdp);
    else
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d\n", __func__, (int)node->bd);
    bridge_rtslot *slot = &table->rt_slots[bridge_rthash(node->bd, node->brt_mac)];
    index_remove(slot, node);
    slot->first = slot->head->brt_next;
    if (slot->count > 0)
        slot->count--;
    qk_ft_decr_total_l2_entries(table);
    if (node->brt_macflags & BRT_MACF_VNIC)
        qk_ft_decr_vnic_l2_entries(table);
    node->brt_next = nullptr;
    node->brt_prev = nullptr;
    qk_rtnode_retire(node);
}

int bridge_rtnode_modify(bridge_rtable *table, const uint8_t *mac, uint32_t bd,
                         void (*fn)(bridge_rtable *, bridge_rtnode *, void *), void *arg)
{
    bridge_rtslot *slot = mac != nullptr && bd < QK_MAX_HWBDS ? slot_of(table, bd, mac) : nullptr;
    if (slot == nullptr)
        return 0;
    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    if (n != nullptr)
        fn(table, n, arg);
    qk_ft_slot_write_unlock(slot);
    return n != nullptr;
}

// ---------------------------------------------------------------------------
// The agent's insert
// ---------------------------------------------------------------------------

// Port facts an insert needs, read before the slot lock is taken.
struct rtinsert_port {
    bool vnic_mac;       // static entry of a virtual port's own MAC
    bool automac_off;    // ... on a port whose automatic learning is off
    bool secure;         // the port is secure
    uint8_t psec_flags;
    uint32_t secure_timeout;
};

static void rtinsert_port_facts(const uint8_t *mac, uint8_t flags, uint32_t ltl, rtinsert_port *p)
{
    memset(p, 0, sizeof(*p));
    if (qk_ltl_is_veth(ltl) && (flags & IFBAF_STATIC) && qk_br_port_valid(ltl)) {
        uint8_t own[6];
        if (qk_br_port_mac(ltl, own) == 0 && memcmp(own, mac, 6) == 0) {
            p->vnic_mac = true;
            uint32_t off = 0;
            if (qk_br_port_automac_disabled(ltl, &off) != 0)
                FT_LOG(QKDEBUG_LOG,
                       "IFBRIDGE_INTERNAL_ERR %s: qk_get_port_automac_learning_disable call failed for ltl %u\n",
                       "bridge_rtinsert", ltl);
            else
                p->automac_off = off != 0;
        }
    }
    p->secure = qk_br_port_is_secure(ltl) != 0;
    p->psec_flags = qk_br_portsec_flags(ltl);
    if (qk_br_secure_port_timeout(ltl, &p->secure_timeout) != 0)
        p->secure_timeout = 0;
}

int32_t bridge_rtinsert(bridge_rtable *table, const uint8_t *mac, uint8_t flags, uint32_t ltl, const uint32_t *svlan,
                        uint32_t bd)
{
    if (mac == nullptr || QK_ASSERT(bd < QK_MAX_HWBDS))
        return QK_FT_ENOBD;
    FT_LOG(QKDEBUG_DEBUG, "Inserting  %s bd %d\n", qk_mac_str(mac).s, (int)bd);
    bridge_rtslot *slot = slot_of(table, bd, mac);
    if (slot == nullptr)
        return QK_FT_ENOBD;
    rtinsert_port port;
    rtinsert_port_facts(mac, flags, ltl, &port);

    qk_ft_slot_write_lock(slot);
    bridge_rtnode *node = bridge_rtslot_find(slot, mac, bd);
    if (node == nullptr) {
        qk_bd *bdp = qk_bd_ptr(bd);
        if (bdp == nullptr) {
            qk_ft_slot_write_unlock(slot);
            FT_LOG(QKDEBUG_LOG, "IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d\n", __func__, (int)bd);
            return QK_FT_OK;
        }
        uint32_t cnt = qk_bd_entry_count(bdp);
        if (cnt >= __atomic_load_n(&bdp->brtmax, __ATOMIC_RELAXED)) {
            qk_ft_slot_write_unlock(slot);
            FT_LOG(QKDEBUG_LOG, "IFBRIDGE_MAX_MAC_VLAN %s: cnt per vlan exceeded bd = %d ,cnt = %d\n", __func__,
                   (int)bd, (int)cnt);
            return QK_FT_ENOSPC;
        }
        if (port.vnic_mac && port.automac_off) {
            qk_ft_slot_write_unlock(slot);
            FT_LOG(QKDEBUG_DEBUG, "vnic static mac learning skipped for ltl %u\n", ltl);
            return QK_FT_OK;
        }
        node = qk_rtnode_alloc();
        if (node == nullptr) {
            qk_ft_slot_write_unlock(slot);
            FT_LOG(QKDEBUG_LOG, "IFBRIDGE_NO_MEM %s: Unable to assign memory for new node\n", __func__);
            return QK_FT_ENOMEM;
        }
        memcpy(node->brt_mac, mac, 6);
        node->brt_ltl = ltl;
        node->bd = (uint16_t)bd;
        if (port.vnic_mac)
            node->brt_macflags |= BRT_MACF_VNIC;
        int32_t r = bridge_rtnode_insert_locked(table, slot, node, bd);
        if (r != QK_FT_OK) {
            qk_ft_slot_write_unlock(slot);
            qk_rtnode_free(node);
            return r;
        }
    }
    node->brt_flags |= flags;
    bool repaired = qk_pvlan_brt_sanity_check(node, flags, "L2 UPDATE") != 0;
    if (svlan != nullptr && (node->brt_flags & IFBAF_PVLAN)) {
        node->brt_svlan = *svlan;
        FT_LOG(QKDEBUG_DEBUG, "Assign MAC PVLAN svlan %02x:%02x:%02x:%02x:%02x:%02x bd %d\n", mac[0], mac[1], mac[2],
               mac[3], mac[4], mac[5], (int)*svlan);
    }
    if (node->brt_flags & IFBAF_SECURE) {
        if (node->brt_ltl != ltl) {
            FT_LOG(QKDEBUG_DEBUG, "Correcting Secure MAC %s LTL [%d --> %d] \n", qk_mac_str(mac).s,
                   (int)node->brt_ltl, (int)ltl);
            node->brt_ltl = ltl;
        }
        if (port.secure) {
            node->brt_flags &= (uint8_t)~IFBAF_SECURE_PENDING;
            if (!(flags & IFBAF_STATIC))
                node->brt_flags &= (uint8_t)~IFBAF_STATIC;
            if (port.psec_flags & QK_PSEC_STICKY)
                node->brt_flags |= IFBAF_STATIC;
            if (port.secure_timeout != 0 && !(flags & IFBAF_STATIC))
                node->brt_start_time = qk_platform_uptime();
            else
                node->brt_start_time = 0;
        } else {
            FT_LOG(QKDEBUG_DEBUG, "Trying to insert Secure MAC %s on a Non-Secure LTL %d\n",
                   qk_mac_str(mac).s, (int)ltl);
        }
    }
    if (!(node->brt_flags & (IFBAF_DROP | IFBAF_PVLAN | IFBAF_SECURE)))
        node->brt_ltl = ltl;
    FT_LOG(QKDEBUG_DEBUG,
           "bridge_rtinsert:MAC %02x:%02x, brt->brt_ltl %08x, brt->bd (%d), brt->brt_flags %d,brt->brt_macflags %d\n",
           mac[4], mac[5], node->brt_ltl, (int)node->bd, node->brt_flags, node->brt_macflags);
    qk_ft_slot_write_unlock(slot);
    if (repaired)
        qk_pvlan_repair_syslog("L2 UPDATE", mac);
    return QK_FT_OK;
}

int32_t bridge_rtinsert_test(bridge_rtable *table, const uint8_t *mac, uint8_t flags, uint32_t ltl, uint32_t svlan,
                             uint32_t bd)
{
    if (mac == nullptr || QK_ASSERT(bd < QK_MAX_HWBDS))
        return QK_FT_ENOBD;
    bridge_rtslot *slot = slot_of(table, bd, mac);
    if (slot == nullptr)
        return QK_FT_ENOBD;
    qk_ft_slot_write_lock(slot);
    bridge_rtnode *node = bridge_rtslot_find(slot, mac, bd);
    if (node == nullptr) {
        qk_bd *bdp = qk_bd_ptr(bd);
        if (bdp != nullptr && qk_bd_entry_count(bdp) >= __atomic_load_n(&bdp->brtmax, __ATOMIC_RELAXED)) {
            qk_ft_slot_write_unlock(slot);
            return QK_FT_ENOSPC;
        }
        node = qk_rtnode_alloc();
        if (node == nullptr) {
            qk_ft_slot_write_unlock(slot);
            return QK_FT_ENOMEM;
        }
        memcpy(node->brt_mac, mac, 6);
        node->brt_ltl = ltl;
        int32_t r = bridge_rtnode_insert_locked(table, slot, node, bd);
        if (r != QK_FT_OK) {
            qk_ft_slot_write_unlock(slot);
            qk_rtnode_free(node);
            return r;
        }
    }
    node->brt_flags = flags;
    node->brt_svlan = svlan;
    node->brt_ltl = ltl;
    qk_ft_slot_write_unlock(slot);
    return QK_FT_OK;
}

// ---------------------------------------------------------------------------
// Removal
// ---------------------------------------------------------------------------

int32_t bridge_rtdaddr(bridge_rtable *table, const uint8_t *mac, uint32_t unlearn, uint32_t bd)
{
    bridge_rtslot *slot = mac != nullptr && bd < QK_MAX_HWBDS ? slot_of(table, bd, mac) : nullptr;
    if (slot == nullptr)
        return QK_FT_ENOENT;
    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    if (n == nullptr) {
        qk_ft_slot_write_unlock(slot);
        return QK_FT_ENOENT;
    }
    if (unlearn && !(n->brt_flags & (IFBAF_STATIC | IFBAF_SECURE))) {
        n->brt_macflags &= (uint8_t)~BRT_MACF_PORT_ADDR;
    } else {
        FT_LOG(QKDEBUG_DEBUG, "Calling rtnode_destroy rtdaddr\n");
        bridge_rtnode_destroy(table, n);
    }
    qk_ft_slot_write_unlock(slot);
    return QK_FT_OK;
}

void bridge_rtdelete(bridge_rtable *table, uint32_t ltl, uint32_t bd, uint32_t all)
{
    if (table->rt_slots == nullptr)
        return;
    for (uint32_t i = 0; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_write_lock(s);
        bridge_rtnode *n = s->head->brt_next;
        while (n != nullptr) {
            bridge_rtnode *next = n->brt_next;
            if (n->bd == bd && n->brt_ltl == ltl && (all || !(n->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)))) {
                const uint8_t *m = n->brt_mac;
                if ((n->brt_flags & (IFBAF_PVLAN | IFBAF_SECURE)) && qk_ltl_uplink_side(ltl)) {
                    FT_LOG(QKDEBUG_DEBUG,
                           "Clear LTL to 0 for PVLAN/SECURE MAC entry %02x%02x:%02x%02x:%02x%02xltl %d flags 0x%04x "
                           "svlan %d\n",
                           m[0], m[1], m[2], m[3], m[4], m[5], (int)n->brt_ltl, n->brt_flags, (int)n->brt_svlan);
                    if (n->brt_flags & IFBAF_PVLAN)
                        qk_platform_mactbl_delete(n);
                    n->brt_ltl = 0;
                } else {
                    FT_LOG(QKDEBUG_DEBUG,
                           "Deleting MAC entry %02x%02x:%02x%02x:%02x%02x ltl %d flags 0x%04x macflags 0x%04x svlan "
                           "%d\n",
                           m[0], m[1], m[2], m[3], m[4], m[5], (int)n->brt_ltl, n->brt_flags, n->brt_macflags,
                           (int)n->brt_svlan);
                    bridge_rtnode_destroy(table, n);
                }
            }
            n = next;
        }
        qk_ft_slot_write_unlock(s);
    }
}

static inline bool flush_selects(const bridge_rtnode *n, uint8_t mask)
{
    return (n->brt_flags & mask) != 0 || (n->brt_flags & 0x0f) == 0;
}

void bridge_rtflush(bridge_rtable *table, uint8_t mask, uint32_t bd)
{
    if (table->rt_slots == nullptr)
        return;
    for (uint32_t i = 0; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_write_lock(s);
        bridge_rtnode *n = s->head->brt_next;
        while (n != nullptr) {
            bridge_rtnode *next = n->brt_next;
            if (n->bd == bd && flush_selects(n, mask)) {
                FT_LOG(QKDEBUG_DEBUG, "Calling rtnode_destroy rtflush\n");
                bridge_rtnode_destroy(table, n);
            }
            n = next;
        }
        qk_ft_slot_write_unlock(s);
    }
}

// ---------------------------------------------------------------------------
// Refresh
// ---------------------------------------------------------------------------

uint32_t qk_bridge_change_expiration_time(bridge_rtable *table, uint32_t bd, const uint32_t *ltl)
{
    if (table->rt_slots == nullptr || ltl == nullptr)
        return 0;
    uint64_t now = qk_platform_uptime();
    for (uint32_t i = 0; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_write_lock(s);
        for (bridge_rtnode *n = s->head->brt_next; n != nullptr; n = n->brt_next)
            if (n->brt_ltl == *ltl && n->bd == bd && (n->brt_flags & 0x0b) == IFBAF_SECURE)
                n->brt_start_time = now;
        qk_ft_slot_write_unlock(s);
    }
    return 0;
}

void bridge_rt_refresh_entry(uint32_t bd, uint32_t ltl, const uint8_t *mac, uint32_t ip)
{
    bridge_rtslot *slot = bd < QK_MAX_HWBDS ? bridge_rt_get_slot(bd, mac) : nullptr;
    if (ltl >= QK_LTL_NUM_PORTS || !qk_br_port_valid(ltl) || slot == nullptr) {
        FT_LOG(QKDEBUG_WARNING, "ERROR %s slot: %p port_entry: %p bd: %u ltl: %u\n", __func__, (void *)slot,
               (void *)nullptr, bd, ltl);
        return;
    }
    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    if (n != nullptr) {
        if (n->brt_ip == ip) {
            n->brt_start_time = qk_platform_uptime();
            FT_LOG(QKDEBUG_DEBUG, "%s refreshed  0x%08x\n", __func__, ip);
        } else {
            FT_LOG(QKDEBUG_WARNING, "%s skip refresh  0x%08x  brt_ip: 0x%08x\n", __func__, ip, n->brt_ip);
        }
    }
    qk_ft_slot_write_unlock(slot);
    if (ip != 0) {
        FT_LOG(QKDEBUG_DEBUG, "%s: Refresh PreARP for IP 0x%x\n", __func__, ip);
        qk_br_port_ops.vxlan_pre_arp(ip);
    }
}

uint32_t bridge_mac_age_refresh(uint32_t vlan, const uint8_t *mac)
{
    if (vlan < 1 || vlan > QK_BD_MAX_VLAN || mac == nullptr)
        return 0;
    uint32_t bd = qk_vlan_to_hwbd(vlan);
    if (bd == 0)
        return 0;
    uint64_t now = qk_platform_uptime();
    bridge_rtslot *slot = slot_of(&ft, bd, mac);
    if (slot == nullptr)
        return 0;
    qk_ft_slot_write_lock(slot);
    bridge_rtnode *n = bridge_rtslot_find(slot, mac, bd);
    if (n != nullptr)
        n->brt_start_time = now;
    qk_ft_slot_write_unlock(slot);
    if (n == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "%s: brt_rtnode_lookup for BD %d addr %s NOT found\n",
               __func__, (int)bd, qk_mac_str(mac).s);
        return 1;
    }
    FT_LOG(QKDEBUG_DEBUG, "%s: Updated the brt_start_time to %ld for bd: %d mac: %s\n", __func__, (long)now,
           (int)bd, qk_mac_str(mac).s);
    return 0;
}
