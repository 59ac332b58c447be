// The remote VTEPs of each bridge domain (the unicast copies of a segment's
// floods go to them): the list's life with its domain, the operations that
// add, remove, list and batch-update entries, the domains' download
// sequence numbers and the sweep of the entries not sent again since.
#include <cstring>

#include "bridge/qk_bd.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "platform/qk_platform_nop.h"
#include "qk_assert.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define VL_LOG(level, ...) QK_LOG(qk_debug_print_qkvxlan_pod, (level), __VA_ARGS__)

namespace {

// These bits of the request's flags are tested one by one in qk_remove_dirty_vteps, so a value of
// 3 runs both sweeps over each listed domain in one call.
constexpr uint32_t STALE_LOCAL = 0x2, STALE_REMOTE = 0x1;

// The domain of an HWBD below the table's size, or null (the assertion is
// reported for a number too large).
qk_bd *bd_of(uint32_t hwbd, const char *expr = "hwbd < QK_MAX_HWBDS")
{
    // A number too large and a domain that is not valid both come back as null. A caller that must
    // tell them apart tests hwbd itself again, as the add operation does.
    if (hwbd >= QK_MAX_HWBDS) {
        qk_assert_bad_final(expr, __FILE__, __LINE__, __func__);
        return nullptr;
    }
    return qk_bd_get_valid_ptr(hwbd);
}

// The acquire load pairs with the release store in qk_vtep_bd_in_init: whoever sees the new
// pointer also sees the zeroed head and the initialised lock behind it. The result is null before
// a list is set and after the domain's exit.
qk_vtep_list_t *list_of(qk_bd *b)
{
    return static_cast<qk_vtep_list_t *>(__atomic_load_n(&b->vtep_list, __ATOMIC_ACQUIRE));
}

uint32_t hwbd_of_swbd(uint32_t swbd)
{
    return qk_swbd_to_hwbd(swbd);
}

// A domain carries two 8-bit sequence numbers. An entry with QK_VTEP_FLAG_REMOTE is stamped from
// bd_bgp_dsn, the others from this one, and a sweep drops the entries whose stamp differs from the
// domain's current number. Relaxed order is enough because no other data is published through the
// number.
uint8_t bd_dsn(const qk_bd *b)
{
    return __atomic_load_n(&b->bd_dsn, __ATOMIC_RELAXED);
}

uint8_t bd_bgp_dsn(const qk_bd *b)
{
    return __atomic_load_n(&b->bd_bgp_dsn, __ATOMIC_RELAXED);
}

uint8_t vxlan_mode(const qk_bd *b)
{
    return __atomic_load_n(&b->vxlan_mode, __ATOMIC_RELAXED);
}

// Removes the entries for which drop(entry) holds; the list's write lock
// is held. The count removed.
template <typename F>
uint32_t remove_if(qk_vtep_list_t *l, F drop)
{
    uint32_t n = 0;
    // p points at the link that leads to the current entry, not at the entry, so the head is
    // unlinked like any other. After a removal p stays put, because the same link now leads to the
    // next entry to test.
    for (qk_vtep_entry_t **p = &l->head; *p;) {
        qk_vtep_entry_t *e = *p;
        // The predicate runs while the entry is still linked and allocated, so it may read and log
        // its fields. It must not keep the pointer, since the entry is freed right after it
        // returns true.
        if (drop(e)) {
            *p = e->next;
            vtep_entry_free(e);
            n++;
        } else {
            p = &e->next;
        }
    }
    return n;
}

// The payload of a batched DSN operation: the software BD ids, or null.
// The count is the bytes of the ids behind the 4-byte header (the row makes
// the copy hold the header beside them).
const uint32_t *dsn_batch(const void *buf, const uint32_t *count, uint32_t *n)
{
    if (!buf || !count || *count == 0) {
        VL_LOG(QKDEBUG_ERROR, "Payload/Size == NULL or size = 0\n");
        return nullptr;
    }
    // The header is copied out, so the buffer needs no particular alignment.
    qk_bd_dsn_batch_t h;
    memcpy(&h, buf, sizeof h);
    *n = h.count;
    // The header's own count is not relied on beyond the bytes that came with it. With *count = 12
    // there is room for 3 ids, so a header that claims 5 is cut to 3.
    uint32_t room = *count / 4;
    if (*n > room)
        *n = room;
    VL_LOG(QKDEBUG_DEBUG, "Num_bds in payload = %d\n", (int)*n);
    return reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(buf) + sizeof(qk_bd_dsn_batch_t));
}

// Runs raise(domain, swbd) for each id of a batch that maps to a valid domain. An id that does not
// is logged and skipped without failing the batch, so 0 does not mean that every domain was
// raised; 2 means there was no payload. An id listed twice is raised twice.
template <typename F>
uint32_t each_swbd(const void *buf, uint32_t *count, F raise)
{
    uint32_t n = 0;
    const uint32_t *ids = dsn_batch(buf, count, &n);
    if (!ids)
        return 2;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t swbd;
        // The ids are read bytewise because the pointer from dsn_batch may be unaligned for a
        // 32-bit load.
        memcpy(&swbd, ids + i, 4);
        uint32_t hwbd = hwbd_of_swbd(swbd);
        // Zero is the answer for a software id without a hardware domain, so hardware number 0 is
        // never raised here.
        if (hwbd == 0) {
            VL_LOG(QKDEBUG_ERROR, "BD_NO_HWBD %s: hwbd not found for swbd %d\n", __func__, (int)swbd);
            continue;
        }
        qk_bd *b = qk_bd_get_valid_ptr(hwbd);
        if (!b) {
            VL_LOG(QKDEBUG_ERROR, "BD_DR_NOBD %s: BD not found for hw_bd %d\n", __func__, (int)hwbd);
            continue;
        }
        raise(b, swbd);
    }
    return 0;
}

}  // namespace

// The entry must already be unlinked, or never have been linked, and must come from
// qk_datapath_heap.
void vtep_entry_free(qk_vtep_entry_t *e)
{
    qk_heap_free(qk_datapath_heap, e);
}

// ---- List life ----

qk_vtep_list_t *qk_vtep_list_init(void)
{
    auto *l = static_cast<qk_vtep_list_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_vtep_list_t)));
    if (!l) {
        VL_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s: VTEP List allocation failed\n", __func__);
        return nullptr;
    }
    // Clearing must come before the lock's initialisation, which it would otherwise wipe out. It
    // also makes the list start empty.
    memset(l, 0, sizeof *l);
    if (qk_rwlock_init(&l->lock, QK_VTEP_LIST_LOCK_RANK) != 0) {
        // The lock was never set up, so only the memory is given back; qk_vtep_list_free would
        // take that lock.
        qk_heap_free(qk_datapath_heap, l);
        return nullptr;
    }
    return l;
}

// Takes null as nothing to do, which lets qk_vtep_bd_in_init pass the old list without a test. The
// lock is released before it is destroyed, and the memory goes last because the lock lives in it.
void qk_vtep_list_free(qk_vtep_list_t *list)
{
    if (!list)
        return;
    qk_write_lock(&list->lock);
    remove_if(list, [](qk_vtep_entry_t *) { return true; });
    qk_write_unlock(&list->lock);
    qk_rwlock_destroy(&list->lock);
    qk_heap_free(qk_datapath_heap, list);
}

// Empties the list but keeps the list itself and its lock, so the domain's pointer to it stays
// good and entries can be added again. Unlike qk_vtep_list_free, it reports null as an error.
void qk_vtep_list_clean(qk_vtep_list_t *list)
{
    if (!list) {
        qk_assert_bad_final("vtep_list != NULL", __FILE__, __LINE__, __func__);
        VL_LOG(QKDEBUG_ERROR, "VXLAN_INVALID_ARGS %s: VTEP List null\n", __func__);
        return;
    }
    qk_write_lock(&list->lock);
    remove_if(list, [](qk_vtep_entry_t *) { return true; });
    qk_write_unlock(&list->lock);
}

// The same for a caller that holds the list as an untyped pointer, the way the domain stores it.
void qk_vtep_list_clean_any(void *list)
{
    qk_vtep_list_clean(static_cast<qk_vtep_list_t *>(list));
}

// Returns 2 for a number too large or a domain that is not valid, 1 when the list cannot be
// allocated or the domain cannot be locked, and 0 once the list is in place.
uint32_t qk_vtep_bd_in_init(uint32_t hwbd)
{
    VL_LOG(QKDEBUG_DEBUG, "%s: bd %d\n", __func__, (int)hwbd);
    if (!bd_of(hwbd))
        return 2;
    VL_LOG(QKDEBUG_DEBUG, "%s: Initializing the vtep list for bd %d\n", __func__, (int)hwbd);
    // The list is built before the domain is locked, so the lock covers only the exchange of the
    // pointers and not an allocation.
    qk_vtep_list_t *l = qk_vtep_list_init();
    if (!l) {
        VL_LOG(QKDEBUG_ERROR, "%s: Initializing failure for the vtep list for bd %d\n", __func__, (int)hwbd);
        return 1;
    }
    uint32_t locked = 0;
    qk_bd *b = qk_bd_ft_lock_ptr(hwbd, &locked);
    if (!b) {
        VL_LOG(QKDEBUG_ERROR, "VTEP_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d\n", __func__, (int)hwbd);
        // The list was not yet published, so this function still owns it.
        qk_vtep_list_free(l);
        return 1;
    }
    // The old pointer is read under the same domain lock as the store that replaces it, and is
    // freed only after the unlock.
    qk_vtep_list_t *old = list_of(b);
    __atomic_store_n(&b->vtep_list, static_cast<void *>(l), __ATOMIC_RELEASE);
    qk_bd_ft_unlock_ptr(b, &locked);
    // A domain created again over a live one keeps no second list.
    qk_vtep_list_free(old);
    return 0;
}

// Detaches the list under the domain's lock and frees it outside. Returns 2 for a bad number or an
// invalid domain, 1 when the domain could not be locked, and 0 otherwise.
uint32_t qk_vtep_bd_in_exit(uint32_t hwbd)
{
    if (!bd_of(hwbd))
        return 2;
    VL_LOG(QKDEBUG_DEBUG, "%s: Deleting the vtep list entries for bd %d\n", __func__, (int)hwbd);
    uint32_t locked = 0;
    qk_bd *b = qk_bd_ft_lock_ptr(hwbd, &locked);
    if (!b) {
        // The domain went invalid after the check: nothing reads its list
        // any more (the lookups want a valid domain), so it goes all the same.
        VL_LOG(QKDEBUG_ERROR, "VTEP_CANNOT_LOCK_ENTRY %s: Unable to lock bd %d\n", __func__, (int)hwbd);
        qk_bd *gone = qk_bd_ptr(hwbd);
        // Without the domain's lock the pointer is taken by an atomic exchange, so of two callers
        // that get here only one receives the list and frees it; the other gets null, which the
        // free ignores.
        if (gone)
            qk_vtep_list_free(
                static_cast<qk_vtep_list_t *>(__atomic_exchange_n(&gone->vtep_list, nullptr, __ATOMIC_ACQ_REL)));
        return 1;
    }
    qk_vtep_list_t *l = list_of(b);
    // The pointer is cleared before the list is freed, so a lookup that starts after this gets
    // null.
    __atomic_store_n(&b->vtep_list, static_cast<void *>(nullptr), __ATOMIC_RELEASE);
    qk_bd_ft_unlock_ptr(b, &locked);
    qk_vtep_list_free(l);
    VL_LOG(QKDEBUG_DEBUG, "%s: Deleted the vtep list entries for bd %d\n", __func__, (int)hwbd);
    return 0;
}

// The list is returned without its lock held; the caller takes it before touching entries. Null
// stands for a number too large, an invalid domain, or a domain that has no list.
qk_vtep_list_t *qk_vtep_bd_get_list(uint32_t hwbd)
{
    if (hwbd >= QK_MAX_HWBDS) {
        qk_assert_bad_final("hwbd < QK_MAX_HWBDS", __FILE__, __LINE__, __func__);
        return nullptr;
    }
    qk_bd *b = qk_bd_get_valid_ptr(hwbd);
    if (!b) {
        VL_LOG(QKDEBUG_DEBUG, "%s: Invalid bdp for bd %d\n", __func__, (int)hwbd);
        return nullptr;
    }
    return list_of(b);
}

// The caller holds the list's lock, for reading or writing, and uses the entry only while it does,
// since a sweep may free it afterwards. The list itself must not be null.
qk_vtep_entry_t *qk_vtep_list_find_entry(qk_vtep_list_t *list, uint32_t ip)
{
    for (qk_vtep_entry_t *e = list->head; e; e = e->next)
        if (e->ip == ip)
            return e;
    return nullptr;
}

// ---- Entries ----

uint32_t qk_bd_vtep_list_add_entry(uint32_t hwbd, qk_vtep_list_t *list, const qk_vtep_entry_req_t *req)
{
    if (!req || !list)
        return 2;
    qk_bd *b = bd_of(hwbd, "bd < QK_MAX_HWBDS");
    // Only a number too large fails here. For an invalid domain b is null as well, but the add
    // goes on with sequence numbers of 0.
    if (hwbd >= QK_MAX_HWBDS)
        return 1;
    VL_LOG(QKDEBUG_DEBUG, "%s: bd %d, IP 0x%x Slot 0x%x flags 0x%x\n", __func__, (int)hwbd, req->ip, req->slot,
           req->flags);
    // This host's own address is left out of the list, as it would otherwise become a target for
    // its own floods. The skip counts as success.
    if (qk_l2lisp_is_our_ip(req->ip)) {
        VL_LOG(QKDEBUG_DEBUG, "%s: Skip VTEP add for our own IP 0x%x\n", __func__, req->ip);
        return 0;
    }
    uint8_t dsn = b ? bd_dsn(b) : 0, bgp = b ? bd_bgp_dsn(b) : 0;
    qk_write_lock(&list->lock);
    qk_vtep_entry_t *e = qk_vtep_list_find_entry(list, req->ip);
    // An address already listed is refreshed in place: its dirty mark goes, its stamp becomes
    // current so that the next sweep spares it, and its slot follows the request. The other stored
    // flags stay, and it is the stored REMOTE flag, not the request's, that selects the number.
    if (e) {
        e->flags &= ~QK_VTEP_FLAG_DIRTY;
        e->dsn = (e->flags & QK_VTEP_FLAG_REMOTE) ? bgp : dsn;
        e->slot = req->slot;
        qk_write_unlock(&list->lock);
        return 0;
    }
    // The lock is dropped around the allocation, which is why the address is looked up a second
    // time before the new entry is linked.
    qk_write_unlock(&list->lock);
    e = static_cast<qk_vtep_entry_t *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_vtep_entry_t)));
    if (!e) {
        VL_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s: Malloc failure on vtep entry\n", __func__);
        return 1;
    }
    memset(e, 0, sizeof *e);
    e->ip = req->ip;
    e->flags = req->flags;
    e->dsn = (req->flags & QK_VTEP_FLAG_REMOTE) ? bgp : dsn;
    e->slot = req->slot;
    qk_write_lock(&list->lock);
    if (qk_vtep_list_find_entry(list, req->ip)) {
        // Added by another caller between the two sections: keep one entry.
        qk_write_unlock(&list->lock);
        vtep_entry_free(e);
        return 0;
    }
    // New entries go to the head, so a walk by qk_vtep_get_next that has already started does not
    // meet them: with B and C listed and the caller at B, adding A still gives C next.
    e->next = list->head;
    list->head = e;
    qk_write_unlock(&list->lock);
    // These calls come after the unlock, because qk_vxlan_pre_arp takes a lock of its own and
    // resolves addresses. Only a newly linked entry gets here; a refresh has returned above.
    qk_vxlan_pre_arp(req->ip);
    qk_platform_fastpath_del_mcast_bd(hwbd);
    qk_platform_update_bd_vtep_list(hwbd, 0);
    VL_LOG(QKDEBUG_DEBUG, "%s: Adding vtep list entry %x of Slot %x to bd: %d\n", __func__, req->ip, req->slot,
           (int)hwbd);
    return 0;
}

uint32_t qk_bd_vtep_list_remove_entry(uint32_t hwbd, qk_vtep_list_t *list, const qk_vtep_entry_req_t *req)
{
    // A number too large gives 1 and a null argument 2. An address that is not listed is no error
    // and gives 0.
    if (hwbd >= QK_MAX_HWBDS) {
        qk_assert_bad_final("bd < QK_MAX_HWBDS", __FILE__, __LINE__, __func__);
        return 1;
    }
    if (!req || !list)
        return 2;
    qk_write_lock(&list->lock);
    // Adds keep one entry per address, so this removes one entry at most.
    uint32_t n = remove_if(list, [req](qk_vtep_entry_t *e) { return e->ip == req->ip; });
    qk_write_unlock(&list->lock);
    if (n)
        VL_LOG(QKDEBUG_DEBUG, "%s: Removing vtep list entry %x from bd: %d\n", __func__, req->ip, (int)hwbd);
    return 0;
}

// The form for an untyped request buffer: finds the domain's list, copies the request out and
// passes both on. Here a missing list is an error, 2.
uint32_t qk_vtep_list_add_entry(uint32_t hwbd, void *buf)
{
    qk_vtep_list_t *l = qk_vtep_bd_get_list(hwbd);
    if (!l || !buf) {
        VL_LOG(QKDEBUG_ERROR, "%s: Invalid vtep list for bd: %d\n", __func__, (int)hwbd);
        return 2;
    }
    qk_vtep_entry_req_t req;
    memcpy(&req, buf, sizeof req);
    return qk_bd_vtep_list_add_entry(hwbd, l, &req);
}

uint32_t qk_vtep_list_remove_entry(uint32_t hwbd, void *buf)
{
    qk_vtep_list_t *l = qk_vtep_bd_get_list(hwbd);
    if (!l || !buf)
        return 2;
    qk_vtep_entry_req_t req;
    memcpy(&req, buf, sizeof req);
    // The result can be dropped: a list was found, so hwbd is in range, and neither pointer is
    // null, which leaves 0 as the only outcome.
    qk_bd_vtep_list_remove_entry(hwbd, l, &req);
    return 0;
}

// Steps through a list with no state kept between calls: the caller passes the address it got
// last, or 0 to start, and receives the entry after it. The value 4 ends the walk and also covers
// a missing list or buffer.
uint32_t qk_vtep_get_next(uint32_t hwbd, void *buf)
{
    // The range is tested first so that a number too large just ends the walk, without the
    // assertion in qk_vtep_bd_get_list.
    qk_vtep_list_t *l = hwbd < QK_MAX_HWBDS ? qk_vtep_bd_get_list(hwbd) : nullptr;
    if (!l || !buf)
        return 4;
    qk_vtep_next_rec_t r;
    memcpy(&r, buf, sizeof r);
    uint32_t prev = r.ip;
    uint32_t rc = 4;
    qk_read_lock(&l->lock);
    qk_vtep_entry_t *e = l->head;
    if (!e) {
        qk_read_unlock(&l->lock);
        return 4;
    }
    if (prev != 0) {
        qk_vtep_entry_t *p = qk_vtep_list_find_entry(l, prev);
        if (p)
            VL_LOG(QKDEBUG_DEBUG, "%s: Found prev entry %x d\n", __func__, prev);
        // If the previous entry was removed between two calls, its place is lost and the walk ends
        // instead of starting over.
        e = p ? p->next : nullptr;
    }
    if (e) {
        r.ip = e->ip;
        r.flags = e->flags;
        r.slot = e->slot;
        r.dsn = e->dsn;
        rc = 0;
    }
    qk_read_unlock(&l->lock);
    if (rc == 0) {
        // Only the first 13 bytes of the record are written back; the caller's buffer beyond them
        // stays as it was.
        memcpy(buf, &r, 13);
    } else {
        // Reached when the walk runs out in a list that has entries. An empty list has returned
        // earlier and left the buffer untouched.
        memset(buf, 0, 8);
    }
    return rc;
}

// The count is the bytes of the items behind the 8-byte header (the row
// makes the copy hold the header beside them).
uint32_t qk_vtep_list_update_batched_entries(uint32_t, void *buf, uint32_t *count)
{
    if (!buf || !count || *count == 0) {
        VL_LOG(QKDEBUG_ERROR, "BDAGENT_INVALID_ARGS Payload/Size == NULL or size = 0\n");
        return 2;
    }
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    qk_vtep_batch_req_t h;
    memcpy(&h, p, sizeof h);
    const uint32_t swbd = h.swbd;
    uint32_t n = h.count;
    // The number of items is limited to the whole items that fit in *count bytes; a partial item
    // at the end is ignored.
    uint32_t room = *count / QK_VTEP_BATCH_ITEM;
    if (n > room)
        n = room;
    VL_LOG(QKDEBUG_DEBUG, "Num_vteps in payload = %d\n", (int)n);
    uint32_t hwbd = hwbd_of_swbd(swbd);
    // An unknown software id drops the whole batch yet returns 0, whereas a known domain without a
    // list returns 2.
    if (hwbd == 0) {
        VL_LOG(QKDEBUG_ERROR, "%s: Couldn't get HWBD for SWBD %d\n", __func__, (int)swbd);
        return 0;
    }
    qk_vtep_list_t *l = qk_vtep_bd_get_list(hwbd);
    if (!l) {
        VL_LOG(QKDEBUG_ERROR, "%s: Invalid vtep list for bd: %d\n", __func__, (int)hwbd);
        return 2;
    }
    uint32_t rc = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *it = p + QK_VTEP_BATCH_HDR + i * QK_VTEP_BATCH_ITEM;
        qk_vtep_batch_item_t item;
        // Items lie at a fixed stride behind the header and are copied out, so their alignment
        // does not matter.
        memcpy(&item, it, sizeof item);
        const qk_vtep_entry_req_t req = {item.ip, item.flags, item.slot};
        const uint32_t op = item.op;
        VL_LOG(QKDEBUG_DEBUG, "%s: bd %d, IP 0x%x flags 0x%x slot 0x%x Operation %d\n", __func__, (int)hwbd, req.ip,
               req.flags, req.slot, (int)op);
        // Operation 0 adds, 1 removes, and other values are passed over. A failed add does not
        // stop the batch: the results are ORed together, so rc ends as 1 if at least one add
        // failed.
        if (op == 0)
            rc |= qk_bd_vtep_list_add_entry(hwbd, l, &req);
        else if (op == 1)
            qk_bd_vtep_list_remove_entry(hwbd, l, &req);
    }
    return rc;
}

// ---- Sequence numbers ----

namespace {

// Calls raise for every valid segment domain whose vxlan_mode is not 0.
template <typename F>
void each_unicast_segment(F raise)
{
    uint32_t h = 0, next = 0;
    // The walk starts from 0 and ends on an error, on a next number of 0, or on a number that does
    // not move, which would otherwise loop for ever.
    while (qk_get_next_hwbd(h, &next) == 0 && next != 0 && next != h) {
        h = next;
        qk_bd *b = qk_bd_get_valid_ptr(h);
        if (b && qk_bd_type(b) == QK_BD_TYPE_SEGMENT && vxlan_mode(b) != 0)
            raise(b);
    }
}

}  // namespace

// Starts a new download round for the local entries of all segments: adds that follow stamp the
// new number, and entries not sent again keep the old one until qk_remove_dirty drops them.
uint32_t qk_increment_vtep_bd_dsn(uint32_t)
{
    VL_LOG(QKDEBUG_DEBUG, "Entered %s \n", __func__);
    each_unicast_segment([](qk_bd *b) {
        // The number wraps from 255 to 0. The sweeps test for a difference, not for a smaller
        // value, so an entry stamped 255 is still seen as old when the domain stands at 0.
        uint8_t v = (uint8_t)(bd_dsn(b) + 1);
        __atomic_store_n(&b->bd_dsn, v, __ATOMIC_RELAXED);
        VL_LOG(QKDEBUG_DEBUG, "Incremented the bd_dsn to %u for swbd %u \n", v, b->swbd);
    });
    return 0;
}

// The same for the entries with the REMOTE flag, which qk_remove_remote_dirty sweeps against
// bd_bgp_dsn.
uint32_t qk_increment_vtep_bd_bgp_dsn(uint32_t)
{
    VL_LOG(QKDEBUG_DEBUG, "Entered %s \n", __func__);
    each_unicast_segment([](qk_bd *b) {
        uint8_t v = (uint8_t)(bd_bgp_dsn(b) + 1);
        __atomic_store_n(&b->bd_bgp_dsn, v, __ATOMIC_RELAXED);
        VL_LOG(QKDEBUG_DEBUG, "Incremented the bd_bgp_dsn to %u for swbd %u \n", v, b->swbd);
    });
    return 0;
}

// Raises only the listed domains. Unlike the walk over all segments, it does not look at the
// domain's type or mode.
uint32_t qk_increment_vtep_bd_dsn_batched(uint32_t, void *buf, uint32_t *count)
{
    return each_swbd(buf, count, [](qk_bd *b, uint32_t swbd) {
        uint8_t v = (uint8_t)(bd_dsn(b) + 1);
        __atomic_store_n(&b->bd_dsn, v, __ATOMIC_RELAXED);
        VL_LOG(QKDEBUG_DEBUG, "DSN for swbd %u = %u \n", swbd, v);
    });
}

uint32_t qk_increment_vtep_bd_bgp_dsn_batched(uint32_t, void *buf, uint32_t *count)
{
    return each_swbd(buf, count, [](qk_bd *b, uint32_t swbd) {
        uint8_t v = (uint8_t)(bd_bgp_dsn(b) + 1);
        __atomic_store_n(&b->bd_bgp_dsn, v, __ATOMIC_RELAXED);
        VL_LOG(QKDEBUG_DEBUG, "BGP DSN for swbd %u = %u \n", swbd, v);
    });
}

// Raises both numbers of each listed domain in one pass, so its local and remote entries start a
// new round together.
uint32_t qk_increment_vtep_dsns_batched(uint32_t, void *buf, uint32_t *count)
{
    return each_swbd(buf, count, [](qk_bd *b, uint32_t swbd) {
        uint8_t d = (uint8_t)(bd_dsn(b) + 1), g = (uint8_t)(bd_bgp_dsn(b) + 1);
        __atomic_store_n(&b->bd_dsn, d, __ATOMIC_RELAXED);
        __atomic_store_n(&b->bd_bgp_dsn, g, __ATOMIC_RELAXED);
        VL_LOG(QKDEBUG_DEBUG, "swbd %u: DSN %u BGP DSN %u \n", swbd, d, g);
    });
}

// ---- Dirty marks and the stale sweep ----

uint32_t qk_set_dirty(uint32_t hwbd, qk_vtep_list_t *list)
{
    if (!list) {
        VL_LOG(QKDEBUG_ERROR, "%s: Invalid vtep list for bd: %d\n", __func__, (int)hwbd);
        return 0;
    }
    uint32_t n = 0;
    qk_write_lock(&list->lock);
    // The mark is cleared when the address is added again. The sweeps below decide by sequence
    // number and do not read it. The count returned is of entries marked, including those that
    // were already dirty.
    for (qk_vtep_entry_t *e = list->head; e; e = e->next)
        if (!qk_l2lisp_is_our_ip(e->ip)) {
            e->flags |= QK_VTEP_FLAG_DIRTY;
            n++;
            VL_LOG(QKDEBUG_DEBUG, "%s: Setting dirty bit for vtep list entry %x of bd: %d\n", __func__, e->ip,
                   (int)hwbd);
        }
    qk_write_unlock(&list->lock);
    return n;
}

// Marks the entries domain by domain, at most max domains a call; the buffer holds the cursor in
// and out. With domains 3, 5 and 9 and max = 2, the first call handles 3 and 5 and writes 5, the
// second handles 9 and writes 0, which means done. A max of 0 never matches the count, so
// everything is done in one call.
uint32_t qk_vtep_list_set_dirty(uint32_t max, void *buf)
{
    if (!buf)
        return 2;
    uint32_t cursor;
    memcpy(&cursor, buf, 4);
    uint32_t visited = 0, h = cursor, next = 0;
    while (qk_get_next_hwbd(h, &next) == 0 && next != 0 && next != h) {
        h = next;
        // Domains that turn out invalid or in another mode count as well, so max limits the work
        // of a call and not the number of lists marked.
        visited++;
        qk_bd *b = qk_bd_get_valid_ptr(h);
        if (!b) {
            VL_LOG(QKDEBUG_ERROR, "VXLAN_INTERNAL_ERR %s: Unable to retrieve bdp for Hwbd %d\n", __func__, (int)h);
        } else if (vxlan_mode(b) == 1) {
            qk_set_dirty(h, list_of(b));
        }
        if (visited == max) {
            memcpy(buf, &h, 4);
            return 0;
        }
    }
    uint32_t zero = 0;
    memcpy(buf, &zero, 4);
    return 0;
}

// Drops the local entries whose stamp is not the domain's current number and returns how many
// went. With all_slots 0, entries on slots marked offline are kept, since those slots could not
// send them again.
uint32_t qk_remove_dirty(uint32_t hwbd, const qk_vtep_slot_set_t *offline, uint8_t all_slots)
{
    qk_bd *b = bd_of(hwbd, "bd < QK_MAX_HWBDS");
    qk_vtep_list_t *l = b ? list_of(b) : nullptr;
    if (!l)
        return 0;
    // A slot set of an unexpected size is not read at all. The sweep then goes on as if no slot
    // were offline, so old entries of all slots are dropped.
    if (offline && offline->size != QK_VTEP_STALE_SLOT_BYTES) {
        qk_assert_bad_final("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__, __func__);
        offline = nullptr;
    }
    // Bits run from the top of each byte: slot 10 is in byte 1 under mask 0x80 >> 2 = 0x20. A slot
    // at or beyond QK_VTEP_SLOT_MAX counts as not offline and is never looked up in the array.
    auto is_offline = [offline](uint32_t slot) {
        return offline && slot < QK_VTEP_SLOT_MAX && (offline->bits[slot / 8] & (0x80 >> (slot % 8)));
    };
    // Read once, so the whole sweep compares against one number even if the domain's is raised
    // meanwhile.
    const uint8_t dsn = bd_dsn(b);
    qk_write_lock(&l->lock);
    uint32_t n = remove_if(l, [&](qk_vtep_entry_t *e) {
        if ((e->flags & QK_VTEP_FLAG_REMOTE) || e->dsn == dsn)
            return false;
        if (all_slots == 0 && is_offline(e->slot))
            return false;
        // The name is spelled out because __func__ inside a lambda gives the lambda's call
        // operator, not the enclosing function.
        VL_LOG(QKDEBUG_DEBUG, "%s: Removing vtep list entry %x with slot %d from bd: %d\n", "qk_remove_dirty", e->ip,
               (int)e->slot, (int)hwbd);
        VL_LOG(QKDEBUG_DEBUG, "VTEP DSN %d , BD DSN %d \n", (int)e->dsn, (int)dsn);
        return true;
    });
    qk_write_unlock(&l->lock);
    return n;
}

uint32_t qk_remove_remote_dirty(uint32_t hwbd)
{
    VL_LOG(QKDEBUG_DEBUG, "%s: remove remote for bd: %d\n", __func__, (int)hwbd);
    if (hwbd >= QK_MAX_HWBDS) {
        qk_assert_bad_final("bd < QK_MAX_HWBDS", __FILE__, __LINE__, __func__);
        VL_LOG(QKDEBUG_ERROR, "%s: bdp is null for bd: %d\n", __func__, (int)hwbd);
        return 0;
    }
    qk_bd *b = qk_bd_get_valid_ptr(hwbd);
    qk_vtep_list_t *l = b ? list_of(b) : nullptr;
    if (!l)
        return 0;
    const uint8_t bgp = bd_bgp_dsn(b);
    qk_write_lock(&l->lock);
    // The mirror of qk_remove_dirty: only entries with the REMOTE flag are considered, compared
    // with the BGP number, and slots play no part.
    uint32_t n = remove_if(l, [&](qk_vtep_entry_t *e) {
        if (!(e->flags & QK_VTEP_FLAG_REMOTE) || e->dsn == bgp)
            return false;
        VL_LOG(QKDEBUG_DEBUG, "%s: Removing remote vtep list entry %x with slot %d from bd: %d\n",
               "qk_remove_remote_dirty", e->ip, (int)e->slot, (int)hwbd);
        VL_LOG(QKDEBUG_DEBUG, "VTEP DSN %d , BD BGP DSN %d \n", (int)e->dsn, (int)bgp);
        return true;
    });
    qk_write_unlock(&l->lock);
    return n;
}

// The offline slots arrive only when the caller sent the whole record; a
// shorter one means no slot is offline.
uint32_t qk_remove_dirty_vteps(uint32_t, void *buf, uint32_t *count)
{
    uint32_t local = 0, remote = 0;
    VL_LOG(QKDEBUG_DEBUG, "Entered %s \n", __func__);
    uint32_t len = count ? *count : 0;
    // A record that ends before the id array begins is ignored, and the call still returns 0.
    if (!buf || len < offsetof(qk_vtep_stale_req_t, swbd))
        return 0;
    qk_vtep_stale_req_t r;
    memset(&r, 0, sizeof r);
    // Set before the copy, so a record too short to include this field sweeps all slots.
    r.all_slots = 1;
    memcpy(&r, buf, len < sizeof r ? len : sizeof r);
    uint32_t n = r.count;
    // The limit must come before the product 4 * n below: a count of 0x40000001 would wrap there
    // to 4 and pass the length test.
    if (n > QK_VTEP_STALE_MAX_BDS)
        n = QK_VTEP_STALE_MAX_BDS;
    // Only ids that arrived whole are used: 10 bytes behind the fixed part give 2 ids.
    if (len < offsetof(qk_vtep_stale_req_t, swbd) + 4 * n)
        n = (len - (uint32_t)offsetof(qk_vtep_stale_req_t, swbd)) / 4;
    const qk_vtep_slot_set_t *offline = len >= sizeof r ? &r.offline : nullptr;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t hwbd = hwbd_of_swbd(r.swbd[i]);
        if (hwbd == 0)
            continue;
        qk_bd *b = qk_bd_get_valid_ptr(hwbd);
        // Only domains in mode 1 are swept, the same ones that qk_vtep_list_set_dirty marks.
        if (!b || vxlan_mode(b) != 1)
            continue;
        if (r.flags & STALE_LOCAL)
            local += qk_remove_dirty(hwbd, offline, r.all_slots);
        if (r.flags & STALE_REMOTE)
            remote += qk_remove_remote_dirty(hwbd);
    }
    // The counts go to the log only; the caller gets 0 whatever was removed.
    if (local || remote)
        VL_LOG(QKDEBUG_ERROR, "Clear-Stale-VTEPs(DP): Removed %d local and %d remote VTEPs\n", (int)local,
               (int)remote);
    return 0;
}
