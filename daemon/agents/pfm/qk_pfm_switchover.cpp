// Four small requests of the platform-manager agent: the supervisor
// switchover, the NetFlow table switch, the beacon state of the asymmetric
// port channels and the management address.
#include <cstring>
#include <ctime>

#include <hsw/qk_dpa_indirect.h>

#include "agents/netflow/qk_monitor_agents.h"
#include "qk_pfm_agent.h"
#include "dpa_call.h"
#include "core/dpa_platform_uw.h"
#include "codec/hsw_mgr_msgs.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "codec/tlvu.h"
#include "framework/qk_framework_log.h"

namespace {

constexpr uint32_t SUP_SWITCHED_MIN = 8;
constexpr uint32_t SUP_SWITCHED_ANSWER = 10;
constexpr uint32_t PC_INDEXES = 8;
constexpr uint32_t SUB_GROUPS = 32;
constexpr uint32_t MEMBERS_PER_SG = 8;
constexpr uint32_t SLOTS_PER_SG = 16;
constexpr uint32_t BEACON_ENTRY_BYTES = 2444;

enum : uint16_t {
    QK_OP_GET_PORT_IF_INDEX = 27,
    QK_OP_GET_CHANNEL_MEMBERS = 120,
    QK_OP_GET_CHANNEL_PORT_INDEX = 124,
    QK_OP_BEACON_GET_STATE = 520,
    QK_OP_GET_BEACON_VLAN = 525,
    QK_OP_GET_CHANNEL_IS_ASYM_PC = 526,
};

struct pc_members {
    uint32_t counts[SUB_GROUPS];
    uint32_t ltl[SUB_GROUPS][MEMBERS_PER_SG];
    uint8_t rest[1280 - 4 * SUB_GROUPS - 4 * SUB_GROUPS * MEMBERS_PER_SG];
};
static_assert(sizeof(pc_members) == 1280);

struct pc_beacon_state {
    uint32_t vlan;
    uint32_t state;
    uint32_t sg_state[SUB_GROUPS];
    uint8_t rest[6028 - 4 * 2 - 4 * SUB_GROUPS];
};
static_assert(sizeof(pc_beacon_state) == 6028);
static_assert(sizeof(hsw_mgr_beacon_state_t) == BEACON_ENTRY_BYTES);

uint32_t get_u32(uint16_t op, uint32_t key, uint32_t *out)
{
    *out = 0;
    return qk_dpa_call_indirect_simple(op, key, QK_DPA_FLAG_OUT, out, sizeof *out);
}

// The interface index of an asymmetric channel at a channel index: 0 and
// its LTL and index, or -1 (logged) to skip it.
int asym_channel(uint32_t pc, uint32_t *ltl, uint32_t *ifindex)
{
    uint32_t asym = 0;
    if (get_u32(QK_OP_GET_CHANNEL_PORT_INDEX, pc, ltl) != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_LTL_ERR %s Failed to get pc ltl for pc_index %d", __func__, (int)pc);
        return -1;
    }
    if (get_u32(QK_OP_GET_CHANNEL_IS_ASYM_PC, *ltl, &asym) != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed to get info about port-channel mode", __func__);
        return -1;
    }
    if (*ltl == 0 || !asym) {
        PFM_LOG(QKDEBUG_DEBUG, "%s:  Skipping port-channel with index %d (pc ltl: %d) which is not asym pc.", __func__,
                (int)pc, (int)*ltl);
        return -1;
    }
    if (get_u32(QK_OP_GET_PORT_IF_INDEX, *ltl, ifindex) != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s Failed to get ifindex for pc_ltl %d", __func__, (int)*ltl);
        return -1;
    }
    return 0;
}

}  // namespace

int qk_pfm_sup_switched_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_SUP_SWITCHED)
        return -1;
    PFM_LOG(QKDEBUG_DEBUG, "%s(HZQ_OPC_HSW_MGR_SUP_SWITCHED, reqlen %d)", __func__, (int)length);
    if (!payload || length < SUP_SWITCHED_MIN) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INVALID_ERR Invald sup switched msg rcvd: size=%u", (unsigned)length);
        return -1;
    }
    qk_cpm_info_t *rec = nullptr;
    if (qk_get_tql_cpm_info(&rec) != 0 || !rec) {
        PFM_LOG(QKDEBUG_LOG, "DPA_CPM_ERR Could not get TQL CPM Info structure");
        return -1;
    }
    uint8_t sender[6];
    if (qk_dpa_hzq_mac_saddr_get(req, sender) != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_CPM_ERR %s:Could not extract MAC from HZQ msg", __func__);
        return -1;
    }
    if (memcmp(sender, rec->mac, 6) == 0) {
        PFM_LOG(QKDEBUG_DEBUG, "Ignoring duplicate SUP_SWITCHED message");
        return 0;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds of the time since the last heartbeat response.
    int64_t ns = ((int64_t)now.tv_sec - heartbeat_last_time.tv_sec) * 1000000000 +
                 ((int64_t)now.tv_nsec - heartbeat_last_time.tv_nsec);
    long diff = (long)(ns / 1000000000);
    PFM_LOG(QKDEBUG_DEBUG, "Last active cpm hb time diff:%ld secs", diff);
    if (diff <= 1) {
        PFM_LOG(QKDEBUG_DEBUG, "Still receiving heartbeats from last active cpm, ignoring SUP_SWITCHED");
        return -1;
    }
    uint8_t old_mac[6];
    memcpy(old_mac, rec->mac, 6);
    const uint8_t *p = (const uint8_t *)payload;
    uint32_t module = (uint32_t)p[6] | (uint32_t)p[7] << 8;
    uint32_t node = qk_pfm_module_node_addr(module, 1);
    PFM_LOG(QKDEBUG_DEBUG, "New Active SUP Address %08x", (unsigned)node);
    if (qk_cpm_info_move(rec, sender, node) != 0)
        PFM_LOG(QKDEBUG_LOG, "DPA_CPM_ERR Failed to switch the CPM Info ");
    qk_set_stby_cpm_mac(old_mac);
    uint32_t type = 0;
    if (get_u32(QK_OP_CARD_GET_TYPE, 0, &type) == QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_DEBUG, "%s: Card type %d", __func__, (int)type);
    } else {
        PFM_LOG(QKDEBUG_DEBUG, "%s: Failed to get card type", __func__);
        type = QK_CARD_TYPE_UNKNOWN;
    }
    uint8_t answer[SUP_SWITCHED_ANSWER];
    memset(answer, 0, sizeof answer);
    answer[0] = (uint8_t)type;
    answer[1] = (uint8_t)(type >> 8);
    if (qk_agent_send_response(req, answer, sizeof answer) < 0)
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", __func__);
    return 0;
}

int qk_nfm_switch_table_handler(qk_hzq_req_t *req, uint32_t opcode, void *, uint32_t length)
{
    if (opcode != HZQ_OPC_NFM_SWITCH_TABLE && opcode != HZQ_OPC_NFM_SWITCH_TABLE_NOTIF)
        return -1;
    PFM_LOG(QKDEBUG_INFO, "%s; hzq_opcode: %u, reqlen: %u", __func__, (unsigned)opcode, (unsigned)length);
    if (qk_nfagent_get_tblswitch_status() != 0)
        PFM_LOG(QKDEBUG_DEBUG, "%s: failed to get table switch status", __func__);
    if (opcode == HZQ_OPC_NFM_SWITCH_TABLE && qk_agent_send_response(req, nullptr, 0) < 0)
        PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", __func__);
    return 0;
}

int qk_beacon_get_state_req(const hsw_mgr_beacon_state_req_t *req, hsw_mgr_beacon_state_resp_t **out)
{
    if (!req || !out) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INVALID_ARG Error: Invalid arguments passed");
        return -1;
    }
    uint32_t want = req->if_index;
    if (want)
        PFM_LOG(QKDEBUG_DEBUG, "%s Request received for beacon state for pc ifindex 0x%x", __func__, (unsigned)want);
    uint32_t count = 0;
    int found = -1;
    for (uint32_t pc = 0; pc < PC_INDEXES; pc++) {
        uint32_t ltl = 0, ifindex = 0;
        if (asym_channel(pc, &ltl, &ifindex) != 0)
            continue;
        if (!want) {
            count++;
        } else if (ifindex == want) {
            PFM_LOG(QKDEBUG_DEBUG, "%s Requested interface 0x%x is at pc_index %d", __func__, (unsigned)want, (int)pc);
            found = (int)pc;
            count = 1;
            break;
        }
    }
    PFM_LOG(QKDEBUG_DEBUG, "%s Number of apc entries to fill %d", __func__, (int)count);
    size_t bytes = 4 + (size_t)count * BEACON_ENTRY_BYTES;
    auto *rsp = (hsw_mgr_beacon_state_resp_t *)qk_heap_alloc_wait(qk_agent_heap, (uint32_t)bytes);
    if (!rsp) {
        PFM_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s: Failed to allocate memory", __func__);
        return -1;
    }
    memset(rsp, 0, bytes);
    for (uint32_t pc = 0; pc < PC_INDEXES && rsp->num_entries < count; pc++) {
        if (found >= 0 && (int)pc != found) {
            PFM_LOG(QKDEBUG_DEBUG, "%s Skipping pc_index %d as req_pc_index == %d", __func__, (int)pc, found);
            continue;
        }
        uint32_t ltl = 0, ifindex = 0;
        if (asym_channel(pc, &ltl, &ifindex) != 0)
            continue;
        pc_members members;
        memset(&members, 0, sizeof members);
        if (qk_dpa_call_indirect_simple(QK_OP_GET_CHANNEL_MEMBERS, ltl, QK_DPA_FLAG_OUT, &members, sizeof members) !=
            QK_DPA_STATUS_OK) {
            PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed to get channel members", __func__);
            continue;
        }
        static pc_beacon_state state;
        memset(&state, 0, sizeof state);
        if (qk_dpa_call_indirect_simple(QK_OP_BEACON_GET_STATE, pc, QK_DPA_FLAG_OUT, &state, sizeof state) !=
            QK_DPA_STATUS_OK) {
            PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed to get beaconing state for pc_index %d", __func__,
                    (int)pc);
            continue;
        }
        hsw_mgr_beacon_state_t *e = &rsp->entries[rsp->num_entries];
        e->if_index = ifindex;
        e->tracking_vlan = state.vlan;
        if (state.vlan == 0 && get_u32(QK_OP_GET_BEACON_VLAN, ltl, &e->tracking_vlan) != QK_DPA_STATUS_OK)
            PFM_LOG(QKDEBUG_LOG, "DPA_VLAN_ERR %s Failed to get beaconing vlan info", __func__);
        memcpy(e->member_counts, members.counts, sizeof e->member_counts);
        for (uint32_t sg = 0; sg < SUB_GROUPS; sg++) {
            uint32_t seen = 0;
            for (uint32_t i = 0; i < MEMBERS_PER_SG && seen < members.counts[sg]; i++) {
                uint32_t m = members.ltl[sg][i];
                if (!m)
                    continue;
                seen++;
                uint32_t idx = 0;
                if (get_u32(QK_OP_GET_PORT_IF_INDEX, m, &idx) != QK_DPA_STATUS_OK)
                    PFM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s Failed to get ifindex for ltl %d", __func__, (int)m);
                e->members[SLOTS_PER_SG * sg + i] = idx;
                if (i == 0)
                    e->first_member[sg] = idx;
            }
        }
        e->split_mode = state.state;
        memcpy(e->tracking, state.sg_state, sizeof e->tracking);
        PFM_LOG(QKDEBUG_DEBUG, "%s Filled in entry for pc-ltl %d (pc-index %d) at index %d", __func__, (int)ltl,
                (int)pc, (int)rsp->num_entries);
        rsp->num_entries++;
    }
    *out = rsp;
    return 0;
}

int qk_beacon_get_state_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_BEACON_STATE)
        return -1;
    PFM_LOG(QKDEBUG_DEBUG, "%s", __func__);
    // The request decodes into the handler's own structure.
    hsw_mgr_beacon_state_req_t q;
    memset(&q, 0, sizeof q);
    hsw_mgr_beacon_state_req_t *r = &q;
    int rc = qk_pfm_no_payload(payload, length)
                 ? TLVU_ERR_TRUNCATED
                 : hsw_mgr_beacon_state_req_to_struct(&r, payload, (int)length, TLVU_DECODE_IN_PLACE);
    if (rc != 0) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed in TLV to struct %d", __func__, rc);
        return rc;
    }
    hsw_mgr_beacon_state_resp_t *rsp = nullptr;
    void *out = nullptr;
    rc = qk_beacon_get_state_req(r, &rsp);
    if (rc == 0) {
        uint32_t out_len = 0, enc_len = 0;
        rc = hsw_mgr_beacon_state_resp_to_tlv(rsp, &out, &out_len, 0, &enc_len, 0);
        if (rc != 0) {
            PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s Failed to TLV'ize beacon state resp payload", __func__);
        } else if (qk_agent_send_response(req, out, enc_len) < 0) {
            PFM_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR %s: send failed", __func__);
            rc = -1;
        } else {
            PFM_LOG(QKDEBUG_DEBUG, "%s: Response successfully sent back", __func__);
        }
    }
    if (rsp)
        qk_heap_free(qk_agent_heap, rsp);
    if (out)
        tlvu_free(out);
    PFM_LOG(QKDEBUG_DEBUG, "%s: Finished", __func__);
    return rc;
}

int qk_pfmagent_sm_get_mgmt_int_info(qk_hzq_req_t *req, uint32_t opcode, void *, uint32_t)
{
    if (opcode != HZQ_OPC_HSW_MGR_SM_GET_MGMT_INT_REQ)
        return -1;
    hsw_mgr_sm_mgmt_info_get_resp_t rsp;
    memset(&rsp, 0, sizeof rsp);
    if (get_u32(QK_OP_GET_CARD_MANAGEMENT_IP, 0, &rsp.mgmt_ip) != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_ERROR, "No mgmt ip available");
        rsp.mgmt_ip = 0;
    }
    if (qk_platform_get_ethtool_info() != 0)
        PFM_LOG(QKDEBUG_ERROR, "Failed to get the ethtool info");
    void *out = nullptr;
    uint32_t out_len = 0, enc_len = 0;
    if (hsw_mgr_sm_mgmt_info_get_resp_to_tlv(&rsp, &out, &out_len, 0, &enc_len, 0) != 0) {
        PFM_LOG(QKDEBUG_ERROR, "hsw_mgr_sm_mgmt_info_get_resp_to_tlvFailed to convert to TLVs");
    } else if (qk_agent_send_response(req, out, enc_len) < 0) {
        PFM_LOG(QKDEBUG_ERROR, "L2INFRA_AG_SEND_ERR qk_pfmagent_sm_get_mgmt_int_info:send failed");
    }
    if (out)
        tlvu_free(out);
    return 0;
}
