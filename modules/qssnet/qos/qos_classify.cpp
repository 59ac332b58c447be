// QoS classification and marking: the instance of a context's port and
// direction, the first matching class of its policy, the class counters,
// the class policer with its verdict actions, and the set actions (DSCP and
// precedence rewritten in the frame with the IPv4 checksum, CoS, discard
// class and QoS group in the context).
#include <cstring>

#include "acl/qk_acl.h"
#include "card/qk_card.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "qk_csum.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

namespace {

// Nested class maps (kind 7) are followed this deep, no deeper: a map that
// names itself would recurse without end.
constexpr uint32_t QK_QOS_MAX_NESTING = 8;
// Current depth of nested class maps on this thread. It is raised and lowered around each nested
// match in qk_filter_match, so it is back at 0 when the outermost match ends.
thread_local uint32_t qk_qos_nesting;

// The kind passed to qk_dp_qos_lookup. Kind 0 takes the port row from the source LTL, the other
// two from the destination LTL, and each kind has its own instance, lock and touched mark in the
// row.
enum : uint32_t { QK_QOS_KIND_IN = 0, QK_QOS_KIND_OUT = 1, QK_QOS_KIND_OUTQ = 2 };

// A bit field of `bits` bits: a stored size that does not fit is reported,
// and the bits are then read as far as the stored size reaches (never past
// the filter's parameter area, 16 bytes behind the size).
bool bitmap_test(const uint8_t *param, uint32_t bits, uint32_t value)
{
    uint32_t size;
    memcpy(&size, param, 4);
    if (size != bits / 8)
        QOS_LOG(0x80, "QOS_INTERNAL_ERR %s %d: QK_ASSERT FAILURE b->size == BITBYTES(BITSIZE)\n", __func__, __LINE__);
    if (size > 16)
        size = 16;
    if (value >= bits || value >= size * 8)
        return false;
    // Bits are numbered from the top of each byte. Value 10 lies in byte 10 / 8 = 1, at param[5],
    // under the mask 0x80 >> 2 = 0x20.
    return (param[4 + value / 8] & (0x80u >> (value % 8))) != 0;
}

// The parameter is a count followed by pairs of 32-bit bounds, both inclusive: the pair 100, 200
// accepts 200 and refuses 201. A count of 0 matches nothing. The values are copied out with memcpy
// because packed records need not be aligned.
bool range_test(const uint8_t *param, uint32_t value)
{
    uint32_t n;
    memcpy(&n, param, 4);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t lo, hi;
        memcpy(&lo, param + 4 + 8 * i, 4);
        memcpy(&hi, param + 8 + 8 * i, 4);
        if (value >= lo && value <= hi)
            return true;
    }
    return false;
}

bool is_bcast(const uint8_t *mac)
{
    // The AND of the six bytes is 0xff only when each of them is 0xff.
    return (mac[0] & mac[1] & mac[2] & mac[3] & mac[4] & mac[5]) == 0xff;
}

bool l4_control(qk_packet_context *ctx)
{
    // The protocol and port are decoded on demand, so this must run before the context fields are
    // read. The test holds for TCP or UDP over IPv4 to port 4785.
    qk_qos_need_fields(ctx, QK_HF_IP_PROTO | QK_HF_L4_DPORT);
    return ctx->l3_type == QK_L3_IPV4 && (ctx->ip_proto == 6 || ctx->ip_proto == 17) &&
           ctx->l4_type == QK_L4_TCPUDP && ctx->l4_dport == 4785;
}

// The frame's IPv4 header, when the context's mapped frame holds it.
uint8_t *ip_header(qk_packet_context *ctx)
{
    if (!ctx->platform_pkt || !ctx->nh.raw || ctx->l3_type != QK_L3_IPV4)
        return nullptr;
    uint8_t *mac = qk_platform_packet_mac_header(ctx->platform_pkt);
    uint32_t mapped = qk_platform_packet_mapped_length(ctx->platform_pkt);
    // The fixed 20 bytes of the header must lie inside the mapped part of the frame, because the
    // callers read and write them directly.
    if (!mac || ctx->nh.raw < mac || (uint32_t)(ctx->nh.raw - mac) + 20 > mapped)
        return nullptr;
    return ctx->nh.raw;
}

// Writes the new type-of-service into the header and mends the checksum
// incrementally (a checksum of 0 stays 0).
void rewrite_tos_incremental(uint8_t *ip, uint8_t tos)
{
    // The IPv4 checksum is built from 16-bit words, and the type of service shares its word with
    // the version and header length. The whole word is therefore taken before and after the write,
    // for example 0x4500 and 0x45b8.
    uint16_t old_word = (uint16_t)((ip[0] << 8) | ip[1]);
    ip[1] = tos;
    uint16_t new_word = (uint16_t)((ip[0] << 8) | ip[1]);
    uint16_t old_sum = (uint16_t)((ip[10] << 8) | ip[11]);
    if (old_sum == 0)
        return;
    uint16_t s = qk_csum_update16(old_sum, old_word, new_word);
    ip[10] = (uint8_t)(s >> 8);
    ip[11] = (uint8_t)s;
}

// Recomputes the checksum over the whole header.
void rewrite_tos_full(uint8_t *ip, uint32_t avail, uint8_t tos)
{
    ip[1] = tos;
    // The low four bits count 32-bit words, so a value of 6 means 24 bytes. A length below 20 or
    // beyond the mapped bytes falls back to the fixed 20, which keeps the sum inside the frame.
    uint32_t ihl = (ip[0] & 0x0f) * 4u;
    if (ihl < 20 || ihl > avail)
        ihl = 20;
    // The checksum field has to be 0 while the sum is taken, since it is part of the header being
    // summed.
    ip[10] = ip[11] = 0;
    uint16_t s = qk_csum(ip, ihl);
    ip[10] = (uint8_t)(s >> 8);
    ip[11] = (uint8_t)s;
}

// Keeps the bits of the old byte that the action does not own. DSCP 46 over an old value of 3
// gives 46 * 4 + 3 = 187, which keeps the two ECN bits; precedence 5 over 28 gives 5 * 32 + 28 =
// 188.
uint8_t new_tos(const qk_qos_set_action_t *s, uint8_t old)
{
    uint32_t v;
    memcpy(&v, s->value, 4);
    if (s->kind == QK_QOS_SET_DSCP)
        return (uint8_t)(v * 4 + (old % 4));
    return (uint8_t)(v * 32 + (old % 32));
}

// Stores marks that live in the context and leave the frame's bytes alone. Bits 1 and 2 of
// qos_marks[0] record that the group and the discard class were set; the filters test these bits
// before they read the values.
void set_context_mark(qk_packet_context *ctx, const qk_qos_set_action_t *s)
{
    uint32_t v;
    memcpy(&v, s->value, 4);
    switch (s->kind) {
    case QK_QOS_SET_DISCARD:
        ctx->qos_marks[2] = (uint8_t)v;
        ctx->qos_marks[0] |= 2;
        break;
    case QK_QOS_SET_COS:
        ctx->cos = (uint8_t)v;
        break;
    case QK_QOS_SET_QOS_GRP:
        ctx->qos_marks[1] = (uint8_t)v;
        ctx->qos_marks[0] |= 1;
        break;
    default:
        break;
    }
}

// The IPv4 header of a frame of the list (mapped bytes permitting).
uint8_t *frame_ip(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t *avail)
{
    uint8_t *mac = qk_platform_packet_mac_header(pkt);
    uint32_t mapped = qk_platform_packet_mapped_length(pkt);
    // The header position comes from the context's l3_offset, so the frames of a list are taken to
    // share the layout of the representative frame.
    if (!mac || mapped < (uint32_t)ctx->l3_offset + 20)
        return nullptr;
    *avail = mapped - ctx->l3_offset;
    return mac + ctx->l3_offset;
}

// Translates the current DSCP through the given table and applies the result as an ordinary DSCP
// set action. A type of service of 184 reads entry 184 / 4 = 46. Frames that are not IPv4 are left
// unchanged.
void mark_down(qk_packet_context *ctx, uint32_t map, uint8_t list)
{
    qk_qos_need_fields(ctx, QK_HF_IP_TOS);
    if (ctx->l3_type != QK_L3_IPV4)
        return;
    qk_qos_set_action_t a = {};
    a.kind = QK_QOS_SET_DSCP;
    uint32_t v = qk_qos_tmap[map].map[(ctx->ip_tos / 4) & 63];
    memcpy(a.value, &v, 4);
    if (list)
        qk_qos_list_set(ctx, &a);
    else
        qk_qos_set(ctx, &a);
}

// The frame came in on the supervisor interface of that LTL (0: not known).
bool sup_ltl(const qk_packet_context *ctx, uint32_t ltl)
{
    return ltl != 0 && ctx->act_src_ltl == ltl;
}

// The frame's source is the supervisor MAC the card answered with.
bool sup_mac(const qk_packet_context *ctx, uint32_t status, const uint8_t *mac)
{
    // The buffer is compared only after the card call has returned 0, since otherwise it may not
    // hold an address.
    return status == 0 && memcmp(ctx->sa, mac, 6) == 0;
}

// A host protocol known by the frame's resource-pool tag.
uint32_t tag_match(qk_packet_context *ctx, uint32_t tag, const char *name)
{
    if (qk_qos_get_packet_tag(ctx) != tag)
        return 0;
    QOS_LOG(0x10, "%s: %s matched\n", "qk_qos_match_protocol_handler", name);
    return 1;
}

}  // namespace

uint32_t bmp32_is_bit_set(uint32_t value, const bmp32_t *b)
{
    return bitmap_test(reinterpret_cast<const uint8_t *>(b), 32, value) ? 1 : 0;
}

uint32_t bmp64_is_bit_set(uint32_t value, const bmp64_t *b)
{
    return bitmap_test(reinterpret_cast<const uint8_t *>(b), 64, value) ? 1 : 0;
}

uint32_t bmp128_is_bit_set(uint32_t value, const bmp128_t *b)
{
    return bitmap_test(reinterpret_cast<const uint8_t *>(b), 128, value) ? 1 : 0;
}

// Returns 1 when the frame belongs to the protocol named by the filter, else 0. The supervisor
// protocols are recognised by port or source address, the host protocols by resource-pool tag.
uint32_t qk_qos_match_protocol_handler(qk_packet_context *ctx, const qk_match_protocol_t *param)
{
    const auto *pb = reinterpret_cast<const uint8_t *>(&param->protocol);
    // The id is read with its high byte first: the bytes 0x00 0x0b give 11.
    uint16_t id = (uint16_t)((pb[0] << 8) | pb[1]);
    // One buffer serves several addresses: each card call fills it while the arguments of sup_mac
    // are evaluated, and the || operators run these calls strictly from left to right.
    uint8_t mac[6];
    switch (id) {
    case 11:
        qk_qos_need_fields(ctx, QK_HF_L2);
        if (ctx->src_ltl == 10 || sup_ltl(ctx, qk_get_card_pri_cpm_lveth()) ||
            sup_ltl(ctx, qk_get_card_stby_cpm_lveth()) ||
            (!is_bcast(ctx->sa) && (sup_mac(ctx, qk_get_card_pri_cpm_mac(mac), mac) ||
                                    sup_mac(ctx, qk_get_card_stby_cpm_ctrl_mac(0, mac), mac) || l4_control(ctx)))) {
            QOS_LOG(0x10, "CONTROL MATCH\n");
            return 1;
        }
        return 0;
    case QK_QOS_PROT_TQL_MGMT:
        qk_qos_need_fields(ctx, QK_HF_L2);
        // The port 4785 test is inverted here. A frame to that port cannot match through its
        // source address, whereas for id 11 and the packet protocol the same port is itself a
        // reason to match.
        if (sup_ltl(ctx, qk_get_card_pri_cpm_mgmt_lveth()) ||
            (!is_bcast(ctx->sa) && sup_mac(ctx, qk_get_card_active_cpm_mgmt_mac(0, mac), mac) && !l4_control(ctx))) {
            QOS_LOG(0x10, "MGMT MATCH\n");
            return 1;
        }
        return 0;
    case QK_QOS_PROT_TQL_PKT:
        qk_qos_need_fields(ctx, QK_HF_L2);
        if (ctx->src_ltl == 12 || sup_ltl(ctx, qk_get_card_pri_cpm_pkt_lveth()) ||
            (!is_bcast(ctx->sa) && (sup_mac(ctx, qk_get_card_active_cpm_pkt_mac(0, mac), mac) || l4_control(ctx)))) {
            QOS_LOG(0x10, "PKT MATCH\n");
            return 1;
        }
        return 0;
    case QK_QOS_PROT_VMW_FT:
        return tag_match(ctx, 6, "QK_QOS_PROT_VMW_FT");
    case QK_QOS_PROT_VMW_ISCSI:
        return tag_match(ctx, 4, "QK_QOS_PROT_VMW_ISCSI");
    case QK_QOS_PROT_VMW_MGMT:
        return tag_match(ctx, 7, "QK_QOS_PROT_VMW_MGMT");
    case QK_QOS_PROT_VMW_NFS:
        return tag_match(ctx, 5, "QK_QOS_PROT_VMW_NFS");
    case QK_QOS_PROT_VMW_VMOTION:
        return tag_match(ctx, 3, "QK_QOS_PROT_VMW_VMOTION");
    default:
        // Ids up to 18 without a case above simply do not match; only 0 and larger ids are logged
        // as errors.
        if (id == 0 || id > 18)
            QOS_LOG(0x80, "QOS_INTERNAL_ERR %s: protocol %d, not supported \n", __func__, id);
        return 0;
    }
}

namespace {

// A private, writable copy of a shared frame: 3 already writable, 1 copied
// (the source released), 2 no memory.
uint32_t qk_qos_copy_pkt_for_rewrite(qk_packet_context *, qk_platform_pkt_t *pkt)
{
    // A writable frame is left as it is, so the caller's pointers into it stay good.
    if (qk_platform_packet_is_writable(*pkt))
        return 3;
    // The whole frame is copied: the platform's partial copy keeps only the
    // bytes asked for.
    qk_platform_pkt_t copy = qk_platform_copy_packet(*pkt, 0);
    // On failure the original has not been released and *pkt still names it, so the caller can put
    // it back in its list.
    if (!copy) {
        QOS_LOG(0x01, "%s: No memory \n", __func__);
        return 2;
    }
    // The source goes only once the copy exists. After a return of 1, each pointer to the old
    // frame must be replaced by the copy.
    qk_platform_free_packet(*pkt);
    *pkt = copy;
    return 1;
}

}  // namespace

// The context's representative frame becomes pkt: its lengths and header
// pointers are taken from it, and what its mapped bytes do not reach is no
// longer decoded.
void qk_qos_reset_context_packet(qk_packet_context *ctx, qk_platform_pkt_t pkt)
{
    qk_packet_set_platform_pkt(ctx, pkt);
}

// Decodes header fields lazily: the parser runs only if a wanted field is missing and there is a
// frame to read. Without a frame nothing is decoded, so callers still check l3_type and similar
// fields afterwards.
void qk_qos_need_fields(qk_packet_context *ctx, uint32_t mask)
{
    ctx->match_mask |= mask;
    if ((ctx->parsed_mask & mask) != mask && ctx->platform_pkt)
        qk_packet_parse_header(ctx, mask);
}

// Tests one filter and returns 1 or 0. Each case first asks for the header fields it reads, and
// the result is inverted at the end if the filter is negated.
uint32_t qk_filter_match(qk_packet_context *ctx, const qk_qos_filter_t *f)
{
    if (!f) {
        QOS_LOG(0x80, "QOS_INV_ARGS %s: Misconfigured classmap has NULL filter\n", __func__);
        return 0;
    }
    const uint8_t *pm = f->param;
    bool r = false;
    switch (f->type) {
    case QK_QOS_MATCH_ACL: {
        uint32_t id;
        memcpy(&id, pm, 4);
        r = qk_dp_acl_qos_match(ctx, id) == 1;
        break;
    }
    case QK_QOS_MATCH_QUEUE:
        QOS_LOG(0x10, "\n%s:QK_QOS_MATCH_QUEUE, match cos value. \n", __func__);
        [[fallthrough]];
    case QK_QOS_MATCH_COS:
        qk_qos_need_fields(ctx, QK_HF_COS);
        r = bmp32_is_bit_set(ctx->cos, reinterpret_cast<const bmp32_t *>(pm));
        break;
    case QK_QOS_MATCH_DSCP:
        qk_qos_need_fields(ctx, QK_HF_IP_TOS);
        r = ctx->l3_type == QK_L3_IPV4 && bmp64_is_bit_set(ctx->ip_tos / 4u, reinterpret_cast<const bmp64_t *>(pm));
        break;
    case QK_QOS_MATCH_PREC:
        qk_qos_need_fields(ctx, QK_HF_IP_TOS);
        r = ctx->l3_type == QK_L3_IPV4 && bmp32_is_bit_set(ctx->ip_tos / 32u, reinterpret_cast<const bmp32_t *>(pm));
        break;
    case QK_QOS_MATCH_DISCARD:
        // The flag bit is tested first because an unmarked context may hold any value in
        // qos_marks[2], including one the filter lists.
        r = (ctx->qos_marks[0] & 2) && bmp64_is_bit_set(ctx->qos_marks[2], reinterpret_cast<const bmp64_t *>(pm));
        break;
    case QK_QOS_MATCH_QOS_GRP:
        r = (ctx->qos_marks[0] & 1) && ctx->qos_marks[1] <= 127 &&
            bmp128_is_bit_set(ctx->qos_marks[1], reinterpret_cast<const bmp128_t *>(pm));
        break;
    case QK_QOS_MATCH_CLASS: {
        uint32_t id;
        memcpy(&id, pm, 4);
        if (qk_qos_nesting >= QK_QOS_MAX_NESTING) {
            QOS_LOG(0x80, "QOS_INTERNAL_ERR %s: class map nesting too deep\n", __func__);
            r = false;
        } else {
            // qk_qos_class_match may come back to this function for the nested map, so the depth
            // is raised before the call and lowered straight after it. No return may be placed
            // between the two, or the count would stay too high on this thread.
            qk_qos_nesting++;
            r = qk_qos_class_match(ctx, id) >= 0;
            qk_qos_nesting--;
        }
        break;
    }
    case QK_QOS_MATCH_PKTLEN:
        qk_qos_need_fields(ctx, QK_HF_IPV4);
        r = ctx->l3_type == QK_L3_IPV4 && range_test(pm, ctx->ip_total_len);
        break;
    case QK_QOS_MATCH_RTP:
        qk_qos_need_fields(ctx, QK_HF_IP_PROTO | QK_HF_L4_DPORT);
        r = ctx->l3_type == QK_L3_IPV4 && ctx->ip_proto == 17 && ctx->l4_type == QK_L4_TCPUDP &&
            range_test(pm, ctx->l4_dport);
        break;
    case QK_QOS_MATCH_PROTOCOL:
    case QK_QOS_MATCH_PROTOCOL_Q:
        r = qk_qos_match_protocol_handler(ctx, reinterpret_cast<const qk_match_protocol_t *>(pm)) == 1;
        break;
    default:
        r = false;
        break;
    }
    // Negation also applies where a header is absent: a negated DSCP filter accepts a frame that
    // is not IPv4.
    if (f->negate)
        r = !r;
    return r ? 1 : 0;
}

// Evaluates a class map and returns -1 for no match. An OR map returns the index of the first
// filter that matched, which qk_dp_qos_lookup uses to pick the filter counter. Any other map needs
// all its filters and returns 0.
int32_t qk_qos_class_match(qk_packet_context *ctx, uint32_t node_id)
{
    qk_qos_policy_node_t *n = qk_qos_installed_node(node_id);
    if (!n || n->kind != QK_QOS_NODE_CLASSMAP) {
        QOS_LOG(0x80, "QOS_INTERNAL_ERR %s: configured classmap not installed!\n", __func__);
        return -1;
    }
    const qk_qos_classmap_t *c = &n->cmap;
    const uint8_t *p = c->filters;
    if (c->op == QK_QOS_OP_OR) {
        if (c->filter_count == 0)
            return -1;
        for (uint32_t i = 0; i < c->filter_count; i++) {
            auto *f = reinterpret_cast<const qk_qos_filter_t *>(p);
            if (qk_filter_match(ctx, f))
                return (int32_t)i;
            // The walk does not step past a filter of kind 0 or above 12, since a filter's size
            // depends on its kind and the next one could not be found.
            if (f->type == QK_QOS_MATCH_ANY || f->type > QK_QOS_MATCH_PROTOCOL_Q)
                return -1;
            p += qk_qos_filter_size(f);
        }
        return -1;
    }
    // With no filters the loop does not run and the map matches each frame, which is how a map
    // with the default op catches the remaining traffic.
    for (uint32_t i = 0; i < c->filter_count; i++) {
        auto *f = reinterpret_cast<const qk_qos_filter_t *>(p);
        if (!qk_filter_match(ctx, f))
            return -1;
        if (f->type == QK_QOS_MATCH_ANY || f->type > QK_QOS_MATCH_PROTOCOL_Q)
            return 0;
        p += qk_qos_filter_size(f);
    }
    return 0;
}

// Returns the index of the first class that matches, so the order of the classes is their
// priority, or 0xffffffff when none does. The index refers to policy->classes and is also used for
// the instance's counters and policers. *filter is written only on a match.
uint32_t qk_qos_classify(qk_packet_context *ctx, const qk_qos_policy_t *policy, int32_t *filter)
{
    if (!ctx || !policy || !filter || policy->class_array_size == 0)
        return 0xffffffffu;
    for (uint32_t i = 0; i < policy->class_array_size; i++) {
        uint32_t cid = (uint32_t)policy->classes[i].class_id;
        qk_qos_policy_node_t *n = qk_qos_installed_node(cid);
        if (!n || n->kind != QK_QOS_NODE_CLASSMAP) {
            QOS_LOG(0x80, "QOS_INTERNAL_ERR %s: NULL classmap\n", __func__);
            continue;
        }
        // An AND map without filters would match each frame in qk_qos_class_match. It is skipped
        // here, and only the default op may match without filters.
        if (n->cmap.filter_count == 0 && n->cmap.op != QK_QOS_OP_DEFAULT) {
            QOS_LOG(0x80, "QOS_INTERNAL_ERROR %s No filters\n", __func__);
            continue;
        }
        int32_t r = qk_qos_class_match(ctx, cid);
        if (r >= 0) {
            *filter = r;
            return i;
        }
    }
    return 0xffffffffu;
}

// Applies one set action to the context's single frame. Discard class, CoS and QoS group go into
// the context; DSCP and precedence are written into the IPv4 header. Nothing is decoded here, so
// l3_type must already be known.
void qk_qos_set(qk_packet_context *ctx, const qk_qos_set_action_t *s)
{
    if (!ctx || !s)
        return;
    switch (s->kind) {
    case QK_QOS_SET_DISCARD:
    case QK_QOS_SET_COS:
    case QK_QOS_SET_QOS_GRP:
        set_context_mark(ctx, s);
        return;
    case QK_QOS_SET_DSCP:
    case QK_QOS_SET_PREC: {
        if (ctx->l3_type != QK_L3_IPV4) {
            if (s->kind == QK_QOS_SET_DSCP)
                QOS_LOG(0x10, "ip header data not valid\n");
            return;
        }
        // A shared frame (a broadcast's copies for other ports) is copied
        // before it is written.
        qk_platform_pkt_t pkt = ctx->platform_pkt;
        if (!pkt)
            return;
        uint32_t rc = qk_qos_copy_pkt_for_rewrite(ctx, &pkt);
        if (rc == 2)
            return;
        // The old frame has been released at this point, so the context has to move to the copy
        // before ip_header reads its pointers.
        if (rc == 1)
            qk_qos_reset_context_packet(ctx, pkt);
        uint8_t *ip = ip_header(ctx);
        if (!ip)
            return;
        uint8_t tos = new_tos(s, ip[1]);
        rewrite_tos_incremental(ip, tos);
        ctx->ip_tos = tos;
        return;
    }
    default:
        return;
    }
}

void qk_qos_list_set(qk_packet_context *ctx, const qk_qos_set_action_t *s)
{
    if (!s) {
        QOS_LOG(0x01, "%s: set is NULL \n", __func__);
        return;
    }
    if (!ctx) {
        QOS_LOG(0x01, "%s: pc is NULL \n", __func__);
        return;
    }
    QOS_LOG(0x10, "%s: From ltl %d to ltl %d: %d packets\n", __func__, ctx->src_ltl, ctx->dest_ltl, ctx->list_count);
    if (s->kind == QK_QOS_SET_DISCARD || s->kind == QK_QOS_SET_COS || s->kind == QK_QOS_SET_QOS_GRP) {
        set_context_mark(ctx, s);
        return;
    }
    if (s->kind != QK_QOS_SET_DSCP && s->kind != QK_QOS_SET_PREC)
        return;
    qk_qos_need_fields(ctx, QK_HF_IP_TOS);
    if (ctx->l3_type != QK_L3_IPV4) {
        QOS_LOG(0x10, "ip header data not valid\n");
        return;
    }
    // One value is worked out from the representative frame and then written into each frame of
    // the list.
    uint8_t tos = new_tos(s, ctx->ip_tos);
    ctx->ip_tos = tos;
    if (!ctx->pkt_list)
        return;
    // Finished frames collect in a temporary list on the stack. Its contents must return to
    // ctx->pkt_list on each way out, as the frames belong to that list.
    alignas(16) uint8_t side_mem[QK_PLATFORM_MAX_PKTLIST_SIZE];
    auto side = reinterpret_cast<qk_platform_pktlist_t>(side_mem);
    qk_platform_pktlist_clear(side);
    bool rebound = false;
    qk_platform_pkt_t pkt;
    while ((pkt = qk_platform_pktlist_dequeue(ctx->pkt_list, nullptr)) != nullptr) {
        qk_platform_pkt_t orig = pkt;
        uint32_t rc = qk_qos_copy_pkt_for_rewrite(ctx, &pkt);
        if (rc == 2) {
            // Rewritten frames first, the rest after them, in their order.
            qk_platform_pktlist_add_head(ctx->pkt_list, orig);
            qk_platform_pktlist_append(side, ctx->pkt_list);
            qk_platform_pktlist_append(ctx->pkt_list, side);
            return;
        }
        // The context follows its frame to the copy (the original is gone).
        if (rc == 1 && (!rebound || orig == ctx->platform_pkt)) {
            qk_qos_reset_context_packet(ctx, pkt);
            rebound = true;
        }
        uint32_t avail = 0;
        if (uint8_t *ip = frame_ip(ctx, pkt, &avail))
            rewrite_tos_full(ip, avail, tos);
        qk_platform_pktlist_enqueue(side, pkt, nullptr);
    }
    qk_platform_pktlist_append(ctx->pkt_list, side);
}

// Runs the policer of one class and returns 1 to drop, 0 to go on. The bucket belongs to the
// instance, while the flags and the conform action are read from the installed node. A policer
// whose node is not installed drops the traffic.
uint32_t qk_qos_police(qk_packet_context *ctx, dp_policer *p, uint8_t list)
{
    qk_qos_policy_node_t *n = qk_qos_installed_node(p->policer_id);
    if (!n || n->kind != QK_QOS_NODE_POLICER) {
        QOS_LOG(0x80, "QOS_INTERNAL_ERR %s: configured policer not installed!\n", __func__);
        return 1;
    }
    const qk_qos_policer_t *cfg = &n->policer;
    // A list gets a single verdict, so its frames are marked or dropped together.
    uint32_t v = list ? qk_police_list(ctx, &p->bucket, 0) : qk_police(ctx, &p->bucket);
    uint8_t fl = cfg->flags;
    switch (v) {
    case QK_POLICE_VIOLATE:
        // Where both flags are set, drop wins over markdown for violating traffic, while for
        // exceeding traffic markdown is tested first and wins.
        if (fl & QK_QOS_PF_DROP)
            return 1;
        if (fl & QK_QOS_PF_MARKDOWN)
            mark_down(ctx, QK_QOS_TMAP_VIOLATE, list);
        return 0;
    case QK_POLICE_EXCEED:
        if (fl & QK_QOS_PF_MARKDOWN) {
            mark_down(ctx, QK_QOS_TMAP_EXCEED, list);
            return 0;
        }
        return (fl & QK_QOS_PF_DROP) ? 1 : 0;
    default:
        if (fl & QK_QOS_PF_DROP_CONFORM)
            return 1;
        if (fl & QK_QOS_PF_CONFORM_ACTION) {
            if (list)
                qk_qos_list_set(ctx, &cfg->conform_action);
            else
                qk_qos_set(ctx, &cfg->conform_action);
        }
        return 0;
    }
}

// Finds the instance for the port and direction, classifies the representative frame, then counts,
// polices and marks the whole list by that one class. It returns 1 when the list was dropped or
// the port entry is missing, and 0 when no policy applies.
uint32_t qk_dp_qos_lookup(qk_packet_context *ctx, uint32_t kind)
{
    // The lock is held to the end because the row, instance, policy and nodes are used through
    // plain pointers all the way down.
    qk_read_lock(&qk_qos_config_lock);
    uint32_t result = 0;
    // The single-pass loop lets each early exit use break and still reach the unlock below.
    do {
        uint32_t t = qk_qos_get_lookup_tbl_id();
        uint32_t ltl = kind == QK_QOS_KIND_IN ? ctx->src_ltl : ctx->dest_ltl;
        if (kind != QK_QOS_KIND_IN && ltl >= 18 && ltl <= 49) {
            qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
            if (!port) {
                QOS_LOG(0x80, "QOS_INTERNAL_ERR %s: Failed to get Port Entry for LTL %d\n", __func__, ltl);
                result = 1;
                break;
            }
            // Output to a channel member is handled by the channel's row: a port whose pc_ltl is
            // 1041 looks up LTL 1041. Outside 1040 to 1047 the port keeps its own LTL.
            uint32_t pc = __atomic_load_n(&port->pc_ltl, __ATOMIC_RELAXED);
            if (pc >= 1040 && pc <= 1047)
                ltl = pc;
        }
        if (t >= QK_QOS_MAX_TABLES || ltl >= QK_QOS_LTLS)
            break;
        qk_qos_port_row_t *row = qk_qos_row(t, ltl);
        if (!row)
            break;
        dp_pinst *p;
        qk_spinlock_t *lock;
        uint64_t *touched;
        if (kind == QK_QOS_KIND_IN)
            p = row->in, lock = row->in_lock, touched = &row->in_touched;
        else if (kind == QK_QOS_KIND_OUT)
            p = row->out, lock = row->out_lock, touched = &row->out_touched;
        else
            p = row->outq, lock = row->outq_lock, touched = &row->outq_touched;
        // Queue lookups are left out while the tables are being switched; the input and output
        // kinds carry on.
        if (!p || (kind == QK_QOS_KIND_OUTQ && qk_qos_is_table_switch()))
            break;
        const qk_qos_policy_t *policy = qk_qos_installed_policy(p->policy_id);
        if (!policy) {
            QOS_LOG(0x80, "QOS_INTERNAL_ERR %s: Return NULL policy.", __func__);
            break;
        }
        int32_t fi = -1;
        uint32_t ci = qk_qos_classify(ctx, policy, &fi);
        QOS_LOG(0x10, "%s Classid is %u class_array_size is %u filterid is %d qos_type is %u \n", __func__, ci,
                policy->class_array_size, fi, kind);
        // This catches the 0xffffffff of no match and also an index beyond the instance's own
        // arrays, which are sized by classmap_cnt and not by the policy.
        if (ci >= policy->class_array_size || ci >= p->classmap_cnt)
            break;
        QOS_LOG(0x10, "%s Total bytes %lu Total packets %u\n", __func__, (unsigned long)ctx->list_bytes,
                ctx->list_count);
        // The flood list stage's copies of an input list carry bit 0x2 (as
        // frames from the CPU do): the original alone is counted and policed.
        if (kind == QK_QOS_KIND_IN && (ctx->flags & QK_PKT_FLAG_FROM_CPU)) {
            QOS_LOG(0x10, "%s Cloned packet list\n", __func__);
        } else {
            // Counting is optional and separate from policing: an instance without counters still
            // runs its policers.
            if (p->counters) {
                qk_spin_lock(lock);
                *touched = 1;
                // Relaxed atomics: the statistics read them under the
                // configuration lock alone.
                __atomic_fetch_add(&p->counters[ci].bytes, ctx->list_bytes, __ATOMIC_RELAXED);
                __atomic_fetch_add(&p->counters[ci].packets, ctx->list_count, __ATOMIC_RELAXED);
                // Filter counters exist for match-any classes only, where fi is the index of the
                // filter that matched.
                if (p->counters[ci].filters && fi >= 0) {
                    __atomic_fetch_add(&p->counters[ci].filters[fi].bytes, ctx->list_bytes, __ATOMIC_RELAXED);
                    __atomic_fetch_add(&p->counters[ci].filters[fi].packets, ctx->list_count, __ATOMIC_RELAXED);
                }
                qk_spin_unlock(lock);
            }
            if (!p->policers) {
                QOS_LOG(0x80, "QOS_INTERNAL_ERR %s %d: QK_ASSERT FAILURE pinst->policers != NULL\n", __func__,
                        __LINE__);
                break;
            }
            QOS_LOG(0x10, "policer present\n");
            // A null entry means the class has no policer, and its traffic goes on to the set
            // actions.
            if (p->policers[ci] && qk_qos_police(ctx, p->policers[ci], 1) == 1) {
                QOS_LOG(0x10, " %s Returning QK_STAGE_DROP\n", __func__);
                QOS_LOG(0x10, " %s {%05d-->%05d}  LIST freeing %d packets\n", __func__, ctx->src_ltl, ctx->dest_ltl,
                        ctx->list_count);
                // The dropped list is freed here, so the counts, the frame pointer and the
                // destination are cleared to keep later code from using released frames.
                if (ctx->pkt_list)
                    qk_platform_pktlist_free(ctx->pkt_list);
                ctx->list_count = 0;
                ctx->list_bytes = 0;
                ctx->platform_pkt = nullptr;
                ctx->list_stage_mask &= ~(1ull << QK_STAGE_EGRESS_QOS);
                ctx->dest_ltl = 0;
                ctx->ctx_kind = QK_CTX_KIND_KEEP;
                result = 1;
                break;
            }
        }
        // The set actions follow the policer, so a DSCP set by the class replaces one written by a
        // markdown. Cloned input lists skip counting and policing but still get these actions.
        const qk_qos_action_group_t &g = policy->classes[ci];
        uint32_t cnt = g.set_count < 2 ? g.set_count : 2;
        for (uint32_t k = 0; k < cnt; k++)
            qk_qos_list_set(ctx, &g.set_actions[k]);
        // Tagging comes last because the set actions may have replaced frames in the list with
        // copies, and the tag has to be put on the frames that leave.
        if (kind == QK_QOS_KIND_OUTQ && qk_qos_is_queue_supported() == 0 && ctx->pkt_list) {
            uint32_t cid = (uint32_t)g.class_id;
            for (qk_platform_pkt_t f = qk_platform_pktlist_head(ctx->pkt_list); f;
                 f = qk_platform_pktlist_next(ctx->pkt_list, f))
                result = qk_qos_tag_packet(cid, f);
        }
    } while (false);
    qk_read_unlock(&qk_qos_config_lock);
    return result;
}
