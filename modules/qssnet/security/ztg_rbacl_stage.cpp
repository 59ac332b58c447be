// Stage 32 "Egress RBACL": for an IPv4 packet leaving through a port with
// enforcement, the policy of its (source, destination) tag pair with the
// "any" fall-backs, the classification by the policy's RBACL and the drop or
// pass; the list step counts the context's packets in the RBACL's counters
// and logs its flows.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "acl/qk_acl.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"

#define RBACL_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_rbacl, (level), __VA_ARGS__)

namespace {

// Bits of ztg_log_flags, set at the decision and read by the list step. LOG_RULE goes with
// LOG_PERMIT or LOG_DENY when a rule decided; the two flow bits are added only when that rule asks
// for logging and flow logging is not disabled.
enum : uint8_t {
    LOG_NO_MATCH = 0x1,
    LOG_PERMIT = 0x2,
    LOG_DENY = 0x4,
    LOG_RULE = 0x8,
    LOG_FLOW_PERMIT = 0x10,
    LOG_FLOW_DENY = 0x20,
};
// The actions a trie lookup can report and this stage knows. 0 is not among them: it stands for a
// failed lookup and sets no log bits.
enum : uint32_t { ACTION_PERMIT = 1, ACTION_DENY = 2, ACTION_NO_MATCH = 3 };

inline void need(qk_packet_context *ctx, uint32_t mask)
{
    ctx->match_mask |= mask;
    if ((ctx->parsed_mask & mask) != mask && ctx->platform_pkt)
        qk_packet_parse_header(ctx, mask);
}

// One (source, destination) pair to try, with the line to log before its lookup.
struct candidate {
    uint16_t sgt, dgt;
    const char *log;
};

}  // namespace

// Finds the destination tag of a packet. For IPv4 on a port with the feature enabled, the tag
// mapped to the destination address goes before the port's own tag. In other cases, and when the
// address has no mapping, the port's tag is used.
uint16_t qk_ztg_derive_egress_dgt(qk_packet_context *ctx, qk_port_entry_t *d)
{
    const uint16_t port_sgt = qk_port_ld(d->sgt);
    if (qk_port_ld(d->ztg_enable) && ctx->rx_type == QK_RX_IPV4) {
        RBACL_LOG(QKDEBUG_PACKET, "enter [%s], dst_port = %u, ip = %x rx_type 0x%x vlan %d", __func__,
                  (unsigned)d->ltl, (unsigned)ctx->ip_da, (unsigned)ctx->rx_type, (int)ctx->vlan);
        need(ctx, QK_HF_IP_DA);
        uint16_t sgt;
        if (qk_ztg_ipsgt_lookup(ctx->ip_da, &sgt)) {
            RBACL_LOG(QKDEBUG_PACKET, "Found ip/sgt pair for egress, assign sgt = %d", (int)sgt);
            return sgt;
        }
        RBACL_LOG(QKDEBUG_PACKET, "Not Found ip/sgt pair for egress, assign dgt = %d", (int)port_sgt);
    }
    return port_sgt;
}

// Tries the pairs from the most specific to the most general, and the first policy found wins.
// Tags 10 and 20 are tried as (10, 20), (10, any), (any, 20) and (any, any). An unknown tag, 0, is
// never widened to any: (10, 0) falls back to (any, 0) only. On success the caller must release
// the returned bucket with qk_ztg_pol_unlock; without a policy the answer is 5.
uint32_t qk_ztg_get_pol(qk_packet_context *ctx, uint32_t s32, uint32_t d32, qk_ztg_pol_entry **out,
                        uint32_t *bucket)
{
    const uint16_t s = (uint16_t)s32, d = (uint16_t)d32;
    RBACL_LOG(QKDEBUG_PACKET, "Entering [%s]", __func__);
    candidate c[4];
    uint32_t n = 0;
    if (s && d) {
        c[n++] = {s, d, "Lookup SGT_VALID_DGT_VALID"};
        c[n++] = {s, DGT_ANY, "Lookup SGT_VALID_DGT_STAR"};
        c[n++] = {SGT_ANY, d, "Lookup SGT_STAR_DGT_VALID"};
        c[n++] = {SGT_ANY, DGT_ANY, "Lookup SGT_STAR_DGT_STAR"};
    } else if (s) {
        c[n++] = {s, 0, "Lookup SGT_VALID_DGT_UNKNOWN"};
        c[n++] = {SGT_ANY, 0, "Lookup SGT_ANY_DGT_UNKNOWN"};
    } else if (d) {
        c[n++] = {0, d, "Lookup SGT_UNKNOWN_DGT_VALID"};
        c[n++] = {0, DGT_ANY, "Lookup SGT_UNKNOWN_DGT_ANY"};
    } else {
        c[n++] = {0, 0, "Lookup SGT_UNKNOWN_DGT_UNKNOWN"};
    }
    for (uint32_t i = 0; i < n; i++) {
        RBACL_LOG(QKDEBUG_PACKET, "%s", c[i].log);
        if (qk_ztg_pol_lookup(c[i].sgt, c[i].dgt, out, bucket) == 0) {
            // The context records the pair whose policy matched, which may hold the "any" values,
            // and not the packet's own tags.
            ctx->policy_sgt = (int16_t)c[i].sgt;
            ctx->policy_dgt = (int16_t)c[i].dgt;
            const bool any_s = c[i].sgt == SGT_ANY, any_d = c[i].dgt == DGT_ANY;
            if (any_s && any_d)
                RBACL_LOG(QKDEBUG_PACKET, "Lookup successfulfor SGT=SGT_ANY,DGT=DGT_ANY");
            else if (any_s)
                RBACL_LOG(QKDEBUG_PACKET, "Lookup successful for SGT=SGT_ANY,DGT=%d", (int)c[i].dgt);
            else if (any_d)
                RBACL_LOG(QKDEBUG_PACKET, "Lookup successful for SGT=%d,DGT=DGT_ANY", (int)c[i].sgt);
            else if (!c[i].sgt && !c[i].dgt)
                RBACL_LOG(QKDEBUG_PACKET, "Lookup successful for SGT=SGT_UNKNOWN, DGT=DGT_UNKNOWN");
            else
                RBACL_LOG(QKDEBUG_PACKET, "Lookup successful for SGT=%d,DGT=%d, RBACL name%s", (int)c[i].sgt,
                          (int)c[i].dgt, (*out)->rbacl_name);
            return 0;
        }
    }
    return 5;
}

// Classifies the packet by the RBACL and, if recording is on, leaves in the context what the list
// step needs. The decision is only ever raised to 1, so the caller must start it at 0. The return
// value is that of the key building; the caller uses it for its log alone.
uint32_t qk_ztg_apply_rbacl(qk_ztg_rbacl_entry *r, qk_packet_context *ctx, uint8_t *decision)
{
    need(ctx, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE | QK_HF_IP_FRAG);
    // Zeroed because the lookup is called even when building the key has failed.
    uint32_t key[QK_ZTG_RBACL_MAX_DIMS] = {};
    const uint32_t krc = qk_ztg_hcuts_get_lookup_key(ctx, key, r);
    uint32_t action = 0, rule = QK_HCUTS_NO_MATCH;
    uint8_t lg = 0;
    // An RBACL without a trie ends up here too: the lookup answers 0xFFFFFFFF and the packet is
    // denied.
    if (qk_ztg_dp_hcuts_lookup(r->trie, key, &action, &rule, &lg) != 0) {
        RBACL_LOG(QKDEBUG_ERROR, "RBACL lookup failed!");
        *decision = 1;
        action = 0;
    } else {
        RBACL_LOG(QKDEBUG_PACKET, "ACTION:%d,%s[%d]", (int)action, __func__, __LINE__);
        if (action == ACTION_NO_MATCH) {
            RBACL_LOG(QKDEBUG_PACKET, "%s: Action: nomatch", __func__);
            *decision = 1;
        } else if (action != ACTION_PERMIT) {
            RBACL_LOG(QKDEBUG_PACKET, "%s: Action: not permit", __func__);
            *decision = 1;
        }
    }
    // This byte of the global SXP state switches the recording on. While it is 0 the decision
    // stands, but the packet is neither counted nor logged.
    if (__atomic_load_n(&sxp_global_config[4], __ATOMIC_RELAXED)) {
        ctx->list_stage_mask |= 1ull << QK_ZTG_STAGE_EGRESS_RBACL;
        uint8_t f = action == ACTION_DENY       ? LOG_RULE | LOG_DENY
                    : action == ACTION_NO_MATCH ? LOG_NO_MATCH
                    : action == ACTION_PERMIT   ? LOG_RULE | LOG_PERMIT
                                                : 0;
        // lg comes from the lookup, so flow logging is chosen per rule.
        if (lg && qk_aclflow_log_disabled() == 0) {
            if (action == ACTION_PERMIT) {
                f |= LOG_FLOW_PERMIT;
                RBACL_LOG(QKDEBUG_PACKET, "qkztg_rbacl: permit logging is enabled for rbacl %s", r->name);
            } else if (action == ACTION_DENY) {
                f |= LOG_FLOW_DENY;
                RBACL_LOG(QKDEBUG_PACKET, "qkztg_rbacl: deny logging is enabled for rbacl %s", r->name);
            }
        }
        ctx->ztg_log_flags = f;
        memset(ctx->ztg_rbacl_name, 0, sizeof ctx->ztg_rbacl_name);
        // The name is copied and no pointer is kept, because the RBACL is unlocked before the list
        // step runs. That step finds the entry again by name.
        memcpy(ctx->ztg_rbacl_name, r->name, strnlen(r->name, QK_ZTG_NAME_KEPT));
        ctx->ztg_rule_index = rule;
        // Only the low 8 bits of the version are kept, so the list step has to cut the current
        // version the same way: 257 is kept as 1 and compared with 1.
        ctx->ztg_rbacl_version = (uint8_t)r->version;
        RBACL_LOG(QKDEBUG_PACKET, "RBACL version:%d,%s[%d]", (int)ctx->ztg_rbacl_version, __func__, __LINE__);
        ctx->ztg_stats_pending = 1;
    }
    return krc;
}

qk_stage_result qk_port_egress_rbacl(qk_packet_context *ctx)
{
    need(ctx, QK_HF_ENCAP_TYPE | QK_HF_ETHERTYPE | QK_HF_IP_FRAG);
    if (ctx->rx_type != QK_RX_IPV4 || ctx->ip_frag) {
        RBACL_LOG(QKDEBUG_PACKET, "%s: non-IP packet or non-initial fragment, hence skipping RBACL ", __func__);
        return QK_STAGE_CONTINUE;
    }
    uint8_t decision = 0;
    const uint16_t s = ctx->src_sgt;
    uint16_t d = 0;
    // A destination outside the port table, or one without a valid entry, leaves the tag at 0 and
    // is looked up as unknown.
    if (ctx->dest_ltl < QK_PORT_TABLE_ENTRIES)
        if (qk_port_entry_t *dst = qk_get_ltl_port_entry_valid(ctx->dest_ltl))
            d = qk_ztg_derive_egress_dgt(ctx, dst);
    RBACL_LOG(QKDEBUG_PACKET, "Source SGT = %d Dest SGT = %d", (int)s, (int)d);
    qk_ztg_pol_entry *pol = nullptr;
    uint32_t pol_bucket = QK_ZTG_NO_BUCKET, rbacl_bucket = QK_ZTG_NO_BUCKET;
    if (qk_ztg_get_pol(ctx, s, d, &pol, &pol_bucket) != 0) {
        // Two known tags without a policy may not talk.
        decision = s && d ? 1 : 0;
        return decision ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
    }
    qk_ztg_rbacl_entry *r = nullptr;
    if (qk_ztg_rbacl_lookup(pol->rbacl_name, &r, &rbacl_bucket) != 0) {
        RBACL_LOG(QKDEBUG_ERROR, "RBACL Lookup failed!,Possible forward reference,default action drop");
        decision = 1;
    } else {
        if (r->trie)
            RBACL_LOG(QKDEBUG_PACKET, "Looked up  [%s],RBACL ptr is %p", r->name, (void *)r);
        else
            RBACL_LOG(QKDEBUG_ERROR, "RBACL with no compiled entry, fwd reference");
        // pol and r are used while both buckets are held, so the entries must not be touched after
        // the unlocks below.
        if (qk_ztg_apply_rbacl(r, ctx, &decision) != 0)
            RBACL_LOG(QKDEBUG_ERROR, "RBACL policy was not applied successfully");
        else
            RBACL_LOG(QKDEBUG_PACKET, "Applied RBACL, decision: %s", decision ? "Deny" : "Permit");
    }
    // Both branches come through here. After a failed RBACL lookup the bucket still has its
    // initial QK_ZTG_NO_BUCKET. The locks are released in the reverse of the order in which they
    // were taken.
    qk_ztg_rbacl_unlock(rbacl_bucket);
    qk_ztg_pol_unlock(pol_bucket);
    return decision ? QK_STAGE_DROP : QK_STAGE_CONTINUE;
}

// Runs after the decision and adds the context's packets to the counters of the rule recorded
// there. It takes the RBACL by name again and gives up without counting if the entry is gone, has
// no trie or has another version, since the recorded rule index is valid only for the version that
// produced it.
qk_stage_result qk_port_egress_rbacl_list(qk_packet_context *ctx)
{
    RBACL_LOG(QKDEBUG_PACKET, "qkztg: %s updating stats and logging ", __func__);
    RBACL_LOG(QKDEBUG_PACKET, "Entering qkztg: %s updating stats and logging ", __func__);
    // A context kept for the packets of its flow that follow counts them
    // too: the record stays.
    if (!ctx->ztg_stats_pending)
        return 0;
    qk_ztg_rbacl_entry *r = nullptr;
    uint32_t bucket = QK_ZTG_NO_BUCKET;
    if (qk_ztg_rbacl_lookup(ctx->ztg_rbacl_name, &r, &bucket) != 0)
        return 0;
    if (!r->trie) {
        RBACL_LOG(QKDEBUG_PACKET, "RBACL with empty policy, return ");
        qk_ztg_rbacl_unlock(bucket);
        return 0;
    }
    RBACL_LOG(QKDEBUG_PACKET, "Lookup was successful!RBACL name is [%s],Compiled RBACL is %p, RBACL ptr is %p",
              r->name, (void *)r->trie, (void *)r);
    // The RBACL was stored again since the decision: its rules are others.
    if ((uint8_t)r->version != ctx->ztg_rbacl_version) {
        RBACL_LOG(QKDEBUG_PACKET, "%s: rbacl structure for rbacl-%s has changed, Dropping the stats for the pkt list",
                  __func__, r->name);
        RBACL_LOG(QKDEBUG_PACKET, "%s: rbacl structure for rbacl-%s has changed to ver %d, Dropping the stats for "
                  "the pkt since list version:%d", __func__, r->name, (int)r->version, (int)ctx->ztg_rbacl_version);
        qk_ztg_rbacl_unlock(bucket);
        return 0;
    }
    // A context without a packet list has a count of 0 and stands for one packet.
    const uint32_t n = ctx->list_count ? ctx->list_count : 1;
    qk_ztg_rbacl_update_stats(r, ctx->ztg_log_flags, ctx->ztg_rule_index, n);
    // The bucket is released before the flow logging, which works from the context alone; r must
    // not be used beyond this point.
    qk_ztg_rbacl_unlock(bucket);
    // The decision sets at most one of the two flow bits, so a context is logged as permitted or
    // as denied but not as both.
    if (ctx->ztg_log_flags & LOG_FLOW_PERMIT) {
        RBACL_LOG(QKDEBUG_PACKET, "%s; logging permit pkts %d ", __func__, (int)n);
        qk_aclflow_process(ctx, 0, 1, 3, 0);
    }
    if (ctx->ztg_log_flags & LOG_FLOW_DENY) {
        RBACL_LOG(QKDEBUG_PACKET, "%s: logging deny packets %d ", __func__, (int)n);
        qk_aclflow_process(ctx, 1, 1, 3, 0);
    }
    RBACL_LOG(QKDEBUG_PACKET, "%s: end", __func__);
    RBACL_LOG(QKDEBUG_PACKET, "Exiting [%s]", __func__);
    return 0;
}

void qk_ztg_rbacl_stage_register(void)
{
    QK_LOG(qk_debug_print_qkztg_config, QKDEBUG_DEBUG, "%s:  Register the RBACL stage ", __func__);
    // Registers the packet function and the list function under one stage number. The same number
    // gives the bit that qk_ztg_set_port_enforcement sets in a port's flags and the one that
    // qk_ztg_apply_rbacl sets in list_stage_mask, so the three must stay equal.
    qk_sched_register_stage(QK_ZTG_STAGE_EGRESS_RBACL, "Egress RBACL", qk_port_egress_rbacl,
                            qk_port_egress_rbacl_list, nullptr);
}
