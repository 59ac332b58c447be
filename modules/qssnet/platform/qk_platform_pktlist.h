// Packet lists and their iterators. A list owns its packets: appending a list
// to another moves them, clearing a list forgets them without releasing them,
// freeing a list releases every packet in it (the list stays usable).
#pragma once
#include <cstdint>

#include <hsw/export.h>

#include "platform/qk_platform_pkt.h"
#include "vmk/vmk.h"

// A host packet list (in caller memory of qk_platform_pktlist_struct_size
// bytes, or allocated by qk_platform_pktlist_init) and an iterator over one.
typedef vmk_PktList qk_platform_pktlist_t;
typedef vmk_PktListIter qk_platform_iter_t;

// The record handed with each list queued to a segment thread: the LTL the
// scheduler runs the list as, the VLAN tag word (priority << 13 | VLAN), the
// worker thread index and the context's VXLAN pass word.
struct qk_segment_handoff {
    uint32_t src_ltl;
    uint32_t vlan_tag;
    uint32_t thread;
    uint32_t vxlan_pass;
};
static_assert(sizeof(qk_segment_handoff) == 16);

// Slots for lists in caller memory: a host list must fit.
inline constexpr uint32_t QK_PLATFORM_MAX_PKTLIST_SIZE = 128;
// The compound operations keep their iterator on the stack in this many bytes.
inline constexpr uint32_t QK_PLATFORM_MAX_ITER_SIZE = 128;

// One-call wrappers.
uint32_t qk_platform_pktlist_struct_size(void);
// Allocates a list and initialises it empty: 0, or -1 when the host has no
// memory. The second word is not used.
QK_EXPORT int qk_platform_pktlist_init(qk_platform_pktlist_t *list, uint32_t unused);
QK_EXPORT void qk_platform_pktlist_clear(qk_platform_pktlist_t list);
QK_EXPORT void qk_platform_pktlist_free(qk_platform_pktlist_t list, uint32_t unused = 0);
QK_EXPORT qk_platform_pkt_t qk_platform_pktlist_head(qk_platform_pktlist_t list);
QK_EXPORT uint32_t qk_platform_pktlist_size(qk_platform_pktlist_t list);
QK_EXPORT int qk_platform_pktlist_is_empty(qk_platform_pktlist_t list);
void qk_platform_pktlist_add_head(qk_platform_pktlist_t list, qk_platform_pkt_t pkt);
// Moves every packet of source to the end of target.
void qk_platform_pktlist_append(qk_platform_pktlist_t target, qk_platform_pktlist_t source);
int qk_platform_pktlist_check(qk_platform_pktlist_t list);
int qk_platform_pktlist_info(qk_platform_pktlist_t list, char *text, uint32_t size);

void qk_platform_iter_start(qk_platform_iter_t iter, qk_platform_pktlist_t list);
qk_platform_pkt_t qk_platform_iter_get_pkt(qk_platform_iter_t iter);
void qk_platform_iter_move(qk_platform_iter_t iter);
// Whether the iterator stands past the last packet.
inline bool qk_platform_iter_is_at_end(qk_platform_iter_t iter)
{
    return vmk_PktListIterIsAtEnd(iter);
}
void qk_platform_iter_insert_after(qk_platform_iter_t iter, qk_platform_pkt_t pkt);
// Puts pkt in the place of the packet at the iterator, which is released.
void qk_platform_iter_replace(qk_platform_iter_t iter, qk_platform_pkt_t pkt);
// Takes the packet at the iterator out of the list (the iterator moves to the
// next one); *pkt is null at the end.
void qk_platform_iter_remove_pkt(qk_platform_iter_t iter, qk_platform_pkt_t *pkt);

// Compound operations.
// Starts the iterator on the list and moves it to the packet or the end.
void qk_platform_iter_seek_pkt(qk_platform_pktlist_t list, qk_platform_iter_t iter, qk_platform_pkt_t pkt);
// The packet after pkt, null when there is none.
qk_platform_pkt_t qk_platform_pktlist_next(qk_platform_pktlist_t list, qk_platform_pkt_t pkt);
void qk_platform_pktlist_insert_before(qk_platform_pktlist_t list, qk_platform_pkt_t pkt,
                                       qk_platform_pkt_t new_pkt);
// Re-initialises second and moves the packets in front of pkt into it: the
// host status.
VMK_ReturnStatus qk_platform_pktlist_split(qk_platform_pktlist_t list, qk_platform_pktlist_t second,
                                           qk_platform_pkt_t pkt);
// Appends, under *lock when a lock is given: 0.
QK_EXPORT int qk_platform_pktlist_enqueue(qk_platform_pktlist_t list, qk_platform_pkt_t pkt, vmk_Lock *lock);
// Pops the first packet, under *lock when given; null when empty.
QK_EXPORT qk_platform_pkt_t qk_platform_pktlist_dequeue(qk_platform_pktlist_t list, vmk_Lock *lock);
// Fills target with full clones of every packet of source: 0, or -1 (target
// left empty). Source is never changed.
int qk_platform_pktlist_clone(qk_platform_pktlist_t target, qk_platform_pktlist_t source);
// The same with copies of the first min(frame length, length) bytes (length 0:
// 96) behind headroom bytes.
int qk_platform_pktlist_clone_by_pktlen(qk_platform_pktlist_t target, qk_platform_pktlist_t source,
                                        int32_t length, uint16_t headroom);
