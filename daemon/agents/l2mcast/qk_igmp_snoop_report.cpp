// Membership reports: IGMPv1/v2 joins and v2 leaves, IGMPv3 reports and
// their group records.
#include <arpa/inet.h>

#include <cstring>

#include "qk_igmp_snoop.h"
#include "qk_byteorder.h"

namespace {

// Both address tests take host byte order. The first accepts a top byte from 224 to 239.
bool is_mcast(uint32_t a) { return (a >> 24) >= 224 && (a >> 24) <= 239; }
bool is_link_local(uint32_t a) { return (a >> 8) == 0xE00000; }

// The checks both report handlers start with, the lock taken: the BD record
// when the report goes on (the lock held), else null (the lock released or
// never taken).
qk_igmp_snoop_bd_cfg_t *report_checks(qk_igmp_pkt_notify_t *p, const char *fn)
{
    qk_igmp_snoop_global_t &gl = qk_igmp_snoop_global_cfg;
    if (!p) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", fn);
        gl.errors++;
        return nullptr;
    }
    // A failed lock returns before the shared unlock below, so a mutex that is not held is never
    // released.
    if (qk_igmp_lock(fn) != 0)
        return nullptr;
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(p->bd);
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't find IGMP cfg for BD %d.\n", fn, (int)p->bd);
        gl.ignored++;
    } else if (!(qk_igmp_bd_flags(b) & QK_IGMP_FLAG_SNOOP)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: IGMP Snooping is OFF, ignoring...\n", fn);
        gl.ignored++;
        // Clearing b turns this case into the same outcome as a missing record, so one test
        // further down releases the lock for all rejections.
        b = nullptr;
    } else if (qk_igmp_snoop_is_rport(b, p->ltl)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Ignoring IGMP report on router port (%d).\n", fn, (int)p->ltl);
        gl.ignored++;
        b = nullptr;
    }
    if (!b)
        qk_igmp_unlock(fn);
    return b;
}

// Group 0 is the router entry added by the query handler. Looking at the first node alone is
// enough as long as the list keeps its smallest key in front.
bool has_querier(qk_igmp_snoop_bd_cfg_t *b) { return b->groups.first && b->groups.first->key == 0; }

}  // namespace

// A non-null result from report_checks means the data mutex is held, so every return after it must
// unlock. The same path serves joins and leaves up to the point where the type is tested.
void qk_igmp_snoop_handle_v1_v2_report(qk_igmp_pkt_notify_t *p, uint8_t type)
{
    const char *fn = __func__;
    qk_igmp_snoop_bd_cfg_t *b = report_checks(p, fn);
    if (!b)
        return;
    uint32_t src = qk_igmp_get_src_ip(p->pkt);
    const uint8_t *igmp = qk_igmp_get_igmp_header(p->pkt);
    if (!igmp) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Can't parse IGMP header.\n", fn);
        qk_igmp_snoop_global_cfg.errors++;
        b->cnt.errors++;
        qk_igmp_unlock(fn);
        return;
    }
    b->cnt.pkts++;
    // The group is converted to host order for the range tests and as the list key, while src
    // stays in network order.
    uint32_t g = qk_get_be32(igmp + 4);
    // Leaves count as version 2 here, although the version is passed on only for joins.
    int version = type == 0x12 ? 1 : 2;
    if (!is_mcast(g)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Report for non-mcast IP (%d.%d.%d.%d) is ignored.\n", fn, IGMP_IP4(g));
        b->cnt.errors++;
    } else if (is_link_local(g) && (qk_igmp_bd_flags(b) & QK_IGMP_FLAG_LL_SUPP)) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Record for link-local grp %d.%d.%d.%d is ignored.\n", fn, IGMP_IP4(g));
        // A suppressed link-local message still counts as a packet, but goes to its own counter
        // instead of the report or leave counter.
        if (type == 0x16)
            b->cnt.v2_ll_suppressed++;
        else if (type == 0x17)
            b->cnt.leave_ll_suppressed++;
        else
            b->cnt.v1_ll_suppressed++;
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "Handle IGMPv%d report in BD %d, LTL:%d, group: %d.%d.%d.%d.\n", version,
                 (int)b->bd, (int)p->ltl, IGMP_IP4(g));
        if (type != 0x17) {
            IGMP_LOG(QKDEBUG_DEBUG, "Handle IGMPv%d JOIN in BD %d, LTL:%d, group: %d.%d.%d.%d.\n", version,
                     (int)b->bd, (int)p->ltl, IGMP_IP4(g));
            if (type == 0x12)
                b->cnt.v1_reports++;
            else
                b->cnt.v2_reports++;
            // A join without a querier is counted as a report, yet creates no member.
            if (has_querier(b))
                qk_igmp_snoop_add_update_v4_grp(b, g, src, p->ltl, p->gltl, (uint8_t)version, 0);
            else
                IGMP_LOG(QKDEBUG_DEBUG, "Ignoring IGMP Report on SWBD %d with no querier.\n", (int)b->bd);
        } else {
            IGMP_LOG(QKDEBUG_DEBUG, "Handle IGMPv2 LEAVE in BD %d, LTL:%d, group: %d.%d.%d.%d.\n", (int)b->bd,
                     (int)p->ltl, IGMP_IP4(g));
            b->cnt.v2_leaves++;
            // The port is taken out at once only with fast leave on and when the tracking check
            // returns exactly 1; any other result leaves the member in place. Without fast leave
            // nothing but the counter changes here, and removal is left to the leave timers, which
            // a group-specific query starts, and to the ageing scan.
            if ((qk_igmp_bd_flags(b) & QK_IGMP_FLAG_FAST_LEAVE) && qk_igmp_snoop_is_eht_list_empty(b, g, p->ltl) == 1)
                qk_igmp_snoop_del_update_v4_grp(b, g, p->ltl);
        }
    }
    qk_igmp_unlock(fn);
}

// Applies the group records one by one under the lock that report_checks took. A malformed record
// ends the walk, but records already handled keep their effect.
void qk_igmp_snoop_handle_v3_report(qk_igmp_pkt_notify_t *p)
{
    const char *fn = __func__;
    qk_igmp_snoop_bd_cfg_t *b = report_checks(p, fn);
    if (!b)
        return;
    qk_igmp_snoop_global_t &gl = qk_igmp_snoop_global_cfg;
    int len = qk_igmp_get_igmp_len(p->pkt);
    uint32_t src = qk_igmp_get_src_ip(p->pkt);
    const uint8_t *igmp = qk_igmp_get_igmp_header(p->pkt);
    // The record count is a big-endian 16-bit field at offset 6 of the message, so bytes 0 and 2
    // mean two records.
    uint32_t n = (uint32_t)(igmp[6] << 8 | igmp[7]);
    if (n == 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Received v3 report with zero groups, ignoring", fn);
        gl.errors++;
        b->cnt.errors++;
    } else if (len < 8 * (int)n) {
        // A record takes at least 8 bytes, so this is a quick refusal before the exact walk: 3
        // records in 20 bytes fail, since 20 < 24. Two records in 20 bytes pass, but the walk then
        // has 12 bytes left after the message head, uses 8, and stops at the second record with 4.
        IGMP_LOG(QKDEBUG_ERROR, "%s: Received v3 report with record size mismatch, (%d), ignoring", fn, len);
        gl.errors++;
        b->cnt.errors++;
    } else {
        // Counted before the querier test and the walk, so a report that is ignored or cut short
        // below is still included.
        b->cnt.pkts++;
        b->cnt.v3_reports++;
        IGMP_LOG(QKDEBUG_DEBUG, "Handle IGMPv3 report in BD %d, LTL:%d, with %d group records:\n", (int)b->bd,
                 (int)p->ltl, (int)n);
        if (!has_querier(b)) {
            IGMP_LOG(QKDEBUG_DEBUG, "Ignoring IGMP Report on SWBD %d with no querier.\n", (int)b->bd);
        } else {
            // The walk keeps every read inside the IGMP length: remaining
            // counts the bytes from the current record to the end.
            const uint8_t *rec = igmp + 8;
            int remaining = len - 8;
            // There is no loop condition: the walk ends at the last record or at the first one
            // that does not fit.
            for (uint32_t i = 0;; i++) {
                if (remaining < 8) {
                    IGMP_LOG(QKDEBUG_ERROR, "%s: Ignoring IGMPv3 report: group record too short.\n", fn);
                    break;
                }
                uint8_t type = rec[0];
                uint32_t aux = rec[1];
                uint32_t ns = (uint32_t)(rec[2] << 8 | rec[3]);
                uint32_t g = qk_get_be32(rec + 4);
                // At least 8 bytes remain at this point, so the subtraction cannot go negative.
                // With 20 remaining, 3 sources fit exactly (12 bytes) and 4 do not. The test must
                // come before the sources are handed on, as the record function reads them without
                // knowing the message length.
                if (remaining - 8 < 4 * (int)ns) {
                    IGMP_LOG(QKDEBUG_ERROR, "%s: Ignoring IGMPv3 report: missing sources.\n", fn);
                    break;
                }
                // A bad group or type skips just this record; its size is still known, so the walk
                // can go on to the next one.
                if (!is_mcast(g)) {
                    IGMP_LOG(QKDEBUG_ERROR, "%s: Got a report for non-mcast IP, ignoring.\n", fn);
                } else if (is_link_local(g) && (qk_igmp_bd_flags(b) & QK_IGMP_FLAG_LL_SUPP)) {
                    IGMP_LOG(QKDEBUG_DEBUG, "%s: Record for link-local grp %d.%d.%d.%d is ignored.\n", fn,
                             IGMP_IP4(g));
                } else if (type >= 1 && type <= 6) {
                    IGMP_LOG(QKDEBUG_DEBUG,
                             "Handle IGMPv3 report in BD %d, LTL:%d, group: %d.%d.%d.%d record type: %s, source "
                             "count: %d.\n",
                             (int)b->bd, (int)p->ltl, IGMP_IP4(g), qk_igmp_v3_record_type_to_str(type), (int)ns);
                    // The sources are passed as raw packet bytes in network order, pointing into
                    // the notification, so they are good only during this call.
                    qk_igmp_snoop_process_v3_group_record(b, p->ltl, p->gltl, g, src, rec + 8, ns, type);
                } else {
                    IGMP_LOG(QKDEBUG_ERROR, "%s: Invalid record-type %d for group %d.%d.%d.%d, ignoring.\n", fn,
                             (int)type, IGMP_IP4(g));
                }
                // Auxiliary data is counted in 32-bit words. It is checked after the record was
                // processed, so a record with a bad auxiliary length has already taken effect when
                // the walk stops.
                int rest = remaining - 8 - 4 * (int)ns;
                if (rest < 4 * (int)aux) {
                    IGMP_LOG(QKDEBUG_ERROR, "%s: Received v3 report with invalid aux length, ignoring...\n", fn);
                    break;
                }
                // Leaves before the pointer moves on, so bytes after the last record are not
                // looked at.
                if (i == n - 1)
                    break;
                // With 40 bytes remaining, 2 sources and 1 auxiliary word, rest is 24, remaining
                // becomes 20, and rec moves by the same 20 bytes. The two must change together or
                // the bounds tests lose their meaning.
                remaining = rest - 4 * (int)aux;
                rec += 8 + 4 * ns + 4 * aux;
            }
        }
    }
    qk_igmp_unlock(fn);
}

// Turns one record into a join, a leave or nothing for the reporting port. Sources are validated
// but not passed on, so membership is kept by group, port and host, not by source. The caller must
// hold the data mutex and have checked that n sources lie inside the message.
void qk_igmp_snoop_process_v3_group_record(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl, uint32_t gltl, uint32_t group,
                                           uint32_t host, const uint8_t *sources, uint32_t n, uint8_t type)
{
    // Types 5 and 6 change a source list, so they are refused without sources; types 1 to 4 are
    // valid with an empty one.
    bool invalid = type == 0 || type > 6 || ((type == 5 || type == 6) && n == 0) || (n > 0 && !sources);
    for (uint32_t i = 0; !invalid && i < n; i++) {
        uint32_t s = qk_get_be32(sources + 4 * i);
        uint32_t top = s >> 24;
        invalid = s == 0 || top == 0 || top == 127 || s == 0xFFFFFFFF || is_mcast(s);
    }
    if (invalid) {
        IGMP_LOG(QKDEBUG_DEBUG,
                 "Invalid IGMPv3 report in BD %d, LTL:%d, group: %d.%d.%d.%d record type: %s, source count: %d.\n",
                 (int)b->bd, (int)ltl, IGMP_IP4(group), qk_igmp_v3_record_type_to_str(type), (int)n);
        return;
    }
    if (n > 0) {
        // With sources listed, types 1 to 5 all show interest in the group and count as a join.
        // Type 6 only blocks sources, so the member is neither refreshed nor removed.
        if (type != 6)
            qk_igmp_snoop_add_update_v4_grp(b, group, host, ltl, gltl, 3, 0);
        return;
    }
    // Excluding no sources asks for all traffic of the group, which is a join. Including none, in
    // the branch below, is a leave.
    if (type == 2 || type == 4) {
        qk_igmp_snoop_add_update_v4_grp(b, group, host, ltl, gltl, 3, 0);
    } else if ((type == 1 || type == 3) && (qk_igmp_bd_flags(b) & QK_IGMP_FLAG_EXPL_TRACK)) {
        // The host's entry goes first, and the port leaves the group only if that call returns 1.
        // With explicit tracking off, an empty include list changes nothing here and the member is
        // left to time out.
        if (qk_igmp_snoop_delete_eht_entry(b, ltl, group, host) == 1)
            qk_igmp_snoop_del_update_v4_grp(b, group, ltl);
    }
}
