// The grouping's candidate test and join, inline for the list scheduler's
// first pass (the tail of the completion list, where a frame of the same flow
// as the one before it finds its context) and for the rest of the search.
#pragma once
#include <cstddef>
#include <cstring>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline/sched_ctx_list.h"
#include "pipeline/sched_match.h"
#include "pipeline/stage_ingress.h"
#include "platform/qk_platform_pkt_inline.h"
#include "switch/qk_sched_control.h"

// The header groups of the match for a decision on IPv4 header fields only
// (a mask of bits of QK_HF_IPV4 alone) of an IPv4 candidate, when N's IPv4
// group is parsed: qk_sched_match_headers' one group that applies.
static inline __attribute__((always_inline)) int qk_sched_match_ipv4(const qk_packet_context *n,
                                                                    const qk_packet_context *c, uint32_t m)
{
    if (n->rx_type != c->rx_type || n->l3_type != c->l3_type)
        return 0;
    // A decision on the protocol alone compares that field only.
    if (!(m & (QK_HF_IP_DA | QK_HF_IP_SA | QK_HF_IP_TOS | QK_HF_IP_FRAG)))
        return !(m & QK_HF_IP_PROTO) || n->ip_proto == c->ip_proto;
    if (((m & QK_HF_IP_DA) && n->ip_da != c->ip_da) || ((m & QK_HF_IP_SA) && n->ip_sa != c->ip_sa) ||
        ((m & QK_HF_IP_PROTO) && n->ip_proto != c->ip_proto) || ((m & QK_HF_IP_TOS) && n->ip_tos != c->ip_tos) ||
        ((m & QK_HF_IP_FRAG) && n->ip_frag != c->ip_frag))
        return 0;
    return 1;
}

// A copy re-run in the second pass with its own frame, neither of whose
// first two groups is parsed since the re-run set its parsed groups to its
// decision's: when the frame's checked decode still stands (the copy took it
// when it was made, and no stage has run on it since), the two decoders
// would write what the context holds, so the groups are marked parsed as
// their parse leaves them, without decoding the frame again.
static inline __attribute__((always_inline)) void qk_sched_take_checked_decode(qk_packet_context *n)
{
    constexpr uint32_t l3 = QK_HF_L2 | QK_HF_IPV4;
    if (n->checked_len == 0 || !(n->flags & QK_PKT_FLAG_REPLICA) || (n->parsed_mask & l3) != 0 ||
        !qk_packet_decode_checked_inl(n))
        return;
    n->hdr_len = n->l4_offset;
    n->parsed_mask |= l3;
}

// Whether C's decision reads an IPv4 address, a port or an ARP address in
// which N differs, where qk_sched_match_headers would parse nothing before
// comparing it: for an IPv4 decision, the addresses once N's Ethernet and
// IPv4 groups are parsed, the ports once its transport group is parsed too;
// for a decision on an ARP frame's header, its addresses once N's Ethernet
// and IPv4 (ARP) groups are parsed. Then the match fails whatever it
// compares first, and nothing before it parses N's headers.
static inline __attribute__((always_inline)) bool qk_sched_headers_differ(const qk_packet_context *n,
                                                                         const qk_packet_context *c)
{
    constexpr uint32_t l3 = QK_HF_L2 | QK_HF_IPV4, l4 = l3 | QK_HF_L4;
    const uint32_t m = c->match_mask, parsed = n->parsed_mask;
    if ((parsed & l3) != l3)
        return false;
    if (c->rx_type == QK_RX_IPV4) {
        if (((m & QK_HF_IP_SA) && n->ip_sa != c->ip_sa) || ((m & QK_HF_IP_DA) && n->ip_da != c->ip_da))
            return true;
        return (parsed & l4) == l4 && (((m & QK_HF_L4_SPORT) && n->l4_sport != c->l4_sport) ||
                                       ((m & QK_HF_L4_DPORT) && n->l4_dport != c->l4_dport));
    }
    return c->rx_type == QK_RX_ARP && (m & QK_HF_IPV4) && (n->arp_spa != c->arp_spa || n->arp_tpa != c->arp_tpa);
}

// qk_sched_match_context past the address test, for callers that made it:
// the cheap comparisons inline, the header groups out of line but for the
// common IPv4 decision. The comparisons have no effect but the headers'
// parse, so their order is free. Far: a candidate past the completion
// list's tail, where many are parked contexts with the frame's own stages
// left, copies (other flags) or other flows of the frame's addresses: those
// tests come first.
// The first tests of a far candidate (qk_sched_match_same_macs<true>): a
// parked context with the frame's own stages left, or another group, or
// other flags.
static inline __attribute__((always_inline)) bool qk_sched_far_class_differs(const qk_packet_context *n,
                                                                            const qk_packet_context *c)
{
    if (n->stage_mask != 0) {
        if (c->stage_mask == n->stage_mask)
            return true;
    } else if (n->group_byte != c->group_byte) {
        return true;
    }
    return ((n->flags ^ c->flags) & QK_PKT_FLAGS_GROUP_MASK) != 0;
}

// Classed: a far candidate whose qk_sched_far_class_differs is known false.
template <bool Far = false, bool Classed = false>
static inline __attribute__((always_inline)) int qk_sched_match_same_macs(qk_packet_context *n,
                                                                          qk_packet_context *c)
{
    if (Far) {
        if (!Classed && qk_sched_far_class_differs(n, c))
            return 0;
        if (qk_sched_headers_differ(n, c))
            return 0;
    }
    if (n->vlan != c->vlan)
        return 0;
    if (n->encap_id != 0 && n->encap_id != c->encap_id)
        return 0;
    if (!Far && ((n->flags ^ c->flags) & QK_PKT_FLAGS_GROUP_MASK))
        return 0;
    if (n->dest_ltl != 0 && n->dest_ltl != c->dest_ltl)
        return 0;
    if (!Far) {
        if (n->stage_mask != 0) {
            if (c->stage_mask == n->stage_mask)
                return 0;
        } else if (n->group_byte != c->group_byte) {
            return 0;
        }
    }
    if (n->mapped_len < c->hdr_len)
        return 0;
    if (n->ztg_tagged != c->ztg_tagged || (c->ztg_tagged && n->incoming_sgt != c->incoming_sgt))
        return 0;
    uint32_t m = c->match_mask;
    if (m == 0)
        return 1;
    if ((m & ~(uint32_t)QK_HF_IPV4) == 0 && c->rx_type == QK_RX_IPV4) {
        // A copy re-run with its own frame takes its checked decode here, as
        // qk_sched_match_headers would before its IPv4 comparisons.
        if ((n->parsed_mask & QK_HF_IPV4) != QK_HF_IPV4)
            qk_sched_take_checked_decode(n);
        if ((n->parsed_mask & QK_HF_IPV4) == QK_HF_IPV4)
            return qk_sched_match_ipv4(n, c, m);
    }
    return qk_sched_match_headers(n, c, m);
}

// Whether the tail test of C (qk_sched_candidate) writes nothing into a
// frame's context that has its IPv4 header parsed: C's decision needs no
// header group, or IPv4 fields alone of an IPv4 frame (qk_sched_match_ipv4).
static inline bool qk_sched_repeatable(const qk_packet_context *c)
{
    uint32_t m = c->match_mask;
    return m == 0 || ((m & ~(uint32_t)QK_HF_IPV4) == 0 && c->rx_type == QK_RX_IPV4);
}

static inline bool qk_sched_qualifies(const qk_packet_context *c)
{
    return !c->modified && c->pkt_list;
}

// The first test of qk_sched_match_context, inline: frames of another pair of
// MAC addresses never match, and most candidates of a many-flow list fail
// here. da and sa lie side by side in the record.
static_assert(offsetof(qk_packet_context, sa) == offsetof(qk_packet_context, da) + 6);
struct qk_mac_pair {
    uint64_t a;
    uint32_t x;
};
static inline qk_mac_pair qk_sched_macs(const qk_packet_context *c)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(c) + offsetof(qk_packet_context, da);
    qk_mac_pair m;
    memcpy(&m.a, p, 8);
    memcpy(&m.x, p + 8, 4);
    return m;
}

// The new context's addresses are read once per search. The source's last
// four bytes, which tell most flows apart, are compared first.
static inline bool qk_sched_same_macs(qk_mac_pair nm, const qk_packet_context *c)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(c) + offsetof(qk_packet_context, da);
    uint32_t x;
    memcpy(&x, p + 8, 4);
    if (__builtin_expect(x != nm.x, 1))
        return false;
    uint64_t a;
    memcpy(&a, p, 8);
    // Keeps this comparison behind the first (the compiler may otherwise make
    // it first: both reads are safe).
    asm volatile("" : "+r"(a));
    return a == nm.a;
}

template <bool Far = false>
static inline bool qk_sched_candidate(qk_mac_pair nm, qk_packet_context *n, qk_packet_context *c)
{
    return qk_sched_same_macs(nm, c) && qk_sched_qualifies(c) && qk_sched_match_same_macs<Far>(n, c);
}

// qk_sched_candidate<true> with the tests of a parked context's class before
// the rest of the addresses: for the search's walk of the active list, where the contexts with the
// frame's addresses are mostly parked copies of the frames before it (a
// mirror's), which have the frame's stages left or other flags.
static inline bool qk_sched_far_parked(qk_mac_pair nm, qk_packet_context *n, qk_packet_context *c)
{
    // The source's last four bytes still first: they turn down other
    // stations' contexts.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(c) + offsetof(qk_packet_context, da);
    uint32_t x;
    memcpy(&x, p + 8, 4);
    if (__builtin_expect(x != nm.x, 1) || qk_sched_far_class_differs(n, c))
        return false;
    uint64_t a;
    memcpy(&a, p, 8);
    return a == nm.a && qk_sched_qualifies(c) && qk_sched_match_same_macs<true, true>(n, c);
}

// qk_sched_candidate<true> with the context's own test first: for the search
// past the completion list's tail, where a frame's addresses lie in the
// contexts that a stage marked as taking no other frame (a mirrored frame's,
// for one) more often than in other stations' contexts.
static inline bool qk_sched_far_completed(qk_mac_pair nm, qk_packet_context *n, qk_packet_context *c)
{
    return qk_sched_qualifies(c) && qk_sched_same_macs(nm, c) && qk_sched_match_same_macs<true>(n, c);
}

// N's frame joins C. LeaveFrame: n->platform_pkt is left as it was, for a
// caller that sets it before anything reads it (the first pass's spare).
template <bool LeaveFrame = false>
static inline __attribute__((always_inline)) void qk_sched_join(qk_packet_context *n, qk_packet_context *c,
                                                               uint32_t event)
{
    qk_platform_pktlist_enqueue_inl(c->pkt_list, n->platform_pkt);
    if (!c->platform_pkt) {
        qk_packet_attach<qk_packet_calls_inl>(c, n->platform_pkt);
        c->h = n->h;
        c->nh = n->nh;
    }
    c->list_count++;
    c->list_bytes += n->len;
    if (qk_sched_log_on())
        qk_sched_log_packet(event, c->pkt_list, n);
    if (!LeaveFrame)
        n->platform_pkt = nullptr;
}

// With the active list empty the search tries only the completion list's
// first contexts (at most the search depth, up to its last, C_LAST): whether
// one of them has N's addresses, the search's first test: the first that
// has. When none has, nothing joins and the search is not made.
static inline __attribute__((always_inline)) const qk_packet_context *
qk_sched_head_has_macs(qk_mac_pair nm, const qk_ctx_list *completion, const qk_packet_context *c_last)
{
    uint32_t left = QK_KNOB(search_depth);
    const qk_packet_context *c = completion->head;
    if (left == 0 || c == c_last)
        return nullptr;
    // The walk from the head meets the list's last context before its end.
    do {
        if (__builtin_expect(qk_sched_same_macs(nm, c), 0))
            return c;
        c = c->next;
    } while (c != c_last && --left != 0);
    return nullptr;
}

// The first pass's summary of the completion list's first contexts (as many
// as the search depth at the pass's start, at most QK_SCHED_HEAD_FILTER): one
// bit per context, chosen by the last four bytes of its source address. A
// frame whose bit is clear has no context with its addresses there, so the
// head walk is not made. The pass only ever appends to the completion list (a
// join moves no context), so the contexts not yet summarised are the ones
// behind `upto`.
// A frame whose bit is set and whose addresses the walk finds in a context
// whose decision reads an IPv4 frame's source address (every frame of many
// flows between the same two stations through the firewall) consults a second
// summary of the same contexts (qk_sched_head_refine), made at the first such
// frame and brought up to date at the next: the bits of those contexts are
// chosen by that address too (`sa_bits`), the others' by the source address
// alone (`plain`).
inline constexpr uint32_t QK_SCHED_HEAD_FILTER = 16;
struct qk_sched_head_filter {
    uint64_t bits;
    uint32_t n;
    uint32_t max;
    qk_packet_context **upto;
};
// The contexts from a list's head on (at most the search depth) that can
// take no frame of a kind: in the first pass, no frame but a copy (a context
// that a stage marked as taking no other frame, one without a list, or a
// copy: the copy flag is one the grouping compares); in the second pass, no
// frame in the completion list, and in the active list no frame with the
// stage mask `mask` (parked contexts with the frame's own stages left, or
// marked ones). n of them, `upto` the link to the next (null: none counted
// yet). The passes only append to their lists but for the second pass's pop
// of the active list's head (qk_sched_prefix_popped), and nothing writes
// those fields of a listed context meanwhile, so the contexts counted stay
// so.
struct qk_sched_copy_prefix {
    qk_packet_context **upto;
    uint32_t n;
    uint64_t mask;
};

// The active list's head popped (the second pass): the prefix of that list
// loses its first context.
static inline void qk_sched_prefix_popped(qk_sched_copy_prefix *p)
{
    if (p->n != 0 && --p->n == 0)
        p->upto = nullptr;
}
// The second summary, apart from the first (which stays in registers): the
// first n contexts, with `refined` the link to the next. With contexts on
// the active list, the two walks' prefixes of contexts that take no frame of
// the input (which is no copy).
struct qk_sched_head_refine {
    uint64_t plain;
    uint64_t sa_bits[2];
    uint32_t n;
    qk_packet_context *const *refined;
    qk_sched_copy_prefix completed, parked;
};

static inline void qk_sched_head_filter_init(qk_sched_head_filter *f, qk_sched_head_refine *r,
                                             qk_ctx_list *completion)
{
    uint32_t depth = QK_KNOB(search_depth);
    f->bits = 0;
    f->n = 0;
    f->max = depth < QK_SCHED_HEAD_FILTER ? depth : QK_SCHED_HEAD_FILTER;
    f->upto = &completion->head;
    // The rest at the summary's first use.
    r->n = 0;
    r->completed.upto = nullptr;
    r->parked.upto = nullptr;
}

// True: the walk of list l from its head (at most depth contexts, up to its
// last context `last`) tries no context that could take a frame other than a
// copy (Copies false: no context that could take any frame, which the second
// pass counts in the completion list, where it only appends too): the prefix
// p brought up to date first.
// Takes: whether a counted context could take such a frame.
template <class Takes>
static inline bool qk_sched_prefix_covers(qk_sched_copy_prefix *p, qk_ctx_list *l, const qk_packet_context *last,
                                          uint32_t depth, Takes takes)
{
    if (!p->upto) {
        p->upto = &l->head;
        p->n = 0;
    }
    for (; p->n < depth; p->n++) {
        qk_packet_context *c = *p->upto;
        if (!c || c == last)
            return true;
        if (takes(c))
            return false;
        p->upto = &c->next;
    }
    return true;
}

template <bool Copies = true>
static inline bool qk_sched_copy_prefix_covers(qk_sched_copy_prefix *p, qk_ctx_list *l,
                                               const qk_packet_context *last, uint32_t depth)
{
    return qk_sched_prefix_covers(p, l, last, depth, [](const qk_packet_context *c) {
        return qk_sched_qualifies(c) && (!Copies || !(c->flags & QK_PKT_FLAG_REPLICA));
    });
}

// The same for the second pass's active list and frames with the stage mask
// `mask` (not 0): a prefix counted for another mask is counted again.
static inline bool qk_sched_parked_prefix_covers(qk_sched_copy_prefix *p, qk_ctx_list *l,
                                                 const qk_packet_context *last, uint32_t depth, uint64_t mask)
{
    if (p->mask != mask) {
        p->mask = mask;
        p->upto = nullptr;
    }
    return qk_sched_prefix_covers(p, l, last, depth, [mask](const qk_packet_context *c) {
        return qk_sched_qualifies(c) && c->stage_mask != mask;
    });
}

static inline uint64_t qk_sched_head_filter_bit(uint32_t x)
{
    return 1ull << ((x * 0x9E3779B1u) >> 26);
}

// Whether C's decision holds only for frames with its IPv4 source address.
static inline bool qk_sched_sa_bound(const qk_packet_context *c)
{
    return c->rx_type == QK_RX_IPV4 && (c->match_mask & QK_HF_IP_SA);
}

// False: none of the completion list's first `count` contexts could take N,
// whose last four source bytes are x: the second summary, brought up to
// `count` contexts first.
bool qk_sched_head_filter_refine(qk_sched_head_refine *r, const qk_ctx_list *completion, uint32_t count,
                                 const qk_packet_context *n, uint32_t x);

// The search past the completion list's tail with the active list empty,
// where the first pass's summaries (refine, of the completion list's first
// `count` contexts) may tell that no context of the walk could take N.
int qk_sched_find_and_add_head(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                               qk_sched_cpu_stats *st, qk_sched_head_refine *refine, uint32_t count);

// qk_sched_find_and_add_search without the walk of the completion list, of
// the active list or both from its head (false), where the caller knows that
// none of the contexts it would try could take N.
int qk_sched_find_and_add_walks(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                                qk_sched_cpu_stats *st, bool walk_completed, bool walk_active);

// The search with only the walks from the lists' heads that the caller's
// prefixes leave (last_a: the active list's last context). Without either
// walk the search tries that last context alone: here first, the search made
// only when it matches.
static inline __attribute__((always_inline)) int qk_sched_search_past_prefixes(
    qk_mac_pair nm, qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion, qk_sched_cpu_stats *st,
    qk_packet_context *last_a, bool walk_completed, bool walk_active)
{
    if (!walk_completed && !walk_active && !qk_sched_far_parked(nm, n, last_a))
        return 0;
    return qk_sched_find_and_add_walks(n, active, completion, st, walk_completed, walk_active);
}

// qk_sched_find_and_add_st for the second pass, with `settled` the prefix of
// the completion list's contexts that take no frame and `parked` that of the
// active list's (both zero at the pass's start).
int qk_sched_find_and_add_settled(qk_packet_context *n, qk_ctx_list *active, qk_ctx_list *completion,
                                  qk_sched_cpu_stats *st, qk_sched_copy_prefix *settled,
                                  qk_sched_copy_prefix *parked);

// False: none of the first min(f->max, length) contexts could take N (with
// the addresses nm).
static inline __attribute__((always_inline)) bool qk_sched_head_filter_may_have(qk_sched_head_filter *f,
                                                                               qk_mac_pair nm)
{
    while (f->n < f->max && *f->upto) {
        qk_packet_context *c = *f->upto;
        f->bits |= qk_sched_head_filter_bit(qk_sched_macs(c).x);
        f->upto = &c->next;
        f->n++;
    }
    return (f->bits & qk_sched_head_filter_bit(nm.x)) != 0;
}

// qk_sched_find_and_add with the statistics row st; a join at the
// completion list's tail is counted in *tail_joins, which the caller adds to
// the row's count (QK_SS_COMPL_TAIL_MATCH). LeaveFrame: after a join at the
// tail, n->platform_pkt still names the frame that joined (qk_sched_join).
// Filter, refine: the first pass's summaries of the completion list (null:
// none; refine is given with filter).
template <bool LeaveFrame = false>
static inline __attribute__((always_inline)) int qk_sched_find_and_add_inl(qk_packet_context *n, qk_ctx_list *active,
                                                                           qk_ctx_list *completion,
                                                                           qk_sched_cpu_stats *st,
                                                                           uint64_t *tail_joins,
                                                                           qk_sched_head_filter *filter = nullptr,
                                                                           qk_sched_head_refine *refine = nullptr,
                                                                           qk_sched_copy_prefix *settled = nullptr,
                                                                           qk_sched_copy_prefix *parked = nullptr)
{
    if (!QK_KNOB(grouping))
        return 0;
    qk_mac_pair nm = qk_sched_macs(n);
    // The list's last link is its last context, or its head when it is empty
    // (never null).
    qk_packet_context *last_c = nullptr;
    if (completion->tail != &completion->head) {
        last_c = reinterpret_cast<qk_packet_context *>(completion->tail);
        if (qk_sched_candidate(nm, n, last_c)) {
            qk_sched_join<LeaveFrame>(n, last_c, QK_EV_MATCH_COMPL);
            ++*tail_joins;
            return 1;
        }
    }
    if (settled && active->head != nullptr) {
        // The second pass: the completion list's first contexts are mostly
        // frames marked as taking no other (a mirror's).
        uint32_t depth = QK_KNOB(search_depth);
        qk_packet_context *last_a = qk_ctx_list_last(active);
        bool walk_completed = !qk_sched_copy_prefix_covers<false>(settled, completion, last_c, depth);
        bool walk_active =
            n->stage_mask == 0 || !qk_sched_parked_prefix_covers(parked, active, last_a, depth, n->stage_mask);
        return qk_sched_search_past_prefixes(nm, n, active, completion, st, last_a, walk_completed, walk_active);
    }
    if (active->head == nullptr) {
        // The walk tries at most the search depth's contexts; the filter
        // answers for as many as it summarises.
        if (filter && QK_KNOB(search_depth) <= filter->max) {
            if (!qk_sched_head_filter_may_have(filter, nm))
                return 0;
            return qk_sched_find_and_add_head(n, active, completion, st, refine, filter->n);
        }
        if (!qk_sched_head_has_macs(nm, completion, last_c))
            return 0;
    } else if (refine && !(n->flags & QK_PKT_FLAG_REPLICA)) {
        // A frame of the input behind a frame that left a copy parked (a
        // mirror's): the walks' contexts are mostly the frames marked as
        // taking no other and the copies.
        uint32_t depth = QK_KNOB(search_depth);
        qk_packet_context *last_a = qk_ctx_list_last(active);
        bool walk_completed = !qk_sched_copy_prefix_covers(&refine->completed, completion, last_c, depth);
        bool walk_active = !qk_sched_copy_prefix_covers(&refine->parked, active, last_a, depth);
        return qk_sched_search_past_prefixes(nm, n, active, completion, st, last_a, walk_completed, walk_active);
    }
    return qk_sched_find_and_add_search(n, active, completion, st);
}
