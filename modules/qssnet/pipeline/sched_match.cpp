// Context matching and grouping, TCP ACK suppression, the quick match, and
// the per-CPU persistent contexts and context cache.
#include <cstddef>
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline/qk_stage.h"
#include "pipeline/sched_cache.h"
#include "pipeline/sched_ctx_list.h"
#include "pipeline/sched_group.h"
#include "pipeline/sched_match.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt_inline.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "switch/qk_sched_control.h"

qk_cpu_ctx_slot qk_static_contexts[QK_SCHED_MAX_CPUS];
qk_cpu_ctx_slot qk_static_active_contexts[QK_SCHED_MAX_CPUS];
qk_ctx_cache_t qk_ctx_cache[QK_SCHED_MAX_CPUS];
uint64_t static_ctx_max_age;

int qk_packet_ensure_parsed(qk_packet_context *ctx, uint32_t mask)
{
    if ((ctx->parsed_mask & mask) == mask)
        return 1;
    return qk_packet_parse_header(ctx, mask);
}

int qk_sched_match_context(qk_packet_context *n, qk_packet_context *c)
{
    // The comparisons before the header groups have no side effects, so the
    // most selective (addresses and VLAN, side by side in the record) go first.
    if (memcmp(n->da, c->da, 6) != 0 || memcmp(n->sa, c->sa, 6) != 0)
        return 0;
    return qk_sched_match_same_macs(n, c);
}

// The IPv4 group's comparisons of qk_sched_match_headers.
static inline bool qk_sched_ipv4_differs(const qk_packet_context *n, const qk_packet_context *c, uint32_t m)
{
    if (n->rx_type != c->rx_type || n->l3_type != c->l3_type)
        return true;
    return ((m & QK_HF_IP_DA) && n->ip_da != c->ip_da) || ((m & QK_HF_IP_SA) && n->ip_sa != c->ip_sa) ||
           ((m & QK_HF_IP_PROTO) && n->ip_proto != c->ip_proto) || ((m & QK_HF_IP_TOS) && n->ip_tos != c->ip_tos) ||
           ((m & QK_HF_IP_FRAG) && n->ip_frag != c->ip_frag);
}

// The Ethernet group's comparisons of qk_sched_match_headers.
static inline bool qk_sched_l2_differs(const qk_packet_context *n, const qk_packet_context *c, uint32_t m)
{
    return ((m & QK_HF_ENCAP_TYPE) && n->encap_type != c->encap_type) ||
           ((m & QK_HF_ETHERTYPE) && n->ethertype != c->ethertype) || ((m & QK_HF_COS) && n->cos != c->cos) ||
           ((m & QK_HF_COS_TYPE) && n->cos_type != c->cos_type) || ((m & QK_HF_OUI) && n->oui != c->oui);
}

int qk_sched_match_headers(qk_packet_context *n, qk_packet_context *c, uint32_t m)
{
    // An IPv4 decision on a frame whose Ethernet and IPv4 groups are parsed
    // parses nothing up to the transport group, so the IPv4 comparisons,
    // which tell apart the flows between two stations, come first; the
    // groups of other frames do not apply.
    constexpr uint32_t l3 = QK_HF_L2 | QK_HF_IPV4;
    if (c->rx_type == QK_RX_IPV4 && (m & QK_HF_IPV4)) {
        if ((n->parsed_mask & l3) == l3) {
            if (qk_sched_ipv4_differs(n, c, m) || ((m & QK_HF_L2) && qk_sched_l2_differs(n, c, m)))
                return 0;
            goto transport;
        }
        // Without Ethernet fields in the decision, the steps below come to
        // the IPv4 group's parse and comparisons alone.
        if (!(m & QK_HF_L2)) {
            qk_sched_take_checked_decode(n);
            if (!qk_packet_ensure_parsed(n, QK_HF_IPV4) || !qk_sched_match_ipv4(n, c, m))
                return 0;
            if ((m & ~(uint32_t)QK_HF_IPV4) == 0)
                return 1;
            goto transport;
        }
    }
    if (m & QK_HF_L2) {
        if (!qk_packet_ensure_parsed(n, QK_HF_L2))
            return 0;
        if (qk_sched_l2_differs(n, c, m))
            return 0;
    }
    // A decision that asked for network or transport fields of a frame that
    // had none (an ARP frame through the L3 control check) holds only for
    // frames without them: an IPv4 or IPv6 frame decides anew.
    if ((m & (QK_HF_IPV4 | QK_HF_IPV6 | QK_HF_L4 | QK_HF_TCP_SYN | QK_HF_DHCP)) && c->rx_type != QK_RX_IPV4 &&
        c->rx_type != QK_RX_IPV6) {
        if (!qk_packet_ensure_parsed(n, QK_HF_L2))
            return 0;
        if (n->rx_type != c->rx_type)
            return 0;
    }
    // The IPv4 groups of an ARP frame are its ARP header: a decision on them
    // (ARP inspection) holds only for frames with the same one.
    if (c->rx_type == QK_RX_ARP && (m & QK_HF_IPV4)) {
        if (!qk_packet_ensure_parsed(n, QK_HF_IPV4))
            return 0;
        if (n->l3_type != c->l3_type || n->arp_op != c->arp_op || n->arp_spa != c->arp_spa ||
            n->arp_tpa != c->arp_tpa || memcmp(n->arp_sha, c->arp_sha, 6) != 0 || memcmp(n->arp_tha, c->arp_tha, 6) != 0)
            return 0;
    }
    // A decision that depends on network or transport fields is shared only by
    // frames whose headers of that kind decoded alike.
    if (c->rx_type == QK_RX_IPV4 && (m & QK_HF_IPV4)) {
        if (!qk_packet_ensure_parsed(n, QK_HF_IPV4))
            return 0;
        if (qk_sched_ipv4_differs(n, c, m))
            return 0;
    }
    if (c->rx_type == QK_RX_IPV6 && (m & QK_HF_IPV6)) {
        if (!qk_packet_ensure_parsed(n, QK_HF_IPV6))
            return 0;
        if (n->rx_type != c->rx_type || n->l3_type != c->l3_type)
            return 0;
        if (((m & 0x100) && memcmp(n->ip6_da, c->ip6_da, 16) != 0) ||
            ((m & 0x80) && memcmp(n->ip6_sa, c->ip6_sa, 16) != 0) || ((m & 0x40) && n->ip_proto != c->ip_proto) ||
            ((m & 0x20) && n->ip6_tclass != c->ip6_tclass))
            return 0;
    }
transport:
    if ((c->rx_type == QK_RX_IPV4 || c->rx_type == QK_RX_IPV6) && (m & QK_HF_L4)) {
        if (!qk_packet_ensure_parsed(n, QK_HF_L4))
            return 0;
        if (n->rx_type != c->rx_type || n->l4_type != c->l4_type || n->ip_proto != c->ip_proto)
            return 0;
        if (((m & QK_HF_L4_DPORT) && n->l4_dport != c->l4_dport) ||
            ((m & QK_HF_L4_SPORT) && n->l4_sport != c->l4_sport))
            return 0;
        if (n->tcp_offset_flags & (QK_TCP_FIN | QK_TCP_RST))
            return 0;
        if ((m & QK_HF_TCP_SYN) && ((n->tcp_offset_flags ^ c->tcp_offset_flags) & QK_TCP_SYN))
            return 0;
        if (((m & QK_HF_ICMP_TYPE) && n->icmp_type != c->icmp_type) ||
            ((m & QK_HF_ICMP_CODE) && n->icmp_code != c->icmp_code))
            return 0;
    }
    if ((m & QK_HF_DHCP) && c->ip_proto == 17 && c->l4_dport != qk_pipeline_vxlan_udp_port()) {
        if (!qk_packet_ensure_parsed(n, QK_HF_DHCP))
            return 0;
        if (((m & QK_HF_PAYLOAD_0) && n->dhcp_op != c->dhcp_op) ||
            ((m & QK_HF_PAYLOAD_1) && n->dhcp_msg_type != c->dhcp_msg_type) ||
            ((m & QK_HF_PAYLOAD_2) && n->dhcp_ciaddr != c->dhcp_ciaddr))
            return 0;
    }
    if ((m & QK_HF_VXLAN) && c->ip_proto == 17) {
        if (!qk_packet_ensure_parsed(n, QK_HF_VXLAN))
            return 0;
        if (n->inner_valid != 1)
            return 0;
        if (((m & QK_HF_PAYLOAD_0) && n->seg != c->seg) ||
            ((m & QK_HF_PAYLOAD_1) && memcmp(n->encap_src_mac, c->encap_src_mac, 6) != 0) ||
            ((m & QK_HF_PAYLOAD_2) && memcmp(n->encap_dst_mac, c->encap_dst_mac, 6) != 0))
            return 0;
    }
    return 1;
}

int qk_tcp_ack_suppressed(qk_packet_context *n, qk_packet_context *c)
{
    if (!QK_KNOB(ack_suppress))
        return 0;
    if (!c->platform_pkt || !(c->list_stage_mask & (1ull << QK_STAGE_VXLAN_ENCAP)))
        return 0;
    if (c->ip_proto != 6 || n->ip_proto != 6)
        return 0;
    if (c->ip_total_len != n->ip_total_len || c->ip_total_len > 40)
        return 0;
    if (c->mapped_len <= 57 || n->mapped_len <= 57)
        return 0;
    if (c->ip_sa != n->ip_sa || c->ip_da != n->ip_da)
        return 0;
    if (!c->h.raw || !n->h.raw)
        return 0;
    // The ports and the acknowledgement number must lie in the mapped bytes.
    if ((uint32_t)c->l4_offset + 12 > c->mapped_len || (uint32_t)n->l4_offset + 12 > n->mapped_len)
        return 0;
    if (memcmp(c->h.raw, n->h.raw, 4) != 0)
        return 0;
    // Sequence-number arithmetic: N acknowledges more than C when the
    // difference, taken modulo 2^32, is positive.
    uint32_t ack_n = qk_get_be32(n->h.raw + 8);
    uint32_t ack_c = qk_get_be32(c->h.raw + 8);
    if ((int32_t)(ack_n - ack_c) <= 0)
        return 0;

    qk_platform_pkt_t old = qk_platform_pktlist_dequeue_inl(c->pkt_list);
    qk_platform_pktlist_enqueue_inl(c->pkt_list, n->platform_pkt);
    c->platform_pkt = n->platform_pkt;
    c->checked_len = 0;
    c->len = n->len;
    c->mapped_len = n->mapped_len;
    c->h = n->h;
    c->nh = n->nh;
    if (old)
        qk_platform_free_packet(old);
    n->platform_pkt = nullptr;
    return 1;
}

// The second summary's bit of a source address and IPv4 source: one of 128,
// in word *w.
static inline uint64_t qk_sched_head_filter_sa_bit(uint32_t x, uint32_t sa, uint32_t *w)
{
    uint32_t h = ((x ^ (sa * 0x85EBCA6Bu)) * 0x9E3779B1u) >> 25;
    *w = h >> 6;
    return 1ull << (h & 63);
}

bool qk_sched_head_filter_refine(qk_sched_head_refine *r, const qk_ctx_list *completion, uint32_t count,
                                 const qk_packet_context *n, uint32_t x)
{
    if (r->n == 0) {
        r->plain = 0;
        r->sa_bits[0] = 0;
        r->sa_bits[1] = 0;
        r->refined = &completion->head;
    }
    for (; r->n < count; r->n++) {
        const qk_packet_context *c = *r->refined;
        uint32_t cx = qk_sched_macs(c).x;
        if (qk_sched_sa_bound(c)) {
            uint32_t w;
            uint64_t b = qk_sched_head_filter_sa_bit(cx, c->ip_sa, &w);
            r->sa_bits[w] |= b;
        } else {
            r->plain |= qk_sched_head_filter_bit(cx);
        }
        r->refined = &c->next;
    }
    // N's own address once its Ethernet and IPv4 groups are parsed (as
    // qk_sched_headers_differ takes it); a frame that is not IPv4 takes no
    // such decision whatever it holds there.
    constexpr uint32_t l3 = QK_HF_L2 | QK_HF_IPV4;
    if ((r->plain & qk_sched_head_filter_bit(x)) || (n->parsed_mask & l3) != l3)
        return true;
    uint32_t w;
    uint64_t b = qk_sched_head_filter_sa_bit(x, n->ip_sa, &w);
    return (r->sa_bits[w] & b) != 0;
}

int qk_sched_find_and_add_st(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                             qk_sched_cpu_stats *st)
{
    uint64_t tail_joins = 0;
    int r = qk_sched_find_and_add_inl(n, active, completion, st, &tail_joins);
    if (tail_joins)
        qk_ss_add(st, QK_SS_COMPL_TAIL_MATCH, tail_joins);
    return r;
}

int qk_sched_find_and_add_settled(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                                  qk_sched_cpu_stats *st, qk_sched_copy_prefix *settled,
                                  qk_sched_copy_prefix *parked)
{
    uint64_t tail_joins = 0;
    int r = qk_sched_find_and_add_inl(n, active, completion, st, &tail_joins, nullptr, nullptr, settled, parked);
    if (tail_joins)
        qk_ss_add(st, QK_SS_COMPL_TAIL_MATCH, tail_joins);
    return r;
}

// The search past the completion list's tail; walk_completed, walk_active:
// whether the walk of each list from its head is made (false: the caller
// knows that none of the contexts it would try could take N).
static inline __attribute__((always_inline)) int qk_sched_search(qk_packet_context *n, qk_ctx_list *active,
                                                                 qk_ctx_list *completion, qk_sched_cpu_stats *st,
                                                                 bool walk_completed, bool walk_active)
{
    qk_mac_pair nm = qk_sched_macs(n);
    qk_packet_context *last_c = qk_ctx_list_last(completion);
    qk_packet_context *c;
    uint32_t found, event;
    {
        qk_packet_context *last_a = qk_ctx_list_last(active);
        if (last_a && qk_sched_far_parked(nm, n, last_a)) {
            c = last_a;
            found = QK_SS_ACTIVE_TAIL_MATCH;
            goto join_active;
        }
        // Each list from its head, at most `depth` contexts, up to its last
        // one (tried above).
        uint32_t depth = QK_KNOB(search_depth);
        if (depth != 0 && walk_completed) {
            uint32_t left = depth;
            for (c = completion->head; c != last_c; c = c->next) {
                if (__builtin_expect(c == nullptr, 0))
                    break;
                if (qk_sched_far_completed(nm, n, c)) {
                    found = QK_SS_COMPL_OTHER_MATCH;
                    goto join_completed;
                }
                if (--left == 0)
                    break;
            }
        }
        if (depth != 0 && walk_active) {
            uint32_t left = depth;
            for (c = active->head; c != last_a; c = c->next) {
                if (__builtin_expect(c == nullptr, 0))
                    break;
                if (qk_sched_far_parked(nm, n, c)) {
                    found = QK_SS_ACTIVE_OTHER_MATCH;
                    goto join_active;
                }
                if (--left == 0)
                    break;
            }
        }
        return 0;
    }

join_active:
    // The suppression's first condition is its knob (off by default).
    if (QK_KNOB(ack_suppress) && qk_tcp_ack_suppressed(n, c)) {
        qk_ss_add(st, QK_SS_ACK_SUPPRESSIONS, 1);
        qk_ss_add(st, found, 1);
        return 1;
    }
    event = QK_EV_MATCH_ACTIVE;
    goto join;
join_completed:
    event = QK_EV_MATCH_COMPL;
join:
    qk_sched_join(n, c, event);
    qk_ss_add(st, found, 1);
    return 1;
}

int qk_sched_find_and_add_search(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                                 qk_sched_cpu_stats *st)
{
    return qk_sched_search(n, active, completion, st, true, true);
}

int qk_sched_find_and_add_walks(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                                qk_sched_cpu_stats *st, bool walk_completed, bool walk_active)
{
    return qk_sched_search(n, active, completion, st, walk_completed, walk_active);
}

int qk_sched_find_and_add_head(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                               qk_sched_cpu_stats *st, qk_sched_head_refine *refine, uint32_t count)
{
    qk_mac_pair nm = qk_sched_macs(n);
    const qk_packet_context *first = qk_sched_head_has_macs(nm, completion, qk_ctx_list_last(completion));
    if (!first)
        return 0;
    // The second summary is made only for frames whose first candidate takes
    // decisions on the IPv4 source.
    if (qk_sched_sa_bound(first) && !qk_sched_head_filter_refine(refine, completion, count, n, nm.x))
        return 0;
    return qk_sched_find_and_add_search(n, active, completion, st);
}

int qk_sched_find_and_add(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion)
{
    return qk_sched_find_and_add_st(n, active, completion, qk_sched_stats_row(qk_platform_current_cpu()));
}

// Network offset of a frame as the quick match sees it; 0 when none.
static uint32_t qk_quick_l3_offset(const uint8_t *mac)
{
    uint16_t t = qk_get_be16(mac + 12);
    if (t == QK_ETH_P_IP)
        return 14;
    if (t <= 0x05DC || t == QK_ETH_P_JUMBO_LLC) {
        if (mac[14] == 0xAA && mac[15] == 0xAA && qk_get_be16(mac + 20) == QK_ETH_P_IP)
            return 22;
        if (mac[14] == 0x06 && mac[15] == 0x06)
            return 17;
    }
    return 0;
}

int qk_quick_match(qk_platform_pkt_t f, qk_packet_context *q, const qk_sched_port *port, uint32_t *vlan_hint,
                   qk_sched_cpu_stats *st)
{
    if (!qk_quick_match_candidate(q))
        return 0;
    uint32_t mapped = qk_platform_packet_mapped_length(f);
    if (mapped <= 65)
        return 0;
    uint16_t tag = 0;
    uint32_t status = 2;
    if (!qk_platform_vlan_decap(f, port->hw_tag_cap, &tag, &status))
        return 0;
    uint16_t vlan;
    if (status == 0) {
        vlan = tag & 0xfff;
        *vlan_hint = tag;
    } else {
        vlan = port->native_vlan;
    }
    if (vlan != q->vlan) {
        QK_SCHED_LOG(0x10, "%s %d", __func__, 1641);
        return 0;
    }
    const uint8_t *mac = qk_platform_packet_mac_header(f);
    if (!mac) {
        QK_SCHED_LOG(0x10, "%s %d", __func__, 1648);
        return 0;
    }
    uint32_t off = qk_quick_l3_offset(mac);
    if (off == 0 || off != q->l3_offset) {
        QK_SCHED_LOG(0x10, "%s %d pkt: %d cont: %d", __func__, 1655, off, q->l3_offset);
        return 0;
    }
    if (memcmp(mac, q->da, 6) != 0 || memcmp(mac + 6, q->sa, 6) != 0) {
        QK_SCHED_LOG(0x10, "%s %d", __func__, 1660);
        return 0;
    }
    uint64_t key[2];
    qk_ipv4_quick_key(mac + off, key);
    if (key[0] != q->quick_key[0] || key[1] != q->quick_key[1])
        return 0;
    qk_platform_pktlist_enqueue_inl(q->pkt_list, f);
    q->list_count++;
    q->list_bytes += qk_platform_packet_length_inl(f);
    qk_ss_add(st, QK_SS_QUICK_MATCHES, 1);
    return 1;
}

// ---- Per-CPU cache and persistent contexts ----

void qk_sched_cache_flush(uint32_t cpu)
{
    if (cpu >= QK_SCHED_MAX_CPUS)
        return;
    qk_ctx_cache_t *c = &qk_ctx_cache[cpu];
    // Returned at the head of the pool's free list, so the next run's batch
    // takes these contexts, still in the caches, rather than the pool's
    // oldest.
    qk_mempool_free_batch_first(qk_packet_pool, reinterpret_cast<void *const *>(c->spill), c->spill_count);
    c->spill_count = 0;
}

int qk_sched_ctx_refill(uint32_t cpu, uint32_t want)
{
    qk_ctx_cache_t *c = &qk_ctx_cache[cpu];
    want = want == 0 ? 1 : want > QK_CTX_BATCH ? QK_CTX_BATCH : want;
    c->spill_count = qk_mempool_alloc_batch(qk_packet_pool, reinterpret_cast<void **>(c->spill), want);
    if (c->spill_count == 0) {
        qk_sched_stats_inc(QK_SS_OUT_OF_CONTEXTS);
        return 0;
    }
    return 1;
}

void qk_sched_cache_put(uint32_t cpu, qk_packet_context *x)
{
    qk_sched_cache_put_inl(cpu, x);
}

void qk_sched_release_context_st(uint32_t cpu, qk_packet_context *x, uint64_t time)
{
    qk_sched_release_inl(cpu, x, time);
}

void qk_sched_release_context(uint32_t cpu, qk_packet_context *x, uint64_t time)
{
    qk_sched_release_context_st(cpu, x, time);
}

qk_packet_context *qk_sched_take_persistent(uint32_t cpu, const qk_sched_port *port, uint32_t src_ltl,
                                            uint64_t now, qk_sched_cpu_stats *st)
{
    if (cpu >= QK_SCHED_MAX_CPUS)
        return nullptr;
    qk_cpu_ctx_slot *slot = port->seg_id ? &qk_static_active_contexts[cpu] : &qk_static_contexts[cpu];
    qk_packet_context *p = slot->ctx;
    if (!p)
        return nullptr;
    slot->ctx = nullptr;
    // With knob 13 off no decision survives a run: one stored before the knob
    // went off is not used (a port blocked since would pass on it).
    uint64_t max_age = __atomic_load_n(&static_ctx_max_age, __ATOMIC_RELAXED);
    if (QK_KNOB(persistent) && now > p->timestamp && now - p->timestamp < max_age && p->src_ltl == src_ltl) {
        qk_ss_add(st, QK_SS_PERSIST_ALLOCATED, 1);
        return p;
    }
    qk_ss_add(st, QK_SS_PERSIST_EXPIRED, 1);
    qk_sched_cache_put(cpu, p);
    return nullptr;
}

void qk_sched_make_persistent_active(uint32_t cpu, qk_packet_context *a, uint64_t now)
{
    if (cpu >= QK_SCHED_MAX_CPUS)
        return;
    qk_packet_context *x = qk_sched_cache_get(cpu);
    if (!x)
        x = qk_alloc_packet_context();
    if (!x)
        return;
    qk_copy_packet_context(x, a);
    x->ctx_kind = QK_CTX_KIND_ACTIVE;
    x->timestamp = a->timestamp ? a->timestamp : now;
    x->leaf_word = a->leaf_word;
    x->encap_src_ip = a->encap_src_ip;
    x->seg_word2 = a->seg_word2;
    x->leaf_word2 = a->leaf_word2;
    x->seg_word3 = a->seg_word3;
    qk_ctx_reset_own_list<qk_packet_calls_inl>(x);
    x->list_count = 0;
    x->list_bytes = 0;
    x->list_word = 0;
    qk_static_active_contexts[cpu].ctx = x;
}

static void qk_cache_release(qk_packet_context *x)
{
    if (!x)
        return;
    qk_ctx_reset_own_list<qk_packet_calls_inl>(x);
    qk_free_packet(x);
}

void qk_cache_cleanup(void)
{
    for (uint32_t cpu = 0; cpu < QK_SCHED_MAX_CPUS; cpu++) {
        qk_sched_cache_flush(cpu);
        qk_ctx_cache_t *c = &qk_ctx_cache[cpu];
        for (uint32_t i = 0; i < c->count; i++)
            qk_cache_release(c->ctx[i]);
        qk_cache_release(qk_static_contexts[cpu].ctx);
        qk_cache_release(qk_static_active_contexts[cpu].ctx);
    }
    memset(qk_ctx_cache, 0, sizeof(qk_ctx_cache));
    memset(qk_static_contexts, 0, sizeof(qk_static_contexts));
    memset(qk_static_active_contexts, 0, sizeof(qk_static_active_contexts));
}
