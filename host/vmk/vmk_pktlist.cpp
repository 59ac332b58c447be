// Packet lists (singly linked, head, tail and count) and their iterators.
#include "vmk_pktlist.h"

#include <atomic>
#include <cstdlib>

#include "vmk_fault.h"
#include "vmk_heap.h"
#include "vmk_hostlog.h"
#include "vmk_internal.h"
#include "vmk_pkt_inline.h"

struct vmk_PktListIterInt {
    vmk_PktListInt *list;
    vmk_PktHandle *prev;   // packet before cur, null at the head
    vmk_PktHandle *cur;    // null at the end
    uint32_t pos;          // index of cur
};

namespace {

constexpr uint32_t list_magic = HSW_PKTLIST_MAGIC;
std::atomic<int64_t> lists_outstanding{0};

bool take(vmk_PktHandle *pkt, const char *fn)
{
    if (!pkt)
        return false;
    if (pkt->in_list) {
        hsw_hostlog_printf("%s: packet %p is already in a list", fn, (void *)pkt);
        hsw_vmk::lock_error_note();
        return false;
    }
    pkt->in_list = true;
    return true;
}

// The link of a packet out of any list is not read: it is set when the
// packet joins one.
void drop(vmk_PktHandle *pkt)
{
    pkt->in_list = false;
}

}  // namespace

size_t vmk_PktListSizeInBytes(void)
{
    return sizeof(vmk_PktListInt);
}

void vmk_PktListInit(vmk_PktList list)
{
    vmk_PktListInitInline(list);
}

namespace {

enum : uint32_t { LIST_CALLER = 0, LIST_MALLOC = 1, LIST_HEAP = 2 };

}  // namespace

VMK_ReturnStatus vmk_PktListAlloc(vmk_PktList *out)
{
    if (!out)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktListAlloc"))
        return st;
    uint32_t how = LIST_HEAP;
    auto *l = (vmk_PktListInt *)vmk_HeapAllocWithRA(VMK_INVALID_HEAP_ID, sizeof(vmk_PktListInt),
                                                    __builtin_return_address(0));
    if (!l && vmk_ModuleGetHeapID(hsw_module_current_id()) == VMK_INVALID_HEAP_ID) {
        how = LIST_MALLOC;
        l = (vmk_PktListInt *)malloc(sizeof(vmk_PktListInt));
    }
    if (!l)
        return VMK_NO_MEMORY;
    vmk_PktListInit(l);
    l->alloc = how;
    lists_outstanding.fetch_add(1, std::memory_order_relaxed);
    *out = l;
    return VMK_OK;
}

void vmk_PktListFree(vmk_PktList list)
{
    if (!list)
        return;
    vmk_PktListReleaseAllPkts(list);
    list->magic = 0;
    if (list->alloc == LIST_HEAP)
        vmk_HeapFree(VMK_INVALID_HEAP_ID, list);
    else
        free(list);
    lists_outstanding.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t vmk_PktListGetCount(vmk_PktList list)
{
    return vmk_PktListGetCountInline(list);
}

vmk_Bool vmk_PktListIsEmpty(vmk_PktList list)
{
    return !list || list->count == 0;
}

vmk_PktHandle *vmk_PktListGetFirstPkt(vmk_PktList list)
{
    return list ? list->head : nullptr;
}

vmk_PktHandle *vmk_PktListGetLastPkt(vmk_PktList list)
{
    return list ? list->tail : nullptr;
}

vmk_PktHandle *vmk_PktListGetNextPkt(vmk_PktList list, vmk_PktHandle *pkt)
{
    (void)list;
    return pkt && pkt->in_list ? pkt->next : nullptr;
}

VMK_ReturnStatus vmk_PktListAppendPkt(vmk_PktList list, vmk_PktHandle *pkt)
{
    if (!list || !pkt)
        return VMK_BAD_PARAM;
    if (!take(pkt, "vmk_PktListAppendPkt"))
        return VMK_BUSY;
    pkt->next = nullptr;
    if (list->tail)
        list->tail->next = pkt;
    else
        list->head = pkt;
    list->tail = pkt;
    list->count++;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktListPrependPkt(vmk_PktList list, vmk_PktHandle *pkt)
{
    if (!list || !pkt)
        return VMK_BAD_PARAM;
    if (!take(pkt, "vmk_PktListPrependPkt"))
        return VMK_BUSY;
    pkt->next = list->head;
    list->head = pkt;
    if (!list->tail)
        list->tail = pkt;
    list->count++;
    return VMK_OK;
}

vmk_PktHandle *vmk_PktListPopFirstPkt(vmk_PktList list)
{
    return vmk_PktListPopFirstPktInline(list);
}

void vmk_PktListAppendList(vmk_PktList dst, vmk_PktList src)
{
    vmk_PktListAppendListInline(dst, src);
}

void vmk_PktListReleaseAllPkts(vmk_PktList list)
{
    if (!list)
        return;
    vmk_PktHandle *p = list->head;
    list->head = list->tail = nullptr;
    list->count = 0;
    while (p) {
        vmk_PktHandle *n = p->next;
        drop(p);
        vmk_PktRelease(p);
        p = n;
    }
}

vmk_Bool vmk_PktListIsConsistent(vmk_PktList list)
{
    if (!list || list->magic != list_magic)
        return VMK_FALSE;
    uint32_t n = 0;
    vmk_PktHandle *last = nullptr;
    for (vmk_PktHandle *p = list->head; p; p = p->next) {
        if (++n > list->count || !p->in_list)
            return VMK_FALSE;
        last = p;
    }
    return n == list->count && last == list->tail;
}

size_t vmk_PktListIterSizeInBytes(void)
{
    return sizeof(vmk_PktListIterInt);
}

void vmk_PktListIterStart(vmk_PktListIter iter, vmk_PktList list)
{
    if (!iter)
        return;
    iter->list = list;
    iter->prev = nullptr;
    iter->cur = list ? list->head : nullptr;
    iter->pos = 0;
}

vmk_Bool vmk_PktListIterIsAtEnd(vmk_PktListIter iter)
{
    return !iter || !iter->cur;
}

vmk_PktHandle *vmk_PktListIterGetPkt(vmk_PktListIter iter)
{
    return iter ? iter->cur : nullptr;
}

VMK_ReturnStatus vmk_PktListIterMove(vmk_PktListIter iter)
{
    if (!iter)
        return VMK_BAD_PARAM;
    if (!iter->cur)
        return VMK_LIMIT_EXCEEDED;
    iter->prev = iter->cur;
    iter->cur = iter->cur->next;
    iter->pos++;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktListIterInsertPktAfter(vmk_PktListIter iter, vmk_PktHandle *pkt)
{
    if (!iter || !iter->list || !pkt)
        return VMK_BAD_PARAM;
    if (!iter->cur) {
        VMK_ReturnStatus st = vmk_PktListAppendPkt(iter->list, pkt);
        if (st == VMK_OK)
            iter->cur = pkt;   // the end moved: stand on the new packet
        return st;
    }
    if (!take(pkt, "vmk_PktListIterInsertPktAfter"))
        return VMK_BUSY;
    pkt->next = iter->cur->next;
    iter->cur->next = pkt;
    if (iter->list->tail == iter->cur)
        iter->list->tail = pkt;
    iter->list->count++;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktListIterInsertPktBefore(vmk_PktListIter iter, vmk_PktHandle *pkt)
{
    if (!iter || !iter->list || !pkt)
        return VMK_BAD_PARAM;
    if (!take(pkt, "vmk_PktListIterInsertPktBefore"))
        return VMK_BUSY;
    vmk_PktListInt *l = iter->list;
    pkt->next = iter->cur;
    if (iter->prev)
        iter->prev->next = pkt;
    else
        l->head = pkt;
    if (!iter->cur)
        l->tail = pkt;
    l->count++;
    iter->prev = pkt;
    iter->pos++;
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktListIterRemovePkt(vmk_PktListIter iter, vmk_PktHandle **out)
{
    if (!iter || !iter->list)
        return VMK_BAD_PARAM;
    vmk_PktHandle *p = iter->cur;
    if (!p)
        return VMK_LIMIT_EXCEEDED;
    vmk_PktListInt *l = iter->list;
    if (iter->prev)
        iter->prev->next = p->next;
    else
        l->head = p->next;
    if (l->tail == p)
        l->tail = iter->prev;
    l->count--;
    iter->cur = p->next;
    drop(p);
    if (out)
        *out = p;
    else
        vmk_PktRelease(p);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktListIterReplace(vmk_PktListIter iter, vmk_PktHandle *pkt, vmk_PktHandle **old)
{
    if (!iter || !iter->list || !pkt)
        return VMK_BAD_PARAM;
    vmk_PktHandle *p = iter->cur;
    if (!p)
        return VMK_LIMIT_EXCEEDED;
    if (pkt == p) {
        if (old)
            *old = nullptr;
        return VMK_OK;
    }
    if (!take(pkt, "vmk_PktListIterReplace"))
        return VMK_BUSY;
    vmk_PktListInt *l = iter->list;
    pkt->next = p->next;
    if (iter->prev)
        iter->prev->next = pkt;
    else
        l->head = pkt;
    if (l->tail == p)
        l->tail = pkt;
    iter->cur = pkt;
    drop(p);
    if (old)
        *old = p;
    else
        vmk_PktRelease(p);
    return VMK_OK;
}

VMK_ReturnStatus vmk_PktListSplitBeforeIter(vmk_PktListIter iter, vmk_PktList second)
{
    if (!iter || !iter->list || !second || second == iter->list)
        return VMK_BAD_PARAM;
    if (VMK_ReturnStatus st = hsw_fault_check("vmk_PktListSplitBeforeIter"))
        return st;
    vmk_PktListInt *l = iter->list;
    vmk_PktListInit(second);
    if (!iter->prev)
        return VMK_OK;
    second->head = l->head;
    second->tail = iter->prev;
    second->count = iter->pos;
    iter->prev->next = nullptr;
    l->head = iter->cur;
    if (!iter->cur)
        l->tail = nullptr;
    l->count -= iter->pos;
    iter->prev = nullptr;
    iter->pos = 0;
    return VMK_OK;
}

int64_t hsw_pktlist_outstanding(void)
{
    return lists_outstanding.load(std::memory_order_relaxed);
}
