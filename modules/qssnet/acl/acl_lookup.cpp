// The ACL stages: lookup keys from a frame's headers by the trie's
// dimension map, the decision of one ACL, the port lookup of stages 9
// "Ingress ACL" and 31 "Egress ACL" over the bindings of the port's PACL
// entry, the list stages that credit statistics once per context, and the
// QoS data path's match of a class map's ACL.
#include <cstring>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"
#include "card/qk_card.h"
#include "pipeline/qk_hdr.h"
#include "porttable/qk_port_entry.h"

namespace {

// Stands for "no control port" in the result of qk_acl_l3_ctrl; callers must test for it before
// they compare the result with a packet's LTL.
enum : uint32_t { QK_L3_CTRL_LTL_NONE = 0xffffffffu };

// The packet path's failure counters: plain increments without a lock (a
// count may be lost under contention).
inline void qk_pp_count(uint32_t i)
{
    // The add is atomic, so concurrent increments are all counted; relaxed order is enough because
    // no other data is published through these counters.
    __atomic_fetch_add(&qk_acl_pp_failure_stats[i], 1, __ATOMIC_RELAXED);
}

// Adds header groups to the context's use mask and parses what it lacks.
inline void qk_acl_need(qk_packet_context *ctx, uint32_t mask)
{
    // The use mask grows even when the groups are parsed already, so it covers what the decision
    // looked at and not just what was parsed for it. Without a platform packet nothing is parsed
    // and the context's fields are used as they stand.
    ctx->match_mask |= mask;
    if ((ctx->parsed_mask & mask) != mask && ctx->platform_pkt)
        qk_packet_parse_header(ctx, mask);
}

// A 48-bit address does not fit one 32-bit key word, so it is matched as two 24-bit halves:
// 00:11:22:33:44:55 gives 0x001122 and, from m + 3, 0x334455.
inline uint32_t mac24(const uint8_t *m) { return ((uint32_t)m[0] << 16) | ((uint32_t)m[1] << 8) | m[2]; }
// Builds the word byte by byte, so neither the alignment of the address nor the host's byte order
// matters: 20 01 0d b8 gives 0x20010db8.
inline uint32_t be_word(const uint8_t *p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

inline uint32_t tcp_flag(const qk_packet_context *ctx, uint32_t bit)
{
    // QK_L4_TCPUDP covers both protocols, so protocol 6 is tested too; a UDP frame yields 0 for
    // each flag. The result is 0 or 1, not the bit's own value, as it becomes a key word.
    if (ctx->l4_type != QK_L4_TCPUDP || ctx->ip_proto != 6)
        return 0;
    return (ctx->tcp_offset_flags & bit) ? 1 : 0;
}

// The trie of a key builder's ACL, or null when the key cannot be built.
const hcuts_trie_t *qk_key_trie(uint32_t acl_id)
{
    if (acl_id >= QK_ACL_MAX)
        return nullptr;
    // The record is loaded here without taking its lock. The trie is used after this function
    // returns, so the caller has to keep the record from being freed, as qk_dp_acl_lookup_guts
    // does with its read lock.
    qk_acl_t *acl = __atomic_load_n(&qk_acls[acl_id], __ATOMIC_ACQUIRE);
    if (!acl || !acl->trie)
        return nullptr;
    const hcuts_trie_t *t = acl->trie;
    // The builders write one key word per dimension and read dim_map for each, so the count is
    // bounded and the map checked here, once for all three. A trie with no dimensions may have a
    // null map.
    if (t->num_dims > QK_HCUTS_MAX_DIMS || (t->num_dims && !t->dim_map))
        return nullptr;
    return t;
}

// The L3 control port's LTL when the card runs the L3 tunnel and the port
// is valid, with its native VLAN; else QK_L3_CTRL_LTL_NONE.
uint32_t qk_acl_l3_ctrl(uint16_t *native)
{
    // Each failing step gives the same "none" result and leaves *native untouched; the VLAN is
    // written only together with a valid LTL.
    uint32_t mode = 0;
    if (qk_get_card_tunnel_mode(0, &mode) != 0 || mode != QK_CARD_TUNNEL_MODE_L3)
        return QK_L3_CTRL_LTL_NONE;
    uint32_t ltl = QK_L3_CTRL_LTL_NONE;
    if (qk_get_card_l3_ctrl_ltl(0, &ltl) != 0 || ltl > QK_PORT_LTL_MAX)
        return QK_L3_CTRL_LTL_NONE;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_L3_CTRL_LTL_NONE;
    *native = qk_port_ld(e->native_vlan);
    return ltl;
}

// AIPC control traffic is exempt only when it does not come from a virtual
// port, or comes from the L3 control port.
bool qk_acl_aipc_source_ok(const qk_packet_context *ctx)
{
    uint32_t s = ctx->src_ltl;
    // Both bounds belong to the range: sources 49 and 1040 pass at once, while 50 to 1039 pass
    // only if the source is the L3 control port itself. If that port cannot be read, a source in
    // the range is refused.
    if (s < 50 || s > 1039)
        return true;
    uint32_t l3 = QK_L3_CTRL_LTL_NONE;
    return qk_get_card_l3_ctrl_ltl(0, &l3) == 0 && l3 == s;
}

// AIPC over UDP: an IPv4 frame to port 4785 (an IPv6 frame never is one;
// the test still widens the context's use mask by the protocol and port).
bool qk_acl_aipc_udp(qk_packet_context *ctx)
{
    qk_acl_need(ctx, QK_HF_IP_PROTO | QK_HF_L4_DPORT);
    return ctx->rx_type == QK_RX_IPV4 && ctx->ip_proto == 17 && ctx->l4_type == QK_L4_TCPUDP &&
           ctx->l4_dport == 4785 && qk_acl_aipc_source_ok(ctx);
}

bool qk_acl_l3_ping(qk_packet_context *ctx)
{
    // The control port may be at either end, so pings to it and from it both count. The ICMP group
    // is requested to get l4_type filled in; the ICMP type is not tested, so other ICMP messages
    // on the native VLAN qualify as well.
    uint16_t native = 0;
    uint32_t l3 = qk_acl_l3_ctrl(&native);
    if (l3 == QK_L3_CTRL_LTL_NONE || (l3 != ctx->src_ltl && l3 != ctx->dest_ltl))
        return false;
    qk_acl_need(ctx, QK_HF_ICMP_TYPE);
    if (ctx->vlan == native && ctx->l4_type == QK_L4_ICMP) {
        ACL_LOG(QKDEBUG_DEBUG, "\n%s: L3 VLAN PING packet let them through", __func__);
        return true;
    }
    return false;
}

bool qk_check_icmpv6_neighbor_discovery_msg(qk_packet_context *ctx)
{
    qk_acl_need(ctx, QK_HF_IP_SA | QK_HF_ICMP_TYPE);
    if (ctx->ip_proto != 58 || ctx->l4_type != QK_L4_ICMPV6)
        return false;
    // Types 133 to 136 qualify; another ICMPv6 type, such as 128 for an echo request, does not.
    switch (ctx->icmp_type) {
    case 133: ACL_LOG(QKDEBUG_DEBUG, " %s: Neighbor Discovery Router Solicitation msg", __func__); return true;
    case 134: ACL_LOG(QKDEBUG_DEBUG, " %s: Neighbor Discovery Router Advertisement msg", __func__); return true;
    case 135: ACL_LOG(QKDEBUG_DEBUG, " %s: Neighbor Discovery Neighbor Solicitation msg", __func__); return true;
    case 136: ACL_LOG(QKDEBUG_DEBUG, " %s: Neighbor Discovery Neighbor Advertisement msg", __func__); return true;
    default: return false;
    }
}

inline qk_acl_pkt_result_t qk_result_get(const qk_packet_context *ctx, uint32_t i)
{
    // The records are copied in and out with memcpy because acl_block is raw storage in the
    // context. The index is not checked here; callers keep it below QK_ACL_PKT_RESULTS.
    qk_acl_pkt_result_t r;
    memcpy(&r, ctx->acl_block + i * sizeof r, sizeof r);
    return r;
}
inline void qk_result_put(qk_packet_context *ctx, uint32_t i, const qk_acl_pkt_result_t &r)
{
    memcpy(ctx->acl_block + i * sizeof r, &r, sizeof r);
}
// Keeps the context's raw block exactly as large as the records it holds; if the record type
// grows, the build stops instead of the last record running past the block.
static_assert(sizeof(qk_packet_context::acl_block) == QK_ACL_PKT_RESULTS * sizeof(qk_acl_pkt_result_t));

// Credits one decision to a statistics entry; the egress list stage reports
// its own debug lines.
void qk_acl_credit(uint32_t stat_id, qk_acl_stat_ent_t *e, uint32_t match_id, uint8_t bits, uint32_t count,
                   bool egress, const char *fn)
{
    // The lock belongs to the statistics id, so ACLs with different ids do not wait for each
    // other. stat_id indexes the lock array unchecked: the caller must have tested it against
    // QK_ACL_STATS_MAX.
    qk_spin_lock(&qk_acl_stats_locks[stat_id]);
    if (bits & QK_ACL_STATS_NO_MATCH) {
        e->no_match += count;
        if (egress)
            ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s updating no match stats %d", fn, e->no_match);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s: updating no match stats by %u to %u pkts", fn, count, e->no_match);
    }
    // The bits are tested independently, since one decision may set several: a permit carries the
    // permit and the rule bit and so raises two counters by the same count.
    if (bits & QK_ACL_STATS_PERMIT) {
        e->permit += count;
        if (egress)
            ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s updating permit stats %d", fn, e->permit);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s: updating permit stats by %u to %u pkts", fn, count, e->permit);
    }
    if (bits & QK_ACL_STATS_DENY) {
        e->deny += count;
        if (egress)
            ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s updating deny stats %d", fn, e->deny);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s; updating deny stats by %u to %u pkts", fn, count, e->deny);
    }
    // The per-rule counters are those of the entry, whatever the trie says.
    if ((bits & QK_ACL_STATS_RULE) && match_id < e->num_counters) {
        e->counters[match_id] += count;
        if (egress)
            ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s updating rule stats %d", fn, e->counters[match_id]);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s: updating rule stats by %u to %u pkts", fn, count, e->counters[match_id]);
    }
    qk_spin_unlock(&qk_acl_stats_locks[stat_id]);
}

uint32_t qk_acl_list_stage(qk_packet_context *ctx, uint8_t dir, const char *fn)
{
    bool egress = dir == QK_ACL_DIR_OUT;
    if (!ctx) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Rxed Null packet list... returning", fn);
        return 0;
    }
    // One context can stand for a list of packets that share its decision, so the counters rise by
    // the list's length. A length of 0 means a single packet and counts as 1.
    uint32_t count = ctx->list_count ? ctx->list_count : 1;
    ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s Num acls applied %d", fn, ctx->acl_count);
    uint32_t n = ctx->acl_count < QK_ACL_PKT_RESULTS ? ctx->acl_count : QK_ACL_PKT_RESULTS;
    for (uint32_t i = 0; i < n; i++) {
        qk_acl_pkt_result_t r = qk_result_get(ctx, i);
        // Ingress and egress decisions share one block, so each list stage picks out its own
        // direction; without this test a decision would be credited by both stages.
        if (!r.acl_stats || r.dir != dir)
            continue;
        // Replicas are left out of the ingress statistics and logging only; their egress decisions
        // are credited like others.
        if (dir == QK_ACL_DIR_IN && (ctx->flags & QK_PKT_FLAG_REPLICA))
            continue;
        ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s updating stats and logging", fn);
        // A first look without the lock, which sorts out bad ids before they are used to lock. The
        // record may still vanish between this test and the lock, so it is tested again below,
        // under another failure counter.
        if (r.acl_id == 0 || r.acl_id >= QK_ACL_MAX || !__atomic_load_n(&qk_acls[r.acl_id], __ATOMIC_ACQUIRE)) {
            if (egress)
                ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s acl struct for acl id: %d is null", fn, r.acl_id);
            else
                ACL_LOG(QKDEBUG_DEBUG, "%s; acl struct for acl id: %d is null", fn, r.acl_id);
            qk_pp_count(0);
            continue;
        }
        uint32_t st = 0;
        qk_acl_t *acl = qk_read_lock_acl(r.acl_id, &st);
        if (!acl) {
            // The unlock is due even when no record came back: each call of qk_read_lock_acl is
            // paired with one unlock using the same id and st.
            qk_read_unlock_acl(r.acl_id, &st);
            if (egress)
                ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s Couldn't retrieve acl struct for acl-id-%d, not incrementing stats",
                        fn, r.acl_id);
            else
                ACL_LOG(QKDEBUG_DEBUG, "%s: Couldn't retrieve acl struct for acl-id-%d, not incrementing stats", fn,
                        r.acl_id);
            qk_pp_count(1);
            continue;
        }
        // The match id was found in the trie of the version recorded at lookup. If the ACL was
        // replaced since, say from version 7 to 8, the same index may mean another rule, so the
        // credit is dropped and counted as a failure.
        if (r.acl_seq_num != acl->version) {
            qk_read_unlock_acl(r.acl_id, &st);
            if (egress)
                ACL_LOG(QKDEBUG_DEBUG,
                        "qkacl: %s acl structure for acl-id-%d has changed, Dropping the stats for the pkt list", fn,
                        r.acl_id);
            else
                ACL_LOG(QKDEBUG_DEBUG,
                        "%s: acl structure for acl-id-%d has changed, Dropping the stats for the pkt list", fn,
                        r.acl_id);
            qk_pp_count(2);
            continue;
        }
        qk_acl_stat_ent_t *e =
            acl->stat_id < QK_ACL_STATS_MAX ? __atomic_load_n(&stats_table[acl->stat_id], __ATOMIC_ACQUIRE) : nullptr;
        // A missing statistics entry costs only the counters. The code goes on, because logging
        // was requested on its own and does not need the entry.
        if (!e) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Couldn't retrieve stats struct for acl-id-%d, not incrementing ACL stats",
                    fn, r.acl_id);
            qk_pp_count(1);
        } else {
            qk_acl_credit(acl->stat_id, e, r.match_id, r.acl_stats, count, egress, fn);
        }
        // The protocol is copied while the lock is held, as the record must not be read after the
        // unlock. Logging then runs without the lock.
        uint8_t proto = acl->protocol;
        qk_read_unlock_acl(r.acl_id, &st);
        uint32_t family = proto == QK_ACL_PROTO_IPV4 ? 1 : proto == QK_ACL_PROTO_IPV6 ? 2 : 0;
        uint32_t d = dir == QK_ACL_DIR_IN ? 0 : 1;
        if (r.acl_stats & QK_ACL_LOG_PERMIT) {
            if (egress)
                ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s logging permit pkts %d", fn, count);
            else
                ACL_LOG(QKDEBUG_DEBUG, "%s; logging permit pkts %d", fn, count);
            // The second argument tells the outcome, 0 for permit here and 1 for deny below; d is
            // 0 for ingress and 1 for egress, and family is 1 for IPv4, 2 for IPv6 and 0 for the
            // rest.
            qk_aclflow_process(ctx, 0, d, family, r.stats_enabled);
        }
        if (r.acl_stats & QK_ACL_LOG_DENY) {
            if (egress)
                ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s logging deny packets %d", fn, count);
            else
                ACL_LOG(QKDEBUG_DEBUG, "%s: logging deny packets %d", fn, count);
            qk_aclflow_process(ctx, 1, d, family, r.stats_enabled);
        }
    }
    if (egress)
        ACL_LOG(QKDEBUG_DEBUG, "qkacl: %s end", fn);
    else
        ACL_LOG(QKDEBUG_DEBUG, "%s: end", fn);
    return 0;
}

}  // namespace

// ---- Keys ----

uint32_t qk_dp_get_mac_lookup_key(qk_packet_context *ctx, uint32_t *key, uint32_t acl_id)
{
    const hcuts_trie_t *t = qk_key_trie(acl_id);
    if (!t) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Error in getting lookup key", __func__);
        return 1;
    }
    for (uint32_t i = 0; i < t->num_dims; i++) {
        // The key follows the order of the trie's dimensions, not of the codes: a map of {5, 2}
        // puts the VLAN in key[0] and the upper half of the destination in key[1]. An unknown code
        // fails the whole key, since a lookup with a dimension left at 0 could hit the wrong rule.
        key[i] = 0;
        switch (t->dim_map[i]) {
        case 0: key[i] = mac24(ctx->sa); break;
        case 1: key[i] = mac24(ctx->sa + 3); break;
        case 2: key[i] = mac24(ctx->da); break;
        case 3: key[i] = mac24(ctx->da + 3); break;
        case 4: qk_acl_need(ctx, QK_HF_ETHERTYPE); key[i] = ctx->ethertype; break;
        case 5: key[i] = ctx->vlan; break;
        case 6: qk_acl_need(ctx, QK_HF_COS); key[i] = ctx->cos; break;
        default:
            ACL_LOG(QKDEBUG_DEBUG, "%s: Shouldn't come here. Returning error", __func__);
            ACL_LOG(QKDEBUG_DEBUG, "%s: Error in getting lookup key", __func__);
            return 1;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: lookupkey[%d] %u", __func__, i, key[i]);
    }
    return 0;
}

uint32_t qk_dp_get_ipv4_lookup_key(qk_packet_context *ctx, uint32_t *key, uint32_t acl_id)
{
    const hcuts_trie_t *t = qk_key_trie(acl_id);
    if (!t) {
        ACL_LOG(QKDEBUG_ERROR, "%s: Error in getting lookup key", __func__);
        return 1;
    }
    for (uint32_t i = 0; i < t->num_dims; i++) {
        key[i] = 0;
        uint16_t code = t->dim_map[i];
        switch (code) {
        case 0: qk_acl_need(ctx, QK_HF_IP_SA); key[i] = ctx->ip_sa; break;
        case 1: qk_acl_need(ctx, QK_HF_IP_DA); key[i] = ctx->ip_da; break;
        case 2: qk_acl_need(ctx, QK_HF_IP_TOS); key[i] = ctx->ip_tos; break;
        // Codes 2 to 4 are three views of one byte: for a TOS of 0xB8 they give 184, the
        // precedence 184 >> 5 = 5 and the DSCP 184 >> 2 = 46.
        case 3: qk_acl_need(ctx, QK_HF_IP_TOS); key[i] = ctx->ip_tos >> 5; break;
        case 4: qk_acl_need(ctx, QK_HF_IP_TOS); key[i] = ctx->ip_tos >> 2; break;
        case 5: qk_acl_need(ctx, QK_HF_IP_PROTO); key[i] = ctx->ip_proto; break;
        case 6:
            qk_acl_need(ctx, QK_HF_L4_SPORT);
            // The port fields mean something only for TCP and UDP, so other protocols get 0
            // instead of a value that does not belong to the frame.
            key[i] = ctx->l4_type == QK_L4_TCPUDP ? ctx->l4_sport : 0;
            break;
        case 7:
            qk_acl_need(ctx, QK_HF_L4_DPORT);
            key[i] = ctx->l4_type == QK_L4_TCPUDP ? ctx->l4_dport : 0;
            break;
        case 8: case 9: case 10: case 11: case 12: case 13: {
            // The table is indexed by code - 8, so code 12 tests bit 0x02. Each flag is a
            // dimension of its own, with the value 0 or 1.
            static const uint16_t bits[6] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
            qk_acl_need(ctx, QK_HF_L4_OTHER | QK_HF_IP_PROTO);
            key[i] = tcp_flag(ctx, bits[code - 8]);
            break;
        }
        case 14: case 15:
            qk_acl_need(ctx, code == 14 ? QK_HF_ICMP_TYPE : QK_HF_ICMP_CODE);
            // For other protocols the word stays 0 from the top of the loop. 0 is also a real ICMP
            // type and code, so the key word alone does not tell an ICMP frame from another one.
            if ((ctx->ip_proto == 1 || ctx->ip_proto == 2) &&
                (ctx->l4_type == QK_L4_ICMP || ctx->l4_type == QK_L4_IGMP))
                key[i] = code == 14 ? ctx->icmp_type : ctx->icmp_code;
            break;
        default:
            ACL_LOG(QKDEBUG_ERROR, "%s: Error in getting lookup key", __func__);
            return 1;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: lookupkey[%d] %u", __func__, i, key[i]);
    }
    return 0;
}

uint32_t qk_dp_get_ipv6_lookup_key(qk_packet_context *ctx, uint32_t *key, uint32_t acl_id)
{
    const hcuts_trie_t *t = qk_key_trie(acl_id);
    if (!t) {
        ACL_LOG(QKDEBUG_ERROR, "%s: Error in getting lookup key", __func__);
        return 1;
    }
    for (uint32_t i = 0; i < t->num_dims; i++) {
        key[i] = 0;
        uint16_t code = t->dim_map[i];
        if (code <= 3) {
            qk_acl_need(ctx, QK_HF_IP_SA);
            // An address spans four dimensions of 32 bits, most significant first. Code 6, for
            // example, reads the destination from byte 4 * (6 - 4) = 8 on.
            key[i] = be_word(ctx->ip6_sa + 4 * code);
        } else if (code <= 7) {
            qk_acl_need(ctx, QK_HF_IP_DA);
            key[i] = be_word(ctx->ip6_da + 4 * (code - 4));
        } else if (code == 8) {
            qk_acl_need(ctx, QK_HF_IP_TOS);
            key[i] = ctx->ip6_tclass >> 2;
        } else if (code == 9) {
            qk_acl_need(ctx, QK_HF_IP_PROTO);
            key[i] = ctx->ip_proto;
        } else if (code == 10 || code == 11) {
            qk_acl_need(ctx, code == 10 ? QK_HF_L4_SPORT : QK_HF_L4_DPORT);
            if (ctx->l4_type == QK_L4_TCPUDP)
                key[i] = code == 10 ? ctx->l4_sport : ctx->l4_dport;
        } else if (code <= 17) {
            // The earlier branches have taken the codes up to 11, so 12 to 17 arrive here and
            // index the table from 0 to 5. The chain relies on this order of tests.
            static const uint16_t bits[6] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
            qk_acl_need(ctx, QK_HF_L4_OTHER | QK_HF_IP_PROTO);
            key[i] = tcp_flag(ctx, bits[code - 12]);
        } else if (code <= 19) {
            qk_acl_need(ctx, code == 18 ? QK_HF_ICMP_TYPE : QK_HF_ICMP_CODE);
            // Protocol 58 is accepted here besides 1 and 2, so ICMPv6 type and code reach the key;
            // in a frame of another protocol the word stays 0.
            if ((ctx->ip_proto == 1 || ctx->ip_proto == 2 || ctx->ip_proto == 58) &&
                (ctx->l4_type == QK_L4_ICMP || ctx->l4_type == QK_L4_IGMP || ctx->l4_type == QK_L4_ICMPV6))
                key[i] = code == 18 ? ctx->icmp_type : ctx->icmp_code;
        } else {
            ACL_LOG(QKDEBUG_ERROR, "%s: Error: Unknown hcuts_dim_map %d", __func__, code);
            return 1;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: lookupkey[%d] %u", __func__, i, key[i]);
    }
    return 0;
}

// ---- One ACL ----

uint32_t qk_dp_acl_lookup_guts(qk_packet_context *ctx, uint32_t acl_id, uint32_t stat_id, uint32_t *match_id,
                               uint32_t *action, uint8_t *version, uint8_t *log, uint32_t port_lookup)
{
    // The result has three forms. Nonzero means that no decision could be made, and the port
    // lookup drops the frame. 0 with action 0 means that the ACL does not concern this frame. 0
    // with another action is the trie's decision. On the two early returns the outputs are not
    // written, so callers set them beforehand.
    if (acl_id == 0 || acl_id >= QK_ACL_MAX || !__atomic_load_n(&qk_acls[acl_id], __ATOMIC_ACQUIRE)) {
        ACL_LOG(QKDEBUG_DEBUG, "qkacl: acl struct for acl id: %d is null", acl_id);
        return QK_ACL_EINVAL;
    }
    uint32_t st = 0;
    qk_acl_t *acl = qk_read_lock_acl(acl_id, &st);
    if (!acl) {
        qk_read_unlock_acl(acl_id, &st);
        ACL_LOG(QKDEBUG_DEBUG, "%s: Could not retrieve acl struct for acl-id-%d, Dropping Packet", __func__, acl_id);
        return QK_ACL_EINVAL;
    }
    qk_acl_lookup_key key;
    uint32_t rc = 0;
    bool skip = false;
    qk_acl_need(ctx, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE);
    switch (acl->protocol) {
    case QK_ACL_PROTO_MAC: {
        // Only IPv4 frames bypass a MAC ACL; an IPv6 frame goes on and is judged by its MAC
        // fields.
        if (ctx->rx_type == QK_RX_IPV4) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: IPV4 packet so skipping MAC ACL %d", __func__, acl_id);
            skip = true;
            break;
        }
        // These exemptions keep control traffic alive on a port with a MAC ACL. The QoS match
        // passes 0 for port_lookup and classifies such frames like others.
        if (port_lookup) {
            uint16_t native = 0;
            if (qk_acl_l3_ctrl(&native) != QK_L3_CTRL_LTL_NONE && ctx->vlan == native &&
                ctx->ethertype == QK_ETH_P_ARP) {
                ACL_LOG(QKDEBUG_DEBUG, "\n%s: L3 VLAN ARP packet let them through", __func__);
                skip = true;
                break;
            }
            if (ctx->encap_type == QK_ENCAP_SNAP_OWN && (ctx->ethertype == 0x0120 || ctx->ethertype == 0x0132) &&
                qk_acl_aipc_source_ok(ctx)) {
                ACL_LOG(QKDEBUG_DEBUG, "%s: AIPC packet, so skipping MAC ACL %d", __func__, acl_id);
                skip = true;
                break;
            }
        }
        if (qk_dp_get_mac_lookup_key(ctx, key, acl_id) != 0) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Dropping the L2 Pkt as getting mac lookupkey failed for MAC ACL %d", __func__,
                    acl_id);
            rc = 1;
        }
        break;
    }
    case QK_ACL_PROTO_IPV4:
        qk_acl_need(ctx, QK_HF_IP_FRAG);
        // A fragment after the first has no L4 header, so port and ICMP dimensions could not be
        // filled; the ACL is passed over instead of being matched against zeros.
        if (ctx->rx_type != QK_RX_IPV4 || ctx->ip_frag) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: non-IP packet or non-initial fragment, hence skipping IP ACL %d", __func__,
                    acl_id);
            skip = true;
            break;
        }
        // Unlike the AIPC exemption below, this one does not depend on port_lookup, so the QoS
        // match skips these frames too.
        if (qk_acl_l3_ping(ctx)) {
            skip = true;
            break;
        }
        if (port_lookup && qk_acl_aipc_udp(ctx)) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: AIPC packet, so skipping IP ACL %d", __func__, acl_id);
            skip = true;
            break;
        }
        if (qk_dp_get_ipv4_lookup_key(ctx, key, acl_id) != 0) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Dropping the Pkt as getting lookup key failed IP ACL %d", __func__, acl_id);
            rc = 1;
        }
        break;
    case QK_ACL_PROTO_IPV6:
        if (ctx->rx_type != QK_RX_IPV6) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: non-IPv6 packet, skipping IPv6 ACL %d", __func__, acl_id);
            skip = true;
            break;
        }
        if (qk_acl_l3_ping(ctx)) {
            skip = true;
            break;
        }
        if (port_lookup && qk_acl_aipc_udp(ctx)) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: AIPC packet, so skipping IP ACL %d", __func__, acl_id);
            skip = true;
            break;
        }
        if (qk_dp_get_ipv6_lookup_key(ctx, key, acl_id) != 0) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Dropping the Pkt as getting lookup key failed IPv6 ACL %d", __func__, acl_id);
            rc = 1;
        }
        break;
    default:
        ACL_LOG(QKDEBUG_DEBUG, "%s: Unknown protocol", __func__);
        rc = QK_ACL_EINVAL;
        break;
    }
    if (!skip && rc == 0) {
        uint8_t lg = 0;
        // The lookup runs under the record's read lock, as the trie belongs to the record. The log
        // flag goes to a local first, so *log changes only when the lookup succeeded.
        if (acl->lookup(acl->trie, key, action, match_id, &lg) != 0) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: ACL hcuts lookup failed", __func__);
            rc = QK_ACL_EINVAL;
        } else {
            *log = lg;
            // Read under the same lock as the lookup, so the version is the one of the trie that
            // decided; the list stage relies on this when it compares versions. The QoS match does
            // not need it and passes null.
            if (version)
                *version = acl->version;
            qk_read_unlock_acl(acl_id, &st);
            ACL_LOG(QKDEBUG_DEBUG, "%s: action %d matchid %d aclid %d statid %d", __func__, *action, *match_id,
                    acl_id, stat_id);
            return 0;
        }
    }
    // Skipped and failed lookups meet here, and rc tells them apart: 0 for a skip, nonzero for a
    // failure. Action 0 is reserved for "no decision" and makes the port lookup go to its next
    // binding.
    qk_read_unlock_acl(acl_id, &st);
    *action = 0;
    *match_id = QK_HCUTS_NO_MATCH;
    return rc;
}

// ---- Stages ----

uint32_t qk_dp_pacl_lookup(qk_packet_context *ctx, uint32_t dir)
{
    // Each error in this function ends in a drop: a frame passes only when its bindings could be
    // read and none of them refused it.
    if (!ctx) {
        ACL_LOG(QKDEBUG_DEBUG, " %s: Packet is NULL, so dropping packet", __func__);
        return QK_STAGE_DROP;
    }
    if (dir != QK_ACL_DIR_IN && dir != QK_ACL_DIR_OUT) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Unknown direction", __func__);
        return QK_STAGE_DROP;
    }
    uint32_t ltl = dir == QK_ACL_DIR_IN ? ctx->src_ltl : ctx->dest_ltl;
    if (ltl < QK_PACL_LTLS) {
        uint8_t d = (uint8_t)dir;
        // Each flag is loaded once, so the test and the log lines below see the same values.
        bool v4 = __atomic_load_n(&qk_acl_fwref(d, QK_ACL_PROTO_IPV4)[ltl], __ATOMIC_ACQUIRE);
        bool v6 = __atomic_load_n(&qk_acl_fwref(d, QK_ACL_PROTO_IPV6)[ltl], __ATOMIC_ACQUIRE);
        bool mac = __atomic_load_n(&qk_acl_fwref(d, QK_ACL_PROTO_MAC)[ltl], __ATOMIC_ACQUIRE);
        if (v4 || v6 || mac) {
            qk_acl_need(ctx, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE);
            // A pending MAC ACL holds back each frame, a pending IP ACL only frames of its own
            // family: with just v4 set, an IPv6 frame goes on to the installed bindings.
            if (mac || (v4 && ctx->rx_type == QK_RX_IPV4) || (v6 && ctx->rx_type == QK_RX_IPV6)) {
                if (dir == QK_ACL_DIR_IN) {
                    ACL_LOG(QKDEBUG_DEBUG, "%s:%d forward ref ltl %d ingress enabled,pkt dropped", __func__, __LINE__,
                            ltl);
                    ACL_LOG(QKDEBUG_DEBUG,
                            "forwardRef_ipport_ingress[%d]= %d, forwardRef_macport_ingress[%d]=%d "
                            "forwardRef_ipv6port_ingress[%d]=%d",
                            ltl, v4, ltl, mac, ltl, v6);
                } else {
                    ACL_LOG(QKDEBUG_DEBUG, "%s:%d forward ref in port %d egress enabled,pkt dropped", __func__,
                            __LINE__, ltl);
                    ACL_LOG(QKDEBUG_DEBUG,
                            "forwardRef_ipport_egress[%d]= %d,forwardRef_ipv6port_egress[%d]= %d, "
                            "forwardRef_macport_egress[%d]=%d",
                            ltl, v4, ltl, v6, ltl, mac);
                }
                ACL_LOG(QKDEBUG_DEBUG, "%s:%d forward reference enabled, dropping packets", __func__, __LINE__);
                return QK_STAGE_DROP;
            }
        }
    }
    uint8_t tbl = __atomic_load_n(&g_pacl_table_id, __ATOMIC_ACQUIRE);
    qk_pacl_tbl_entry_t *e = qk_pacl_entry(tbl, ltl);
    if (!e) {
        if (dir == QK_ACL_DIR_IN)
            ACL_LOG(QKDEBUG_DEBUG, "%s: Could not retrieve port pacl table in ingress dir ", __func__);
        else
            ACL_LOG(QKDEBUG_DEBUG, "%s: Could not retrieve port pacl table in egress dir", __func__);
        qk_pp_count(3);
        return QK_STAGE_DROP;
    }
    // The entry's lock may be taken only after the locks have been set up; until then the frame is
    // dropped.
    if (!__atomic_load_n(&qk_pacl_locks_ready, __ATOMIC_ACQUIRE)) {
        ACL_LOG(QKDEBUG_DEBUG, "%s:%d Trying to access uninitialized pacl table locks", __func__, __LINE__);
        return QK_STAGE_DROP;
    }
    uint32_t di = dir - 1;
    // Held for the whole walk, so the list and its bindings cannot be changed by a writer
    // meanwhile. Each return inside the loop has to release it first.
    qk_read_lock(&e->lock[di]);
    for (qklist_element *el = e->list[di].head; el; el = el->next) {
        auto *p = static_cast<qk_pacl_t *>(el->data);
        if (!p) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Could not retrieve pacl entry", __func__);
            qk_pp_count(4);
            qk_read_unlock(&e->lock[di]);
            return QK_STAGE_DROP;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: PACL Details in acl_lookup: aclid %d statid %d dir %d protocol %d", __func__,
                p->acl_id, p->stat_id, p->direction, p->protocol);
        uint32_t action = 0, match = QK_HCUTS_NO_MATCH;
        uint8_t version = 0, lg = 0;
        if (qk_dp_acl_lookup_guts(ctx, p->acl_id, p->stat_id, &match, &action, &version, &lg, 1) != 0) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Lookup guts failed!!!", __func__);
            qk_pp_count(5);
            qk_read_unlock(&e->lock[di]);
            return QK_STAGE_DROP;
        }
        // The ACL did not concern this frame: nothing is recorded and the next binding decides.
        if (action == 0)
            continue;
        // The binding's statistics id: a replacement keeps the ACL's id.
        uint32_t sid = p->stat_id;
        bool stats = sid < QK_ACL_STATS_MAX && __atomic_load_n(&stats_table[sid], __ATOMIC_ACQUIRE);
        bool logging = lg && !qk_aclflow_log_disabled();
        if (logging) {
            // The list stage hands this same context to the flow log, so the addresses, and the
            // ports for TCP and UDP, are parsed now even if no rule asked for them.
            qk_acl_need(ctx, QK_HF_IP_SA | QK_HF_IP_DA | QK_HF_IP_PROTO);
            if (ctx->ip_proto == 6 || ctx->ip_proto == 17)
                qk_acl_need(ctx, QK_HF_L4_DPORT | QK_HF_L4_SPORT);
        }
        // Six records at most: a further decision is not recorded, the
        // verdict stands.
        if ((stats || logging) && ctx->acl_count < QK_ACL_PKT_RESULTS) {
            qk_acl_pkt_result_t r = {};
            // Marks the list stage that will credit the record written below. The constant is 64
            // bits wide because the stage number reaches 31, which would overflow a shift of a
            // plain int.
            ctx->list_stage_mask |= 1ull << (dir == QK_ACL_DIR_IN ? QK_STAGE_INGRESS_ACL : QK_STAGE_EGRESS_ACL);
            ACL_LOG(QKDEBUG_DEBUG, dir == QK_ACL_DIR_IN ? "qkacl: enabling ingress list stage"
                                                        : "qkacl: enabling egress list stage");
            r.dir = (uint8_t)dir;
            if (stats) {
                // A frame that hit no rule gets no rule bit, since its match id is not an index
                // into the rule counters.
                if (action == QK_ACL_ACTION_NO_MATCH)
                    r.acl_stats |= QK_ACL_STATS_NO_MATCH;
                else if (action == QK_ACL_ACTION_PERMIT)
                    r.acl_stats |= QK_ACL_STATS_PERMIT | QK_ACL_STATS_RULE;
                else if (action == QK_ACL_ACTION_DENY)
                    r.acl_stats |= QK_ACL_STATS_DENY | QK_ACL_STATS_RULE;
            }
            // Only permit and deny are logged; a frame without a match sets no log bit, whatever
            // lg says.
            if (logging) {
                if (action == QK_ACL_ACTION_PERMIT) {
                    ACL_LOG(QKDEBUG_DEBUG, "qkacl: permit logging is enabled for acl %d", p->acl_id);
                    r.acl_stats |= QK_ACL_LOG_PERMIT;
                } else if (action == QK_ACL_ACTION_DENY) {
                    ACL_LOG(QKDEBUG_DEBUG, "qkacl: deny logging is enabled for acl %d", p->acl_id);
                    r.acl_stats |= QK_ACL_LOG_DENY;
                }
            }
            r.acl_id = p->acl_id;
            r.match_id = match;
            r.acl_seq_num = version;
            // The record is stored before acl_count is raised, so the count covers only records
            // that are complete.
            qk_result_put(ctx, ctx->acl_count, r);
            ctx->acl_count++;
        }
        bool exempt = false;
        // An IPv6 ACL without a matching rule would otherwise cut off neighbor discovery, on which
        // the port's IPv6 traffic depends. Only the missing match is excused: a rule that denies
        // these messages stands.
        if (action == QK_ACL_ACTION_NO_MATCH && p->protocol == QK_ACL_PROTO_IPV6 && ctx->h.raw) {
            ACL_LOG(QKDEBUG_DEBUG, "%s : Verify if it is icmpv6 messages", __func__);
            exempt = qk_check_icmpv6_neighbor_discovery_msg(ctx);
        }
        // A missing match drops the frame just as a deny does. A permit or an exemption does not
        // end the walk: the frame goes on to the next binding, so one refusal among several ACLs
        // is enough to drop it.
        if (action != QK_ACL_ACTION_PERMIT && !exempt) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: Action: not permit", __func__);
            qk_read_unlock(&e->lock[di]);
            return QK_STAGE_DROP;
        }
        ACL_LOG(QKDEBUG_DEBUG, "%s: ACL lookup permitting packet acl id %u", __func__, p->acl_id);
        ACL_LOG(QKDEBUG_DEBUG, "%s: looping to next pacl", __func__);
    }
    // Reached when no binding refused the frame, which includes a port with an empty list.
    ACL_LOG(QKDEBUG_DEBUG, "%s: Num acls applied %d", __func__, ctx->acl_count);
    qk_read_unlock(&e->lock[di]);
    return QK_STAGE_CONTINUE;
}

qk_stage_result qk_port_ingress_acl(qk_packet_context *ctx)
{
    return qk_dp_pacl_lookup(ctx, QK_ACL_DIR_IN);
}

qk_stage_result qk_port_egress_acl(qk_packet_context *ctx)
{
    return qk_dp_pacl_lookup(ctx, QK_ACL_DIR_OUT);
}

// Does the crediting that the per-packet stage only recorded. Its own name is passed along so that
// the shared code's log lines show which stage ran.
uint32_t qk_port_ingress_acl_list(qk_packet_context *ctx)
{
    return qk_acl_list_stage(ctx, QK_ACL_DIR_IN, __func__);
}

uint32_t qk_port_egress_acl_list(qk_packet_context *ctx)
{
    return qk_acl_list_stage(ctx, QK_ACL_DIR_OUT, __func__);
}

uint32_t qk_acl_update_stats(uint32_t stat_id, qk_acl_stat_ent_t *e, uint32_t match_id, uint8_t bits, uint32_t count)
{
    // Always uses the wording of the ingress log lines; the counting is the same for both
    // directions.
    qk_acl_credit(stat_id, e, match_id, bits, count, false, __func__);
    return 0;
}

uint32_t qk_dp_acl_qos_match(qk_packet_context *ctx, uint32_t acl_id)
{
    uint32_t action = 0, match = QK_HCUTS_NO_MATCH;
    uint8_t lg = 0;
    uint32_t r = 0;
    // A class map asks only whether a rule was hit, so permit and deny both count as a match. A
    // skipped ACL, a frame without a match and a failed lookup all give 0. The statistics id 0 is
    // only printed by the lookup, and nothing is credited.
    if (qk_dp_acl_lookup_guts(ctx, acl_id, 0, &match, &action, nullptr, &lg, 0) == 0)
        r = action == QK_ACL_ACTION_PERMIT || action == QK_ACL_ACTION_DENY;
    ACL_LOG(QKDEBUG_DEBUG, "%s: Returning %d for QOS looking up ACL %d", __func__, r, acl_id);
    return r;
}

int32_t qk_acl_stats_cb(void *opaque, void *stats)
{
    ACL_LOG(QKDEBUG_DEBUG, "in %s", __func__);
    // Only checks that both pointers are present; nothing is read or written through them.
    return opaque && stats ? 0 : -1;
}

void qk_acl_stages_register(void)
{
    // Each stage gets a pair: the function that decides on a packet and records the result, and
    // the list function that later turns the records into statistics and log entries. Both have to
    // be of the same direction, as the list function ignores records of the other one.
    qk_sched_register_stage(QK_STAGE_INGRESS_ACL, "Ingress ACL", qk_port_ingress_acl, qk_port_ingress_acl_list,
                            nullptr);
    qk_sched_register_stage(QK_STAGE_EGRESS_ACL, "Egress ACL", qk_port_egress_acl, qk_port_egress_acl_list, nullptr);
}
