// The supervisor's attach acknowledgement: per acknowledged port the
// record checked, its counters cleared or its rates handed back on request,
// the supervisor's policy adopted, the port brought up and bound in the
// data path, and the record marked attached; the answer carries each port's
// status, counters, state and configuration signature. Wrong cookies make
// the port announce itself again.
#include <cstring>

#include "agents/span/span_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_od.h"
#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "if_index.h"
#include "qk_pa_batch.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"
#include "qk_byteorder.h"

namespace {

enum : uint16_t { OP_SET_PORT_VETH_IF_INDEX = 283 };
enum : uint16_t { OPT_CLEAR = 0x1, OPT_RATES = 0x2, OPT_ECHO = 0x4 };

// Offsets of the rates in the data path's counter record.
enum : uint32_t { DP_RX_BYTE_RATE = 96, DP_RX_PKT_RATE = 104, DP_TX_BYTE_RATE = 208, DP_TX_PKT_RATE = 216 };

void log_md5(const uint8_t *md5, uint32_t if_index)
{
    static const uint8_t zero[16] = {};
    PA_LOG(QKDEBUG_DEBUG, "%s: MD5 for if_index 0x%08x is %s\n", "qk_port_attach_ack_handler", if_index,
           memcmp(md5, zero, 16) ? "non-zero" : "cleared");
}

bool text_differs(const char *stored, const char *given) { return strncmp(stored ? stored : "", given, 48) != 0; }

void entry(const vim_hsw_att_ack2_req_info_t &e, vim_hsw_att_ack2_rsp_info_t &a, bool *wrong_cookie)
{
    const char *fn = "qk_port_attach_ack_handler";
    a.if_index = e.if_index;
    a.cookie = e.cookie;
    if (e.options & OPT_ECHO)
        a.flags |= OPT_ECHO;
    qk_attach_info *r = e.if_index ? qk_port_get_attach(e.if_index) : nullptr;
    if (!r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: No attach info for ifindex %x\n", fn, e.if_index);
        a.status = VIM_STATUS_NO_RECORD;
        return;
    }
    uint8_t kind = 0;
    if_index_get_type(e.if_index, &kind);
    bool veth = kind == IF_INDEX_TYPE_LVETH;
    bool pc = kind == IF_INDEX_TYPE_ETH_PORT_CHANNEL;
    PA_LOG(QKDEBUG_DEBUG, "Rcvd attach ack for %s\n", r->short_name);
    if (!(r->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR Unexpected attach ack for ifdx %x\n", e.if_index);
        a.status = VIM_STATUS_UNEXPECTED;
        return;
    }
    if (r->cookie != e.cookie) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: Wrong cookie rcvd in attach ack (ifdx %x, cookie %u,%u, veth %x)\n", fn,
               e.if_index, r->cookie, e.cookie, e.veth_if_index);
        a.status = VIM_STATUS_WRONG_COOKIE;
        *wrong_cookie = true;
        return;
    }
    uint32_t status = 0;
    if (e.options & OPT_CLEAR) {
        int rc = pc ? qk_clear_pc_stats(e.if_index) : qk_port_clear_stats(e.if_index);
        if (rc == 0) {
            status = VIM_STATUS_STATS_CLEARED;
            if (uint32_t lltl = qk_ifindex_to_lltl(e.if_index))
                dpa_qk_get_port_stats(lltl, r->port_stats);
        }
    }
    if (veth && (e.options & OPT_RATES)) {
        qk_put_host64(r->port_stats + DP_RX_BYTE_RATE, 100 * e.rx_byte_rate);
        qk_put_host64(r->port_stats + DP_RX_PKT_RATE, 100 * e.rx_pkt_rate);
        qk_put_host64(r->port_stats + DP_TX_BYTE_RATE, 100 * e.tx_byte_rate);
        qk_put_host64(r->port_stats + DP_TX_PKT_RATE, 100 * e.tx_pkt_rate);
        if (qk_port_update_rate_stats(e.if_index, r->port_stats) != 0)
            PA_LOG(QKDEBUG_WARNING, "%s : Setting rate failed for ifindex (0x%x)\n", fn, e.if_index);
    }
    qk_set_stats_cp_from_dp(&a.stats, r->port_stats);
    if (veth && (r->flags & QK_ATT_INFO_FLAG_NO_ALIAS) && r->att_data &&
        (text_differs(r->att_data->pp_guid, e.pp_guid) || text_differs(r->att_data->network_guid, e.network_guid))) {
        PA_LOG(QKDEBUG_DEBUG, "%s: setting att policy: pp_guid=%.48s network_guid=%.48s\n", fn, e.pp_guid,
               e.network_guid);
        char pp[49], nw[49];
        memcpy(pp, e.pp_guid, 48);
        pp[48] = 0;
        memcpy(nw, e.network_guid, 48);
        nw[48] = 0;
        qk_attach_data_t tmp = *r->att_data;
        tmp.pp_guid = pp;
        tmp.network_guid = nw;
        if (qk_attach_data_t *copy = qk_clone_attach_data(&tmp)) {
            qk_free_attach_data(r->att_data);
            r->att_data = copy;
            r->flags &= ~QK_ATT_INFO_FLAG_LOCAL_UP;
        } else {
            PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY %s: out of attach heap memory\n", fn);
        }
    }
    if (veth && !(r->flags & QK_ATT_INFO_FLAG_LOCAL_UP)) {
        r->flags |= QK_ATT_INFO_FLAG_LOCAL_UP;
        int pp = qk_bring_up_port_locally(r->att_data);
        r->pp_id = pp > 0 ? (uint32_t)pp : 0;
    }
    qk_phy_port_oper_info_t oper;
    qk_update_port_state(r, &oper);
    a.port_state = r->port_state;
    a.reason = r->state_reason;
    a.errdis_event = r->errdis_event;
    a.duplex = oper.duplex;
    a.speed = oper.speed;
    if (r->flags & QK_ATT_INFO_FLAG_PC_MEMBER)
        a.flags |= 0x1;
    if (oper.auto_neg)
        a.flags |= 0x2;
    if (r->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED) {
        PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR Rcvd duplicate attach ack for ifdx %x\n", e.if_index);
        if (veth) {
            qk_get_sign_from_if_index(0, r->veth_if_index, a.md5);
            qk_span_agent_port_bringup(r->veth_if_index, qk_ifindex_to_lltl(r->veth_if_index), r->pp_id);
        } else {
            qk_get_sign_from_if_index(0, e.if_index, a.md5);
        }
        a.status = status;
        return;
    }
    if (veth) {
        if (qk_attach_veth(e.if_index, e.veth_if_index) != 0) {
            PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_attach_veth(%x,%x) failed!\n", e.if_index, e.veth_if_index);
            status = VIM_STATUS_DP_ATTACH_FAILED;
        } else {
            PA_LOG(QKDEBUG_DEBUG, "qk_attach_veth(%x,%x) success!\n", e.if_index, e.veth_if_index);
        }
        r->veth_if_index = e.veth_if_index;
        if (r->veth_if_index != 0) {
            uint32_t lltl = qk_ifindex_to_lltl(r->if_index);
            uint32_t v = r->veth_if_index;
            if (qk_dpa_call_indirect1(OP_SET_PORT_VETH_IF_INDEX, lltl, QK_DPA_FLAG_IN, &v, 4, nullptr) !=
                QK_DPA_STATUS_OK)
                PA_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR %s: Could not set the veth_ifindex (0x%x) for the ltl (%u) \n", fn,
                       v, lltl);
            else
                PA_LOG(QKDEBUG_DEBUG, "%s : Setting veth_if_index ltl (%d) veth_ifindex (0x%x)\n", fn, (int)lltl, v);
            qk_get_sign_from_if_index(0, v, a.md5);
            log_md5(a.md5, v);
            qk_span_agent_port_bringup(v, qk_ifindex_to_lltl(v), r->pp_id);
        }
    } else if (pc) {
        qk_get_sign_from_if_index(0, e.if_index, a.md5);
        log_md5(a.md5, e.if_index);
    } else {
        if (qk_attach_eth(e.if_index) != 0) {
            PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_attach_eth(%x) failed!\n", e.if_index);
            status = VIM_STATUS_DP_ATTACH_FAILED;
        } else {
            PA_LOG(QKDEBUG_DEBUG, "qk_attach_eth(%x) success!\n", e.if_index);
        }
        qk_get_sign_from_if_index(0, e.if_index, a.md5);
        log_md5(a.md5, e.if_index);
    }
    r->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;
    r->flags &= ~QK_ATT_INFO_FLAG_NEW;
    qk_port_check_notify_state(r);
    a.status = status;
}

}  // namespace

int qk_port_att_ack_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    static const qk_pa_batch_codec<vim_hsw_att_ack2_req_pld_t, vim_hsw_att_ack2_rsp_pld_t> codec = {
        vim_hsw_att_ack2_req_pld_to_struct, vim_hsw_att_ack2_rsp_pld_get_tlv_sz, vim_hsw_att_ack2_rsp_pld_to_tlv,
        "DPA_INTERNAL_ERR converting att ack2 rsp to TLV\n"};
    bool wrong_cookie = false;
    return qk_pa_answer_batch(
        req, opcode, QK_OPC_VIM_ATT_ACK, payload, length, "qk_port_att_ack_handler", codec,
        [&](const vim_hsw_att_ack2_req_info_t &e, vim_hsw_att_ack2_rsp_info_t &a) { entry(e, a, &wrong_cookie); },
        [&](const vim_hsw_att_ack2_rsp_pld_t &rsp) {
            if (wrong_cookie)
                qk_pa_recheck_wrong_cookies(rsp);
        });
}
