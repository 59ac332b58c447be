// Packet lists and iterators over the host's list calls.
#include "platform/qk_platform_pktlist.h"

#include <cstdio>

#include <hsw/qvs_trq.h>

#include "platform/qk_platform_pkt_inline.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "platform/qk_platform_log.h"

// An iterator on the caller's stack.
struct qk_platform_stack_iter {
    // The host gives an iterator's size only at run time, so this is a raw block of the largest
    // size accepted. The 16-byte alignment lets the host lay out its own structure in it. Nothing
    // is constructed here; vmk_PktListIterStart has to fill the block before any other iterator
    // call reads it.
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE];
    qk_platform_iter_t get() { return reinterpret_cast<qk_platform_iter_t>(space); }
};
// Holds only while the maximum is a multiple of 16: 128 fits exactly, whereas 120 would be padded
// to 128 and stop the build.
static_assert(sizeof(qk_platform_stack_iter) == QK_PLATFORM_MAX_ITER_SIZE);

static bool qk_platform_iter_fits(void)
{
    // Each function that puts an iterator on its stack asks this before starting it. A host
    // iterator of 136 bytes would otherwise write past the 128-byte block.
    return vmk_PktListIterSizeInBytes() <= QK_PLATFORM_MAX_ITER_SIZE;
}

// ---------------------------------------------------------------------------
// One-call wrappers
// ---------------------------------------------------------------------------

uint32_t qk_platform_pktlist_struct_size(void)
{
    return (uint32_t)vmk_PktListSizeInBytes();
}

int qk_platform_pktlist_init(qk_platform_pktlist_t *list, uint32_t unused)
{
    (void)unused;
    if (list == NULL)
        return -1;
    // Any host status other than VMK_OK becomes -1, so the caller cannot tell one cause from
    // another.
    return vmk_PktListAlloc(list) == VMK_OK ? 0 : -1;
}

void qk_platform_pktlist_clear(qk_platform_pktlist_t list)
{
    qk_platform_pktlist_clear_inl(list);
}

void qk_platform_pktlist_free(qk_platform_pktlist_t list, uint32_t unused)
{
    (void)unused;
    // Only the packets are given back here, not the memory of the list itself, so the same list
    // can be filled again.
    vmk_PktListReleaseAllPkts(list);
}

qk_platform_pkt_t qk_platform_pktlist_head(qk_platform_pktlist_t list)
{
    return vmk_PktListGetFirstPkt(list);
}

uint32_t qk_platform_pktlist_size(qk_platform_pktlist_t list)
{
    return qk_platform_pktlist_size_inl(list);
}

int qk_platform_pktlist_is_empty(qk_platform_pktlist_t list)
{
    return qk_platform_pktlist_is_empty_inl(list);
}

void qk_platform_pktlist_add_head(qk_platform_pktlist_t list, qk_platform_pkt_t pkt)
{
    vmk_PktListPrependPkt(list, pkt);
}

void qk_platform_pktlist_append(qk_platform_pktlist_t target, qk_platform_pktlist_t source)
{
    qk_platform_pktlist_append_inl(target, source);
}

int qk_platform_pktlist_check(qk_platform_pktlist_t list)
{
    return vmk_PktListIsConsistent(list) ? 1 : 0;
}

int qk_platform_pktlist_info(qk_platform_pktlist_t list, char *text, uint32_t size)
{
    // With no room even for a terminator nothing is written, and 0 says so.
    if (text == NULL || size == 0)
        return 0;
    // The result is snprintf's: the length the full text needs, which can exceed what was stored.
    // With size 16 the buffer gets 15 characters and a terminator, yet the result is still the
    // full length, so do not use it as an index into text without checking it against size.
    return snprintf(text, size, "pktlist %p  packets %d  empty %d", (void *)list,
                    (int)qk_platform_pktlist_size(list), qk_platform_pktlist_is_empty(list));
}

void qk_platform_iter_start(qk_platform_iter_t iter, qk_platform_pktlist_t list)
{
    vmk_PktListIterStart(iter, list);
}

qk_platform_pkt_t qk_platform_iter_get_pkt(qk_platform_iter_t iter)
{
    return vmk_PktListIterGetPkt(iter);
}

void qk_platform_iter_move(qk_platform_iter_t iter)
{
    vmk_PktListIterMove(iter);
}

void qk_platform_iter_insert_after(qk_platform_iter_t iter, qk_platform_pkt_t pkt)
{
    vmk_PktListIterInsertPktAfter(iter, pkt);
}

void qk_platform_iter_replace(qk_platform_iter_t iter, qk_platform_pkt_t pkt)
{
    // The callers keep no reference to the packet replaced: it is released.
    vmk_PktListIterReplace(iter, pkt, NULL);
}

void qk_platform_iter_remove_pkt(qk_platform_iter_t iter, qk_platform_pkt_t *pkt)
{
    vmk_PktHandle *out = NULL;
    // A failed removal resets out, so the caller sees null whatever the host call left there.
    if (vmk_PktListIterRemovePkt(iter, &out) != VMK_OK)
        out = NULL;
    if (pkt != NULL)
        *pkt = out;
}

// ---------------------------------------------------------------------------
// Compound operations
// ---------------------------------------------------------------------------

void qk_platform_iter_seek_pkt(qk_platform_pktlist_t list, qk_platform_iter_t iter, qk_platform_pkt_t pkt)
{
    vmk_PktListIterStart(iter, list);
    // The end test comes first, so no packet is asked for past the end. A packet that is not in
    // the list leaves the iterator at the end without any error, and callers such as the split
    // then act on that position. The walk is linear in the packet's position.
    while (!vmk_PktListIterIsAtEnd(iter) && vmk_PktListIterGetPkt(iter) != pkt)
        vmk_PktListIterMove(iter);
}

qk_platform_pkt_t qk_platform_pktlist_next(qk_platform_pktlist_t list, qk_platform_pkt_t pkt)
{
    // The packet's successor in its list; the same answer as a seek for a
    // packet of the list, without walking it.
    if (pkt == NULL)
        return NULL;
    return vmk_PktListGetNextPkt(list, pkt);
}

void qk_platform_pktlist_insert_before(qk_platform_pktlist_t list, qk_platform_pkt_t pkt, qk_platform_pkt_t new_pkt)
{
    qk_platform_stack_iter it;
    if (!qk_platform_iter_fits()) {
        QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s::ERROR in Inserting the packet in list\n", __func__);
        return;
    }
    qk_platform_iter_seek_pkt(list, it.get(), pkt);
    if (vmk_PktListIterInsertPktBefore(it.get(), new_pkt) != VMK_OK)
        QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s::ERROR in Inserting the packet in list\n", __func__);
}

VMK_ReturnStatus qk_platform_pktlist_split(qk_platform_pktlist_t list, qk_platform_pktlist_t second,
                                           qk_platform_pkt_t pkt)
{
    qk_platform_stack_iter it;
    // This return comes before second is initialised, so with VMK_NO_RESOURCES both lists are as
    // the caller left them.
    if (!qk_platform_iter_fits())
        return VMK_NO_RESOURCES;
    // Initialising forgets whatever second held without releasing it, so it must not own packets
    // on entry.
    vmk_PktListInit(second);
    qk_platform_iter_seek_pkt(list, it.get(), pkt);
    // The packet itself stays behind: splitting A B C D at C puts A B in second and leaves C D in
    // list.
    VMK_ReturnStatus st = vmk_PktListSplitBeforeIter(it.get(), second);
    if (st != VMK_OK)
        QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s: Error in spliting packet list\n", __func__);
    return st;
}

int qk_platform_pktlist_enqueue(qk_platform_pktlist_t list, qk_platform_pkt_t pkt, vmk_Lock *lock)
{
    if (lock != NULL) {
        vmk_SpinlockLock(*lock);
        // The count follows the lock: each +1 here is matched by the -1 after the unlock, so a
        // return added between the two would leave both the lock held and the count raised.
        qvs_platform_incr_tql_lock_count(1, __func__, __LINE__);
    }
    // The usual case links the packet inline without a host call. A null argument, or a packet
    // that is already in a list, must not reach that code, as relinking it would break the list it
    // is in. The null tests come first because in_list is read through pkt.
    if (__builtin_expect(!list || !pkt || pkt->in_list, 0))
        vmk_PktListAppendPkt(list, pkt);  // the host refuses and reports it
    else
        qk_platform_pktlist_link_inl(list, pkt);
    if (lock != NULL) {
        vmk_SpinlockUnlock(*lock);
        qvs_platform_incr_tql_lock_count(-1, __func__, __LINE__);
    }
    return 0;
}

qk_platform_pkt_t qk_platform_pktlist_dequeue(qk_platform_pktlist_t list, vmk_Lock *lock)
{
    if (lock != NULL) {
        vmk_SpinlockLock(*lock);
        qvs_platform_incr_tql_lock_count(1, __func__, __LINE__);
    }
    // The lock covers just the unlinking; the packet returned belongs to the caller and is used
    // outside the lock.
    qk_platform_pkt_t pkt = qk_platform_pktlist_dequeue_inl(list);
    if (lock != NULL) {
        vmk_SpinlockUnlock(*lock);
        qvs_platform_incr_tql_lock_count(-1, __func__, __LINE__);
    }
    return pkt;
}

// The list copies: copy_len < 0 for full clones, else the partial copy length.
static int qk_platform_pktlist_copy(const char *function, qk_platform_pktlist_t target,
                                    qk_platform_pktlist_t source, int32_t copy_len, uint16_t headroom)
{
    // Done before the size check, so that target is a valid empty list even when that check fails.
    vmk_PktListInit(target);
    qk_platform_stack_iter it;
    if (!qk_platform_iter_fits())
        return -1;
    int result = 0;
    for (vmk_PktListIterStart(it.get(), source); !vmk_PktListIterIsAtEnd(it.get());
         vmk_PktListIterMove(it.get())) {
        vmk_PktHandle *pkt = vmk_PktListIterGetPkt(it.get());
        // The loop header still moves the iterator on, so an empty position is skipped and cannot
        // stall the walk.
        if (pkt == NULL)
            continue;
        if (vmk_PktListGetCount(target) == 0xFFFFFFFF) {
            QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s: PktList is -1\n", function);
            break;
        }
        vmk_PktHandle *copy = NULL;
        VMK_ReturnStatus st;
        if (copy_len < 0) {
            st = vmk_PktClone(pkt, &copy);
        } else {
            int32_t frame = (int32_t)vmk_PktFrameLenGet(pkt);
            int32_t want = copy_len == 0 ? (int32_t)QK_PLATFORM_CLONE_DEFAULT_LEN : copy_len;
            // The length is capped at the frame's own: with copy_len 200 a 60-byte frame is copied
            // whole, while a 1500-byte frame gives its first 200 bytes.
            st = vmk_PktPartialCopyWithHeadroom(pkt, (uint32_t)(frame < want ? frame : want), headroom, 0, &copy);
        }
        if (st != VMK_OK) {
            QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s: vmk_PktClone() failed\n", function);
            // The copy is all or nothing: if the third packet fails, the two copies already in
            // target are released and the caller gets -1 with an empty list.
            if (vmk_PktListGetCount(target) != 0) {
                QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s: Releasing all packets\n", function);
                vmk_PktListReleaseAllPkts(target);
            }
            result = -1;
            break;
        }
        QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s: Cloned pkt ok, adding to list\n", function);
        vmk_PktListAppendPkt(target, copy);
        if (copy_len < 0)
            vmk_PktHeaderInvalidateIndex(copy);
    }
    QK_PKTLIST_LOG(QKDEBUG_DEBUG, "%s: Returning %d\n", function, result);
    return result;
}

int qk_platform_pktlist_clone(qk_platform_pktlist_t target, qk_platform_pktlist_t source)
{
    // The -1 selects the full clone branch, where headroom is not read. Passing __func__ makes the
    // shared helper log under this function's name.
    return qk_platform_pktlist_copy(__func__, target, source, -1, 0);
}

int qk_platform_pktlist_clone_by_pktlen(qk_platform_pktlist_t target, qk_platform_pktlist_t source, int32_t length,
                                        uint16_t headroom)
{
    // A negative length counts as 0 (the default length).
    return qk_platform_pktlist_copy(__func__, target, source, length < 0 ? 0 : length, headroom);
}
