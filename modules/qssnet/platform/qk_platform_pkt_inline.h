// Inline forms of the packet and list wrappers the list scheduler calls for
// every frame: the same answers as qk_platform_packet_length,
// qk_platform_pktlist_clear, _size, _is_empty, _append, the unlocked
// qk_platform_pktlist_enqueue and _dequeue (and a list's packets taken as a
// chain), and qk_platform_vlan_decap, read
// straight from the host's packet and list records (the layout the host
// publishes for inline readers; only platform/ reads it). Only code that
// always runs on the host's packets includes this (the decoders are also run
// on a double of the platform).
#pragma once
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_pkt.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_pkt_int.h"
#include "vmk/vmk_pkt_layout.h"

inline uint32_t qk_platform_packet_length_inl(qk_platform_pkt_t pkt)
{
    return pkt ? pkt->len : 0;
}

// The frame's first byte in the mapped buffer.
inline uint8_t *qk_platform_packet_mac_header_inl(qk_platform_pkt_t pkt)
{
    return pkt ? pkt->buf->data + pkt->off : nullptr;
}

// The frame's bytes that are mapped (at most its length).
inline uint32_t qk_platform_packet_mapped_length_inl(qk_platform_pkt_t pkt)
{
    if (!pkt)
        return 0;
    uint32_t end = pkt->buf->map_end;
    if (end <= pkt->off)
        return 0;
    uint32_t m = end - pkt->off;
    return m < pkt->len ? m : pkt->len;
}

// qk_platform_packet_is_large_tcp and _is_must_csum of a packet (not null).
inline bool qk_platform_packet_is_large_tcp_inl(qk_platform_pkt_t pkt)
{
    return (pkt->meta.flags & hsw_vmk::PKT_F_LARGE_TCP) != 0;
}

inline bool qk_platform_packet_is_must_csum_inl(qk_platform_pkt_t pkt)
{
    return (pkt->meta.flags & hsw_vmk::PKT_F_MUST_CSUM) != 0;
}

// qk_platform_packet_pull, inline for a packet that holds its buffer alone
// and has the headroom; any other case (and any armed host fault) takes the
// exported call, which refuses or fails it as the host does.
inline int qk_platform_packet_pull_inl(qk_platform_pkt_t pkt, uint32_t n)
{
    if (__builtin_expect(hsw_fault_armed_count.load(std::memory_order_relaxed) != 0 || !pkt ||
                             n == 0 || (pkt->shared && pkt->buf->refs.load(std::memory_order_acquire) != 1) || n > pkt->off,
                         0))
        return qk_platform_packet_pull(pkt, n);
    pkt->off -= n;
    pkt->len += n;
    pkt->hdr = {};
    return 0;
}

// Whether the metadata holds a tag: a VLAN id or a priority.
inline bool qk_platform_packet_meta_tagged_inl(qk_platform_pkt_t pkt)
{
    return pkt && (pkt->meta.vlan != 0 || pkt->meta.prio != 0);
}

inline void qk_platform_pktlist_clear_inl(qk_platform_pktlist_t list)
{
    if (!list)
        return;
    list->magic = HSW_PKTLIST_MAGIC;
    list->count = 0;
    list->head = list->tail = nullptr;
}

inline uint32_t qk_platform_pktlist_size_inl(qk_platform_pktlist_t list)
{
    return list ? list->count : 0;
}

inline int qk_platform_pktlist_is_empty_inl(qk_platform_pktlist_t list)
{
    return qk_platform_pktlist_size_inl(list) == 0 ? 1 : 0;
}

inline void qk_platform_pktlist_append_inl(qk_platform_pktlist_t target, qk_platform_pktlist_t source)
{
    if (!target || !source || target == source || !source->head)
        return;
    if (target->tail)
        target->tail->next = source->head;
    else
        target->head = source->head;
    target->tail = source->tail;
    target->count += source->count;
    source->head = source->tail = nullptr;
    source->count = 0;
}

// Links a packet that is in no list at the list's end.
inline void qk_platform_pktlist_link_inl(qk_platform_pktlist_t list, qk_platform_pkt_t pkt)
{
    pkt->in_list = true;
    pkt->next = nullptr;
    if (list->tail)
        list->tail->next = pkt;
    else
        list->head = pkt;
    list->tail = pkt;
    list->count++;
}

// The list's last packet, or null when it is empty.
inline qk_platform_pkt_t qk_platform_pktlist_last_inl(qk_platform_pktlist_t list)
{
    return list->tail;
}

// A packet already in a list (or a null argument) takes the exported call,
// which has the host refuse and report it.
inline void qk_platform_pktlist_enqueue_inl(qk_platform_pktlist_t list, qk_platform_pkt_t pkt)
{
    if (__builtin_expect(!list || !pkt || pkt->in_list, 0)) {
        qk_platform_pktlist_enqueue(list, pkt, nullptr);
        return;
    }
    qk_platform_pktlist_link_inl(list, pkt);
}

inline qk_platform_pkt_t qk_platform_pktlist_dequeue_inl(qk_platform_pktlist_t list)
{
    if (!list || !list->head)
        return nullptr;
    qk_platform_pkt_t p = list->head;
    list->head = p->next;
    if (!list->head)
        list->tail = nullptr;
    list->count--;
    p->in_list = false;   // the link is left: it is set when the packet joins a list
    return p;
}

// A list's packets taken whole as a chain, for a walk that takes them out one
// by one (qk_platform_pkt_chain_pop_inl): the list is left empty, and each
// packet stays marked as a list member until it is taken out. The chain's
// last packet links to null, as a list's last does.
inline qk_platform_pkt_t qk_platform_pktlist_take_chain_inl(qk_platform_pktlist_t list)
{
    if (!list)
        return nullptr;
    qk_platform_pkt_t p = list->head;
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    return p;
}

// The chain's first packet out of it (null at its end), as
// qk_platform_pktlist_dequeue_inl takes a list's first.
inline qk_platform_pkt_t qk_platform_pkt_chain_pop_inl(qk_platform_pkt_t *chain)
{
    qk_platform_pkt_t p = *chain;
    if (!p)
        return nullptr;
    *chain = p->next;
    p->in_list = false;
    return p;
}

// The number of packets in a chain.
inline uint32_t qk_platform_pkt_chain_length_inl(qk_platform_pkt_t chain)
{
    uint32_t n = 0;
    for (; chain; chain = chain->next)
        n++;
    return n;
}

// qk_platform_vlan_decap, inline for metadata that holds no tag (nothing to
// clear): untagged, tag 0.
inline qk_platform_pkt_t qk_platform_vlan_decap_inl(qk_platform_pkt_t pkt, uint32_t cap, uint16_t *tci,
                                                    uint32_t *status)
{
    if (__builtin_expect(pkt && pkt->meta.vlan == 0 && pkt->meta.prio == 0, 1)) {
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
    static uint32_t length(qk_platform_pkt_t p) { return qk_platform_packet_length_inl(p); }
    static uint32_t mapped_length(qk_platform_pkt_t p) { return qk_platform_packet_mapped_length_inl(p); }
    static uint8_t *mac_header(qk_platform_pkt_t p) { return qk_platform_packet_mac_header_inl(p); }
    static void list_clear(qk_platform_pktlist_t l) { qk_platform_pktlist_clear_inl(l); }
    static bool list_empty(qk_platform_pktlist_t l) { return qk_platform_pktlist_size_inl(l) == 0; }
    static qk_platform_pkt_t vlan_decap(qk_platform_pkt_t p, uint32_t cap, uint16_t *tci, uint32_t *status)
    {
        return qk_platform_vlan_decap_inl(p, cap, tci, status);
    }
};
