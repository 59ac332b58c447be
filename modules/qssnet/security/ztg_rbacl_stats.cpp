// RBACL statistics: the counting switch (operation 954), the counters the
// list step adds to, the per-rule hit counts of named RBACLs built into a
// reply or cleared (operation 951) and the reply's fetch (operation 952).
// Reading the hit counts clears them.
#include <hsw/qk_ztg_rbacl_rec.h>

#include <cstring>

#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_ztg.h"
#include "security/qk_ztg_rbacl.h"
#include "qk_byteorder.h"

// Serves statistics requests in two steps: one call copies the request and, for type 0, builds the
// whole reply and hands back its size, and a later call copies that reply out and frees it. A type
// 1 request zeroes counters and builds no reply. Both steps meet in one static handle whose
// buffers come from the ztg heap, so a newly built reply replaces one not yet fetched. RBACLs are
// found by name through a lookup that returns with the bucket locked, so each path that finds one
// must unlock it before it moves on.
#define RBACL_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_rbacl, (level), __VA_ARGS__)
#define ZTG_CFG_LOG(level, ...) QK_LOG(qk_debug_print_qkztg_config, (level), __VA_ARGS__)

namespace {

constexpr uint32_t REQ_HDR = sizeof(qk_ztg_stats_request), REQ_ENT = sizeof(stats_req_ent),
                   RESP_ENT_HDR = sizeof(resp_ent), ACL_ENT_HDR = sizeof(acl_ent), RULE_ENT = sizeof(rule_ent);
// This is -22 as an unsigned 32-bit value. qk_ztg_send_stats_req tests for non-zero and turns it
// into 1.
constexpr uint32_t QK_ZTG_EINVAL = 0xFFFFFFEA;

// The pending exchange: the request being served and the reply built for
// operation 952.
struct {
    // Owned copy of the request. It lives while qk_ztg_send_stats_req runs, and each return after
    // the copy frees it.
    uint8_t *stats_req;
    uint32_t req_len;
    // Owned reply that outlives the request and waits for qk_ztg_get_stats. Null means there is
    // nothing to fetch.
    uint8_t *stats_resp;
} qk_ztg_rbacl_stats_handle;


void free_req()
{
    if (qk_ztg_rbacl_stats_handle.stats_req)
        qk_ztg_hcuts_alloc.free(qk_ztg_rbacl_stats_handle.stats_req);
    // Clearing the pointer makes a repeated call harmless, so callers need not know whether a
    // request is held.
    qk_ztg_rbacl_stats_handle.stats_req = nullptr;
}

void free_resp()
{
    if (qk_ztg_rbacl_stats_handle.stats_resp)
        qk_ztg_hcuts_alloc.free(qk_ztg_rbacl_stats_handle.stats_resp);
    qk_ztg_rbacl_stats_handle.stats_resp = nullptr;
}

// The accessors below read the stored copy without bounds checks. They rely on
// qk_ztg_send_stats_req having checked the node count against the request's length first.
uint32_t req_num() { return qk_get_host32(qk_ztg_rbacl_stats_handle.stats_req); }
uint32_t req_root(uint32_t i) { return qk_get_host32(qk_ztg_rbacl_stats_handle.stats_req + REQ_HDR + REQ_ENT * i); }
// Entry i's name: at most 127 characters.
void req_name(uint32_t i, char *out)
{
    // Only QK_ZTG_NAME_LEN - 1 bytes are copied over the zeroed buffer, so the last byte stays NUL
    // even if the request's name has no terminator.
    memset(out, 0, QK_ZTG_NAME_LEN);
    memcpy(out, qk_ztg_rbacl_stats_handle.stats_req + REQ_HDR + REQ_ENT * i + 4, QK_ZTG_NAME_LEN - 1);
}

uint32_t hits_of(const qk_ztg_rbacl_entry *e, uint32_t r)
{
    // The counters can be missing when their allocation failed, and their count is kept apart from
    // the trie's, so both are checked. A rule without a counter reads as 0.
    return e->stats && r < e->stats->numrules ? e->stats->hits[r] : 0;
}
void hits_clear(qk_ztg_rbacl_entry *e, uint32_t r)
{
    if (e->stats && r < e->stats->numrules)
        e->stats->hits[r] = 0;
}

// The rule entries of one RBACL at p (room for n): the hits of each declared
// rule, a split rule's two compiled halves added up, every counter read
// cleared.
void qk_ztg_fill_rbacl_stats(qk_ztg_rbacl_entry *e, uint8_t *p, uint32_t n)
{
    const hcuts_trie_t *t = e->trie;
    uint32_t r = 0;
    // One pass writes one declared rule, while r moves over one or two compiled rules. Example:
    // compiled ids 10, 10, 20 with hits 4, 3, 5 and the first marked as split give the entries 10
    // with 7 and 20 with 5, r going 0, 2, 3. If the compiled rules run out before n, the remaining
    // entries keep the zeros of the allocation.
    for (uint32_t k = 0; k < n && r < t->numrules; k++) {
        const hcuts_rule_entry_t &rule = t->rules[r];
        uint32_t hits = hits_of(e, r), last = r;
        RBACL_LOG(QKDEBUG_DEBUG, "%s: trie->rule[%d].is_split_rule %d", __func__, (int)r, (int)rule.more);
        if (rule.more && r + 1 < t->numrules) {
            // Both halves must carry the same rule id before they are added up. On a mismatch only
            // the first is reported, and the next pass treats the second as a rule of its own.
            if (t->rules[r + 1].rule_id == rule.rule_id) {
                hits += hits_of(e, r + 1);
                hits_clear(e, r);
                last = r + 1;
                r += 2;
            } else {
                RBACL_LOG(QKDEBUG_ERROR, "RBACL_STAT_ID_GET_ERROR qkztg:Error in getting stats - Rule id mismatch");
                r++;
            }
        } else {
            r++;
        }
        // Clears the last counter read; the first half of a pair was cleared above. The caller
        // holds the bucket lock, so no hit counted under that lock falls between the read and the
        // clear.
        hits_clear(e, last);
        uint8_t *ent = p + RULE_ENT * k;
        qk_put_host32(ent, rule.rule_id);
        // The count is sent as two words, high then low. The counters are 32 bits wide, so the
        // high word is 0.
        qk_put_host32(ent + 4, 0);
        qk_put_host32(ent + 8, hits);
        RBACL_LOG(QKDEBUG_DEBUG, "%s: node id %d hi %d lo %d", __func__, (int)rule.rule_id, 0, (int)hits);
    }
}

uint32_t declared_rules(const qk_ztg_rbacl_entry *e)
{
    // This is the count before splitting: three compiled rules that include one split pair are two
    // declared rules. The reply is sized by it, since the halves are merged.
    return e->trie->orig_numrules;
}

// Builds the reply in two passes over the requested names: the first adds up the size, the second
// fills the buffer. Each bucket is unlocked between the passes, so an RBACL may change or vanish
// and the second pass checks everything again. A name listed twice gets two entries, the second
// showing only hits counted since the first was read. On failure the caller drops the pending
// reply.
uint32_t qk_ztg_stats_req(uint8_t *size_out)
{
    const uint32_t n = req_num();
    RBACL_LOG(QKDEBUG_DEBUG, "%s: num req node %d", __func__, (int)n);
    char name[QK_ZTG_NAME_LEN];
    // One header is counted per requested node, while the entries start after a single reply
    // header. The bytes left over stay zero at the end of the reply. The sum is 64 bits wide so
    // that large rule counts cannot wrap before the limit check.
    uint64_t size = (uint64_t)REQ_HDR * n;
    for (uint32_t i = 0; i < n; i++) {
        req_name(i, name);
        RBACL_LOG(QKDEBUG_DEBUG, "%s: RBACL root node %d name:%s", __func__, (int)req_root(i), name);
        qk_ztg_rbacl_entry *e = nullptr;
        uint32_t b = QK_ZTG_NO_BUCKET;
        if (qk_ztg_rbacl_lookup(name, &e, &b) != 0) {
            RBACL_LOG(QKDEBUG_DEBUG, "[%s]RBACL not found ", name);
            continue;
        }
        if (!e->trie) {
            qk_ztg_rbacl_unlock(b);
            return QK_ZTG_EINVAL;
        }
        size += RESP_ENT_HDR + ACL_ENT_HDR + (uint64_t)RULE_ENT * declared_rules(e);
        qk_ztg_rbacl_unlock(b);
    }
    // With no nodes the sum is 0, yet the count and size words are still written, so room for a
    // header is kept.
    if (size < REQ_HDR)
        size = REQ_HDR;
    if (size > QK_ZTG_STATS_MAX) {
        RBACL_LOG(QKDEBUG_DEBUG, "%s: Stats msg size(%d) exceeds QK_DPA_MAX_DATA_SIZE(%d)", __func__, (int)size,
                  (int)QK_ZTG_STATS_MAX);
        qk_put_host32(size_out, 0);
        return 1;
    }
    qk_put_host32(size_out, (uint32_t)size);
    RBACL_LOG(QKDEBUG_DEBUG, "%s: setting resp size as %d", __func__, (int)size);
    auto *resp = static_cast<uint8_t *>(qk_ztg_hcuts_alloc.zalloc(size));
    if (!resp) {
        RBACL_LOG(QKDEBUG_ERROR, "ACL_MALLOC_ERROR qkztg: Malloc failed for qk_ztg_rbacl_stats_handle.stats_resp ");
        return QK_ZTG_EINVAL;
    }
    // The earlier reply is dropped only once the new buffer exists.
    free_resp();
    qk_ztg_rbacl_stats_handle.stats_resp = resp;
    // Starts at the number requested and drops by one for each node skipped below; the final value
    // is written over this one after the loop.
    uint32_t num_resp = n;
    qk_put_host32(resp, num_resp);
    qk_put_host32(resp + 4, (uint32_t)size);
    RBACL_LOG(QKDEBUG_DEBUG, "[%s]qkztg: stats resp num_resp:%d size:%d  ", __func__, (int)num_resp, (int)size);
    uint64_t pos = sizeof(qk_ztg_stats_reply);
    for (uint32_t i = 0; i < n; i++) {
        req_name(i, name);
        const uint32_t root = req_root(i);
        qk_ztg_rbacl_entry *e = nullptr;
        uint32_t b = QK_ZTG_NO_BUCKET;
        if (qk_ztg_rbacl_lookup(name, &e, &b) != 0) {
            RBACL_LOG(QKDEBUG_DEBUG, "%s: root node id %d not present in this server (DP)", __func__, (int)root);
            num_resp--;
            continue;
        }
        if (!e->trie) {
            RBACL_LOG(QKDEBUG_ERROR, "RBACL_TRIE_GET_ERROR qkztg: %s Trie is null! ", name);
            qk_ztg_rbacl_unlock(b);
            qk_put_host32(resp, num_resp);
            return QK_ZTG_EINVAL;
        }
        const uint32_t rules = declared_rules(e);
        const uint64_t ent = RESP_ENT_HDR + ACL_ENT_HDR + (uint64_t)RULE_ENT * rules;
        // The RBACL grew between the passes: its entry does not fit.
        if (pos + ent > size) {
            qk_ztg_rbacl_unlock(b);
            num_resp--;
            continue;
        }
        uint8_t *p = resp + pos;
        // Entry layout: root, 1 and the entry's size, then from offset 12 root, rule count and the
        // list's size, then the rule entries from offset 24.
        qk_put_host32(p, root);
        qk_put_host32(p + 4, 1);
        qk_put_host32(p + 8, RESP_ENT_HDR);
        RBACL_LOG(QKDEBUG_DEBUG, "%s: getting stats for rbacl %s", __func__, name);
        RBACL_LOG(QKDEBUG_DEBUG, "%s: numrules %d orig numrules %d", __func__, (int)e->trie->numrules, (int)rules);
        qk_put_host32(p + 12, root);
        qk_put_host32(p + 16, rules);
        qk_put_host32(p + 20, ACL_ENT_HDR + RULE_ENT * rules);
        qk_ztg_fill_rbacl_stats(e, p + 24, rules);
        RBACL_LOG(QKDEBUG_DEBUG, "%s: before: setting resp_ent size %d", __func__, (int)qk_get_host32(p + 8));
        RBACL_LOG(QKDEBUG_DEBUG, "%s: setting acl_ent size %d", __func__, (int)(ACL_ENT_HDR + RULE_ENT * rules));
        // Replaces the bare header size written above with the size of the whole entry, which a
        // reader needs to step to the next one.
        qk_put_host32(p + 8, RESP_ENT_HDR + ACL_ENT_HDR + RULE_ENT * rules);
        RBACL_LOG(QKDEBUG_DEBUG, "%s: setting resp_ent size %d", __func__, (int)qk_get_host32(p + 8));
        qk_ztg_rbacl_unlock(b);
        pos += ent;
        RBACL_LOG(QKDEBUG_DEBUG, "%s: setting resp size %d", __func__, (int)pos);
    }
    qk_put_host32(resp, num_resp);
    return 0;
}

// Zeroes all counters of each named RBACL, totals included, whereas building a reply clears only
// the rule hits. Names not found are skipped and the result is 0 either way.
uint32_t qk_ztg_stats_clear_req(void)
{
    RBACL_LOG(QKDEBUG_DEBUG, "%s: Stats clear request  ", __func__);
    char name[QK_ZTG_NAME_LEN];
    for (uint32_t i = 0; i < req_num(); i++) {
        req_name(i, name);
        qk_ztg_rbacl_entry *e = nullptr;
        uint32_t b = QK_ZTG_NO_BUCKET;
        if (qk_ztg_rbacl_lookup(name, &e, &b) != 0) {
            RBACL_LOG(QKDEBUG_DEBUG, "[%s]RBACL not found ", name);
            continue;
        }
        if (!e->stats)
            RBACL_LOG(QKDEBUG_ERROR, "Stat entry is NULL [%s]", name);
        else
            qk_ztg_clear_rbacl_stats(e);
        qk_ztg_rbacl_unlock(b);
    }
    return 0;
}

}  // namespace

// Adds n to every counter its flag bits select; the bits are independent, so 0xA raises both
// permit and the rule's hits. The additions are plain, so the caller must hold the entry's bucket
// lock. An RBACL without counters is left alone.
void qk_ztg_rbacl_update_stats(qk_ztg_rbacl_entry *e, uint8_t flags, uint32_t rule, uint32_t n)
{
    qk_ztg_rbacl_stats *s = e->stats;
    if (!s)
        return;
    if (flags & 0x1) {
        s->no_match += n;
        RBACL_LOG(QKDEBUG_PACKET, "%s: updating no match stats by %u to %u pkts", __func__, n, s->no_match);
    }
    if (flags & 0x2) {
        s->permit += n;
        RBACL_LOG(QKDEBUG_PACKET, "%s: updating permit stats by %u to %u pkts", __func__, n, s->permit);
    }
    if (flags & 0x4) {
        s->deny += n;
        RBACL_LOG(QKDEBUG_PACKET, "%s; updating deny stats by %u to %u pkts", __func__, n, s->deny);
    }
    // A rule index beyond the counters is ignored, while the totals above still count the packets.
    if ((flags & 0x8) && rule < s->numrules) {
        s->hits[rule] += n;
        RBACL_LOG(QKDEBUG_PACKET, "%s: updating rule stats by %u to %u pkts", __func__, n, s->hits[rule]);
    }
}

uint32_t qk_ztg_clear_rbacl_stats(qk_ztg_rbacl_entry *e)
{
    qk_ztg_rbacl_stats *s = e->stats;
    if (!s)
        return 1;
    // Each rule has a four-byte counter, so the block is 4 * numrules bytes, computed in 64 bits.
    memset(s->hits, 0, 4ull * s->numrules);
    s->deny = s->permit = s->no_match = 0;
    return 0;
}

// Must run before the ztg heap is destroyed, because both buffers belong to it.
void qk_ztg_rbacl_stats_reset(void)
{
    free_req();
    free_resp();
}

uint32_t qk_ztg_rbacl_stats_enable(uint32_t, void *buf)
{
    if (!buf) {
        ZTG_CFG_LOG(QKDEBUG_ERROR, "ZTGCONFIG_INV_ARGS %s: Null pointer passed", __func__);
        return 0xFFFFFFFF;
    }
    // Any non-zero byte is stored as 1, so the stored switch is 0 or 1.
    const uint8_t v = *static_cast<const uint8_t *>(buf) ? 1 : 0;
    ZTG_CFG_LOG(QKDEBUG_DEBUG, v ? "Enabling stats[%s] " : "Disabling stats[%s] ", __func__);
    qk_read_lock(&qk_ztg_config_lock);
    __atomic_store_n(&sxp_global_config[4], v, __ATOMIC_RELAXED);
    qk_read_unlock(&qk_ztg_config_lock);
    return 0;
}

uint32_t qk_ztg_send_stats_req(uint32_t, void *buf, uint32_t *count)
{
    if (!buf || !count) {
        RBACL_LOG(QKDEBUG_ERROR, "ZTG_ERROR qkztg: req_data from dpa is NULL!!!");
        return 1;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    const uint32_t len = *count;
    // The request's entries must lie inside its bytes.
    if (len < REQ_HDR || (uint64_t)REQ_HDR + (uint64_t)REQ_ENT * qk_get_host32(b + 4) > len) {
        RBACL_LOG(QKDEBUG_ERROR, "ZTG_ERROR qkztg: stats request of %u bytes is short", len);
        return 1;
    }
    free_req();
    qk_ztg_rbacl_stats_handle.stats_req = static_cast<uint8_t *>(qk_ztg_hcuts_alloc.zalloc(len));
    if (!qk_ztg_rbacl_stats_handle.stats_req) {
        RBACL_LOG(QKDEBUG_ERROR, "ACL_MALLOC_ERROR qkztg: Malloc failed for stats_req");
        return 1;
    }
    memcpy(qk_ztg_rbacl_stats_handle.stats_req, b + 4, len);
    qk_ztg_rbacl_stats_handle.req_len = len;
    const uint32_t type = qk_get_host32(qk_ztg_rbacl_stats_handle.stats_req + 4);
    RBACL_LOG(QKDEBUG_DEBUG, "%s: setting stats req ptr", __func__);
    RBACL_LOG(QKDEBUG_DEBUG, "%s: stats ses type %d", __func__, (int)type);
    if (type == 0) {
        // Writes the reply's size into the first word of the caller's buffer, which tells it how
        // much to fetch. A reply above the limit reports 0 and fails.
        if (qk_ztg_stats_req(b) != 0) {
            RBACL_LOG(QKDEBUG_ERROR, "ZTG_STAT_ERROR qkztg: getting stats failed");
            free_req();
            free_resp();
            return 1;
        }
        RBACL_LOG(QKDEBUG_DEBUG, "%s: setting resp size %d", __func__, (int)qk_get_host32(b));
        free_req();
        return 0;
    }
    if (type == 1) {
        qk_ztg_stats_clear_req();
        // A clear has no reply, so the size handed back is 0. A reply still pending from an
        // earlier request stays fetchable.
        qk_put_host32(b, 0);
        free_req();
        return 0;
    }
    RBACL_LOG(QKDEBUG_ERROR, "RBACL_STAT_ERROR qkztg: unknown stats ses type");
    free_req();
    free_resp();
    return 1;
}

uint32_t qk_ztg_get_stats(uint32_t, void *buf, uint32_t *count)
{
    RBACL_LOG(QKDEBUG_DEBUG, "Entering %s: size passed to dpa %d", __func__, count ? (int)*count : 0);
    uint8_t *resp = qk_ztg_rbacl_stats_handle.stats_resp;
    if (!resp || !buf || !count)
        return 1;
    // The copy is limited to the smaller of the reply's size and the caller's count. The reply is
    // then freed, so a second fetch returns 1 until another request builds one.
    uint32_t size = qk_get_host32(resp + 4);
    if (size > *count)
        size = *count;
    memcpy(buf, resp, size);
    RBACL_LOG(QKDEBUG_DEBUG, "%s: number of resp %d Resp sz :%d ", __func__, (int)qk_get_host32(resp), (int)qk_get_host32(resp + 4));
    RBACL_LOG(QKDEBUG_DEBUG, "qkztg: Freeing stats resp");
    free_resp();
    RBACL_LOG(QKDEBUG_DEBUG, "Exiting %s: ", __func__);
    return 0;
}
