// Storm-control and VXLAN statistics for the supervisor: one port, or every
// port in pages of ten that the supervisor resumes from the LTL it is sent.
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "core/dpa_tools.h"
#include "if_name.h"
#include "dpa_call.h"
#include "codec/hsw_agents_storm_msgs.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "agents/port/qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "codec/tlvu.h"

namespace {

constexpr uint32_t PAGE = 10;
constexpr uint32_t LAST_INTERNAL_LTL = 17, PC_FIRST = 1040, PC_LAST = 1047;
constexpr uint32_t PORT_INFO_LEN = 1148, PORT_RESOLVED = 0x2000000;
constexpr uint32_t CARD_VXLAN_GW = 244;
constexpr uint32_t STORM_RSP_FIXED = offsetof(hsw_agents_storm_stats_resp_t, entries);
constexpr uint32_t VXLAN_RSP_FIXED = offsetof(hsw_agents_vxlan_stats_resp_t, entries);
static_assert(STORM_RSP_FIXED == 48 && sizeof(hsw_agents_storm_stats_info_t) == 82);
static_assert(sizeof(hsw_agents_storm_stats_all_t) == 78 && sizeof(hsw_agents_storm_control_ltl_stats_t) == 48);
static_assert(VXLAN_RSP_FIXED == 44 && sizeof(hsw_agents_vxlan_stats_info_t) == 60);
static_assert(sizeof(hsw_agents_port_l2lisp_stats_t) == 52);

uint32_t word_out(uint16_t op, uint32_t key, uint32_t *v)
{
    *v = 0;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_OUT, v, sizeof *v, nullptr);
}

bool next_port(uint32_t after, uint32_t *ltl) { return word_out(L2_OP_GET_NEXT_VALID_PORT, after, ltl) == QK_DPA_STATUS_OK; }

// The interface index of the port information record (its second word).
bool port_info_if_index(uint32_t ltl, uint32_t *ifx)
{
    static uint8_t info[PORT_INFO_LEN];
    if (qk_dpa_call_indirect1(L2_OP_GET_PORT_INFO, ltl | PORT_RESOLVED, QK_DPA_FLAG_OUT, info, sizeof info,
                              nullptr) != QK_DPA_STATUS_OK)
        return false;
    memcpy(ifx, info + 4, 4);
    return true;
}

void send_encoded(qk_hzq_req_t *req, int rc, void *buf, uint32_t enc_len)
{
    if (rc != 0) {
        L2_LOG(QKDEBUG_ERROR, "rsp msg to TLV failed \n");
    } else {
        L2_LOG(QKDEBUG_DEBUG, "Sent back the response message\n");
        qk_agent_send_response(req, buf, enc_len);
    }
    if (buf)
        tlvu_free(buf);
}

}  // namespace

int qk_get_storm_stats_all(uint32_t ltl, hsw_agents_storm_stats_all_t *rec)
{
    if (!rec) {
        L2_LOG(QKDEBUG_ERROR, "%s: Null pointer\n", __func__);
        return 1;
    }
    hsw_agents_storm_control_ltl_stats_t st;
    uint32_t ifx = 0;
    if (qk_dpa_call_indirect1(L2_OP_GET_STORM_CONTROL_LTL_STATS, ltl, QK_DPA_FLAG_OUT, &st, sizeof st, nullptr) !=
            QK_DPA_STATUS_OK ||
        !port_info_if_index(ltl, &ifx)) {
        L2_LOG(QKDEBUG_ERROR, "%s: Error fetching storm stats for ltl %u\n", __func__, ltl);
        return 1;
    }
    memcpy(&rec->stats, &st, sizeof st);
    L2_LOG(QKDEBUG_DEBUG, "%5d %9lld %12lld   %10lld %9lld%12lld %10lld \n", (int)ltl, (long long)st.c397,
           (long long)st.c396, (long long)st.c395, (long long)st.c400, (long long)st.c399, (long long)st.c398);
    struct {
        uint64_t bcast, mcast, uucast;
        uint32_t a, b, c;
    } __attribute__((packed)) rate;
    static_assert(sizeof rate == 36);
    if (qk_dpa_call_indirect1(L2_OP_GET_STORM_CONTROL_RATE, ltl, QK_DPA_FLAG_OUT, &rate, sizeof rate, nullptr) !=
        QK_DPA_STATUS_OK) {
        L2_LOG(QKDEBUG_ERROR, "%s: Error fetching storm rate\n", __func__);
        return 1;
    }
    hsw_agents_stormcontrol_port_rate_t r;
    r.r389 = rate.bcast;
    r.r390 = rate.mcast;
    r.r391 = rate.uucast;
    r.r392 = (uint8_t)rate.a;
    r.r393 = (uint8_t)rate.b;
    r.r394 = (uint8_t)rate.c;
    memcpy(&rec->rate, &r, sizeof r);
    L2_LOG(QKDEBUG_DEBUG, "LTL     Bcast     Mcast       UUcast\n");
    L2_LOG(QKDEBUG_DEBUG, "-------------------------------------\n");
    L2_LOG(QKDEBUG_DEBUG, "%5d  %5lld %7lld  %7lld\n", (int)ltl, (long long)rate.bcast, (long long)rate.mcast,
           (long long)rate.uucast);
    hsw_agents_storm_control_ltl_status_t s;
    if (qk_dpa_call_indirect1(L2_OP_GET_STORM_CONTROL_LTL_STATUS, ltl, QK_DPA_FLAG_OUT, &s, sizeof s, nullptr) !=
        QK_DPA_STATUS_OK) {
        L2_LOG(QKDEBUG_ERROR, "%s: Error fetching storm status \n", __func__);
        return 1;
    }
    memcpy(&rec->status, &s, sizeof s);
    L2_LOG(QKDEBUG_DEBUG, "   LTL  Bcast     Mcast    UUcast       Name\n");
    L2_LOG(QKDEBUG_DEBUG, "%5d  %s   %s   %s   \n", (int)ltl, dpa_tools.storm_status(s.s401),
           dpa_tools.storm_status(s.s402), dpa_tools.storm_status(s.s403));
    return 0;
}

int qk_l2_agent_get_storm_stats(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    L2_LOG(QKDEBUG_DEBUG, "%s (opcode %d, reqlen %d)\n", __func__, (int)opcode, (int)length);
    if (opcode != HZQ_OPC_HSW_MGR_GET_STORM_STATS) {
        L2_LOG(QKDEBUG_ERROR, "Wrong HZQ message %d\n", (int)opcode);
        return -1;
    }
    hsw_agents_storm_stats_req_t *r = nullptr;
    if (hsw_agents_storm_stats_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return -1;
    }
    L2_LOG(QKDEBUG_DEBUG, "%s veth=%x module=%d rr_token=%d magic=0x%xltl=%d cmd_id=%d\n", __func__, r->veth,
           (int)r->module, (int)r->token, r->magic, (int)r->start_ltl, (int)r->cmd_id);
    if (r->magic != HSW_AGENTS_STATS_MAGIC) {
        L2_LOG(QKDEBUG_ERROR, "Magic mismatch, TLV corruption \n");
        tlvu_free(r);
        return -1;
    }
    uint32_t state = 0, interval = 0;
    word_out(L2_OP_GET_STORM_CONTROL_STATE, 0, &state);
    L2_LOG(QKDEBUG_DEBUG, state ? "Storm control is enabled\n" : "Storm control is disabled\n");
    word_out(L2_OP_GET_STORM_CONTROL_INTERVAL, 0, &interval);
    L2_LOG(QKDEBUG_DEBUG, "Periodic interval %u\n", interval);
    hsw_agents_storm_stats_info_t entries[PAGE];
    memset(entries, 0, sizeof entries);
    uint32_t count = 0, done = 1, header = 1, ltl = 0;
    if (r->cmd_id == 1) {
        ltl = qk_ifindex_to_lltl(r->veth);
        hsw_agents_storm_stats_all_t all;
        memset(&all, 0, sizeof all);
        if (qk_get_storm_stats_all(ltl, &all) != 0) {
            L2_LOG(QKDEBUG_ERROR, "Couldn't retrieve STORM port stats for LTL %d\n", (int)ltl);
        } else {
            uint32_t ifx = 0;
            dpa_qk_get_port_if_index(ltl, &ifx);
            entries[0].ltl = ifx;
            memcpy(&entries[0].all, &all, sizeof all);
            count = 1;
        }
    } else if (r->cmd_id == 0) {
        ltl = r->start_ltl ? r->start_ltl : LAST_INTERNAL_LTL;
        header = r->start_ltl ? 0 : 1;
        for (;;) {
            uint32_t next = 0;
            if (!next_port(ltl, &next)) {
                done = 1;
                break;
            }
            ltl = next;
            hsw_agents_storm_stats_all_t all;
            memset(&all, 0, sizeof all);
            if (qk_get_storm_stats_all(ltl, &all) != 0)
                continue;
            uint32_t ifx = 0;
            port_info_if_index(ltl, &ifx);
            char name[64] = "";
            snprintf_if_index_short(name, sizeof name, ifx);
            L2_LOG(QKDEBUG_DEBUG, "%s: ifd %d %s\n", __func__, (int)ltl, name);
            entries[count].ltl = ifx;
            memcpy(&entries[count].all, &all, sizeof all);
            if (++count == PAGE) {
                done = 0;
                break;
            }
        }
    } else {
        L2_LOG(QKDEBUG_ERROR, "%s: Wrong command id\n", __func__);
        tlvu_free(r);
        return -1;
    }
    uint32_t size = STORM_RSP_FIXED + count * (uint32_t)sizeof(hsw_agents_storm_stats_info_t);
    auto *rsp = static_cast<hsw_agents_storm_stats_resp_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!rsp) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_MEM qkl2agent heap alloc failed, size %d\n", (int)size);
        tlvu_free(r);
        return -12;
    }
    memset(rsp, 0, size);
    rsp->veth = r->veth;
    rsp->last = done;
    rsp->num_entries = count;
    rsp->token = r->token;
    rsp->magic = HSW_AGENTS_STATS_MAGIC;
    rsp->next_ltl = ltl;
    rsp->f408 = state;
    rsp->f407 = interval;
    rsp->cmd_id = r->cmd_id;
    rsp->print_header = header;
    memcpy(rsp->entries, entries, count * sizeof entries[0]);
    L2_LOG(QKDEBUG_DEBUG, "show_header =%d ltl = %d status = %d done=%d\n", (int)header, (int)ltl, 0, (int)done);
    L2_LOG(QKDEBUG_DEBUG, "Number of entries in this msg =%u \n", count);
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    int rc = hsw_agents_storm_stats_resp_to_tlv(rsp, &buf, &buf_len, 0, &enc_len, 0);
    send_encoded(req, rc, buf, enc_len);
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(r);
    return 0;
}

namespace {

// Operation 615 into an entry's counters.
uint32_t vxlan_port_stats(uint32_t ltl, hsw_agents_vxlan_stats_info_t *e)
{
    hsw_agents_port_l2lisp_stats_t c;
    uint32_t st = qk_dpa_call_indirect1(L2_OP_L2LISP_GET_PORT_STATS, ltl, QK_DPA_FLAG_OUT, &c, sizeof c, nullptr);
    if (st == QK_DPA_STATUS_OK)
        e->stats = c;
    return st;
}

bool vxlan_idle(const hsw_agents_port_l2lisp_stats_t &c)
{
    return !c.c359 && !c.c360 && !c.c361 && !c.c362 && !c.c370;
}

}  // namespace

int qk_l2_agent_get_vxlan_stats(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_GET_VXLAN_STATS) {
        L2_LOG(QKDEBUG_ERROR, "Wrong HZQ message opcode %d\n", (int)opcode);
        return -1;
    }
    hsw_agents_vxlan_stats_req_t *r = nullptr;
    if (hsw_agents_vxlan_stats_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return -1;
    }
    if (r->magic != HSW_AGENTS_VXLAN_STATS_MAGIC) {
        L2_LOG(QKDEBUG_ERROR, "Magic mismatch, TLV corruption \n");
        tlvu_free(r);
        return -1;
    }
    L2_LOG(QKDEBUG_DEBUG, "%s: module %d command %d\n", __func__, (int)r->module, (int)r->cmd_id);
    uint32_t card = 0;
    word_out(L2_OP_CARD_GET_TYPE, 0, &card);
    hsw_agents_vxlan_stats_info_t entries[PAGE];
    memset(entries, 0, sizeof entries);
    uint32_t count = 0, done = 1, header = 1, ltl = 0, status = 0, hwbd = 0;
    if (r->cmd_id == 0) {
        ltl = r->start_ltl;
        header = ltl == 0;
        if (ltl)
            L2_LOG(QKDEBUG_DEBUG, "%s: start from ltl no %d\n", __func__, (int)ltl);
        for (;;) {
            uint32_t next = 0;
            if (!next_port(ltl, &next)) {
                done = 1;
                break;
            }
            ltl = next;
            hsw_agents_vxlan_stats_info_t &e = entries[count];
            if (vxlan_port_stats(ltl, &e) != QK_DPA_STATUS_OK)
                continue;
            if (card != CARD_VXLAN_GW && ltl >= PC_FIRST && ltl <= PC_LAST)
                continue;
            if (vxlan_idle(e.stats))
                continue;
            e.f352 = e.stats.c370;
            port_info_if_index(ltl, &e.f351);
            if (++count == PAGE) {
                done = 0;
                break;
            }
        }
    } else if (r->cmd_id == 1) {
        ltl = qk_ifindex_to_lltl(r->veth);
        status = vxlan_port_stats(ltl, &entries[0]);
        if (status == QK_DPA_STATUS_OK) {
            dpa_qk_get_port_if_index(ltl, &entries[0].f351);
            count = 1;
        } else {
            L2_LOG(QKDEBUG_DEBUG, "Couldn't retrieve VXLAN port stats for LTL %d\n", (int)ltl);
        }
    } else if (r->cmd_id == 2) {
        char name[L2_BD_NAME_MAX + 1];
        memcpy(name, r->bd_name, L2_BD_NAME_MAX);
        name[L2_BD_NAME_MAX] = 0;
        uint8_t rec[QK_BD_INFO_LEN];
        qk_l2_hwbd_for_bdname(name, rec);
        memcpy(&hwbd, rec, 4);
        uint8_t info[QK_BD_INFO_LEN] = {};
        if (hwbd == 0 || qk_dpa_call_indirect1(L2_OP_GET_BD_INFO, hwbd, QK_DPA_FLAG_OUT, info, sizeof info,
                                               nullptr) != QK_DPA_STATUS_OK) {
            if (hwbd == 0)
                L2_LOG(QKDEBUG_DEBUG, "BD-name %s does not exist\n", name);
            hwbd = 0;
            status = 1;
        } else {
            ltl = qk_ifindex_to_lltl(r->veth);
            hsw_agents_port_l2lisp_stats_t c;
            uint32_t in = hwbd;
            status = qk_dpa_call_indirect2(L2_OP_L2LISP_GET_PORT_BD_STATS, ltl,
                                           QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, &in, sizeof in,
                                           nullptr, &c, sizeof c, nullptr);
            if (status == QK_DPA_STATUS_OK) {
                entries[0].stats = c;
                dpa_qk_get_port_if_index(ltl, &entries[0].f351);
                count = 1;
            } else {
                L2_LOG(QKDEBUG_DEBUG, "Stats not available\n");
            }
        }
    } else {
        done = 0;
        header = 0;
    }
    uint32_t size = VXLAN_RSP_FIXED + count * (uint32_t)sizeof(hsw_agents_vxlan_stats_info_t);
    auto *rsp = static_cast<hsw_agents_vxlan_stats_resp_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!rsp) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_MEM qkl2agent heap alloc failed, size %d\n", (int)size);
        tlvu_free(r);
        return -12;
    }
    memset(rsp, 0, size);
    rsp->token = r->token;
    rsp->veth = r->veth;
    rsp->num_entries = count;
    rsp->status = status;
    rsp->f344 = hwbd;
    rsp->next_ltl = ltl;
    rsp->magic = HSW_AGENTS_VXLAN_STATS_MAGIC;
    rsp->cmd_id = r->cmd_id;
    rsp->last = done;
    rsp->print_header = header;
    memcpy(rsp->entries, entries, count * sizeof entries[0]);
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    int rc = hsw_agents_vxlan_stats_resp_to_tlv(rsp, &buf, &buf_len, 0, &enc_len, 0);
    send_encoded(req, rc, buf, enc_len);
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(r);
    return 0;
}
