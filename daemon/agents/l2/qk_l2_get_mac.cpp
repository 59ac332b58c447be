// MAC-table reads for the supervisor: the whole host (every VLAN, then every
// segment), one VLAN, one segment or one module in pages of 32 entries with
// cookies, filtered by interface, MAC and kind, or counted only; and the
// unfiltered per-VLAN read aged against the domain's timeout.
#include <cstddef>
#include <cstring>
#include <ctime>

#include "agents/port/qk_port_agent.h"
#include "core/dpa_tools.h"
#include "dpa_call.h"
#include "codec/hsw_agents_mac_msgs.h"
#include "if_index.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "agents/port/qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "codec/tlvu.h"

namespace {

constexpr uint32_t RSP_FIXED = offsetof(hsw_agents_get_mac_rsp_msg_t, entries);
static_assert(RSP_FIXED == 41 && sizeof(hsw_agents_l2_entry_t) == 28);
static_assert(sizeof(hsw_agents_get_mac_cookie_t) == 11 && sizeof(hsw_agents_get_mac_cli_req_t) == 40);
constexpr uint32_t F_L2_STATIC = 0x10, F_L2_SECURE = 0x20, F_L2_DROP = 0x2000;
constexpr uint8_t KIND_LOCAL_VETH = 27;
constexpr uint32_t DEFAULT_BD_AGE = 300;
enum : uint8_t { OPT_ALL = 0, OPT_VLAN = 1, OPT_SEGMENTS = 2 };
enum : uint32_t { MODE_VLAN = 0, MODE_SEGMENT = 1 };

uint32_t rsp_size(void) { return RSP_FIXED + qk_l2_max_entries * (uint32_t)sizeof(hsw_agents_l2_entry_t); }
uint32_t batch_size(void) { return (uint32_t)sizeof(qk_fte_batch) + qk_l2_max_entries * (uint32_t)sizeof(qk_fte); }

// One read of a request: the decoded message with its command part and
// cookie unpacked, and the answer being filled.
struct walk {
    hsw_agents_get_mac_req_msg_t *req;
    hsw_agents_get_mac_cli_req_t cli;
    hsw_agents_get_mac_cookie_t cookie;
    bool cookie_valid;
    hsw_agents_get_mac_rsp_msg_t *rsp;
    qk_fte_batch *batch;
    uint32_t stamp;
};

uint32_t u32_at(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void finish(walk &w, uint32_t count)
{
    w.rsp->last = 1;
    w.rsp->num_entries = count;
}

uint32_t entry_if_index(uint32_t ltl)
{
    if (ltl == 0)
        return 0;
    // A port that is gone gives 0 rather than what the buffer held.
    uint32_t ifx = 0;
    if (dpa_qk_get_port_if_index(ltl, &ifx) != QK_DPA_STATUS_OK)
        return 0;
    uint8_t kind = 0;
    if (if_index_get_type(ifx, &kind) == 0 && kind == KIND_LOCAL_VETH) {
        uint32_t veth = 0;
        if (qk_lveth_to_veth(ifx, &veth) == 0)
            ifx = veth;
    }
    return ifx;
}

uint32_t entry_flags(uint8_t f)
{
    uint32_t out = 0;
    if (f & QK_FTE_F_STATIC)
        out |= F_L2_STATIC;
    if (f & QK_FTE_F_SECURE)
        out |= F_L2_SECURE;
    if (f & QK_FTE_F_DROP)
        out |= F_L2_DROP;
    return out;
}

// Operation 877 for up to n entries after the header's resume point.
uint32_t next_batch(qk_fte_batch *b, uint32_t hwbd, uint32_t n)
{
    b->count = n;
    uint32_t bytes = n * (uint32_t)sizeof(qk_fte);
    return qk_dpa_call_indirect1(L2_OP_GET_NEXT_BD_FT_ENTRIES, hwbd,
                                 QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, b, sizeof(qk_fte_batch), &bytes);
}

bool keep(const walk &w, const qk_fte &e, uint32_t ltl)
{
    const hsw_agents_get_mac_cli_req_t &c = w.cli;
    bool is_static = e.flags & QK_FTE_F_STATIC;
    if (c.by_mac && memcmp(e.mac, c.mac, 6) != 0)
        return false;
    if (c.f72 && is_static)
        return false;
    if (c.f71 && !is_static)
        return false;
    if (c.f79 && !(e.flags & QK_FTE_F_SECURE))
        return false;
    if (c.by_if && e.ltl != ltl)
        return false;
    return true;
}

// Fills the page from one bridge domain.
int qk_l2_agent_copy_mac(uint32_t mode, uint32_t hwbd, walk &w, uint32_t *count, const uint8_t *bd_rec)
{
    uint32_t ltl = w.cli.by_if ? qk_ifindex_to_lltl(w.cli.if_index) : 0;
    uint32_t swbd = u32_at(bd_rec + QK_BD_INFO_SWBD_AT);
    qk_fte_batch *b = w.batch;
    if (w.cookie_valid) {
        memcpy(b->mac, w.cookie.mac, 6);
        b->cookie_bd = hwbd;
        w.cookie_valid = false;
    }
    hsw_agents_get_mac_rsp_msg_t *rsp = w.rsp;
    while (*count < qk_l2_max_entries) {
        qk_demux_check_n_send_cpm_heartbeat(&w.stamp);
        if (next_batch(b, hwbd, qk_l2_max_entries - *count) != QK_DPA_STATUS_OK) {
            finish(w, *count);
            return 0;
        }
        for (uint32_t i = 0; i < b->count && i < qk_l2_max_entries; i++) {
            const qk_fte &e = b->entries[i];
            if (!keep(w, e, ltl))
                continue;
            hsw_agents_l2_entry_t o;
            memset(&o, 0, sizeof o);
            memcpy(o.mac, e.mac, 6);
            o.f157 = __builtin_bswap32(e.ip);
            o.if_index = entry_if_index(e.ltl);
            if (mode == MODE_VLAN)
                o.vlan = (uint16_t)swbd;
            else
                o.f148 = swbd;
            o.f45 = dpa_tools.mac_age(e.ltl, e.flags, e.start_time, e.now, 0);
            o.flags = entry_flags(e.flags);
            memcpy(&rsp->entries[*count], &o, sizeof o);
            if (++*count == qk_l2_max_entries) {
                rsp->num_entries = *count;
                rsp->last = 0;
                rsp->f80 = 1;
                hsw_agents_get_mac_cookie_t ck;
                memset(&ck, 0, sizeof ck);
                memcpy(ck.mac, e.mac, 6);
                if (mode == MODE_VLAN) {
                    ck.f86 = (uint16_t)swbd;
                    rsp->f154 = 0;
                } else {
                    rsp->f154 = swbd;
                }
                memcpy(rsp->cookie, &ck, sizeof ck);
                return 0;
            }
        }
        if (b->complete)
            return 0;
    }
    return 0;
}

bool page_full(const walk &w, uint32_t count) { return count >= qk_l2_max_entries && w.rsp->last == 0; }

void clear_batch(walk &w) { memset(w.batch, 0, batch_size()); }

bool first_segment(uint32_t *hwbd) { return dpa_qk_get_next_seg_hwbd(0, hwbd) == QK_DPA_STATUS_OK; }

void segment_walk(walk &w, uint32_t hwbd, uint32_t count)
{
    bool named = w.req->by_bd_name == 1;
    for (;;) {
        qk_demux_check_n_send_cpm_heartbeat(&w.stamp);
        uint8_t rec[QK_BD_INFO_LEN] = {};
        if (qk_dpa_call_indirect1(L2_OP_GET_BD_INFO, hwbd, QK_DPA_FLAG_OUT, rec, sizeof rec, nullptr) !=
            QK_DPA_STATUS_OK) {
            L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_BD %s: Get BD info failed for hwbd %d\n", __func__, (int)hwbd);
            if (named)
                return finish(w, count);
        } else if (rec[QK_BD_INFO_SEG_AT] == 1) {
            qk_l2_agent_copy_mac(MODE_SEGMENT, hwbd, w, &count, rec);
            if (w.rsp->last || page_full(w, count))
                return;
            if (named)
                return finish(w, count);
            clear_batch(w);
        } else if (named) {
            return finish(w, count);
        }
        uint32_t next = 0;
        if (dpa_qk_get_next_seg_hwbd(hwbd, &next) != QK_DPA_STATUS_OK)
            return finish(w, count);
        hwbd = next;
    }
}

void segments_from_first(walk &w, uint32_t count)
{
    uint32_t hwbd = 0;
    if (!first_segment(&hwbd))
        return finish(w, count);
    clear_batch(w);
    segment_walk(w, hwbd, count);
}

void vlan_walk(walk &w, uint32_t vlan)
{
    bool one = w.cli.by_vlan == 1;
    uint32_t count = 0;
    for (;;) {
        qk_demux_check_n_send_cpm_heartbeat(&w.stamp);
        uint8_t rec[QK_BD_INFO_LEN];
        if (qk_l2_hwbd_for_swbd(vlan, rec) != QK_DPA_STATUS_OK) {
            L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_BD %s: Get hwbd failed for swbd %d\n", __func__, (int)vlan);
            if (one)
                return finish(w, count);
        } else {
            qk_l2_agent_copy_mac(MODE_VLAN, u32_at(rec), w, &count, rec);
            if (w.rsp->last || page_full(w, count))
                return;
            if (one)
                return finish(w, count);
            clear_batch(w);
        }
        uint32_t next = 0;
        if (qk_dpa_call_indirect1(L2_OP_GET_NEXT_VLAN, vlan, QK_DPA_FLAG_OUT, &next, sizeof next, nullptr) !=
            QK_DPA_STATUS_OK) {
            if (one)
                return finish(w, count);
            return segments_from_first(w, count);
        }
        vlan = next;
    }
}

}  // namespace

int qk_l2_fill_ft_entry(const hsw_agents_get_mac_req_msg_t *req, qk_mac_count_filter *f)
{
    hsw_agents_get_mac_cli_req_t c;
    memcpy(&c, req->filter, sizeof c);
    bool any = false;
    if (c.by_if) {
        f->ltl = qk_ifindex_to_lltl(c.if_index);
        f->match_ltl = c.by_if;
        f->active = 1;
        any = true;
    }
    if (c.by_mac) {
        memcpy(f->mac, c.mac, 6);
        f->match_mac = c.by_mac;
        f->active = 1;
        any = true;
    }
    if (c.f71) {
        f->static_only = c.f71;
        f->active = 1;
        any = true;
    }
    if (c.f72) {
        f->dynamic_only = c.f72;
        f->active = 1;
        any = true;
    }
    if (c.f79) {
        f->secure_only = c.f79;
        f->active = 1;
        any = true;
    }
    uint8_t rec[QK_BD_INFO_LEN];
    if (c.by_vlan == 1) {
        memset(rec, 0, sizeof rec);
        uint16_t mark = 1;
        memcpy(rec + QK_BD_INFO_VLAN_AT, &c.vlan, 2);
        memcpy(rec + QK_BD_INFO_MARK_AT, &mark, 2);
        if (qk_dpa_call_indirect1(L2_OP_VLAN_GET_EXACT_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec,
                                  nullptr) != QK_DPA_STATUS_OK)
            return 1;
        f->bd = u32_at(rec);
        f->bd_given = 1;
        any = true;
    }
    if (req->by_bd_name == 1) {
        char name[L2_BD_NAME_MAX + 1];
        memcpy(name, req->bd_name, L2_BD_NAME_MAX);
        name[L2_BD_NAME_MAX] = 0;
        if (qk_l2_hwbd_for_bdname(name, rec) != QK_DPA_STATUS_OK || u32_at(rec) == 0)
            return 1;
        uint8_t sw[QK_BD_INFO_LEN];
        f->bd = qk_l2_hwbd_for_swbd(u32_at(rec + QK_BD_INFO_SWBD_AT), sw) == QK_DPA_STATUS_OK ? u32_at(sw) : 0;
        f->bd_given = 1;
        any = true;
    }
    if (!any) {
        f->active = 0;
        f->bd_given = 0;
        f->count = 0;
        return 0;
    }
    f->cursor = 0;
    f->resume = 0;
    f->done = 0;
    return 0;
}

namespace {

uint32_t count_with(uint16_t op, qk_mac_count_filter *f, bool zero_on_fail)
{
    do {
        if (qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, f, sizeof *f, nullptr) !=
            QK_DPA_STATUS_OK)
            return zero_on_fail ? 0 : f->count;
    } while (f->done != 1);
    return f->count;
}

uint32_t table_count(void)
{
    uint64_t n = 0;
    if (qk_dpa_call_indirect1(L2_OP_GET_NUM_FT_ENTRIES, 0, QK_DPA_FLAG_OUT, &n, sizeof n, nullptr) !=
        QK_DPA_STATUS_OK)
        return 0;
    return (uint32_t)n;
}

void count_only(walk &w)
{
    hsw_agents_get_mac_rsp_msg_t *rsp = w.rsp;
    rsp->num_entries = 0;
    rsp->count_max = HSW_AGENTS_GET_MAC_COUNT_MAX;
    rsp->counted = 0;
    rsp->last = 1;
    qk_mac_count_filter f;
    memset(&f, 0, sizeof f);
    if (qk_l2_fill_ft_entry(w.req, &f) != 0)
        return;
    if (!f.active && !f.bd_given) {
        rsp->counted = table_count();
    } else if (!f.active && f.bd_given) {
        uint32_t n = 0;
        rsp->counted = qk_dpa_call_indirect1(L2_OP_GET_BD_FT_ENTRY_COUNT, f.bd, QK_DPA_FLAG_OUT, &n, sizeof n,
                                             nullptr) == QK_DPA_STATUS_OK
                           ? n
                           : 0;
    } else if (f.active && f.bd_given == 1) {
        rsp->counted = count_with(L2_OP_GET_MAC_COUNT_FOR_BD, &f, true);
    } else {
        rsp->counted = count_with(L2_OP_GET_MAC_COUNT, &f, false);
    }
}

void entries(walk &w)
{
    const hsw_agents_get_mac_req_msg_t *r = w.req;
    if (w.cli.f76) {
        uint32_t card = 0;
        if (qk_dpa_call_indirect1(L2_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr) !=
            QK_DPA_STATUS_OK)
            L2_LOG(QKDEBUG_ERROR, "ERROR: Cannot get local card number\n");
        if ((uint32_t)w.cli.f78 - 1 != card)
            return finish(w, 0);
    }
    w.batch = static_cast<qk_fte_batch *>(qk_heap_alloc(qk_agent_heap, batch_size()));
    if (!w.batch) {
        L2_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s qkvxlan heap alloc failed, size %d\n", __func__, (int)batch_size());
        return finish(w, 0);
    }
    clear_batch(w);
    uint8_t rec[QK_BD_INFO_LEN];
    if (w.cookie_valid) {
        uint32_t vlan = w.cookie.f86, swbd = r->f154;
        if (vlan && swbd) {
            L2_LOG(QKDEBUG_ERROR, "In the cookie both vlan and swbd are set \n");
            return finish(w, 0);
        }
        if (vlan) {
            if (qk_l2_hwbd_for_swbd(vlan, rec) == QK_DPA_STATUS_OK)
                return vlan_walk(w, vlan);
            L2_LOG(QKDEBUG_ERROR, "%s: Get hwbd failed for swbd %d\n", __func__, (int)vlan);
            if (w.cli.by_vlan == 1)
                return finish(w, 0);
            w.cookie_valid = false;
            return segments_from_first(w, 0);
        }
        if (swbd) {
            if (qk_l2_hwbd_for_swbd(swbd, rec) != QK_DPA_STATUS_OK) {
                L2_LOG(QKDEBUG_ERROR, "%s: Get hwbd failed for swbd %d\n", __func__, (int)swbd);
                return finish(w, 0);
            }
            return segment_walk(w, u32_at(rec), 0);
        }
        // A cookie without a resume point names nothing to resume.
        return finish(w, 0);
    }
    switch (r->f155) {
    case OPT_ALL: {
        uint32_t vlan = 0;
        if (qk_dpa_call_indirect1(L2_OP_GET_NEXT_VLAN, 0, QK_DPA_FLAG_OUT, &vlan, sizeof vlan, nullptr) ==
            QK_DPA_STATUS_OK)
            return vlan_walk(w, vlan);
        return segments_from_first(w, 0);
    }
    case OPT_VLAN:
        if (w.cli.by_vlan == 1)
            return vlan_walk(w, w.cli.vlan);
        break;
    case OPT_SEGMENTS:
        if (r->by_bd_name == 1) {
            char name[L2_BD_NAME_MAX + 1];
            memcpy(name, r->bd_name, L2_BD_NAME_MAX);
            name[L2_BD_NAME_MAX] = 0;
            if (qk_l2_hwbd_for_bdname(name, rec) != QK_DPA_STATUS_OK || u32_at(rec) == 0)
                return finish(w, 0);
            return segment_walk(w, u32_at(rec), 0);
        }
        return segments_from_first(w, 0);
    default:
        break;
    }
    L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_PARAMS MAC entries 0. Wrong GET MAC option\n");
    finish(w, 0);
}

void per_vlan(walk &w)
{
    hsw_agents_get_mac_rsp_msg_t *rsp = w.rsp;
    if (w.req->count_only & 1) {
        finish(w, 0);
        rsp->counted = table_count();
        rsp->count_max = HSW_AGENTS_GET_MAC_COUNT_MAX;
        return;
    }
    uint16_t swbd = 0;
    if (w.cookie_valid)
        swbd = w.cookie.f86;
    else
        memcpy(&swbd, w.req->f85 + 4, 2);
    rsp->vlan = swbd;
    uint8_t rec[QK_BD_INFO_LEN];
    if (qk_l2_hwbd_for_swbd(swbd, rec) != QK_DPA_STATUS_OK) {
        if (!w.cookie_valid)
            L2_LOG(QKDEBUG_ERROR, "%s: Get HWBD failed for SWBD %d \n", __func__, (int)swbd);
        return finish(w, 0);
    }
    uint32_t hwbd = u32_at(rec), age = 0;
    if (qk_dpa_call_indirect1(L2_OP_GET_BD_FT_TIMEOUT, hwbd, QK_DPA_FLAG_OUT, &age, sizeof age, nullptr) !=
        QK_DPA_STATUS_OK) {
        age = DEFAULT_BD_AGE;
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_DP_CALL_FAILED Could not get BD %d's Timeout. Using Default age of %d\n",
               (int)hwbd, (int)age);
    }
    w.batch = static_cast<qk_fte_batch *>(qk_heap_alloc(qk_agent_heap, batch_size()));
    if (!w.batch) {
        L2_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s qkvxlan heap alloc failed, size %d\n", __func__, (int)batch_size());
        return finish(w, 0);
    }
    clear_batch(w);
    qk_fte_batch *b = w.batch;
    if (w.cookie_valid) {
        memcpy(b->mac, w.cookie.mac, 6);
        b->cookie_bd = hwbd;
    }
    uint32_t count = 0;
    while (count < qk_l2_max_entries) {
        qk_demux_check_n_send_cpm_heartbeat(&w.stamp);
        if (next_batch(b, hwbd, qk_l2_max_entries - count) != QK_DPA_STATUS_OK)
            return finish(w, count);
        for (uint32_t i = 0; i < b->count && i < qk_l2_max_entries; i++) {
            const qk_fte &e = b->entries[i];
            hsw_agents_l2_entry_t o;
            memset(&o, 0, sizeof o);
            memcpy(o.mac, e.mac, 6);
            o.if_index = entry_if_index(e.ltl);
            o.vlan = swbd;
            o.f45 = dpa_tools.mac_age(e.ltl, e.flags, e.start_time, e.now, age);
            o.flags = entry_flags(e.flags);
            memcpy(&rsp->entries[count], &o, sizeof o);
            if (++count == qk_l2_max_entries) {
                rsp->num_entries = count;
                rsp->last = 0;
                rsp->f80 = 1;
                hsw_agents_get_mac_cookie_t ck;
                memset(&ck, 0, sizeof ck);
                ck.f86 = swbd;
                memcpy(ck.mac, e.mac, 6);
                memcpy(rsp->cookie, &ck, sizeof ck);
                return;
            }
        }
        if (b->complete)
            return finish(w, count);
    }
}

// The frame both handlers share: decode, fill, answer, free.
int serve(qk_hzq_req_t *req, void *payload, uint32_t length, bool vlan_read)
{
    walk w = {};
    if (hsw_agents_get_mac_req_msg_to_struct(&w.req, payload, (int)length, 0) != 0 || !w.req) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (w.req)
            tlvu_free(w.req);
        return -1;
    }
    w.rsp = static_cast<hsw_agents_get_mac_rsp_msg_t *>(qk_heap_alloc(qk_agent_heap, rsp_size()));
    if (!w.rsp) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_MEM qkl2agent heap alloc failed, size %d\n", (int)rsp_size());
        tlvu_free(w.req);
        return -12;
    }
    memset(w.rsp, 0, rsp_size());
    memcpy(&w.cli, w.req->filter, sizeof w.cli);
    memcpy(&w.cookie, w.req->cookie, sizeof w.cookie);
    w.cookie_valid = w.req->f80 != 0;
    w.stamp = (uint32_t)time(nullptr);
    L2_LOG(QKDEBUG_DEBUG, "%s: cli_req %u cookie_valid %d\n", __func__, w.req->cli_req, (int)w.cookie_valid);
    if (vlan_read)
        per_vlan(w);
    else if (w.req->count_only)
        count_only(w);
    else
        entries(w);
    w.rsp->token = w.req->token;
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_get_mac_rsp_msg_to_tlv(w.rsp, &buf, &buf_len, 0, &enc_len, 0) != 0)
        L2_LOG(QKDEBUG_ERROR, vlan_read ? "L2INFRA_AG_TLV_ERR rsp msg to TLV failed \n" : "rsp msg to TLV failed \n");
    else
        qk_agent_send_response(req, buf, enc_len);
    if (buf)
        tlvu_free(buf);
    if (w.batch)
        qk_heap_free(qk_agent_heap, w.batch);
    qk_heap_free(qk_agent_heap, w.rsp);
    tlvu_free(w.req);
    return 0;
}

}  // namespace

int qk_l2_agent_get_mac(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_GET_MAC)
        return -1;
    return serve(req, payload, length, false);
}

int qk_l2_agent_get_mac_vlan(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_SDB_GET_MAC) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_OPCODE not HZQ_OPC_HSW_MGR_SDB_GET_MAC %d\n", (int)opcode);
        return -1;
    }
    return serve(req, payload, length, true);
}
