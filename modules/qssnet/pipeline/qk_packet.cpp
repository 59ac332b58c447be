// Packet contexts: the pool "packet", initialisation, copy, packet attach and
// remapping.
#include <cstddef>
#include <cstring>
#include <utility>

#include "pipeline/qk_packet_attach.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/sched_match.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

qk_mempool_t *qk_packet_pool;

int qk_packet_pool_init(void)
{
    uint32_t cpus = qk_platform_cpus();
    if (cpus == 0)
        cpus = 1;
    uint32_t size = (uint32_t)sizeof(qk_packet_context) + qk_platform_pktlist_struct_size();
    qk_packet_pool = qk_mempool_create("packet", size);
    if (!qk_packet_pool)
        return -1;
    qk_mempool_set_max(qk_packet_pool, QK_PACKET_POOL_PER_CPU * cpus);
    qk_mempool_prealloc(qk_packet_pool, QK_PACKET_POOL_PREALLOC_PER_CPU * cpus);
    return 0;
}

int qk_packet_pool_exit(void)
{
    if (QK_ASSERT_TEXT(qk_packet_pool != NULL, "qk_packet_pool != NULL"))
        return -1;
    qk_cache_cleanup();
    int rc = qk_mempool_destroy(qk_packet_pool);
    qk_packet_pool = nullptr;
    return rc;
}

typedef uint8_t qk_v16 __attribute__((vector_size(16)));

// N bytes from p cleared with 16-byte stores, the last one ending at p + N
// (a memset of a span this size becomes a string store whose start-up costs
// more than the stores themselves).
template <size_t N, size_t... I>
static inline __attribute__((always_inline)) void qk_zero_span(uint8_t *p, std::index_sequence<I...>)
{
    const qk_v16 zero = {};
    (__builtin_memcpy(p + 16 * I, &zero, 16), ...);
    if (N % 16)
        __builtin_memcpy(p + N - 16, &zero, 16);
}

template <size_t Begin, size_t End>
static inline __attribute__((always_inline)) void qk_zero_fields(qk_packet_context *ctx)
{
    constexpr size_t n = End - Begin;
    qk_zero_span<n>(reinterpret_cast<uint8_t *>(ctx) + Begin, std::make_index_sequence<n / 16>{});
}

// A record from the pool starts zeroed, so that no field that the
// initialisations leave alone carries garbage into a frame's decision. The
// record is cleared with 16-byte stores, as the defaults' spans are: half the
// steps of the string store that a memset of it becomes.
static qk_packet_context *qk_packet_take(void)
{
    qk_packet_context *ctx = static_cast<qk_packet_context *>(qk_mempool_alloc(qk_packet_pool));
    if (__builtin_expect(ctx == nullptr, 0)) {
        qk_sched_stats_inc(QK_SS_OUT_OF_CONTEXTS);
        return nullptr;
    }
    qk_zero_span<sizeof(qk_packet_context)>(reinterpret_cast<uint8_t *>(ctx),
                                            std::make_index_sequence<sizeof(qk_packet_context) / 16>{});
    qk_platform_pktlist_clear(qk_packet_own_list(ctx));
    return ctx;
}

int qk_packet_init(void)
{
    return qk_packet_pool_init();
}

int qk_packet_exit(void)
{
    return qk_packet_pool_exit();
}

// The partial initialisation on a zeroed record: only the values that are not
// zero remain to be written.
qk_packet_context *qk_alloc_packet(void)
{
    qk_packet_context *ctx = qk_packet_take();
    if (!ctx)
        return nullptr;
    ctx->stage_mask = QK_CTX_DEFAULT_STAGE_MASK;
    ctx->ip_proto = 255;
    qk_platform_init_offload_ctx(ctx);
    return ctx;
}

// The re-initialised state's two parts: [chain_next, stage_mask) for the
// reset, [stage_mask, src_ltl) for the rest of the full defaults.
inline constexpr size_t QK_CTX_RESET_BEGIN = offsetof(qk_packet_context, chain_next);
inline constexpr size_t QK_CTX_DEFAULTS_BEGIN = offsetof(qk_packet_context, stage_mask);
inline constexpr size_t QK_CTX_DEFAULTS_END = offsetof(qk_packet_context, src_ltl);
static_assert(QK_CTX_RESET_BEGIN == sizeof(qk_packet_context *));
static_assert(offsetof(qk_packet_context, bypass_dfw) < QK_CTX_DEFAULTS_BEGIN &&
              offsetof(qk_packet_context, acl_block) + sizeof(qk_packet_context::acl_block) <= QK_CTX_DEFAULTS_END);
static_assert(QK_CTX_DEFAULTS_BEGIN - QK_CTX_RESET_BEGIN >= 16 && QK_CTX_DEFAULTS_END - QK_CTX_DEFAULTS_BEGIN >= 16);

// The reset's fields that lie with the header state.
static inline __attribute__((always_inline)) void qk_reset_header_fields(qk_packet_context *ctx)
{
    ctx->tcp_offset_flags = 0;
    ctx->l3_offset = 0;
    ctx->l4_offset = 0;
    ctx->ip_frag = 0;
    ctx->ip_frag_word = 0;
    ctx->ip_tos = 0;
    ctx->l4_sport = 0;
    ctx->l4_dport = 0;
    ctx->ip_proto = 255;
}

void qk_reset_packet_context(qk_packet_context *ctx)
{
    qk_zero_fields<QK_CTX_RESET_BEGIN, QK_CTX_DEFAULTS_BEGIN>(ctx);
    qk_reset_header_fields(ctx);
    qk_platform_init_offload_ctx(ctx);
}

// The words both defaults set after their cleared blocks, but the stage
// mask (a taken context's first pass writes the port's).
static inline __attribute__((always_inline)) void qk_ctx_default_words(qk_packet_context *ctx)
{
    ctx->list_stage_mask = QK_CTX_DEFAULT_LIST_STAGE_MASK;
    ctx->parsed_mask = 0;
    ctx->hdr_len = 0;
    ctx->mcast = 0;
    ctx->rx_type = 0;
    ctx->l2_valid = 0;
    ctx->l3_type = 0;
    ctx->l4_type = 0;
    ctx->dhcp_word = 0;
    ctx->arp_word = 0;
    ctx->ethertype = 0;
}

void qk_packet_context_defaults(qk_packet_context *ctx)
{
    qk_zero_fields<QK_CTX_RESET_BEGIN, QK_CTX_DEFAULTS_END>(ctx);
    qk_reset_header_fields(ctx);
    qk_platform_init_offload_ctx(ctx);
    ctx->stage_mask = QK_CTX_DEFAULT_STAGE_MASK;
    qk_ctx_default_words(ctx);
}

// What the list scheduler's taken context leaves out of the full defaults
// (qk_packet_context_defaults_taken): the stage mask and the run lists, which
// the scheduler writes for the frame, with the list stage mask between them
// (written on its own); the 16-byte blocks of the ACL results and what
// follows them up to the destination entry's key: padding, the source entry
// and its key (which the scheduler writes) and the destination entry.
inline constexpr size_t QK_CTX_TAKEN_MASKS_END = offsetof(qk_packet_context, mid_stage_mask);
static_assert(offsetof(qk_packet_context, list_stage_mask) == QK_CTX_DEFAULTS_BEGIN + 8 &&
              offsetof(qk_packet_context, active_list) == QK_CTX_DEFAULTS_BEGIN + 16 &&
              offsetof(qk_packet_context, completion_list) == QK_CTX_DEFAULTS_BEGIN + 24 &&
              QK_CTX_TAKEN_MASKS_END == QK_CTX_DEFAULTS_BEGIN + 32);
inline constexpr size_t QK_CTX_TAKEN_SKIP_BEGIN =
    QK_CTX_RESET_BEGIN + (offsetof(qk_packet_context, acl_block) - QK_CTX_RESET_BEGIN + 15) / 16 * 16;
inline constexpr size_t QK_CTX_TAKEN_SKIP_END = offsetof(qk_packet_context, dest_entry_key);
static_assert(QK_CTX_TAKEN_SKIP_BEGIN >= QK_CTX_TAKEN_MASKS_END + 16 &&
              QK_CTX_TAKEN_SKIP_BEGIN < offsetof(qk_packet_context, acl_block) + sizeof(qk_packet_context::acl_block));
static_assert(offsetof(qk_packet_context, acl_block) + sizeof(qk_packet_context::acl_block) <=
                  offsetof(qk_packet_context, src_entry) &&
              offsetof(qk_packet_context, src_entry_key) == offsetof(qk_packet_context, src_entry) + 8 &&
              offsetof(qk_packet_context, dest_entry) == offsetof(qk_packet_context, src_entry) + 16 &&
              QK_CTX_TAKEN_SKIP_END == offsetof(qk_packet_context, dest_entry) + 8 &&
              QK_CTX_DEFAULTS_END - QK_CTX_TAKEN_SKIP_END == 8);

void qk_packet_context_defaults_taken(qk_packet_context *ctx)
{
    qk_zero_fields<QK_CTX_RESET_BEGIN, QK_CTX_DEFAULTS_BEGIN>(ctx);
    qk_zero_fields<QK_CTX_TAKEN_MASKS_END, QK_CTX_TAKEN_SKIP_BEGIN>(ctx);
    ctx->dest_entry_key = 0;
    qk_reset_header_fields(ctx);
    qk_platform_init_offload_ctx(ctx);
    qk_ctx_default_words(ctx);
}

void qk_packet_context_defaults_taken_parsed(qk_packet_context *ctx)
{
    qk_zero_fields<QK_CTX_RESET_BEGIN, QK_CTX_DEFAULTS_BEGIN>(ctx);
    qk_zero_fields<QK_CTX_TAKEN_MASKS_END, QK_CTX_TAKEN_SKIP_BEGIN>(ctx);
    ctx->dest_entry_key = 0;
    // The reset's header fields and the default words that the basic parse
    // does not write again (qk_packet_header_defaults has the others).
    ctx->tcp_offset_flags = 0;
    ctx->l4_sport = 0;
    ctx->l4_dport = 0;
    qk_platform_init_offload_ctx(ctx);
    ctx->list_stage_mask = QK_CTX_DEFAULT_LIST_STAGE_MASK;
    ctx->dhcp_word = 0;
    ctx->arp_word = 0;
}

// The full defaults on a zeroed record.
qk_packet_context *qk_alloc_packet_context(void)
{
    qk_packet_context *ctx = qk_packet_take();
    if (!ctx)
        return nullptr;
    ctx->stage_mask = QK_CTX_DEFAULT_STAGE_MASK;
    ctx->list_stage_mask = QK_CTX_DEFAULT_LIST_STAGE_MASK;
    ctx->ip_proto = 255;
    qk_platform_init_offload_ctx(ctx);
    return ctx;
}

void qk_init_packet_context(qk_packet_context *ctx)
{
    qk_platform_free_offload_ctx(ctx);
    qk_packet_context_defaults(ctx);
}

// The decision: masks, sources, VLAN, domain, flags and addresses.
static inline void copy_decision(qk_packet_context *d, const qk_packet_context *s)
{
    // 1. Decision.
    d->stage_mask = s->stage_mask;
    d->mid_stage_mask = s->mid_stage_mask;
    d->list_stage_mask = s->list_stage_mask;
    d->orig_src_ltl = s->orig_src_ltl;
    d->src_ltl = s->src_ltl;
    d->act_src_ltl = s->act_src_ltl;
    d->is_inband = s->is_inband;
    d->len = s->len;
    d->svlan = s->svlan;
    d->dest_svlan = s->dest_svlan;
    d->ztg_tagged = s->ztg_tagged;
    d->incoming_sgt = s->incoming_sgt;
    d->src_sgt = s->src_sgt;
    d->ztg_inner_tag = s->ztg_inner_tag;
    d->vlan = s->vlan;
    d->cos = s->cos;
    d->cos_type = s->cos_type;
    d->no_learn = s->no_learn;
    d->bd = s->bd;
    d->bd_set = s->bd_set;
    d->seg = s->seg;
    d->encap_id = s->encap_id;
    d->vlan_word = s->vlan_word;
    d->group_byte = s->group_byte;
    d->port_mark2 = s->port_mark2;
    d->flags = s->flags;
    d->flood_list = 0;
    d->leaf_marks[0] = 0;
    d->leaf_marks[1] = s->leaf_marks[1];
    d->leaf_marks[2] = s->leaf_marks[2];
    d->leaf_marks[3] = s->leaf_marks[3];
    d->port_word2 = s->port_word2;
    d->tag_needed = 0;
    d->flood = s->flood;
    d->rx_type = s->rx_type;
    d->ethertype = s->ethertype;
    memcpy(d->da, s->da, 6);
    memcpy(d->sa, s->sa, 6);
    memcpy(d->outer_da, s->outer_da, 6);
}

// The optional feature blocks, each only when present.
static inline void copy_feature_blocks(qk_packet_context *d, const qk_packet_context *s)
{
    // 2. Optional feature blocks.
    d->acl_count = s->acl_count;
    if (s->acl_count)
        memcpy(d->acl_block, s->acl_block, sizeof(d->acl_block));
    d->feature_present = s->feature_present;
    if (s->feature_present)
        memcpy(d->feature_block, s->feature_block, sizeof(d->feature_block));
    d->ztg_stats_pending = s->ztg_stats_pending;
    if (s->ztg_stats_pending) {
        d->policy_sgt = s->policy_sgt;
        d->policy_dgt = s->policy_dgt;
        d->ztg_log_flags = s->ztg_log_flags;
        d->ztg_rbacl_version = s->ztg_rbacl_version;
        d->ztg_rule_index = s->ztg_rule_index;
        memcpy(d->ztg_rbacl_name, s->ztg_rbacl_name, sizeof(d->ztg_rbacl_name));
    }
}

// The destination and masks, and the parsed L2, L3 and L4 headers.
static inline void copy_headers(qk_packet_context *d, const qk_packet_context *s)
{
    // 3. Destination and masks.
    d->dest_ltl = s->dest_ltl;
    d->parsed_mask = s->parsed_mask;
    d->match_mask = s->match_mask;
    d->vxlan_pass = s->vxlan_pass;
    d->parse_flags = s->parse_flags;
    d->egress_parse_flags = s->egress_parse_flags;

    // 4. L2.
    d->l2_valid = s->l2_valid;
    if (s->l2_valid) {
        d->encap_type = s->encap_type;
        d->oui = s->oui;
        d->l3_offset = s->l3_offset;
    }

    // 5. L3.
    d->l3_type = s->l3_type;
    if (s->l3_type == QK_L3_IPV4) {
        d->ip_sa = s->ip_sa;
        d->ip_da = s->ip_da;
        d->ip_proto = s->ip_proto;
        d->ip_frag = s->ip_frag;
        d->ip_frag_word = s->ip_frag_word;
        d->ip_tos = s->ip_tos;
        d->ip_newtos = s->ip_newtos;
        d->ip_hdr_len = s->ip_hdr_len;
        d->ip_total_len = s->ip_total_len;
        d->l4_offset = s->l4_offset;
        d->nh.raw = nullptr;
    } else if (s->l3_type == QK_L3_ARP) {
        d->arp_op = s->arp_op;
        d->arp_spa = s->arp_spa;
        d->arp_tpa = s->arp_tpa;
        memcpy(d->arp_sha, s->arp_sha, 6);
        memcpy(d->arp_tha, s->arp_tha, 6);
        d->arp_word = s->arp_word;
    } else if (s->l3_type == QK_L3_IPV6) {
        memcpy(d->ip6_sa, s->ip6_sa, 16);
        memcpy(d->ip6_da, s->ip6_da, 16);
        d->ip_proto = s->ip_proto;
        d->ip6_tclass = s->ip6_tclass;
        d->ip_hdr_len = s->ip_hdr_len;
        d->l4_offset = s->l4_offset;
        d->nh.raw = nullptr;
    }

    // 6. L4.
    d->l4_type = s->l4_type;
    if (s->l4_type) {
        d->l4_sport = s->l4_sport;
        d->l4_dport = s->l4_dport;
        d->tcp_offset_flags = s->tcp_offset_flags;
        d->icmp_type = s->icmp_type;
        d->icmp_code = s->icmp_code;
        d->h.raw = nullptr;
    }
}

// The DHCP snooping's results and message.
static inline void copy_dhcp(qk_packet_context *d, const qk_packet_context *s)
{
    // 7. DHCP.
    d->dhcp_pkt_valid = s->dhcp_pkt_valid;
    d->dhcp_result = s->dhcp_result;
    d->arp_result = s->arp_result;
    d->relay_flags = s->relay_flags;
    memcpy(d->relay_next_hop_mac, s->relay_next_hop_mac, 6);
    if (s->dhcp_pkt_valid & 1) {
        d->dhcp_op = s->dhcp_op;
        d->dhcp_msg_type = s->dhcp_msg_type;
        d->dhcp_ciaddr = s->dhcp_ciaddr;
        d->dhcp_yiaddr = s->dhcp_yiaddr;
        d->dhcp_siaddr = s->dhcp_siaddr;
        d->dhcp_giaddr = s->dhcp_giaddr;
        d->dhcp_lease_time = s->dhcp_lease_time;
        memcpy(d->dhcp_chaddr, s->dhcp_chaddr, 6);
        d->dhcp_word = s->dhcp_word;
    }
}

// The encapsulation, the lists and the rest.
static inline void copy_encap_and_lists(qk_packet_context *d, const qk_packet_context *s)
{
    // 8. Encapsulation.
    d->inner_valid = s->inner_valid;
    d->feature_flags = s->feature_flags;
    d->bypass_dfw = s->bypass_dfw;
    d->lisp = s->lisp;
    d->feature_flags2 = s->feature_flags2;
    d->encap_ltl = s->encap_ltl;
    d->leaf_word3 = s->leaf_word3;
    d->seg = s->seg;
    d->seg_word = s->seg_word;
    memcpy(d->encap_src_mac, s->encap_src_mac, 6);
    memcpy(d->leaf_mac, s->leaf_mac, 6);
    memcpy(d->encap_dst_mac, s->encap_dst_mac, 6);

    // 9. Lists and the rest.
    d->active_list = s->active_list;
    d->completion_list = s->completion_list;
    d->list_bytes = s->list_bytes;
    d->list_word = s->list_word;
    d->list_count = s->list_count;
    d->list_word2 = s->list_word2;
    memcpy(d->qos_marks, s->qos_marks, sizeof(d->qos_marks));
    memcpy(d->qos_values, s->qos_values, sizeof(d->qos_values));
    d->service_flags = s->service_flags;
    d->vns = s->vns;
    d->ctx_kind2 = s->ctx_kind2;
    d->port_mark = s->port_mark;
    if (s->service_present) {
        d->service_present = s->service_present;
        memcpy(d->service_block, s->service_block, sizeof(d->service_block));
    }
    d->ctx_kind = s->ctx_kind;
    d->bcast_storm_drop = s->bcast_storm_drop;
    d->mcast_storm_drop = s->mcast_storm_drop;
    d->storm_word = s->storm_word;
}

static void qk_copy_context_fields(qk_packet_context *d, const qk_packet_context *s)
{
    copy_decision(d, s);
    copy_feature_blocks(d, s);
    copy_headers(d, s);
    copy_dhcp(d, s);
    copy_encap_and_lists(d, s);
}

void qk_copy_packet_context(qk_packet_context *dst, qk_packet_context *src)
{
    qk_platform_free_offload_ctx(dst);
    qk_reset_packet_context(dst);
    qk_copy_context_fields(dst, src);
    qk_platform_copy_offload_ctx(dst, src);
}

qk_packet_context *qk_alloc_and_copy_packet_context(qk_packet_context *src)
{
    qk_packet_context *ctx = qk_packet_take();
    if (!ctx)
        return nullptr;
    qk_reset_packet_context(ctx);
    qk_copy_context_fields(ctx, src);
    qk_platform_copy_offload_ctx(ctx, src);
    return ctx;
}

void qk_free_packet(qk_packet_context *ctx)
{
    if (!ctx)
        return;
    qk_platform_free_offload_ctx(ctx);
    qk_mempool_free(qk_packet_pool, ctx);
}

void qk_packet_set_platform_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    qk_packet_attach<qk_packet_calls>(ctx, pkt);
}

qk_platform_pkt_t qk_packet_contiguous_clone(qk_platform_pkt_t pkt, uint32_t needed)
{
    // The platform's clone copies only the bytes it is asked for; asking for
    // the whole frame keeps the frame whole and makes it all contiguous.
    uint32_t len = qk_platform_packet_length(pkt);
    return qk_platform_clone_packet(pkt, needed > len ? needed : len, 0);
}

// Set while the packet log reads a context: its frame may sit in a packet
// list then, so it must not be replaced by a remapped copy.
thread_local bool qk_packet_remap_forbidden;

void qk_packet_map_len(qk_packet_context *ctx, uint32_t needed)
{
    if (qk_packet_remap_forbidden)
        return;
    qk_sched_stats_inc(QK_SS_PKTS_REMAPPED);
    qk_platform_pkt_t clone = qk_packet_contiguous_clone(ctx->platform_pkt, needed);
    if (!clone) {
        QK_PKT_LOG(0x10, "PKT Mapped Length %d needed %d", ctx->mapped_len, needed);
        qk_sched_stats_inc(QK_SS_REMAP_CLONE_FAIL);
        return;
    }
    qk_platform_free_packet(ctx->platform_pkt);
    qk_packet_set_platform_pkt(ctx, clone);
    if (ctx->mapped_len < needed) {
        QK_PKT_LOG(0x10, "Pkt Mapped Length %d needed %d", ctx->mapped_len, needed);
        qk_sched_stats_inc(QK_SS_REMAP_TOO_SMALL);
    }
}
