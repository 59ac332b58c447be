// Reports to the supervisor: the group (38920) and statistics (38921)
// requests, the group-update notification 38919, and the querier query of
// the command-API socket.
#include <cstring>

#include "core/dpa_hswcmd_ops.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_igmp_snoop.h"
#include "tlvu.h"

using group_payld = hsw_agents_snoop_offload_group_payld_t;
using group_info = hsw_agents_snoop_offload_group_info_t;
using member_info = hsw_agents_snoop_offload_member_t;
using stat_payld = hsw_agents_snoop_offload_stat_payld_t;
using stat_info = hsw_agents_snoop_offload_stat_info_t;

// qk_igmp_pyld_next steps over entries by these sizes, and the walks add 8 per group and 16 per
// member to the answer size, so a change of layout has to change those numbers as well.
static_assert(sizeof(group_info) == 8 && sizeof(member_info) == 16);

namespace {

constexpr uint32_t STAT_HEAD = 40;   // counted per answer head
constexpr uint32_t STAT_ENTRY = 172;  // and per domain
// With an answer of 90,000 bytes, (90000 - 40) / 172 gives 523 domain entries. stat_buffer_size
// allocates that many, and the loop in qk_igmp_snoop_get_stats must not write more.
constexpr uint32_t STAT_ROOM = (QK_IGMP_ANSWER_SIZE - STAT_HEAD) / STAT_ENTRY;
static_assert(STAT_ROOM == 523);
constexpr uint16_t STATS_ALL_GLOBAL_BD = 55555;  // answered with the global counters only

// The engine's walks build answers of 90,000 bytes as the supervisor counts
// them; the memory form of an entry is at most that size.
static_assert(sizeof(group_info) <= 8 && sizeof(member_info) <= 16);

uint32_t stat_buffer_size() { return (uint32_t)(sizeof(stat_payld) + STAT_ROOM * sizeof(stat_info)); }

void fill_member(member_info *e, const qk_igmp_snoop_bd_cfg_t *b, const qk_igmp_snoop_group_t *g,
                 const qk_igmp_snoop_member_t *m, uint32_t now)
{
    memset(e, 0, sizeof *e);
    e->if_index = m->gltl;
    e->f233 = m->reporter;
    e->f238 = now - m->created.sec;
    e->f234 = (uint8_t)m->version;
    e->f235 = (uint8_t)m->flags;
    // The same field carries two measures. The router entry and version 3 members get the seconds
    // since the last report, so a report at 940 seen at 1000 gives 60; other members get the
    // number of queries missed, 0 to 2.
    if (g->group == 0 || m->version == 3)
        e->f236 = (uint16_t)(now - m->last_report.sec);
    else
        e->f236 = (uint16_t)qk_igmp_get_missed_GQ(b, (int32_t)m->last_report.sec);
}

// The walk of one domain's groups, for groups or EHT entries.
template <typename W>
void walk_groups(qk_igmp_snoop_bd_cfg_t *b, group_payld *p, group_info **pos, uint32_t *size, bool *full, W write)
{
    const char *fn = "qk_igmp_snoop_get_groups";
    for (qk_int32_list_entry_t *e = b->groups.first; e && !*full; e = e->next) {
        auto *g = qk_igmp_entry_rec<qk_igmp_snoop_group_t>(e);
        *size += 8;
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Found group 0x%x. (msg_size: %d)\n", fn, g->group, (int)*size);
        // The group's 8 bytes are counted before it is written. Setting full ends the caller's
        // loop over domains too; groups already written stay in the answer.
        if (*size > QK_IGMP_ANSWER_SIZE) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Msg size %d exceeds max..\n", fn, (int)*size);
            *full = true;
            return;
        }
        // The callback fills the group at pos and must set memb_cnt, because qk_igmp_pyld_next
        // uses it to find where the following group starts.
        write(*pos, g, size);
        p->hdr.num_groups++;
        *pos = qk_igmp_pyld_next(*pos);
    }
}

}  // namespace

group_info *qk_igmp_pyld_first(group_payld *p) { return (group_info *)((uint8_t *)p + sizeof(p->hdr)); }

// memb_cnt must be final before this is called: a group with 3 members takes 8 + 3 * 16 = 56
// bytes.
group_info *qk_igmp_pyld_next(group_info *g)
{
    return (group_info *)((uint8_t *)g + sizeof(group_info) + g->memb_cnt * sizeof(member_info));
}

// Just the head is zeroed; group heads and entries hold old heap contents until a caller fills
// them. The block goes back with qk_heap_free.
group_payld *qk_igmp_pyld_alloc(uint32_t size)
{
    auto *p = (group_payld *)qk_heap_alloc(qk_agent_heap, size);
    if (p)
        memset(p, 0, sizeof p->hdr);
    return p;
}

// query_times runs from oldest to newest. With queries at 100, 200 and 300, a report at 150 gives
// 2, one at 250 gives 1 and one at 350 gives 0. Slot 0 is not consulted, so the count stops at 2.
// A slot whose seconds are 0 holds no query and is passed over.
int qk_igmp_get_missed_GQ(const qk_igmp_snoop_bd_cfg_t *b, int32_t last_report)
{
    if (!b) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param.\n", __func__);
        return 0;
    }
    uint32_t t = (uint32_t)last_report;
    if (b->query_times[1].sec != 0 && b->query_times[1].sec > t)
        return 2;
    if (b->query_times[2].sec != 0 && b->query_times[2].sec > t)
        return 1;
    return 0;
}

// Adds 16 to size per member; the group's own 8 bytes are left to the caller. The group head lies
// in memory that was not zeroed, hence its three fields are all set here before the first member.
void qk_igmp_snoop_add_members_to_grp_pyld(qk_igmp_snoop_bd_cfg_t *b, uint16_t bd, group_info *gi,
                                           qk_igmp_snoop_group_t *g, uint32_t *size)
{
    if (!b || !gi || !g || !size) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param.\n", __func__);
        return;
    }
    gi->group = g->group;
    gi->vlan = bd;
    gi->memb_cnt = 0;
    uint32_t now = qk_igmp_now().sec;
    auto *out = (member_info *)(gi + 1);
    for (qk_int32_list_entry_t *e = g->members.first; e; e = e->next) {
        *size += 16;
        // The group keeps the members written so far. size stays above the limit, so the next
        // group the walk tries fails its own check and ends the walk.
        if (*size > QK_IGMP_ANSWER_SIZE) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Msg size %d exceeds max..\n", __func__, (int)*size);
            return;
        }
        fill_member(&out[gi->memb_cnt++], b, g, qk_igmp_entry_rec<qk_igmp_snoop_member_t>(e), now);
    }
}

// One entry per tracked host, not per port: two ports with 3 and 2 hosts give 5 entries, with the
// port, version and flags repeated. A group without hosts still appears, with memb_cnt 0.
void qk_igmp_snoop_add_eht_info_to_grp_pyld(group_info *gi, qk_igmp_snoop_group_t *g, uint16_t bd, uint32_t *size)
{
    if (!gi || !g || !size) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param.\n", __func__);
        return;
    }
    gi->group = g->group;
    gi->vlan = bd;
    gi->memb_cnt = 0;
    uint32_t now = qk_igmp_now().sec;
    auto *out = (member_info *)(gi + 1);
    for (qk_int32_list_entry_t *me = g->members.first; me; me = me->next) {
        auto *m = qk_igmp_entry_rec<qk_igmp_snoop_member_t>(me);
        for (qk_int32_list_entry_t *ee = m->eht.first; ee; ee = ee->next) {
            *size += 16;
            if (*size > QK_IGMP_ANSWER_SIZE) {
                IGMP_LOG(QKDEBUG_ERROR, "%s: Msg size %d exceeds max..\n", __func__, (int)*size);
                return;
            }
            auto *x = qk_igmp_entry_rec<qk_igmp_snoop_eht_entry_t>(ee);
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Add member %d, IP 0x%x (msg_size: %d).\n", __func__, (int)m->ltl, ee->key,
                     (int)*size);
            member_info *e = &out[gi->memb_cnt++];
            memset(e, 0, sizeof *e);
            e->if_index = m->gltl;
            e->f233 = __builtin_bswap32(ee->key);
            e->f238 = now - x->created.sec;
            e->f234 = (uint8_t)m->version;
            e->f235 = (uint8_t)m->flags;
            e->f236 = (uint16_t)(now - x->last_seen.sec);
        }
    }
}

// A bd of 0 covers all domains. Group 0 means all groups unless lookup is set, when it names the
// router entry. The caller owns *out and releases it, also when -1 is returned with *out set.
int qk_igmp_snoop_get_groups(group_payld **out, uint32_t bd, uint32_t group, uint32_t lookup)
{
    const char *fn = __func__;
    group_payld *p = qk_igmp_pyld_alloc(QK_IGMP_ANSWER_SIZE);
    *out = p;
    if (!p) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot alloc data...\n", fn);
        return -1;
    }
    // On a failed lock *out already points to an answer without groups, which the request handler
    // sends as it is.
    if (qk_igmp_lock(fn) != 0)
        return -1;
    uint32_t size = 8;
    group_info *pos = qk_igmp_pyld_first(p);
    bool full = false;
    auto one_bd = [&](qk_igmp_snoop_bd_cfg_t *b, bool all) {
        if (lookup || group) {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Get Group 0x%x in SWBD %d.\n", fn, group, (int)b->bd);
            qk_igmp_snoop_group_t *g = qk_igmp_find_group(b, group);
            if (!g)
                return;
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Found group 0x%x.\n", fn, group);
            // Over all domains the same group can turn up many times, so each head is counted and
            // checked. In a single domain there is at most one.
            if (all) {
                size += 8;
                if (size > QK_IGMP_ANSWER_SIZE) {
                    IGMP_LOG(QKDEBUG_ERROR, "%s: Msg size %d exceeds max..\n", fn, (int)size);
                    full = true;
                    return;
                }
            }
            qk_igmp_snoop_add_members_to_grp_pyld(b, b->bd, pos, g, &size);
            p->hdr.num_groups++;
            pos = qk_igmp_pyld_next(pos);
            return;
        }
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Get all groups in SWBD %d.\n", fn, (int)b->bd);
        walk_groups(b, p, &pos, &size, &full, [&](group_info *gi, qk_igmp_snoop_group_t *g, uint32_t *sz) {
            qk_igmp_snoop_add_members_to_grp_pyld(b, b->bd, gi, g, sz);
        });
    };
    if (bd != 0) {
        if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd))
            one_bd(b, false);
        else
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Can't find IGMP cfg for BD %d.\n", fn, (int)bd);
    } else {
        for (uint32_t n = 1; n <= QK_IGMP_MAX_BD && !full; n++)
            if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)n)) {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Found IGMP cfg for BD %d.\n", fn, (int)n);
                one_bd(b, true);
            }
    }
    // The answer holds copies, not pointers into the records, so it can be encoded after the lock
    // is released.
    qk_igmp_unlock(fn);
    return 0;
}

// Built like qk_igmp_snoop_get_groups, but without a group filter. Domains with explicit tracking
// off are skipped, so asking for one of them yields an answer without groups and status 0.
int qk_igmp_snoop_get_eht_info(group_payld **out, uint32_t bd)
{
    const char *fn = __func__;
    group_payld *p = qk_igmp_pyld_alloc(QK_IGMP_ANSWER_SIZE);
    *out = p;
    if (!p) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot alloc data...\n", fn);
        return -1;
    }
    if (qk_igmp_lock(fn) != 0)
        return -1;
    uint32_t size = 8;
    group_info *pos = qk_igmp_pyld_first(p);
    bool full = false;
    auto one_bd = [&](qk_igmp_snoop_bd_cfg_t *b) {
        if (!(qk_igmp_bd_flags(b) & QK_IGMP_FLAG_EXPL_TRACK)) {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Skip BD %d, EHT off.\n", fn, (int)b->bd);
            return;
        }
        walk_groups(b, p, &pos, &size, &full, [&](group_info *gi, qk_igmp_snoop_group_t *g, uint32_t *sz) {
            qk_igmp_snoop_add_eht_info_to_grp_pyld(gi, g, b->bd, sz);
        });
    };
    if (bd != 0) {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Get EHT info for SWBD %d.\n", fn, (int)bd);
        if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd))
            one_bd(b);
        else
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Can't find IGMP cfg for BD %d.\n", fn, (int)bd);
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Get info for all SWBDs.\n", fn);
        for (uint32_t n = 1; n <= QK_IGMP_MAX_BD && !full; n++)
            if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)n))
                one_bd(b);
    }
    qk_igmp_unlock(fn);
    return 0;
}

namespace {

void copy_bd_stats(stat_info *e, const qk_igmp_snoop_bd_cfg_t *b)
{
    memset(e, 0, sizeof *e);
    e->vlan = b->bd;
    const qk_igmp_bd_counters_t &c = b->cnt;
    // Paired by position with the fields of qk_igmp_bd_counters_t, so both lists have to be
    // changed together.
    uint64_t *dst[QK_IGMP_BD_COUNTERS] = {&e->c239, &e->c240, &e->c241, &e->c242, &e->c243, &e->c244, &e->c245,
                                          &e->c246, &e->c247, &e->c248, &e->c249, &e->c250, &e->c251, &e->c252,
                                          &e->c253, &e->c254, &e->c255, &e->c255b, &e->c256, &e->c257, &e->c258};
    uint64_t src[QK_IGMP_BD_COUNTERS];
    // Copying the struct as an array works because the header asserts that it is exactly 21
    // counters of 8 bytes, with no padding.
    memcpy(src, &c, sizeof src);
    for (uint32_t i = 0; i < QK_IGMP_BD_COUNTERS; i++)
        *dst[i] = src[i];
}

}  // namespace

// Kind 1 clears, any other kind reads. After a clear the answer has no domain entries but carries
// the global counters as they were before it, because they are copied first.
int qk_igmp_snoop_get_stats(stat_payld **out, uint32_t bd, uint32_t kind)
{
    const char *fn = __func__;
    auto *p = (stat_payld *)qk_heap_alloc(qk_agent_heap, stat_buffer_size());
    *out = p;
    if (!p) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot alloc data...\n", fn);
        return -1;
    }
    memset(p, 0, sizeof *p);
    // A failed lock does not end the call: the global counters still go out, while domains are
    // neither read nor cleared, and the status is 0.
    int locked = qk_igmp_lock(fn) == 0;
    qk_igmp_snoop_global_t &gl = qk_igmp_snoop_global_cfg;
    p->c259 = gl.rx_notifications;
    p->c260 = gl.errors;
    p->c261 = gl.ignored;
    p->c262 = gl.spare;
    if (locked) {
        if (kind == 1) {
            if (bd != 0) {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear stats for SWBD %d.\n", fn, (int)bd);
                if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd))
                    memset(&b->cnt, 0, sizeof b->cnt);
            } else {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Clear stats for all SWBDs.\n", fn);
                // The global counters are reset together with all domains; clearing one domain
                // leaves them.
                gl.rx_notifications = gl.errors = gl.ignored = gl.spare = 0;
                for (uint32_t n = 1; n <= QK_IGMP_MAX_BD; n++)
                    if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)n))
                        memset(&b->cnt, 0, sizeof b->cnt);
            }
        } else if (bd != 0) {
            if (bd != STATS_ALL_GLOBAL_BD) {
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Get stats for SWBD %d.\n", fn, (int)bd);
                if (qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)bd)) {
                    copy_bd_stats(&p->vlans[0], b);
                    p->memb_cnt = 1;
                } else {
                    IGMP_LOG(QKDEBUG_DEBUG, "%s: Can't find IGMP cfg for BD %d.\n", fn, (int)bd);
                }
            }
        } else {
            IGMP_LOG(QKDEBUG_DEBUG, "%s: Get stats for all SWBDs.\n", fn);
            uint32_t size = STAT_HEAD;
            for (uint32_t n = 1; n <= QK_IGMP_MAX_BD; n++) {
                qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg((uint16_t)n);
                if (!b)
                    continue;
                // Room is tested before the copy, so the entry index stays below STAT_ROOM. 523
                // domains count 40 + 523 * 172 = 89996 bytes; one more would make 90168, which
                // ends the loop, and the entries gathered so far are sent.
                size += STAT_ENTRY;
                IGMP_LOG(QKDEBUG_DEBUG, "%s: Msg size: %d\n", fn, (int)size);
                if (size > QK_IGMP_ANSWER_SIZE) {
                    IGMP_LOG(QKDEBUG_ERROR, "%s: Msg size %d exceeds max..\n", fn, (int)size);
                    break;
                }
                copy_bd_stats(&p->vlans[p->memb_cnt++], b);
            }
        }
        qk_igmp_unlock(fn);
    }
    return 0;
}

namespace {

// Encodes and sends an answer; 0 when it was encoded.
int answer(qk_hzq_req_t *req, const char *fn, const void *payload, bool stats)
{
    // The encoder hands back buf, which is released with tlvu_free on both ways out. buf_len is
    // its size and enc the bytes filled; enc is what gets sent.
    void *buf = nullptr;
    uint32_t buf_len = 0, enc = 0;
    int rc = stats ? hsw_agents_snoop_offload_stat_payld_to_tlv((const stat_payld *)payload, &buf, &buf_len, 0, &enc, 0)
                   : hsw_agents_snoop_offload_group_payld_to_tlv((const group_payld *)payload, &buf, &buf_len, 0,
                                                                 &enc, 0);
    if (rc != 0) {
        L2M_LOG(QKDEBUG_ERROR, "%s: Cannot convert to TLV...", fn);
        if (buf)
            tlvu_free(buf);
        return rc;
    }
    L2M_LOG(QKDEBUG_DEBUG, "%s: Converted to TLV: size: %d, bytes_filled: %d.", fn, (int)buf_len, (int)enc);
    if (qk_agent_send_response(req, buf, enc) < 0)
        L2M_LOG(QKDEBUG_DEBUG, "%s: Error sending response", fn);
    else
        L2M_LOG(QKDEBUG_NOTICE, "%s: Response sent (size %d).", fn, (int)enc);
    tlvu_free(buf);
    return 0;
}

}  // namespace

// Decodes the request, lets the engine build the answer, stamps token and kind on it and sends it.
// A request that fails to decode, or an engine call that yields no answer, is met with an answer
// that has a head and no groups.
int qk_l2mcast_group_info_req(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = __func__;
    L2M_LOG(QKDEBUG_DEBUG, "%s: (opcode %d, reqlen %d)", fn, (int)opcode, (int)length);
    hsw_agents_snoop_offload_info_req_t *r = nullptr;
    int rc = hsw_agents_snoop_offload_info_req_to_struct(&r, payload, (int)length, 0);
    group_payld *p = nullptr;
    uint32_t token = 0;
    if (rc != 0 || !r) {
        L2M_LOG(QKDEBUG_LOG, "IGMP_L2M_AGENT_TLV_ERR %s: Fail to convert TLV to struct (%d)", fn, rc);
        if (r)
            tlvu_free(r);
        r = nullptr;
        rc = rc ? rc : -1;
    } else {
        token = r->token;
        uint16_t bd = (uint16_t)r->vlan;
        uint16_t kind;
        // 2 clears groups, 3 reads tracked hosts, 4 clears tracked hosts, and other values read
        // groups. The number read here is not sent back: oper in the answer is set from kind.
        switch (r->oper) {
        case 2:
            L2M_LOG(QKDEBUG_NOTICE, "%s: Received clear req for VLAN %d, grp_ip: %d.%d.%d.%d, ifidx: 0x%x ", fn,
                    (int)bd, IGMP_IP4(r->group), r->if_index);
            qk_igmp_snoop_clear_groups(&p, bd, r->group, r->if_index);
            kind = QK_IGMP_PYLD_CLEARED;
            if (p)
                L2M_LOG(QKDEBUG_NOTICE, "%s: Cleared %d group info's.", fn, (int)p->hdr.num_groups);
            break;
        case 3:
            L2M_LOG(QKDEBUG_NOTICE, "%s: Received EHT info req for VLAN %d", fn, (int)bd);
            qk_igmp_snoop_get_eht_info(&p, bd);
            kind = QK_IGMP_PYLD_EHT;
            break;
        case 4:
            L2M_LOG(QKDEBUG_NOTICE, "%s: Received clear EHT req for VLAN %d", fn, (int)bd);
            qk_igmp_snoop_clear_eht(bd);
            p = qk_igmp_pyld_alloc(sizeof(p->hdr));
            kind = QK_IGMP_PYLD_EHT_CLEARED;
            break;
        default:
            L2M_LOG(QKDEBUG_NOTICE, "%s: Received info req for VLAN %d, grp_ip: %d.%d.%d.%d, opcode: %d ", fn,
                    (int)bd, IGMP_IP4(r->group), (int)r->oper);
            // Value 1 turns the call into a lookup, so group 0 then asks for the router entry;
            // with other values group 0 asks for all groups.
            qk_igmp_snoop_get_groups(&p, bd, r->group, r->oper == 1);
            kind = QK_IGMP_PYLD_GROUPS;
            if (p)
                L2M_LOG(QKDEBUG_NOTICE, "%s: Received %d group info's.", fn, (int)p->hdr.num_groups);
            break;
        }
        if (p) {
            p->hdr.f9 = token;
            p->hdr.oper = kind;
        } else {
            L2M_LOG(QKDEBUG_ERROR, "%s: Can't popolate group data.", fn);
        }
        rc = 0;
    }
    // Reached after a failed decode or when no answer was built; a head alone needs far less
    // memory than a full answer.
    if (!p) {
        p = qk_igmp_pyld_alloc(sizeof(p->hdr));
        if (!p) {
            L2M_LOG(QKDEBUG_ERROR, "%s: Cannot allocate grp_list...", fn);
            if (r)
                tlvu_free(r);
            return rc;
        }
        p->hdr.f9 = token;
    }
    // 0 once an answer is encoded, even the empty one after a request that
    // did not decode.
    int arc = answer(req, fn, p, false);
    if (r)
        tlvu_free(r);
    qk_heap_free(qk_agent_heap, p);
    return arc;
}

// Runs like the group request, with statistics in place of groups. The request's f237 is passed as
// the kind, so 1 clears counters.
int qk_l2mcast_stat_info_req(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = __func__;
    L2M_LOG(QKDEBUG_DEBUG, "%s: (opcode %d, reqlen %d)", fn, (int)opcode, (int)length);
    hsw_agents_snoop_offload_stat_info_req_t *r = nullptr;
    int rc = hsw_agents_snoop_offload_stat_info_req_to_struct(&r, payload, (int)length, 0);
    stat_payld *p = nullptr;
    uint32_t token = 0;
    if (rc != 0 || !r) {
        L2M_LOG(QKDEBUG_LOG, "IGMP_L2M_AGENT_TLV_ERR %s: Fail to convert TLV to struct (%d)", fn, rc);
        if (r)
            tlvu_free(r);
        r = nullptr;
        rc = rc ? rc : -1;
    } else {
        token = r->token;
        L2M_LOG(QKDEBUG_NOTICE, "%s: Received stat info req for VLAN %d.", fn, (int)(uint16_t)r->vlan);
        qk_igmp_snoop_get_stats(&p, (uint16_t)r->vlan, r->f237);
        if (p) {
            L2M_LOG(QKDEBUG_NOTICE, "%s: Received stats for %d VLANs.", fn, (int)p->memb_cnt);
            p->token = token;
        } else {
            L2M_LOG(QKDEBUG_ERROR, "%s: Can't populate stat data.", fn);
        }
        rc = 0;
    }
    // Here the decode failed or the large buffer could not be had. sizeof(stat_payld) is enough
    // because memb_cnt is 0, and the zeroed head reports the global counters as 0.
    if (!p) {
        p = (stat_payld *)qk_heap_alloc(qk_agent_heap, sizeof(stat_payld));
        if (!p) {
            L2M_LOG(QKDEBUG_ERROR, "%s: Cannot allocate stat_list...", fn);
            if (r)
                tlvu_free(r);
            return rc;
        }
        memset(p, 0, sizeof *p);
        p->token = token;
    }
    int arc = answer(req, fn, p, true);
    if (r)
        tlvu_free(r);
    qk_heap_free(qk_agent_heap, p);
    return arc;
}

// Encodes the groups and sends them to the supervisor without a request. p stays with the caller.
// Null is logged and returns 0; otherwise the result is the encoder's status, or -1 when sending
// fails.
int qk_send_igmp_grp_upd_notify(group_payld *p)
{
    const char *fn = __func__;
    if (!p) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Got NULL param...\n", fn);
        return 0;
    }
    group_info *g = qk_igmp_pyld_first(p);
    IGMP_LOG(QKDEBUG_DEBUG, "%s: Sending to CPM: opcode : %d, swbd %d, grp_ip: 0x%x.\n", fn, (int)p->hdr.oper,
             p->hdr.num_groups ? (int)g->vlan : 0, p->hdr.num_groups ? g->group : 0);
    void *buf = nullptr;
    uint32_t buf_len = 0, enc = 0;
    int rc = hsw_agents_snoop_offload_group_payld_to_tlv(p, &buf, &buf_len, 0, &enc, 0);
    if (rc != 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot convert to TLV...\n", fn);
        if (buf)
            tlvu_free(buf);
        return rc;
    }
    if (qk_agent_send_notification(HZQ_OPC_IGMP_GRP_UPD_NOTIFY, QK_IGMP_SNOOP_SAP, buf, enc, 0) < 0) {
        IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot send message...\n", fn);
        rc = -1;
    }
    tlvu_free(buf);
    return rc;
}

// Kind 3 sends a snapshot of all groups in all domains and ignores bd and group. Other kinds send
// a single group without members, naming just the domain and the group.
int qk_igmp_snoop_notify_cpm(uint32_t kind, uint32_t bd, uint32_t group)
{
    const char *fn = __func__;
    group_payld *p = nullptr;
    if (kind == 3) {
        qk_igmp_snoop_get_groups(&p, 0, 0, 0);
        if (!p) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot get config...\n", fn);
            return -1;
        }
        p->hdr.oper = QK_IGMP_PYLD_ALL;
        p->hdr.f9 = 0;
    } else {
        IGMP_LOG(QKDEBUG_DEBUG, "%s: Sending to CPM: opcode : %d, swbd %d, grp_ip: 0x%x.\n", fn, (int)kind, (int)bd,
                 group);
        p = qk_igmp_pyld_alloc(sizeof(p->hdr) + sizeof(group_info));
        if (!p) {
            IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot alloc payld...\n", fn);
            return -1;
        }
        p->hdr.oper = (uint16_t)kind;
        p->hdr.num_groups = 1;
        group_info *g = qk_igmp_pyld_first(p);
        // The allocation clears the head alone, so without this memb_cnt would be undefined and
        // the encoder could read past the block.
        memset(g, 0, sizeof *g);
        g->group = group;
        g->vlan = (uint16_t)bd;
    }
    int rc = qk_send_igmp_grp_upd_notify(p);
    if (rc != 0)
        IGMP_LOG(QKDEBUG_ERROR, "%s: Cannot send message...\n", fn);
    qk_heap_free(qk_agent_heap, p);
    return rc;
}

int qk_l2mcastagent_mod_ins_end(void)
{
    L2M_LOG(QKDEBUG_DEBUG, "%s: Send CPM all the IGMP info...", __func__);
    if (!qk_igmp_snoop_bd_table)
        return -1;  // the engine is not running: no state to send
    return qk_igmp_snoop_notify_cpm(3, 0, 0);
}

// buf is input and output: its first 4 bytes hold the group, and on success 16 bytes are written
// over it, so it must have room for 16. On failure it is left untouched and -1 is returned.
int32_t qk_get_igmp_querier(uint32_t bd, void *buf)
{
    const char *fn = __func__;
    if (!buf)
        return -1;
    uint32_t group;
    memcpy(&group, buf, 4);
    group_payld *p = nullptr;
    qk_igmp_snoop_get_groups(&p, bd, group, 1);
    int32_t rc = -1;
    if (p && p->hdr.num_groups >= 1) {
        group_info *g = qk_igmp_pyld_first(p);
        // Success needs the router entry with a member. The first member alone is reported, and a
        // lookup of some other group fails here.
        if (g->group == 0 && g->memb_cnt >= 1) {
            const member_info *m = (const member_info *)(g + 1);
            // Bytes 0 to 3 stay 0, 4 to 7 hold the address, 8 to 11 the age in seconds, 12 the
            // version, 13 the flags and 14 to 15 the seconds since the last report, which is what
            // fill_member gives for group 0.
            uint8_t rec[16] = {};
            memcpy(rec + 4, &m->f233, 4);
            memcpy(rec + 8, &m->f238, 4);
            rec[12] = m->f234;
            rec[13] = m->f235;
            memcpy(rec + 14, &m->f236, 2);
            memcpy(buf, rec, 16);
            rc = 0;
        }
    }
    if (rc != 0)
        L2M_LOG(QKDEBUG_ERROR, "%s: Can't populate group data.", fn);
    if (p)
        qk_heap_free(qk_agent_heap, p);
    return rc;
}
