// ACL statistics: the statistics entries, the collect and clear requests of
// operation 225 and the fetch of operation 226, the removal of an ACL by
// operation 369, the reads of the debug counters (710, 711, 714, 716) and
// the procfs commands "acl stats" and "acl stats clear".
#include <cstdlib>
#include <cstring>

#include "acl/qk_acl.h"
#include "acl/qk_acl_table.h"

namespace {

// Answers statistics requests in two steps that share one handle: operation 225 copies the request
// into it and, for a collect, builds the whole response there, and operation 226 copies that
// response out and frees it. The handle holds one response at a time, so a fetch has to follow its
// collect before another valid 225 arrives. The counters are read and reset under the spin lock of
// their statistics id. The procfs commands do not use the handle and reach the same counters
// through the record, under its read lock.
struct qk_acl_stats_handle_t {
    uint32_t filter_type;
    uint8_t *stats_req;     // the request body from offset 8
    uint32_t req_len;
    uint8_t *stats_resp;
    uint32_t resp_len;
};
qk_acl_stats_handle_t qk_acl_stats_handle;

// The fixed part of a request: 8 bytes ahead of the copied body, a count of 4 bytes at offset 8
// and the type byte at 12. The root node ids start at 13, so a request for two ACLs takes 13 + 2 *
// 4 = 21 bytes.
constexpr uint32_t QK_STATS_REQ_HDR = 13;

// Fields are copied as bytes in host order, since the root node ids start at an odd offset and a
// cast pointer would be misaligned.
void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void qk_stats_free_req(void)
{
    qk_acl_free_mem(qk_acl_stats_handle.stats_req);
    qk_acl_stats_handle.stats_req = nullptr;
}
void qk_stats_free_resp(void)
{
    qk_acl_free_mem(qk_acl_stats_handle.stats_resp);
    qk_acl_stats_handle.stats_resp = nullptr;
    qk_acl_stats_handle.resp_len = 0;
}

// The local id of a root node id, or 0.
uint32_t qk_g2l_find(uint32_t root)
{
    uint8_t d[8] = {};
    if (!g2l_id_map || qk_int32hash_tbl_read(g2l_id_map, root, d) != 0)
        return 0;
    return get32(d);
}

// Offsets count from the stored body, not from the request: the number is at 0, the type byte at 4
// and the ids from 5. stats_req must be set.
uint32_t qk_req_num(void) { return get32(qk_acl_stats_handle.stats_req + 0); }
uint32_t qk_req_root(uint32_t i) { return get32(qk_acl_stats_handle.stats_req + 5 + 4 * i); }

// One acl_ent with its rows at out: 0 or -22.
uint32_t qk_acl_fill_acl_stats(uint8_t *out, uint32_t acl_id, uint32_t stat_id)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: getting stats for stat id %d", __func__, stat_id);
    qk_acl_t *acl = qk_acls[acl_id];
    if (!acl || !acl->trie) {
        ACL_LOG(QKDEBUG_LOG, "ACL_TRIE_GET_ERROR qkacl: %s Trie is null! ", __func__);
        return QK_ACL_EINVAL;
    }
    if (stat_id >= QK_ACL_STATS_MAX) {
        ACL_LOG(QKDEBUG_ERROR, "ACL_STAT_ID_GET_ERROR %s: bad stat id %u", __func__, stat_id);
        return QK_ACL_EINVAL;
    }
    qk_acl_stat_ent_t *e = stats_table[stat_id];
    // A missing entry is an error here, so one ACL without statistics fails the whole collect;
    // qk_acl_clear_acl_stats takes the same case as success.
    if (!e) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: stats not enabled for this entry", __func__);
        return QK_ACL_EINVAL;
    }
    const hcuts_trie_t *t = acl->trie;
    // The entry opens with the root node id, the number of rows and its own length. For 3 rules
    // the length is 12 * (3 + 1) = 48, a header of 12 bytes and 12 for a row.
    put32(out, acl->root_node_id);
    put32(out + 4, t->orig_numrules);
    put32(out + 8, 12 * (t->orig_numrules + 1u));
    qk_spin_lock(&qk_acl_stats_locks[stat_id]);
    ACL_LOG(QKDEBUG_DEBUG, "%s: numrules %d orig numrules %d", __func__, t->numrules, t->orig_numrules);
    uint32_t k = 0, j = 0;
    uint32_t limit = t->numrules < e->num_counters ? t->numrules : e->num_counters;
    // Neighbouring trie rules with the same rule_id, linked by more, are summed into one row. Rule
    // ids 10, 10, 20 with more 1, 0, 0 and counters 5, 2, 4 give two rows, 10 with 7 and 20 with
    // 4. k walks the trie rules and j the rows; j stops at orig_numrules, the number the buffer
    // was sized for.
    while (t->orig_numrules && j < t->orig_numrules && k < limit) {
        uint8_t *row = out + 12 + 12 * j;
        uint32_t lo = e->counters[k];
        // Reading resets the counter, so a collect reports what was counted since the last one.
        // The deny, permit and no_match totals are not touched.
        e->counters[k] = 0;
        uint32_t rid = t->rules[k].rule_id;
        while (t->rules[k].more && k + 1 < limit && t->rules[k + 1].rule_id == rid) {
            k++;
            lo += e->counters[k];
            e->counters[k] = 0;
        }
        if (k < limit && (t->rules[k].more == 0 || k + 1 >= limit || t->rules[k + 1].rule_id != rid))
            k++;
        put32(row, rid);
        put32(row + 4, 0);
        put32(row + 8, lo);
        ACL_LOG(QKDEBUG_DEBUG, "%s: node id %d hi %d lo %d", __func__, rid, 0, lo);
        j++;
    }
    qk_spin_unlock(&qk_acl_stats_locks[stat_id]);
    return 0;
}

// Goes over the requested ids twice, first to size the response and then to fill it. Roots without
// a local id are skipped in both passes. A root listed twice gets two entries, the second with
// what was counted since the first. filter_type plays no part in a collect.
uint32_t qk_acl_collect(uint32_t buf_len)
{
    uint32_t n = qk_req_num();
    uint64_t size = 8;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t id = qk_g2l_find(qk_req_root(i));
        if (!id || id >= QK_ACL_MAX) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: acl id %d not present in this DP", __func__, qk_req_root(i));
            continue;
        }
        qk_acl_t *acl = qk_acls[id];
        if (!acl) {
            ACL_LOG(QKDEBUG_LOG, "ACL_POLICY_GET_ERROR qkacl: ACL entry is Null for this acl id ");
            return 1;
        }
        if (!acl->trie) {
            qk_print("qkacl:trie is Null for this acl id \n");
            return 1;
        }
        // Summed in 64 bits, so that the limit below is tested before the size is cut to 32. An
        // ACL of 3 rules adds 24 + 36 = 60 bytes: 12 for the response header, 12 for the header of
        // its acl_ent and 36 for the rows.
        size += 24 + 12ull * acl->trie->orig_numrules;
    }
    if (size > QK_ACL_STATS_RESP_MAX) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Stats msg size(%d) exceeds QK_DPA_MAX_DATA_SIZE(%d)", __func__, (int)size,
                (int)QK_ACL_STATS_RESP_MAX);
        return 1;
    }
    (void)buf_len;
    uint8_t *resp = static_cast<uint8_t *>(QK_ACL_ZALLOC((uint32_t)size));
    if (!resp) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR qkacl: Malloc failed for qk_acl_stats_handle.stats_resp ");
        return 1;
    }
    // Stored before it is filled, so that the caller can free it through the handle when a later
    // step fails.
    qk_acl_stats_handle.stats_resp = resp;
    qk_acl_stats_handle.resp_len = (uint32_t)size;
    uint32_t num_resp = 0, resp_size = 8;
    uint8_t *pos = resp + 8;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t root = qk_req_root(i);
        uint32_t id = qk_g2l_find(root);
        if (!id || id >= QK_ACL_MAX) {
            ACL_LOG(QKDEBUG_DEBUG, "%s: root node id %d not present in this server (DP)", __func__, root);
            continue;
        }
        if (resp_size + 24 + 12ull * qk_acls[id]->trie->orig_numrules > size)
            return 1;
        put32(pos, root);
        put32(pos + 4, 1);
        put32(pos + 8, 12);
        num_resp++;
        resp_size += 12;
        if (qk_acl_fill_acl_stats(pos + 12, id, qk_acls[id]->stat_id) != 0) {
            ACL_LOG(QKDEBUG_LOG, "ACL_STAT_ERROR qkacl: copying rule_stats failed");
            return 1;
        }
        // The length written by qk_acl_fill_acl_stats moves pos to the next response; for 3 rules
        // it is 48, and the response header gets 60.
        uint32_t acl_ent = get32(pos + 12 + 8);
        put32(pos + 8, 12 + acl_ent);
        resp_size += acl_ent;
        pos += 12 + acl_ent;
    }
    if (resp_size > QK_ACL_STATS_RESP_MAX || resp_size > size) {
        ACL_LOG(QKDEBUG_LOG, "ACL_STAT_ERROR qkacl: message size[%d] too big, expected [%d] ", resp_size,
                (int)size);
        return 1;
    }
    put32(resp, num_resp);
    put32(resp + 4, resp_size);
    qk_acl_stats_handle.resp_len = resp_size;
    return 0;
}

uint32_t qk_acl_stats_clear_req(void)
{
    uint32_t n = qk_req_num();
    ACL_LOG(QKDEBUG_DEBUG, "%s: num_req=%d, acl_type=%x", __func__, n, qk_acl_stats_handle.filter_type);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t root = qk_req_root(i);
        uint32_t id = qk_g2l_find(root);
        if (!id || id >= QK_ACL_MAX) {
            ACL_LOG(QKDEBUG_ERROR, "ACL_POLICY_GET_ERROR qkacl: root node id %d not present in this server (DP)", root);
            continue;
        }
        qk_acl_t *acl = qk_acls[id];
        if (!acl) {
            ACL_LOG(QKDEBUG_LOG, "ACL_STRUCT_GET_ERROR qkacl: ACL entry is Null for this acl id ");
            return QK_ACL_EINVAL;
        }
        // Type 3 matches whatever the protocol of the ACL; another type has to equal it. ACLs that
        // do not match are passed over without an error.
        if (qk_acl_stats_handle.filter_type == 3 || qk_acl_stats_handle.filter_type == acl->protocol) {
            if (qk_acl_clear_acl_stats(acl->stat_id) != 0) {
                ACL_LOG(QKDEBUG_LOG, "ACL_CLEANUP_ERROR qkacl: clearing rule_stats failed");
                return QK_ACL_EINVAL;
            }
        }
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: exiting", __func__);
    return 0;
}

// The ACL id of a procfs command: false when there is none.
bool qk_acl_cmd_id(char *text, uint32_t *id)
{
    if (!text)
        return false;
    // Base 0 takes decimal, hexadecimal and octal: 10, 0xa and 012 all give ACL 10. Text without a
    // number gives 0, and -1 wraps to the largest value, which the range test refuses.
    unsigned long v = strtoul(text, nullptr, 0);
    if (v >= QK_ACL_MAX)
        return false;
    *id = (uint32_t)v;
    return true;
}

// The statistics entry of a record held under its read lock, or null.
qk_acl_stat_ent_t *qk_acl_cmd_entry(const qk_acl_t *acl)
{
    if (!acl || acl->stat_id >= QK_ACL_STATS_MAX)
        return nullptr;
    return __atomic_load_n(&stats_table[acl->stat_id], __ATOMIC_ACQUIRE);
}

}  // namespace

void qk_acl_stats_handle_reset(void)
{
    qk_stats_free_req();
    qk_stats_free_resp();
    qk_acl_stats_handle.filter_type = 0;
}

uint32_t qk_acl_add_stat_ent(uint32_t num_counters, qk_acl_stat_ent_t **out)
{
    ACL_LOG(QKDEBUG_DEBUG, "%s: Allocating stats ent", __func__);
    // Worked out in 64 bits: 0x40000000 counters take 4 GiB, which in 32 bits would wrap to 0 and
    // leave room for the header alone.
    uint64_t bytes = sizeof(qk_acl_stat_ent_t) + 4ull * num_counters;
    auto *e = bytes <= 0xffffffffull ? static_cast<qk_acl_stat_ent_t *>(QK_ACL_ZALLOC((uint32_t)bytes)) : nullptr;
    if (!e) {
        ACL_LOG(QKDEBUG_ERROR, "ACL_MALLOC_ERROR %s failed cannot alloc stat_ent", "qk_acl_add_stat_ent");
        return QK_ACL_EINVAL;
    }
    e->num_counters = num_counters;
    *out = e;
    return 0;
}

// Runs the request at once on a copy: type 1 collects and type 2 clears. The first word of the
// buffer is overwritten with the size of the response, which is the least that operation 226
// accepts as a buffer; a clear writes 0 and leaves nothing to fetch. Once made, the copy is freed
// on every way out.
uint32_t qk_acl_send_stats_req(uint32_t, void *buf, uint32_t *len)
{
    if (!buf || !len) {
        ACL_LOG(QKDEBUG_LOG, "ACL_DPA_ERROR qkacl: req_data from dpa is NULL!!!");
        return 1;
    }
    auto *b = static_cast<uint8_t *>(buf);
    // The request and its root node ids must lie inside the buffer.
    if (*len < QK_STATS_REQ_HDR || (uint64_t)QK_STATS_REQ_HDR + 4ull * get32(b + 8) > *len)
        return 1;
    // A response not fetched is replaced.
    qk_stats_free_resp();
    qk_stats_free_req();
    uint32_t body = *len - 8;
    qk_acl_stats_handle.stats_req = static_cast<uint8_t *>(QK_ACL_ZALLOC(body));
    if (!qk_acl_stats_handle.stats_req) {
        ACL_LOG(QKDEBUG_LOG, "ACL_MALLOC_ERROR qkacl: Malloc failed for stats_req");
        return 1;
    }
    memcpy(qk_acl_stats_handle.stats_req, b + 8, body);
    qk_acl_stats_handle.filter_type = get32(b + 4);
    uint8_t ses_type = b[12];
    if (ses_type == 1) {
        if (qk_acl_collect(*len) != 0) {
            qk_stats_free_req();
            qk_stats_free_resp();
            return 1;
        }
        put32(b, qk_acl_stats_handle.resp_len);
        ACL_LOG(QKDEBUG_DEBUG, "%s: setting resp size %d", __func__, qk_acl_stats_handle.resp_len);
        qk_stats_free_req();
        return 0;
    }
    if (ses_type == 2) {
        if (qk_acl_stats_clear_req() != 0) {
            ACL_LOG(QKDEBUG_LOG, "ACL_STAT_ERROR qkacl: getting stats failed");
            qk_stats_free_req();
            return 1;
        }
        put32(b, 0);
        qk_stats_free_req();
        return 0;
    }
    ACL_LOG(QKDEBUG_LOG, "ACL_STAT_ERROR qkacl: unknown stats ses type");
    qk_stats_free_req();
    return 1;
}

// Hands a response out once: after the copy it is freed, and a further fetch returns 1 until the
// next collect. *len keeps the caller's value; the true length is the second word of the response.
uint32_t qk_acl_get_stats(uint32_t, void *buf, uint32_t *len)
{
    if (!qk_acl_stats_handle.stats_resp || !buf || !len)
        return 1;
    // A buffer shorter than the response leaves it for a later fetch.
    if (*len < qk_acl_stats_handle.resp_len)
        return 1;
    memcpy(buf, qk_acl_stats_handle.stats_resp, qk_acl_stats_handle.resp_len);
    ACL_LOG(QKDEBUG_DEBUG, "%s: number of resp %d", __func__, get32(qk_acl_stats_handle.stats_resp));
    qk_stats_free_resp();
    ACL_LOG(QKDEBUG_DEBUG, "%s: size passed to dpa %d", __func__, *len);
    return 0;
}

// Clears the rule counters and the totals under one hold of the entry's lock, so that no count
// falls between the two steps.
uint32_t qk_acl_clear_acl_stats(uint32_t stat_id)
{
    if (stat_id >= QK_ACL_STATS_MAX) {
        ACL_LOG(QKDEBUG_ERROR, "ACL_STAT_ID_GET_ERROR %s: bad stat id %u", __func__, stat_id);
        return 2;
    }
    qk_acl_stat_ent_t *e = stats_table[stat_id];
    if (!e) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: Stats not enabled for this entry", __func__);
        return 0;
    }
    ACL_LOG(QKDEBUG_DEBUG, "%s: Clearing all stats for stat id %d", __func__, stat_id);
    qk_spin_lock(&qk_acl_stats_locks[stat_id]);
    memset(e->counters, 0, 4ull * e->num_counters);
    e->deny = e->permit = e->no_match = 0;
    qk_spin_unlock(&qk_acl_stats_locks[stat_id]);
    return 0;
}

// Removes an ACL whatever its reference count, which is logged but not tested.
uint32_t qk_clear_acl(uint32_t acl_id)
{
    if (acl_id == 0 || acl_id >= QK_ACL_MAX)
        return 2;
    ACL_LOG(QKDEBUG_DEBUG, "%s: acl id %u", __func__, acl_id);
    if (!qk_acls[acl_id]) {
        ACL_LOG(QKDEBUG_DEBUG, "%s: ACL not found", __func__);
        return 4;
    }
    uint32_t st = 0;
    qk_acl_t *acl = qk_write_lock_acl(acl_id, &st);
    // Null can also come back with the lock held, when the slot was emptied after the look above;
    // the lock then has to be given back.
    if (!acl) {
        if (qk_acl_locks_created())
            qk_write_unlock_acl(acl_id, &st);
        ACL_LOG(QKDEBUG_ERROR, "Unable to access write lock ");
        return QK_ACL_EINVAL;
    }
    // Taking the write lock has waited for the readers of this record, and with the slot empty no
    // new reader can find it there. That is why it can be released after the unlock.
    __atomic_store_n(&qk_acls[acl_id], (qk_acl_t *)nullptr, __ATOMIC_RELEASE);
    qk_write_unlock_acl(acl_id, &st);
    ACL_LOG(QKDEBUG_DEBUG, "%s: ref cnt %d", __func__, acl->ref_cnt);
    qk_acl_release_record(acl, acl_id);
    return 0;
}

uint32_t qk_get_acl_ses_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_acl_session_stats, sizeof qk_acl_session_stats);
    return 0;
}

uint32_t qk_get_acl_failure_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_acl_failure_stats, sizeof qk_acl_failure_stats);
    return 0;
}

uint32_t qk_get_acl_packet_path_failure_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_acl_pp_failure_stats, sizeof qk_acl_pp_failure_stats);
    return 0;
}

uint32_t qk_get_acl_config_failure_dbgstats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    memcpy(buf, qk_acl_config_failure_stats, sizeof qk_acl_config_failure_stats);
    return 0;
}

// The procfs commands find the record and read it under the ACL's read
// lock: a commit may replace and release it meanwhile.
int qssnet_cmd_acl_stats(char *text)
{
    qk_print("ACL printing stats \n");
    uint32_t id = 0;
    if (!qk_acl_cmd_id(text, &id))
        return 0;
    uint32_t st = 0;
    // The lock is held even when the slot is empty, so the unlock at the end stands outside the
    // test of e.
    qk_acl_t *acl = qk_read_lock_acl(id, &st);
    qk_acl_stat_ent_t *e = qk_acl_cmd_entry(acl);
    if (e) {
        // The list stage counts under the entry's lock: a copy is taken under
        // it and printed after.
        uint32_t n = acl->num_rules < e->num_counters ? acl->num_rules : e->num_counters;
        // Allocated before the spin lock is taken, to keep that lock short. Without memory the
        // totals are still printed and the rules left out.
        auto *rules = n ? static_cast<uint32_t *>(QK_ACL_ZALLOC(4u * n)) : nullptr;
        if (!rules)
            n = 0;
        qk_spin_lock(&qk_acl_stats_locks[acl->stat_id]);
        uint32_t deny = e->deny, permit = e->permit, no_match = e->no_match;
        if (n)
            memcpy(rules, e->counters, 4ull * n);
        qk_spin_unlock(&qk_acl_stats_locks[acl->stat_id]);
        qk_print("Stats for ACL %u\n", id);
        qk_print("deny %u permit %u nomatch %u\n", deny, permit, no_match);
        for (uint32_t r = 0; r < n; r++)
            qk_print("rule%u %u\n", r, rules[r]);
        qk_acl_free_mem(rules);
    }
    qk_read_unlock_acl(id, &st);
    return 0;
}

int qssnet_cmd_acl_clear_stats(char *text)
{
    uint32_t id = 0;
    if (!qk_acl_cmd_id(text, &id))
        return 0;
    uint32_t st = 0;
    // The read lock is enough, since it keeps the record in place and the counters are guarded by
    // the spin lock.
    qk_acl_t *acl = qk_read_lock_acl(id, &st);
    qk_acl_stat_ent_t *e = qk_acl_cmd_entry(acl);
    if (e) {
        qk_spin_lock(&qk_acl_stats_locks[acl->stat_id]);
        e->deny = e->permit = e->no_match = 0;
        uint32_t n = acl->num_rules < e->num_counters ? acl->num_rules : e->num_counters;
        memset(e->counters, 0, 4ull * n);
        qk_spin_unlock(&qk_acl_stats_locks[acl->stat_id]);
    }
    qk_read_unlock_acl(id, &st);
    return 0;
}
