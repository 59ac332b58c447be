// The micro-segmentation listings: the rule-set names of every table (op
// 1097) and one rule set's rules with the table's ports (op 1100), both in
// chunks with the resume point in the reply.
#include <cstring>

#include <hsw/qkdebug_level.h>

#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_useg.h"

// Answers the two listing operations by copying tables and rule sets out of the shared bucket hash
// into flat reply buffers under the tables' read lock. No state is kept between calls: a call
// resumes from the bucket, table id or rule-set name in its request. The first listing hands out
// the rule-set names of one table per call, the second a single rule set with its MAC and IPv4
// rules. Fields sit at the byte offsets the QK_USEG_BRIEF_ and QK_USEG_INFO_ constants give, so
// those constants are the reply layout.
#define USEG_LOG(level, ...) QK_LOG(qk_debug_print_qkmicrosegment, (level), __VA_ARGS__)

namespace {

// Goes through memcpy because an offset in the reply need not be aligned for T. The number of
// bytes written is the size of T, which is why the calls name the type.
template <typename T>
void put(uint8_t *buf, uint32_t off, T v)
{
    memcpy(buf + off, &v, sizeof v);
}

// A row is the 8-byte table id followed by the name. The caller keeps i below QK_USEG_UPDSZ.
void put_row(uint8_t *rsp, uint32_t i, uint64_t table_id, const char *eppdn)
{
    uint8_t *row = rsp + QK_USEG_BRIEF_ROWS + i * QK_USEG_BRIEF_ROW_SIZE;
    memcpy(row, &table_id, 8);
    qk_useg_copy_eppdn(reinterpret_cast<char *>(row + 8), eppdn);
}

}  // namespace

uint32_t qk_useg_get_table_brief(uint32_t, void *reqp, void *rspp)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    if (!reqp || !rspp) {
        USEG_LOG(QKDEBUG_ERROR, "Error in [%s]\n", __func__);
        return 2;
    }
    const uint8_t *req = static_cast<const uint8_t *>(reqp);
    uint8_t *rsp = static_cast<uint8_t *>(rspp);
    uint64_t want_id;
    uint32_t b;
    char want[QK_USEG_EPPDN_LEN];
    memcpy(&want_id, req, 8);
    memcpy(want, req + 8, QK_USEG_EPPDN_LEN);
    // The name comes from the request and may lack its terminator; ending it here keeps the string
    // compares inside the array.
    want[QK_USEG_EPPDN_LEN - 1] = 0;
    memcpy(&b, req + QK_USEG_BRIEF_REQ_BUCKET, 4);
    uint8_t mode = req[QK_USEG_BRIEF_REQ_MODE];
    // Cleared before the first early return, so a reply that lists no table reads as count 0 and
    // state 0.
    put<uint32_t>(rsp, QK_USEG_BRIEF_BUCKET, 0);
    put<uint32_t>(rsp, QK_USEG_BRIEF_COUNT, 0);
    put<uint32_t>(rsp, QK_USEG_BRIEF_LOOPERR, 0);
    rsp[QK_USEG_BRIEF_STATE] = 0;
    if (!qk_useg_cfg_tbl || !qk_qwpa_cfg_tbl_lock.created) {
        put<uint32_t>(rsp, QK_USEG_BRIEF_TABLES, 0);
        put<uint32_t>(rsp, QK_USEG_BRIEF_RULESETS, 0);
        return 0;
    }
    qk_read_lock(&qk_qwpa_cfg_tbl_lock);
    uint32_t next = QK_USEG_BUCKETS;   // the reply's bucket once a table is listed
    // A requested bucket at or past the end skips the loop; next then stays at the end and the
    // reply is the closing one.
    for (; b < QK_USEG_BUCKETS; b++) {
        qk_useg_cfg_bucket *bk = &qk_useg_cfg_tbl[b];
        if (bk->ruleset_count == 0 || !bk->head)
            continue;
        qk_useg_tbl_entry *t = bk->head;
        // Modes 0 and 2 take the first table of the bucket. Any other mode follows the chain to
        // the wanted id, so a table that shares its bucket with others can be reached.
        if (mode != 0 && mode != 2) {
            while (t && t->table_id != want_id)
                t = t->next;
            if (!t)
                continue;
        }
        if (!t->rulesets)
            continue;
        put<uint32_t>(rsp, QK_USEG_BRIEF_LOOPERR, t->loop_error);
        put<uint32_t>(rsp, QK_USEG_BRIEF_COUNT, t->ruleset_count);
        uint32_t n = 0;
        if (t->ruleset_count <= QK_USEG_UPDSZ) {
            for (qk_useg_ruleset *rs = t->rulesets; rs && n < QK_USEG_UPDSZ; rs = rs->next, n++) {
                USEG_LOG(QKDEBUG_DEBUG, "tbl %lu,eppdn  %s idx : %d\n", (unsigned long)t->table_id, rs->eppdn, (int)n);
                put_row(rsp, n, t->table_id, rs->eppdn);
            }
            // State 1 sends the caller back to the same bucket with the table id at offset 0;
            // state 2 sends it on to the next bucket.
            if (t->next) {
                rsp[QK_USEG_BRIEF_STATE] = 1;
                put<uint64_t>(rsp, 0, t->next->table_id);
                next = b;
            } else {
                rsp[QK_USEG_BRIEF_STATE] = 2;
                next = b + 1;
            }
            break;
        }
        // More than a chunk: resume at the named rule set. A name that is
        // no longer in the table resumes nowhere (the table is passed
        // over); an empty one, as when the walk comes from the table
        // before in the chain, starts at the first rule set.
        qk_useg_ruleset *rs = t->rulesets;
        if (mode == 1 && want[0])
            rs = qk_useg_search_ruleset(want, t);
        for (; rs && n < QK_USEG_UPDSZ; rs = rs->next, n++) {
            USEG_LOG(QKDEBUG_DEBUG, "EPCPs more than QK_USEG_UPDSZ tbl %lu,eppdn  %s idx : %d\n",
                     (unsigned long)t->table_id, rs->eppdn, (int)n);
            put_row(rsp, n, t->table_id, rs->eppdn);
        }
        put<uint32_t>(rsp, QK_USEG_BRIEF_ENTRIES, n);
        if (rs) {
            put<uint64_t>(rsp, 0, t->table_id);
            qk_useg_copy_eppdn(reinterpret_cast<char *>(rsp + 8), rs->eppdn);
            rsp[QK_USEG_BRIEF_STATE] = 1;
            next = b;
        } else {
            rsp[QK_USEG_BRIEF_STATE] = 2;
            next = b + 1;
        }
        break;
    }
    put<uint32_t>(rsp, QK_USEG_BRIEF_BUCKET, next);
    // The totals go out with the closing reply, which may still carry rows: with 128 buckets, a
    // last table listed from bucket 127 makes next 128, and its state 2 is turned into 0.
    if (next >= QK_USEG_BUCKETS) {
        rsp[QK_USEG_BRIEF_STATE] = 0;
        put<uint32_t>(rsp, QK_USEG_BRIEF_TABLES, qk_useg_tbl_count);
        put<uint32_t>(rsp, QK_USEG_BRIEF_RULESETS, qk_useg_ruleset_count);
    }
    qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
    return 0;
}

uint32_t qk_useg_get_table_info(uint32_t, void *reqp, void *rspp)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    if (!reqp || !rspp)
        return 2;
    const uint8_t *req = static_cast<const uint8_t *>(reqp);
    uint8_t *rsp = static_cast<uint8_t *>(rspp);
    uint64_t table_id;
    char want[QK_USEG_EPPDN_LEN];
    memcpy(&table_id, req, 8);
    memcpy(want, req + 8, QK_USEG_EPPDN_LEN);
    want[QK_USEG_EPPDN_LEN - 1] = 0;
    USEG_LOG(QKDEBUG_DEBUG, "Pulling data for tbl %lu\n", (unsigned long)table_id);
    qk_useg_tbl_entry *t = qk_qwpa_cfg_tbl_lock.created ? qk_useg_find_tbl(table_id) : nullptr;
    if (!t) {
        USEG_LOG(QKDEBUG_DEBUG, "Table entry is NULL");
        return 0xFFFFFFFF;
    }
    rsp[QK_USEG_INFO_MORE] = 0;
    put<uint32_t>(rsp, QK_USEG_INFO_NMAC, 0);
    put<uint32_t>(rsp, QK_USEG_INFO_NIP, 0);
    qk_read_lock(&qk_qwpa_cfg_tbl_lock);
    qk_useg_ruleset *rs = t->rulesets;
    // The named rule set is taken as already delivered, so the listing goes on with its successor;
    // an empty or unknown name starts at the first. If the named one was the last, rs is null and
    // the reply carries the port bitmap without rules.
    if (want[0])
        if (qk_useg_ruleset *named = qk_useg_search_ruleset(want, t))
            rs = named->next;
    put<uint32_t>(rsp, QK_USEG_INFO_BITMAP, QK_USEG_LIST_BITMAP_BYTES);
    memcpy(rsp + QK_USEG_INFO_BITMAP + 4, t->ports.bits, QK_USEG_LIST_BITMAP_BYTES);
    if (!rs) {
        qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
        return 0;
    }
    put<uint64_t>(rsp, 0, t->table_id);
    qk_useg_copy_eppdn(reinterpret_cast<char *>(rsp + 8), rs->eppdn);
    put<uint32_t>(rsp, QK_USEG_INFO_MACDUPS, rs->mac_dups);
    // The array is copied whole and the count tells how many entries are valid. An absent block or
    // a count out of range leaves the count at the 0 written above.
    if (rs->mac && rs->mac->count >= 1 && rs->mac->count <= QK_USEG_MAX_RULES) {
        memcpy(rsp + QK_USEG_INFO_MACS, rs->mac->mac, sizeof rs->mac->mac);
        put<uint32_t>(rsp, QK_USEG_INFO_NMAC, rs->mac->count);
        USEG_LOG(QKDEBUG_DEBUG, "Num mac rule entries %d\n", (int)rs->mac->count);
    }
    if (rs->ip && rs->ip->count >= 1 && rs->ip->count <= QK_USEG_MAX_RULES) {
        // The addresses leave in host byte order, as rule_oper stored them.
        memcpy(rsp + QK_USEG_INFO_IPS, rs->ip->addr, sizeof rs->ip->addr);
        memcpy(rsp + QK_USEG_INFO_PLENS, rs->ip->plen, sizeof rs->ip->plen);
        put<uint32_t>(rsp, QK_USEG_INFO_NIP, rs->ip->count);
        put<uint32_t>(rsp, QK_USEG_INFO_IPDUPS, rs->ip_dups);
        USEG_LOG(QKDEBUG_DEBUG, "Num IP rule entries %d\n", (int)rs->ip->count);
    }
    USEG_LOG(QKDEBUG_DEBUG, "tbl %lu,eppdn  %s \n", (unsigned long)t->table_id, rs->eppdn);
    if (rs->next)
        rsp[QK_USEG_INFO_MORE] = 1;
    qk_read_unlock(&qk_qwpa_cfg_tbl_lock);
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
    return 0;
}
