// Inline forms of the packet and list wrappers the list scheduler calls for
// every frame: the same answers as qk_platform_packet_length,
// qk_platform_pktlist_clear, _size, _is_empty, _append, the unlocked
// qk_platform_pktlist_enqueue and _dequeue, and qk_platform_vlan_decap, read
// straight from the host's packet and list records. Only code that always
// runs on the host's packets includes this (the decoders are also run on a
// double of the platform).
#pragma once
#include "platform/qk_platform_pktlist.h"
#include "vmk/vmk_pkt_inline.h"

inline uint32_t qk_platform_packet_length_inl(qk_platform_pkt_t pkt)
{
    return vmk_PktFrameLenGetInline(pkt);
}

inline void qk_platform_pktlist_clear_inl(qk_platform_pktlist_t list)
{
    vmk_PktListInitInline(list);
}

inline uint32_t qk_platform_pktlist_size_inl(qk_platform_pktlist_t list)
{
    return vmk_PktListGetCountInline(list);
}

inline int qk_platform_pktlist_is_empty_inl(qk_platform_pktlist_t list)
{
    return vmk_PktListGetCountInline(list) == 0 ? 1 : 0;
}

inline void qk_platform_pktlist_append_inl(qk_platform_pktlist_t target, qk_platform_pktlist_t source)
{
    vmk_PktListAppendListInline(target, source);
}

// A packet already in a list (or a null argument) takes the exported call,
// which has the host refuse and report it.
inline void qk_platform_pktlist_enqueue_inl(qk_platform_pktlist_t list, qk_platform_pkt_t pkt)
{
    if (__builtin_expect(!list || !pkt || pkt->in_list, 0)) {
        qk_platform_pktlist_enqueue(list, pkt, nullptr);
        return;
    }
    pkt->in_list = true;
    pkt->next = nullptr;
    if (list->tail)
        list->tail->next = pkt;
    else
        list->head = pkt;
    list->tail = pkt;
    list->count++;
}

inline qk_platform_pkt_t qk_platform_pktlist_dequeue_inl(qk_platform_pktlist_t list)
{
    return vmk_PktListPopFirstPktInline(list);
}

// qk_platform_vlan_decap, inline for metadata that holds no tag (nothing to
// clear): untagged, tag 0.
inline qk_platform_pkt_t qk_platform_vlan_decap_inl(qk_platform_pkt_t pkt, uint32_t cap, uint16_t *tci,
                                                    uint32_t *status)
{
    if (__builtin_expect(pkt && vmk_PktVlanIDGetInline(pkt) == 0 && vmk_PktPriorityGetInline(pkt) == 0, 1)) {
        *tci = 0;
        *status = 1;
        return pkt;
    }
    // Through locals of its own, so that the caller's stay in registers.
    uint16_t t = *tci;
    uint32_t st = *status;
    qk_platform_pkt_t r = qk_platform_vlan_decap(pkt, cap, &t, &st);
    *tci = t;
    *status = st;
    return r;
}

// The packet calls of qk_packet_attach.h and the basic parse, inline.
struct qk_packet_calls_inl {
    static uint32_t length(qk_platform_pkt_t p) { return vmk_PktFrameLenGetInline(p); }
    static uint32_t mapped_length(qk_platform_pkt_t p) { return vmk_PktFrameMappedLenGetInline(p); }
    static uint8_t *mac_header(qk_platform_pkt_t p) { return vmk_PktFrameMappedPointerGetInline(p); }
    static void list_clear(qk_platform_pktlist_t l) { vmk_PktListInitInline(l); }
    static bool list_empty(qk_platform_pktlist_t l) { return vmk_PktListGetCountInline(l) == 0; }
    static qk_platform_pkt_t vlan_decap(qk_platform_pkt_t p, uint32_t cap, uint16_t *tci, uint32_t *status)
    {
        return qk_platform_vlan_decap_inl(p, cap, tci, status);
    }
};
