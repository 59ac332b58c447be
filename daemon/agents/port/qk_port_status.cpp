// Port states: the supervisor's acknowledgement of a reported change, and
// the helpers that read a port's status and link attributes, fill a status
// entry and set a port's status.
#include <cstring>

#include <hsw/qk_cfg_dp.h>

#include "agents/lacp/lacp_cfg.h"
#include "agents/lacp/lacp_ports.h"
#include "agents/portsec/portsec_cfg.h"
#include "agents/span/span_ports.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/pcm/qk_pcm.h"
#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"

namespace {

enum : uint16_t {
    OP_GET_PORT_STATUS = 794,
    OP_SET_PORT_STATUS = 795,
};

enum : uint8_t { STATE_UP = 1, STATE_DOWN = 2 };

// The data path's status record of operations 794 and 795.
#pragma pack(push, 1)
struct dp_port_status {
    uint16_t state;
    uint16_t reason;
    uint8_t errdis_event;
    uint8_t unused;
};
#pragma pack(pop)
static_assert(sizeof(dp_port_status) == 6);

bool is_kind(uint32_t if_index, uint8_t kind)
{
    uint8_t t = 0;
    return if_index_get_type(if_index, &t) == IF_INDEX_OK && t == kind;
}

}  // namespace

void qk_update_port_state(qk_attach_info *info, qk_phy_port_oper_info_t *oper)
{
    const char *fn = "qk_update_port_state";
    *oper = {0, 3, 0};
    dp_port_status st = {STATE_DOWN, 6, 255, 0};
    uint32_t ltl = qk_ifindex_to_lltl(info->if_index);
    if (ltl == 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_LTL_ERR ifindex 0x%x to ltl failed\n", info->if_index);
    } else if (qk_dpa_call_indirect1(OP_GET_PORT_STATUS, ltl, QK_DPA_FLAG_OUT, &st, sizeof st, nullptr) !=
               QK_DPA_STATUS_OK) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Could not get port_status for ltl %u (0x%x)\n", fn, ltl,
               info->if_index);
        st = {STATE_DOWN, 6, 255, 0};
    } else if (is_kind(info->if_index, IF_INDEX_TYPE_HSW_ETH)) {
        if (st.state & QK_CFG_APPLY_STATE_PC_MEMBER) {
            info->flags |= QK_ATT_INFO_FLAG_PC_MEMBER;
            st.state &= ~QK_CFG_APPLY_STATE_PC_MEMBER;
        } else {
            info->flags &= ~QK_ATT_INFO_FLAG_PC_MEMBER;
        }
        if (st.state == STATE_UP)
            qk_get_phy_port_oper_info(oper, ltl);
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: state %d reason %d errdis event %u ltl %u \n", fn, (int)st.state, (int)st.reason,
           (unsigned)st.errdis_event, ltl);
    info->port_state = (uint8_t)st.state;
    info->state_reason = st.reason;
    info->errdis_event = st.errdis_event;
}

void qk_set_vim_port_status_info(vim_hsw_port_status_update_pld_t *payload, qk_attach_info *info)
{
    vim_hsw_port_status_update_info_t &e = payload->entries[payload->count++];
    e.if_index = info->if_index;
    e.cookie = info->cookie;
    e.port_state = info->port_state;
    e.reason = info->state_reason;
    e.errdis_event = info->errdis_event;
    e.flags = (info->flags & QK_ATT_INFO_FLAG_PC_MEMBER) ? 0x1 : 0;
    PA_LOG(QKDEBUG_DEBUG, "%s: ifindex=0x%08x, state=%u, reason=%u\n", "qk_set_vim_port_status_info", info->if_index,
           (unsigned)info->port_state, (unsigned)info->state_reason);
    qk_phy_port_oper_info_t oper = {0, 3, 0};
    if (is_kind(info->if_index, IF_INDEX_TYPE_HSW_ETH) && info->port_state == STATE_UP) {
        uint32_t ltl = qk_ifindex_to_lltl(info->if_index);
        if (ltl == 0)
            PA_LOG(QKDEBUG_LOG, "DPA_LTL_ERR ifindex 0x%x to ltl failed\n", info->if_index);
        else
            qk_get_phy_port_oper_info(&oper, ltl);
    }
    e.duplex = oper.duplex;
    e.speed = oper.speed;
    if (oper.auto_neg)
        e.flags |= 0x2;
}

int qk_port_status_update_ack_handler(qk_hzq_req_t *, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_port_status_update_ack_handler";
    if (opcode != QK_OPC_VIM_PORT_STATUS_UPDATE_ACK) {
        PA_LOG(QKDEBUG_LOG, "DPA_OPCODE_ERR %s: Unexpected opcode[%d]\n", fn, (int)opcode);
        return -1;
    }
    vim_hsw_port_status_update_ack_pld_t *req = nullptr;
    if (qk_pa_body_short(payload, length) || vim_hsw_port_status_update_ack_pld_to_struct(&req, payload, (int)length, 0) != 0 || !req) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Payload to struct returned error\n", fn);
        if (req)
            tlvu_free(req);
        return -1;
    }
    for (uint32_t i = 0; i < req->count; i++) {
        const vim_hsw_port_status_update_ack_info_t &e = req->entries[i];
        qk_attach_info *info = e.if_index ? qk_port_get_attach(e.if_index) : nullptr;
        if (!info) {
            PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: No attach info for ifindex %x\n", fn, e.if_index);
            continue;
        }
        if (info->cookie != e.cookie) {
            PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: Wrong cookie rcvd in port stats chg ack (%s, cookie %u,%u)\n", fn,
                   info->short_name, info->cookie, e.cookie);
            continue;
        }
        if (!(info->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED)) {
            PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: port stats chg ack rcvd for port not yet active(%s, cookie %u)\n",
                   fn, info->short_name, e.cookie);
            continue;
        }
        if (e.status != 0) {
            PA_LOG(QKDEBUG_LOG, "DPA_CPM_ERR %s: port state chg for if_index 0x%08x rejected by cpm: 0x%08x\n", fn,
                   e.if_index, e.status);
            continue;
        }
        bool member = info->flags & QK_ATT_INFO_FLAG_PC_MEMBER;
        if (info->port_state == e.port_state && info->state_reason == e.reason &&
            info->errdis_event == e.errdis_event && member == ((e.flags & 0x1) != 0)) {
            PA_LOG(QKDEBUG_DEBUG, "%s: cpm port state in sync for 0x%08x\n", fn, e.if_index);
            info->flags &= ~QK_ATT_INFO_FLAG_STATUS_PENDING;
            qk_port_check_notify_state(info);
        } else {
            PA_LOG(QKDEBUG_DEBUG, "%s: port state mismatch in 0x%08x response\n", fn, e.if_index);
            info->flags |= QK_ATT_INFO_FLAG_STATUS_PENDING;
            qk_port_queue_attach_retry(info);
        }
    }
    tlvu_free(req);
    return 0;
}

void qk_port_set_port_attach_status(qk_attach_info *info, uint16_t state, uint16_t reason)
{
    const char *fn = "qk_port_set_port_attach_status";
    if (!info) {
        PA_LOG(QKDEBUG_ERROR, "%s: null attach info, state %d, reason %d \n", fn, (int)state, (int)reason);
        return;
    }
    if (!info->att_data) {
        PA_LOG(QKDEBUG_ERROR, "%s: null att data, state %d, reason %d \n", fn, (int)state, (int)reason);
        return;
    }
    uint32_t lsp = info->att_data->ls_port_num;
    dp_port_status st = {state, reason, 0, 0};
    qk_dpa_call_indirect1(OP_SET_PORT_STATUS, qk_pa_veth_port_ltl(lsp), QK_DPA_FLAG_IN, &st, sizeof st, nullptr);
}

void qk_get_port_attach_info_state(uint32_t if_index, uint32_t *out)
{
    const char *fn = "qk_get_port_attach_info_state";
    if (!out) {
        PA_LOG(QKDEBUG_ERROR, "%s: null portState arg\n", fn);
        return;
    }
    qk_attach_info *info = if_index ? qk_port_get_attach(if_index) : nullptr;
    *out = info ? info->flags : 0;
    PA_LOG(QKDEBUG_DEBUG, "%s: port state flag 0x%x\n", fn, *out);
}
