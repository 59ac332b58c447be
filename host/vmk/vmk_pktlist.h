// Packet lists and their iterators. A list is a small record
// (vmk_PktListSizeInBytes, at most 128 bytes, 8-byte aligned) that may live
// in caller memory (vmk_PktListInit) or be allocated by the host. A list owns
// its packets; a packet is in at most one list. Iterators are records of
// vmk_PktListIterSizeInBytes bytes in caller memory (16-byte aligned).
#pragma once
#include "vmk_pkt.h"
#include "vmk_types.h"

typedef struct vmk_PktListInt *vmk_PktList;
typedef struct vmk_PktListIterInt *vmk_PktListIter;

#define VMK_PKTLIST_MAX_SIZE 128

HSW_HOST_API size_t vmk_PktListSizeInBytes(void);
HSW_HOST_API void vmk_PktListInit(vmk_PktList list);
// From the current module's default heap when it has one.
HSW_HOST_API VMK_ReturnStatus vmk_PktListAlloc(vmk_PktList *out);
// Releases the packets still in the list, then the list.
HSW_HOST_API void vmk_PktListFree(vmk_PktList list);
HSW_HOST_API uint32_t vmk_PktListGetCount(vmk_PktList list);
HSW_HOST_API vmk_Bool vmk_PktListIsEmpty(vmk_PktList list);
HSW_HOST_API vmk_PktHandle *vmk_PktListGetFirstPkt(vmk_PktList list);
HSW_HOST_API vmk_PktHandle *vmk_PktListGetLastPkt(vmk_PktList list);
// The packet after pkt in its list, or null.
HSW_HOST_API vmk_PktHandle *vmk_PktListGetNextPkt(vmk_PktList list, vmk_PktHandle *pkt);
// VMK_BUSY when the packet already is in a list.
HSW_HOST_API VMK_ReturnStatus vmk_PktListAppendPkt(vmk_PktList list, vmk_PktHandle *pkt);
HSW_HOST_API VMK_ReturnStatus vmk_PktListPrependPkt(vmk_PktList list, vmk_PktHandle *pkt);
// Removes and returns the first packet, null when empty.
HSW_HOST_API vmk_PktHandle *vmk_PktListPopFirstPkt(vmk_PktList list);
// Moves all packets of src to the end of dst; src is left empty.
HSW_HOST_API void vmk_PktListAppendList(vmk_PktList dst, vmk_PktList src);
// Releases every packet; the list is left empty and usable.
HSW_HOST_API void vmk_PktListReleaseAllPkts(vmk_PktList list);
// True when count, links and tail agree.
HSW_HOST_API vmk_Bool vmk_PktListIsConsistent(vmk_PktList list);

HSW_HOST_API size_t vmk_PktListIterSizeInBytes(void);
// Places the iterator on the first packet (or the end of an empty list).
HSW_HOST_API void vmk_PktListIterStart(vmk_PktListIter iter, vmk_PktList list);
HSW_HOST_API vmk_Bool vmk_PktListIterIsAtEnd(vmk_PktListIter iter);
// Packet at the iterator, null at the end.
HSW_HOST_API vmk_PktHandle *vmk_PktListIterGetPkt(vmk_PktListIter iter);
// VMK_LIMIT_EXCEEDED at the end.
HSW_HOST_API VMK_ReturnStatus vmk_PktListIterMove(vmk_PktListIter iter);
// Inserts after the iterator's packet (at the end: appends); the iterator
// stays where it is.
HSW_HOST_API VMK_ReturnStatus vmk_PktListIterInsertPktAfter(vmk_PktListIter iter, vmk_PktHandle *pkt);
// Inserts before the iterator's position; the iterator stays on its packet.
HSW_HOST_API VMK_ReturnStatus vmk_PktListIterInsertPktBefore(vmk_PktListIter iter, vmk_PktHandle *pkt);
// Takes the packet at the iterator out of the list (the iterator moves to
// the next one); VMK_LIMIT_EXCEEDED at the end.
HSW_HOST_API VMK_ReturnStatus vmk_PktListIterRemovePkt(vmk_PktListIter iter, vmk_PktHandle **out);
// Puts pkt in the place of the packet at the iterator; the old packet is
// handed back through old, or released when old is null.
HSW_HOST_API VMK_ReturnStatus vmk_PktListIterReplace(vmk_PktListIter iter, vmk_PktHandle *pkt,
                                                     vmk_PktHandle **old);
// Splits the iterator's list before the iterator: the packets in front of
// the iterator move to second (re-initialised first), the iterator's packet
// and those after it stay. The iterator stays on its packet.
HSW_HOST_API VMK_ReturnStatus vmk_PktListSplitBeforeIter(vmk_PktListIter iter, vmk_PktList second);

HSW_HOST_API int64_t hsw_pktlist_outstanding(void);   // lists allocated and not freed
