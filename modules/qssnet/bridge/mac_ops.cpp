// The per-domain layer over the MAC table and the agent's MAC operations.
// Operations that change one entry do it under the domain's MAC-table lock
// and, inside it, under the entry's slot write lock.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "qk_assert.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "qk_log.h"
#include "bridge/qk_mac_table.h"
#include "card/qk_card.h"
#include "platform/qk_platform_vmk.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

// The address a caller passes as the cursor to start a table walk from the beginning; both walk
// operations below compare against it.
static const uint8_t zero_mac[6] = {};

// ---------------------------------------------------------------------------
// The qk_l2_ layer (the caller holds the domain's MAC-table lock)
// ---------------------------------------------------------------------------

int qk_l2_table_init(void)
{
    return qk_rtnode_init();
}

int qk_l2_table_exit(void)
{
    return qk_rtnode_exit();
}

// The domains share the one table ft, so nothing is built per domain: the call needs the domain to
// have a record and then runs the init of the shared table. The domain number is cut to its low 16
// bits first, so 0x10005 is looked up as 5.
int32_t qk_l2_table_create(uint32_t bd)
{
    if (qk_bd_ptr(bd & 0xffff) == nullptr)
        return -1;
    return (int32_t)bridge_rtable_init(&ft, 0, BRIDGE_RT_NSLOTS);
}

// A domain the layer works on: below 9300 (else the assertion), its record
// there, and in use (a domain being made or destroyed is left alone).
static bool l2_bd_ok(uint32_t bd)
{
    // The order matters: QK_ASSERT yields true when its condition fails, so an out-of-range number
    // stops here before it reaches the lock test and the record lookup. A domain whose table lock
    // is not held is refused too, and the callers then leave the table untouched.
    return !QK_ASSERT(bd < QK_MAX_HWBDS) && qk_bd_is_ft_locked(bd) && qk_bd_get_valid_ptr(bd) != nullptr;
}

// The table outlives the domain because other domains use it, so destroying a domain's table comes
// down to removing that domain's entries. The lock must still be held and the domain still valid,
// or l2_bd_ok turns the call into a no-op.
void qk_l2_table_destroy(uint32_t bd)
{
    qk_l2_remove_all(bd);
}

void qk_l2_remove_all(uint32_t bd)
{
    bd &= 0xffff;
    // The mask 0xff has all eight flag bits set, so entries are flushed whatever their flags;
    // qk_l2_remove_dynamic passes 0 in the same place.
    if (l2_bd_ok(bd))
        bridge_rtflush(&ft, 0xff, bd);
}

void qk_l2_remove_dynamic(uint32_t bd)
{
    bd &= 0xffff;
    if (l2_bd_ok(bd))
        bridge_rtflush(&ft, 0, bd);
}

void qk_l2_age(uint32_t bd)
{
    bd &= 0xffff;
    if (l2_bd_ok(bd))
        bridge_rtage(&ft, (uint16_t)bd);
}

void qk_l2_remove_ltl_all(uint32_t bd, uint32_t ltl)
{
    bd &= 0xffff;
    // The last argument 1 takes static and dynamic entries of the LTL alike; the dynamic variant
    // below passes 0.
    if (l2_bd_ok(bd))
        bridge_rtdelete(&ft, ltl, bd, 1);
}

void qk_l2_remove_ltl_dynamic(uint32_t bd, uint32_t ltl)
{
    bd &= 0xffff;
    if (l2_bd_ok(bd))
        bridge_rtdelete(&ft, ltl, bd, 0);
}

// Differs from qk_l2_remove_addr just in the third argument, 1 here and 0 there. The result 1
// covers both a domain that l2_bd_ok refuses and a failed delete, so a caller cannot tell them
// apart.
uint32_t qk_l2_unlearn_port_addr(uint32_t bd, const uint8_t *mac)
{
    bd &= 0xffff;
    if (!l2_bd_ok(bd))
        return 1;
    return bridge_rtdaddr(&ft, mac, 1, bd) == 0 ? 0 : 1;
}

uint32_t qk_l2_remove_addr(uint32_t bd, const uint8_t *mac)
{
    bd &= 0xffff;
    if (!l2_bd_ok(bd))
        return 1;
    return bridge_rtdaddr(&ft, mac, 0, bd) == 0 ? 0 : 1;
}

// Returns 0 for a domain that l2_bd_ok refuses; otherwise the answer is whatever bridge_rtlookup
// gives for the address.
uint32_t qk_l2_get_ltl(uint32_t bd, const uint8_t *mac)
{
    bd &= 0xffff;
    if (!l2_bd_ok(bd))
        return 0;
    return bridge_rtlookup(&ft, mac, bd);
}

// Takes the domain lock itself, unlike the qk_l2_ functions, which expect it to be held already.
// The same `locked` variable has to go to the lock and the unlock call, since it carries the lock
// state between them. A missing domain is skipped silently.
static void clear_macs(uint32_t bd, uint8_t mask)
{
    uint32_t locked = 0;
    qk_bd *bdp = qk_bd_ft_lock_ptr(bd, &locked);
    if (bdp == nullptr)
        return;
    bridge_rtflush(&ft, mask, bd);
    qk_bd_ft_unlock_ptr(bdp, &locked);
}

void qk_clear_secure_macs(uint32_t bd)
{
    clear_macs(bd, IFBAF_SECURE);
}

void qk_clear_drop_macs(uint32_t bd)
{
    clear_macs(bd, IFBAF_DROP);
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

// A valid domain below 9300 (the assertion for a larger number).
static qk_bd *op_bd(uint32_t bd)
{
    // QK_ASSERT returns true on failure, so this branch is the out-of-range path and the lookup
    // below sees numbers under the limit.
    if (QK_ASSERT(bd < QK_MAX_HWBDS))
        return nullptr;
    return qk_bd_get_valid_ptr(bd);
}

// An operation's domain with its MAC-table lock held; null for a domain out
// of range (the assertion) or not there.
static qk_bd *op_bd_lock(uint32_t bd, uint32_t *locked)
{
    if (QK_ASSERT(bd < QK_MAX_HWBDS))
        return nullptr;
    return qk_bd_ft_lock_ptr(bd, locked);
}

// Result codes shared by many operations here: 0 is success, 2 a bad argument, 4 a domain that is
// out of range or not there. The limit is one word read atomically, so the domain lock is not
// taken.
uint32_t qk_get_bd_ft_entry_max(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    qk_bd *bdp = op_bd(bd);
    if (bdp == nullptr)
        return 4;
    *static_cast<uint32_t *>(buf) = __atomic_load_n(&bdp->brtmax, __ATOMIC_RELAXED);
    return 0;
}

uint32_t qk_set_bd_ft_entry_max(uint32_t, void *)
{
    FT_LOG(QKDEBUG_DEBUG, "%s Not supported yet\n", __func__);
    return 0;
}

uint32_t qk_get_bd_ft_timeout(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (op_bd(bd) == nullptr)
        return 4;
    *static_cast<uint32_t *>(buf) = __atomic_load_n(&qk_global_aging_counter, __ATOMIC_RELAXED);
    return 0;
}

uint32_t qk_set_bd_ft_timeout(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t secs = *static_cast<uint32_t *>(buf);
    // Domain 0 stands for the global aging time: the value goes straight to the shared counter,
    // with no domain lookup and no lock, hence the atomic store. qk_set_global_config relies on
    // this path. Other numbers store into the domain's own record under its lock.
    if (bd == 0) {
        __atomic_store_n(&qk_global_aging_counter, secs, __ATOMIC_RELAXED);
        return 0;
    }
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    bdp->timeout = secs;
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return 0;
}

// One step of a walk over a domain: the caller passes the MAC of the previous answer and gets the
// entry after it, or 3 at the end. An all-zero MAC asks for the first entry.
uint32_t qk_get_next_bd_ft_entry(uint32_t bd, void *mac, void *out)
{
    if (mac == nullptr || out == nullptr)
        return 2;
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    qk_fte fte;
    // Work is done on a local copy, so the caller's buffer stays unchanged when nothing is found,
    // and fields the table code does not fill keep the caller's bytes.
    memcpy(&fte, out, sizeof(fte));
    const uint8_t *m = static_cast<const uint8_t *>(mac);
    int found = memcmp(m, zero_mac, 6) == 0 ? bridge_rtnode_first(&ft, bd, &fte) : bridge_rtnode_next(&ft, m, bd, &fte);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    if (!found)
        return 3;
    // The record is already a private copy, so the time stamp can be set after the lock is
    // released.
    fte.now = qk_platform_uptime();
    memcpy(out, &fte, sizeof(fte));
    return 0;
}

uint32_t qk_lookup_bd_ft_entry(uint32_t bd, void *mac, void *out)
{
    if (mac == nullptr || out == nullptr)
        return 2;
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    const uint8_t *m = static_cast<const uint8_t *>(mac);
    qk_fte fte;
    memcpy(&fte, out, sizeof(fte));
    bool found = false;
    // The slot comes from a hash over domain and MAC together, and the search compares both, so
    // one address in two domains means two separate entries. Before the table has slots, the
    // lookup ends as not found (1).
    bridge_rtslot *slot = ft.rt_slots != nullptr ? &ft.rt_slots[bridge_rthash(bd, m)] : nullptr;
    if (slot != nullptr) {
        // Lock order is domain first, then slot. The node is copied while the slot lock is held,
        // because a writer may change or destroy it once the lock is dropped.
        qk_ft_slot_read_lock(slot);
        bridge_rtnode *n = bridge_rtslot_find(slot, m, bd);
        if (n != nullptr) {
            qk_copy_rtnode_to_fte(&fte, n);
            found = true;
        }
        qk_ft_slot_read_unlock(slot);
    }
    qk_bd_ft_unlock_ptr(bdp, &locked);
    if (!found)
        return 1;
    memcpy(out, &fte, sizeof(fte));
    return 0;
}

uint32_t qk_add_bd_ft_entry(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (QK_ASSERT(bd < QK_MAX_HWBDS))
        return 4;
    auto *fte = static_cast<qk_fte *>(buf);
    uint8_t flags = 0;
    qk_fte_flags_to_brt_flags(fte->flags, &flags);
    // A local copy is passed by address, so whatever bridge_rtinsert stores there does not reach
    // the caller's request.
    uint32_t svlan = fte->svlan;
    return bridge_rtinsert(&ft, fte->mac, flags, fte->ltl, &svlan, bd) == 0 ? 0 : 1;
}

// Op 18's decision on one entry, made under its slot's write lock.
struct remove_req {
    // 1 and 2 select the rules in remove_one under which an entry may survive; with other values
    // the entry is destroyed.
    uint32_t reason;
    // Starts at 1 and becomes 0 once remove_one has run, which is how the caller learns that the
    // entry existed.
    int32_t status;
};

// Decides between destroying the entry and keeping it as a plain static one with the feature flags
// taken off. For example, reason 1 on an entry with SECURE and PVLAN leaves PVLAN and STATIC,
// while reason 1 on one with SECURE alone and no port-address mark destroys it. Runs under the
// slot's write lock, so flags can be changed without atomics.
static void remove_one(bridge_rtable *table, bridge_rtnode *n, void *arg)
{
    auto *req = static_cast<remove_req *>(arg);
    uint8_t f = n->brt_flags;
    bool keep = false;
    // Tested before the reason, so a pending secure entry is destroyed even where a reason would
    // have kept it.
    if (f & IFBAF_SECURE_PENDING) {
        keep = false;
    } else if (req->reason == 1) {
        if (f & IFBAF_SECURE) {
            if (f & (IFBAF_SWINSTALL | IFBAF_PVLAN)) {
                FT_LOG(QKDEBUG_DEBUG,
                       "Some feature other than PSEC is enabled on the MAC.Hence only disable PSEC flags \n");
                keep = true;
            } else {
                // With no other feature on the entry, it survives if it is a port's own address;
                // otherwise it goes together with its SECURE flag.
                keep = (n->brt_macflags & BRT_MACF_PORT_ADDR) != 0;
            }
            if (keep)
                n->brt_flags = (uint8_t)((f & ~IFBAF_SECURE) | IFBAF_STATIC);
        } else if ((n->brt_macflags & BRT_MACF_VNIC) && (f & IFBAF_DROP)) {
            // An entry marked VNIC outlives its drop rule: DROP comes off and the address stays as
            // static.
            keep = true;
            n->brt_flags = (uint8_t)((f & ~IFBAF_DROP) | IFBAF_STATIC);
        }
    } else if (req->reason == 2) {
        if (n->brt_macflags & BRT_MACF_VNIC) {
            keep = true;
            n->brt_flags = (uint8_t)((f & ~(IFBAF_PVLAN | IFBAF_SECURE | IFBAF_DROP)) | IFBAF_STATIC);
        }
    }
    // The node is gone after this call, so nothing below may read it; the outcome goes to the
    // request instead.
    if (!keep)
        bridge_rtnode_destroy(table, n);
    req->status = 0;
}

uint32_t qk_remove_bd_ft_entry(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    auto *fte = static_cast<qk_fte *>(buf);
    // Status is preset to 1 because bridge_rtnode_modify does not run remove_one for an address
    // that is not in the table.
    remove_req req = {fte->reason, 1};
    bridge_rtnode_modify(&ft, fte->mac, bd, remove_one, &req);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return req.status == 0 ? 0 : 1;
}

uint32_t qk_flush_bd_ft(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    uint8_t mask = 0;
    // The caller's byte uses the flag layout of qk_fte and has to be translated to the table's own
    // bits before it can serve as a flush mask.
    qk_fte_flags_to_brt_flags(*static_cast<uint8_t *>(buf), &mask);
    bridge_rtflush(&ft, mask, bd);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return 0;
}

struct qk_bd_ft_port_req {
    uint32_t ltl;
    // 1 removes static and dynamic entries of the LTL, 2 just the dynamic ones; other values are
    // logged and remove nothing, yet the operation still returns 0.
    uint8_t kind;
    uint8_t pad[3];
};
// The request arrives as a raw buffer, so its layout is fixed: 4 bytes of LTL, 1 of kind and 3 of
// padding make 8.
static_assert(sizeof(qk_bd_ft_port_req) == 8);

uint32_t qk_remove_bd_ft_port(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    auto *req = static_cast<qk_bd_ft_port_req *>(buf);
    if (req->kind == 1) {
        FT_LOG(QKDEBUG_DEBUG, "rtdelete both remove_bd_ft_port bd %d ltl %d\n", (int)bd, (int)req->ltl);
        bridge_rtdelete(&ft, req->ltl, bd, 1);
    } else if (req->kind == 2) {
        FT_LOG(QKDEBUG_DEBUG, "rtdelete dynamic remove_bd_ft_port bd %d ltl %d\n", (int)bd, (int)req->ltl);
        bridge_rtdelete(&ft, req->ltl, bd, 0);
    } else {
        FT_LOG(QKDEBUG_DEBUG, "remove_bd_ft_port bd %d ltl %d: kind %d ignored\n", (int)bd, (int)req->ltl, req->kind);
    }
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return 0;
}

uint32_t qk_age_bd(uint32_t key, void *buf)
{
    if (buf == nullptr)
        return 2;
    // Both 65535 and 0 reach bridge_rtage as 0, and other keys as 1: key 12 passes 1.
    if (key == 65535) {
        FT_LOG(QKDEBUG_DEBUG, "qk_age_bd: %d\n", (int)key);
        key = 0;
    }
    bridge_rtage(&ft, key != 0 ? 1 : 0);
    return 0;
}

struct convert_req {
    bool to_static;
};

// Touches an entry only if its port is secure and the entry carries SECURE; others stay as they
// are, and convert still reports success because the address was found.
static void convert_one(bridge_rtable *, bridge_rtnode *n, void *arg)
{
    auto *req = static_cast<convert_req *>(arg);
    if (!qk_br_port_is_secure(n->brt_ltl) || !(n->brt_flags & IFBAF_SECURE))
        return;
    if (req->to_static) {
        // A static entry carries no start time; 0 marks it as having none.
        n->brt_start_time = 0;
        n->brt_flags |= IFBAF_STATIC;
    } else {
        n->brt_flags &= (uint8_t)~IFBAF_STATIC;
        uint32_t t = 0;
        // The clock starts now only when the port's timeout can be read and is not 0. With a
        // timeout of 300 the entry gets the current uptime; with 0 or a failed read it gets 0. The
        // call has to come first in the condition, since it fills t.
        n->brt_start_time = qk_br_secure_port_timeout(n->brt_ltl, &t) == 0 && t != 0 ? qk_platform_uptime() : 0;
    }
}

static uint32_t convert(uint32_t bd, void *buf, bool to_static)
{
    if (buf == nullptr)
        return 2;
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    convert_req req = {to_static};
    int found = bridge_rtnode_modify(&ft, static_cast<qk_fte *>(buf)->mac, bd, convert_one, &req);
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return found ? 0 : 1;
}

uint32_t qk_convert_dynamic_to_static(uint32_t bd, void *buf)
{
    return convert(bd, buf, true);
}

uint32_t qk_convert_static_to_dynamic(uint32_t bd, void *buf)
{
    return convert(bd, buf, false);
}

uint32_t qk_change_expiration_time(uint32_t bd, void *buf)
{
    if (buf != nullptr)
        qk_bridge_change_expiration_time(&ft, bd, static_cast<uint32_t *>(buf));
    return 0;
}

// Walks the whole table in slot order, not one domain, so the answer may belong to another domain;
// its number is returned in the record and, with the MAC, forms the next cursor. That is also why
// no domain is checked or locked here.
uint32_t qk_get_next_bd_ft_entry_slotwise(uint32_t bd, void *mac, void *out)
{
    if (mac == nullptr || out == nullptr)
        return 2;
    auto *rec = static_cast<qk_fte_slotwise *>(out);
    const uint8_t *m = static_cast<const uint8_t *>(mac);
    // The cursor (bd, MAC) names the entry; its slot is its hash. The record
    // comes in as the call's output buffer, which holds nothing of the
    // previous answer.
    const bool first = memcmp(m, zero_mac, 6) == 0;
    uint32_t slot = first ? 0 : bridge_rthash(bd, m), out_bd = 0;
    qk_fte fte = rec->fte;
    int found = first ? bridge_rtnode_first_slotwise(&ft, &slot, &out_bd, &fte)
                                            : bridge_rtnode_next_slotwise(&ft, m, bd, &slot, &out_bd, &fte);
    if (!found)
        return 3;
    fte.now = qk_platform_uptime();
    rec->bd = out_bd;
    rec->slot = slot;
    rec->fte = fte;
    return 0;
}

uint32_t qk_get_ft_emergency_aging_stats(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *out = static_cast<qk_ft_aging_stats_t *>(buf);
    qk_ft_aging_stats_t *s = qk_get_emergency_aging_stats();
    // Each counter is loaded atomically on its own, so a run in progress may show in some fields
    // and not yet in others.
    out->runs = __atomic_load_n(&s->runs, __ATOMIC_RELAXED);
    out->aged_entries = __atomic_load_n(&s->aged_entries, __ATOMIC_RELAXED);
    out->failures = __atomic_load_n(&s->failures, __ATOMIC_RELAXED);
    out->last_run_sec = __atomic_load_n(&s->last_run_sec, __ATOMIC_RELAXED);
    out->last_run_msec = __atomic_load_n(&s->last_run_msec, __ATOMIC_RELAXED);
    out->rejected_entries = __atomic_load_n(&s->rejected_entries, __ATOMIC_RELAXED);
    return 0;
}

uint32_t qk_bd_ft_entry_exists(uint32_t bd, void *mac, uint32_t *count)
{
    if (mac == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS MAC argument NULL\n");
        return 2;
    }
    // On entry the count must hold the length of the MAC, which is 6 bytes.
    if (count == nullptr || *count != 6) {
        FT_LOG(QKDEBUG_ERROR, "BD_INVAL_ARGS Invalid value for MAC Addr len %p\n", (void *)count);
        return 2;
    }
    if (op_bd(bd) == nullptr)
        return 4;
    // 4 means either no such domain or no such entry.
    return bridge_rtexist(&ft, static_cast<uint8_t *>(mac), bd) ? 0 : 4;
}

uint32_t qk_add_bd_ft_entry_test(uint32_t bd, void *buf)
{
    if (buf == nullptr)
        return 2;
    if (QK_ASSERT(bd < QK_MAX_HWBDS))
        return 4;
    auto *fte = static_cast<qk_fte *>(buf);
    uint8_t flags = 0;
    qk_fte_flags_to_brt_flags(fte->flags, &flags);
    return bridge_rtinsert_test(&ft, fte->mac, flags, fte->ltl, fte->svlan, bd) == 0 ? 0 : 1;
}

uint32_t qk_get_num_ft_entries(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    uint64_t total = qk_ft_total_entries(&ft);
    uint32_t vnic = qk_ft_vnic_entries(&ft);
    // The answer is 12 packed bytes: the total in bytes 0 to 7 and the vNIC count in 8 to 11.
    // Copying avoids any alignment demand on the buffer.
    memcpy(buf, &total, 8);
    memcpy(static_cast<uint8_t *>(buf) + 8, &vnic, 4);
    return 0;
}

uint32_t qk_drop_init(uint32_t, void *)
{
    uint32_t h = 0;
    // Visits the domains in turn until qk_get_next_hwbd reports no further one; the lock is taken
    // and dropped per domain.
    while (qk_get_next_hwbd(h, &h) == 0)
        qk_clear_drop_macs(h);
    return 0;
}

uint32_t qk_ft_flush_list(uint32_t bd, void *mask, void *cookie)
{
    if (mask == nullptr || cookie == nullptr)
        return 2;
    auto *c = static_cast<qk_ft_flush_cookie *>(cookie);
    uint8_t m = 0;
    qk_fte_flags_to_brt_flags(*static_cast<uint8_t *>(mask), &m);
    // The cookie holds the position by domain and MAC plus a completion mark, all passed by
    // address, so the caller can hand it back to continue a partial flush.
    return (uint32_t)bridge_rtnode_delete_list(&ft, bd, m, &c->cookie_bd, c->mac, &c->complete);
}

uint32_t qk_get_next_bd_ft_entries(uint32_t bd, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "MACDISTR_NULL_POINTER %s: called with null ptrs\n", __func__);
        return 2;
    }
    auto *req = static_cast<qk_fte_batch_req *>(buf);
    FT_LOG(QKDEBUG_DEBUG, "num_entries %d\n", (int)req->count);
    // The byte length of the entry array must agree with the entry count in the request, because
    // that count becomes the capacity of the copy below.
    if (*count / sizeof(qk_fte) != req->count) {
        FT_LOG(QKDEBUG_ERROR, "MACDISTR_SIZE_ERROR %s: Information error between DPA and DP\n", __func__);
        return 2;
    }
    uint32_t capacity = req->count;
    // Cleared before the first step that can fail, so an error return reports no entries; the
    // capacity was saved just before.
    req->count = 0;
    uint32_t locked = 0;
    qk_bd *bdp = op_bd_lock(bd, &locked);
    if (bdp == nullptr)
        return 4;
    uint32_t n = capacity;
    // n goes in as the capacity and comes back as the number of entries written.
    int32_t r = bridge_rtnode_list(&ft, bd, &req->cookie_bd, req->mac, &n, req->entries, &req->complete);
    if (r != 0) {
        qk_bd_ft_unlock_ptr(bdp, &locked);
        return 1;
    }
    req->count = n;
    FT_LOG(QKDEBUG_DEBUG, "Number of MACs received %d\n", (int)n);
    uint32_t now = qk_platform_uptime();
    for (uint32_t i = 0; i < n; i++)
        req->entries[i].now = now;
    qk_bd_ft_unlock_ptr(bdp, &locked);
    return 0;
}

uint32_t qk_del_port_l2_entries_from_all_bds(uint32_t ltl, void *buf)
{
    if (buf == nullptr)
        return 2;
    FT_LOG(QKDEBUG_DEBUG, "%s:ltl %d\n", __func__, (int)ltl);
    // Just the first byte of the buffer is read, as the kind. One request serves all domains, and
    // the result for a single domain is not passed on.
    qk_bd_ft_port_req req = {ltl, *static_cast<uint8_t *>(buf), {}};
    uint32_t h = 0;
    while (qk_get_next_hwbd(h, &h) == 0)
        qk_remove_bd_ft_port(h, &req);
    return 0;
}

uint32_t qk_add_swbd_ft_entry(uint32_t swbd, void *buf)
{
    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    if (hwbd == 0)
        return 3;
    return qk_add_bd_ft_entry(hwbd, buf);
}

uint32_t qk_remove_swbd_ft_entry(uint32_t swbd, void *buf)
{
    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    if (hwbd == 0)
        return 3;
    if (buf == nullptr)
        return 2;
    auto *fte = static_cast<qk_fte *>(buf);
    // An invalid domain is given its own flood LTL as owner, which is what stands in for an
    // address with no known port.
    uint32_t owner = qk_bd_get_valid_ptr(hwbd) != nullptr ? bridge_rtlookup(&ft, fte->mac, hwbd)
                                                          : QK_BD_FLOOD_LTL_BASE + hwbd;
    // If the address now sits on a veth, VNS or LACP LTL other than the one in the request, the
    // removal is refused, so a late request for the old port does not delete the entry of the new
    // one. On other LTLs the request's LTL is not compared.
    if ((qk_ltl_is_veth(owner) || owner == QK_LTL_VNS || owner == QK_LTL_LACP_INDEX) && owner != fte->ltl)
        return 4;
    return qk_remove_bd_ft_entry(hwbd, buf);
}

// The four settings are applied independently: a failure sets its mark in the result and the rest
// still go ahead. The return value is 0 even then, so the caller has to read the result.
uint32_t qk_set_global_config(uint32_t, void *cfg, void *result)
{
    if (cfg == nullptr || result == nullptr)
        return 2;
    auto *c = static_cast<qk_global_config *>(cfg);
    auto *r = static_cast<qk_global_config_result *>(result);
    memset(r, 0, sizeof(*r));
    uint32_t uufb = c->uufb;
    if (qk_card_set_uufb_enabled(0, &uufb) != 0) {
        r->uufb_failed = 1;
        FT_LOG(QKDEBUG_ERROR, "UUFB configuration failed \n");
    }
    if (qk_br_port_ops.storm_set_enabled(c->storm_control) != 0) {
        r->storm_failed = 1;
        FT_LOG(QKDEBUG_ERROR, "STORM configuration failed \n");
    }
    if (qk_br_port_ops.storm_set_interval(c->storm_interval) != 0) {
        r->interval_failed = 1;
        FT_LOG(QKDEBUG_ERROR, "STORM interval configuration failed \n");
    }
    uint32_t aging = c->aging_time;
    if (qk_set_bd_ft_timeout(0, &aging) != 0) {
        r->aging_failed = 1;
        FT_LOG(QKDEBUG_ERROR, "Aging configuration failed \n");
    }
    return 0;
}

uint32_t qk_get_mac_count(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    auto *req = static_cast<qk_mac_count_filter *>(buf);
    // A request already marked done returns at once with its count unchanged.
    if (req->done)
        return 0;
    uint32_t cursor_bd = 0;
    req->resume = 0;
    while (!req->done) {
        int32_t n = bridge_rtnode_get_count_entry(&ft, req, &cursor_bd);
        if (n < 0)
            return 2;
        // Adds to the count that came in with the request, which is not reset here. The loop ends
        // when bridge_rtnode_get_count_entry marks the request done or returns a negative number.
        req->count += (uint32_t)n;
    }
    return 0;
}

uint32_t qk_get_global_aging(void)
{
    return __atomic_load_n(&qk_global_aging_counter, __ATOMIC_RELAXED);
}

uint32_t qk_match_next_bd_ft(uint32_t bd, void *buf1, void *buf2)
{
    if (buf1 == nullptr || buf2 == nullptr)
        return 2;
    if (bd >= QK_MAX_HWBDS || qk_bd_get_valid_ptr(bd) == nullptr)
        return 4;
    return 3;
}

// Exactly one of VLAN and segment may be set, and 0 means no domain. Kind 1 with VLAN 10 and
// segment 0 looks up the VLAN; VLAN 0 with segment 5000 looks up the segment; both set, or
// neither, gives 0.
uint32_t qk_resolve_port_hwbd(uint32_t kind, uint32_t vlan, uint32_t segment)
{
    if (kind != 1 || vlan >= QK_VLAN_TABLE_SIZE)
        return 0;
    if (segment == 0 && vlan != 0)
        return qk_vlan_to_hwbd(vlan);
    if (segment != 0 && vlan == 0)
        return qk_segid_to_hwbd(segment);
    return 0;
}
