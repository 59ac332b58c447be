// Walks over the MAC table: per-domain cursor steps, slot-wise steps over
// all domains, and the bounded resumable removal, copy and count. Each holds
// one slot lock at a time and copies what it reports before releasing it.
//
// A resumable walk's cookie names a node by (bd, MAC); the walk starts in the
// cookie's slot and goes on in chain order (bd ascending, MAC descending), so
// a cookie whose node has gone in between still resumes at the right place.
#include <cstring>

#include "bridge/qk_bd.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

// Steps through the slots of a MAC table, reporting nodes as qk_fte copies, counting them or
// removing them. No lock is held between calls, so a caller's position is a domain and MAC, not a
// node pointer, and most steps find their place again through the hash and chain_cmp's order. The
// bounded walks stop after QK_FT_WALK_BUDGET nodes, and the caller repeats them with the returned
// position until done is set.
static const uint8_t zero_mac[6] = {};

// Chain order: negative when node (nbd, nmac) comes before (cbd, cmac).
static int chain_cmp(uint32_t nbd, const uint8_t *nmac, uint32_t cbd, const uint8_t *cmac)
{
    if (nbd != cbd)
        return nbd < cbd ? -1 : 1;
    // Higher MACs come first, hence the sign change: a last byte of 09 against a cookie's 05
    // compares as 4, and -4 puts the node before the cookie.
    return -bridge_mac_cmp(nmac, cmac);
}

int bridge_rtnode_first(bridge_rtable *table, uint32_t bd, qk_fte *out)
{
    if (table->rt_slots == nullptr)
        return 0;
    for (uint32_t i = 0; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_read_lock(s);
        // Chains ascend by domain, so the scan can stop at the first larger one. The hash spreads
        // a domain over the slots, so the search goes on in the next slot.
        for (bridge_rtnode *n = s->head->brt_next; n != nullptr && n->bd <= bd; n = n->brt_next) {
            if (n->bd == bd) {
                qk_copy_rtnode_to_fte(out, n);
                qk_ft_slot_read_unlock(s);
                return 1;
            }
        }
        qk_ft_slot_read_unlock(s);
    }
    return 0;
}

int bridge_rtnode_next(bridge_rtable *table, const uint8_t *mac, uint32_t bd, qk_fte *out)
{
    if (table->rt_slots == nullptr || mac == nullptr || bd >= QK_MAX_HWBDS)
        return 0;
    // The range check has to come first: bridge_rthash gives 0 for a bad domain, which would start
    // the walk over at slot 0.
    uint32_t start = bridge_rthash(bd, mac);
    for (uint32_t i = start; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_read_lock(s);
        for (bridge_rtnode *n = s->head->brt_next; n != nullptr && n->bd <= bd; n = n->brt_next) {
            // In the cursor's own slot only lower MACs are still to come; in later slots any node
            // of the domain is new. With last bytes 09, 05 and 02 in one slot, a cursor of 05
            // gives 02, even if node 05 has gone.
            if (n->bd == bd && (i != start || bridge_mac_cmp(n->brt_mac, mac) < 0)) {
                qk_copy_rtnode_to_fte(out, n);
                qk_ft_slot_read_unlock(s);
                return 1;
            }
        }
        qk_ft_slot_read_unlock(s);
    }
    return 0;
}

static int first_in_slots_from(bridge_rtable *table, uint32_t from, uint32_t *slot, uint32_t *bd, qk_fte *out)
{
    for (uint32_t i = from; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_read_lock(s);
        bridge_rtnode *n = s->head->brt_next;
        if (n != nullptr) {
            qk_copy_rtnode_to_fte(out, n);
            *bd = n->bd;
            *slot = i;
            qk_ft_slot_read_unlock(s);
            return 1;
        }
        qk_ft_slot_read_unlock(s);
    }
    return 0;
}

int bridge_rtnode_first_slotwise(bridge_rtable *table, uint32_t *slot, uint32_t *bd, qk_fte *out)
{
    if (table->rt_slots == nullptr)
        return 0;
    return first_in_slots_from(table, 0, slot, bd, out);
}

int bridge_rtnode_next_slotwise(bridge_rtable *table, const uint8_t *mac, uint32_t bd, uint32_t *slot,
                                uint32_t *out_bd, qk_fte *out)
{
    if (table->rt_slots == nullptr || mac == nullptr)
        return 0;
    uint32_t cur = *slot;
    if (cur >= table->rt_nslots)
        return 0;
    bridge_rtslot *s = &table->rt_slots[cur];
    qk_ft_slot_read_lock(s);
    for (bridge_rtnode *n = s->head->brt_next; n != nullptr; n = n->brt_next) {
        // This step looks for the exact node, and the successor may belong to another domain. If
        // the node is last in its chain or not found, the walk goes on with the next slot.
        if (n->bd == bd && memcmp(n->brt_mac, mac, 6) == 0) {
            bridge_rtnode *next = n->brt_next;
            if (next != nullptr) {
                qk_copy_rtnode_to_fte(out, next);
                *out_bd = next->bd;
                qk_ft_slot_read_unlock(s);
                return 1;
            }
            break;
        }
    }
    qk_ft_slot_read_unlock(s);
    return first_in_slots_from(table, cur + 1, slot, out_bd, out);
}

// Where a resumable walk starts: the cookie's slot, or 0 for a fresh walk,
// and a copy of the cookie (the walk rewrites the caller's).
struct walk_cookie {
    bool resume;
    uint32_t start;
    uint32_t bd;
    uint8_t mac[6];
};

static walk_cookie cookie_start(uint32_t cookie_bd, const uint8_t *cookie_mac)
{
    walk_cookie c;
    // A domain that is zero or out of range, or an all-zero MAC, means a fresh walk from slot 0.
    c.resume = cookie_bd != 0 && memcmp(cookie_mac, zero_mac, 6) != 0 && cookie_bd < QK_MAX_HWBDS;
    c.start = c.resume ? bridge_rthash(cookie_bd, cookie_mac) : 0;
    c.bd = cookie_bd;
    memcpy(c.mac, cookie_mac, 6);
    return c;
}

// A bd of 0 selects all domains. The cookie names the next node to look at, not the last one
// handled as in bridge_rtnode_list. It is not reset at the end, so the caller must go by done.
int32_t bridge_rtnode_delete_list(bridge_rtable *table, uint32_t bd, uint8_t mask, uint32_t *cookie_bd,
                                  uint8_t *cookie_mac, uint8_t *done)
{
    if (cookie_bd == nullptr || cookie_mac == nullptr || done == nullptr)
        return 2;
    *done = 0;
    if (table->rt_slots == nullptr) {
        *done = 1;
        return 0;
    }
    const walk_cookie c = cookie_start(*cookie_bd, cookie_mac);
    // The fast-path calls belong to the start of a walk; resumed rounds skip them.
    if (!c.resume) {
        if (bd != 0)
            qk_platform_fastpath_del_bd(bd);
        else
            qk_platform_fastpath_del_all_flows();
    }
    uint32_t visited = 0;
    for (uint32_t i = c.start; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_write_lock(s);
        bridge_rtnode *n = s->head->brt_next;
        while (n != nullptr) {
            // Read before bridge_rtnode_destroy, after which n must not be used.
            bridge_rtnode *next = n->brt_next;
            if (c.resume && i == c.start && chain_cmp(n->bd, n->brt_mac, c.bd, c.mac) < 0) {
                n = next;
                continue;
            }
            // Nodes of other domains use up the budget too, which bounds the work of one call.
            // With a budget of 100, the 101st node becomes the cookie untouched, and the next call
            // begins with it.
            if (++visited > QK_FT_WALK_BUDGET) {
                *cookie_bd = n->bd;
                memcpy(cookie_mac, n->brt_mac, 6);
                qk_ft_slot_write_unlock(s);
                FT_LOG(QKDEBUG_DEBUG, "%s Reached Max processed per cycle[%d]\n", __func__, (int)QK_FT_WALK_BUDGET);
                return 0;
            }
            // A node goes if it shares a bit with the mask or has none of the low four bits set.
            // With mask 0x01, flags 0x20 go and flags 0x02 stay.
            if ((bd == 0 || n->bd == bd) && ((n->brt_flags & mask) != 0 || (n->brt_flags & 0x0f) == 0)) {
                FT_LOG(QKDEBUG_DEBUG, "Calling rtnode_destroy\n");
                bridge_rtnode_destroy(table, n);
            }
            n = next;
        }
        qk_ft_slot_write_unlock(s);
    }
    FT_LOG(QKDEBUG_DEBUG, "Complete walk of the L2 table for hwbd %d is done \n", (int)bd);
    *done = 1;
    return 0;
}

// count brings in the capacity of entries and takes out the number copied. Here bd is matched
// exactly, so 0 is no wildcard. A round can copy nothing and still leave done at 0, when the
// budget went on other domains.
int32_t bridge_rtnode_list(bridge_rtable *table, uint32_t bd, uint32_t *cookie_bd, uint8_t *cookie_mac,
                           uint32_t *count, qk_fte *entries, uint8_t *done)
{
    if (cookie_bd == nullptr || cookie_mac == nullptr || count == nullptr || entries == nullptr || done == nullptr)
        return 2;
    uint32_t capacity = *count;
    *count = 0;
    *done = 0;
    if (table->rt_slots == nullptr) {
        *done = 1;
        return 0;
    }
    const walk_cookie c = cookie_start(*cookie_bd, cookie_mac);
    uint32_t visited = 0, copied = 0;
    for (uint32_t i = c.start; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_read_lock(s);
        for (bridge_rtnode *n = s->head->brt_next; n != nullptr; n = n->brt_next) {
            // The cookie names the last node handled.
            if (c.resume && i == c.start && chain_cmp(n->bd, n->brt_mac, c.bd, c.mac) <= 0)
                continue;
            // Both limits are tested before the node is taken, so it is left for the next call. A
            // capacity of 0 stops here at once and never moves the cookie.
            if (copied == capacity || visited == QK_FT_WALK_BUDGET) {
                qk_ft_slot_read_unlock(s);
                *count = copied;
                return 0;
            }
            visited++;
            *cookie_bd = n->bd;
            memcpy(cookie_mac, n->brt_mac, 6);
            if (n->bd == bd)
                qk_copy_rtnode_to_fte(&entries[copied++], n);
        }
        qk_ft_slot_read_unlock(s);
    }
    *count = copied;
    *done = 1;
    return 0;
}

// The return value covers this call alone, so the caller adds up the rounds; req->count is not
// touched. The filter has no domain test, so matches are counted across domains.
int32_t bridge_rtnode_get_count_entry(bridge_rtable *table, qk_mac_count_filter *req, uint32_t *cursor_bd)
{
    if (req == nullptr || cursor_bd == nullptr)
        return -1;
    req->done = 0;
    if (table->rt_slots == nullptr) {
        req->done = 1;
        return 0;
    }
    uint32_t start = 0;
    bool resume = req->resume != 0;
    // The separate resume flag lets domain 0 serve as a cursor here. A domain out of range starts
    // past the end and finishes the walk.
    if (resume)
        start = *cursor_bd < QK_MAX_HWBDS ? bridge_rthash(*cursor_bd, req->resume_mac) : table->rt_nslots;
    if (start >= table->rt_nslots) {
        req->done = 1;
        return 0;
    }
    uint32_t cbd = *cursor_bd;
    uint8_t cmac[6];
    memcpy(cmac, req->resume_mac, 6);
    int32_t counted = 0;
    uint32_t visited = 0;
    for (uint32_t i = start; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_read_lock(s);
        for (bridge_rtnode *n = s->head->brt_next; n != nullptr; n = n->brt_next) {
            if (resume && i == start && chain_cmp(n->bd, n->brt_mac, cbd, cmac) <= 0)
                continue;
            qk_fte fte = {};
            qk_copy_rtnode_to_fte(&fte, n);
            if (qk_check_mac_address(req, &fte))
                counted++;
            // This node is already counted, so as cursor it is skipped next time. If it was the
            // table's last, done stays 0 and one more call returns 0 and sets it.
            if (++visited == QK_FT_WALK_BUDGET) {
                *cursor_bd = n->bd;
                memcpy(req->resume_mac, n->brt_mac, 6);
                req->resume = 1;
                qk_ft_slot_read_unlock(s);
                return counted;
            }
        }
        qk_ft_slot_read_unlock(s);
    }
    req->resume = 0;
    req->done = 1;
    return counted;
}
