// Inline forms of the packet and packet-list calls a frame path makes for
// every frame: the same answers as the exported calls of the same names
// without "Inline", without a call into the host library, for the host's
// own sources. The records they read are laid out in vmk_pkt_layout.h.
#pragma once
#include "vmk_pkt_int.h"

inline uint32_t vmk_PktFrameLenGetInline(const vmk_PktHandle *pkt)
{
    return pkt ? pkt->len : 0;
}

inline uint8_t *vmk_PktFrameMappedPointerGetInline(const vmk_PktHandle *pkt)
{
    return pkt ? pkt->buf->data + pkt->off : nullptr;
}

inline uint32_t vmk_PktFrameMappedLenGetInline(const vmk_PktHandle *pkt)
{
    if (!pkt)
        return 0;
    uint32_t end = pkt->buf->map_end;
    if (end <= pkt->off)
        return 0;
    uint32_t m = end - pkt->off;
    return m < pkt->len ? m : pkt->len;
}

inline uint16_t vmk_PktVlanIDGetInline(const vmk_PktHandle *pkt)
{
    return pkt ? pkt->meta.vlan : 0;
}

inline uint8_t vmk_PktPriorityGetInline(const vmk_PktHandle *pkt)
{
    return pkt ? pkt->meta.prio : 0;
}

inline void vmk_PktListInitInline(vmk_PktList list)
{
    if (!list)
        return;
    list->magic = HSW_PKTLIST_MAGIC;
    list->count = 0;
    list->head = list->tail = nullptr;
}

inline uint32_t vmk_PktListGetCountInline(vmk_PktList list)
{
    return list ? list->count : 0;
}

// A packet already in a list (or a null argument) takes the exported call,
// which refuses and reports it.
inline VMK_ReturnStatus vmk_PktListAppendPktInline(vmk_PktList list, vmk_PktHandle *pkt)
{
    if (__builtin_expect(!list || !pkt || pkt->in_list, 0))
        return vmk_PktListAppendPkt(list, pkt);
    pkt->in_list = true;
    pkt->next = nullptr;
    if (list->tail)
        list->tail->next = pkt;
    else
        list->head = pkt;
    list->tail = pkt;
    list->count++;
    return VMK_OK;
}

inline vmk_PktHandle *vmk_PktListPopFirstPktInline(vmk_PktList list)
{
    if (!list || !list->head)
        return nullptr;
    vmk_PktHandle *p = list->head;
    list->head = p->next;
    if (!list->head)
        list->tail = nullptr;
    list->count--;
    p->in_list = false;   // the link is left: it is set when the packet joins a list
    return p;
}

inline void vmk_PktListAppendListInline(vmk_PktList dst, vmk_PktList src)
{
    if (!dst || !src || dst == src || !src->head)
        return;
    if (dst->tail)
        dst->tail->next = src->head;
    else
        dst->head = src->head;
    dst->tail = src->tail;
    dst->count += src->count;
    src->head = src->tail = nullptr;
    src->count = 0;
}
