// The supervisor's port-channel forwarding query: the member and result
// bundle hash that the data path's port-channel hash picks for a flow.
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "codec/pc_msgs.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "codec/tlvu.h"

namespace {

constexpr uint32_t FWD_REQ_MIN = 40;
enum : uint32_t { FWD_FOUND = 0, FWD_NO_MEMBER = 1, FWD_DP_FAILED = 2 };

// The record of operation 678, copied in and out.
struct pc_rbh_fwd {
    pc_eth_portch_rbh_hash_params_t params;
    uint32_t sg_id;
    uint32_t pc_ltl;
    uint32_t out_ltl;
    uint32_t out_if_index;
    uint32_t rbh;
};
static_assert(sizeof(pc_rbh_fwd) == 52);

}  // namespace

int qk_l2_agent_show_pc_ldbal_fwd(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    L2_LOG(QKDEBUG_DEBUG, "%s(opcode %d, reqlen %d)\n", __func__, (int)opcode, (int)length);
    if (opcode != HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_OPCODE not HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD %d\n", (int)opcode);
        return -1;
    }
    if (length < FWD_REQ_MIN) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_MSG_SIZE Error l2 DPA request, size %d\n", (int)length);
        return -1;
    }
    pc_get_eth_portch_lb_fwd_req_t *r = nullptr;
    if (pc_get_eth_portch_lb_fwd_req_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return -1;
    }
    pc_rbh_fwd rec;
    memset(&rec, 0, sizeof rec);
    rec.params = r->params;
    rec.sg_id = r->sg_id;
    rec.pc_ltl = qk_ifindex_to_lltl(r->if_index);
    L2_LOG(QKDEBUG_DEBUG, "%s: pc_ltl: %d, sg_id: %d\n", __func__, (int)rec.pc_ltl, (int)rec.sg_id);
    uint32_t st = qk_dpa_call_indirect1(L2_OP_PC_GET_RBH_FWD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &rec, sizeof rec,
                                        nullptr);
    auto *rsp = static_cast<pc_get_eth_portch_lb_fwd_rsp_t *>(
        qk_heap_alloc(qk_agent_heap, sizeof(pc_get_eth_portch_lb_fwd_rsp_t)));
    if (!rsp) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_MEM qkl2agent heap alloc failed, size %d\n",
               (int)sizeof(pc_get_eth_portch_lb_fwd_rsp_t));
        tlvu_free(r);
        return -12;
    }
    memset(rsp, 0, sizeof *rsp);
    if (st != QK_DPA_STATUS_OK) {
        rsp->status = FWD_DP_FAILED;
        L2_LOG(QKDEBUG_DEBUG, "%s: rsp: DP returned %d\n", __func__, (int)st);
    } else if (rec.out_ltl) {
        rsp->if_index = r->if_index;
        rsp->member_if_index = rec.out_if_index;
        rsp->rbh = rec.rbh;
        rsp->status = FWD_FOUND;
        L2_LOG(QKDEBUG_DEBUG, "%s: rsp: out_mem_int: %d, rbh: %d\n", __func__, (int)rec.out_if_index, (int)rec.rbh);
    } else {
        rsp->status = FWD_NO_MEMBER;
        L2_LOG(QKDEBUG_DEBUG, "%s: rsp: no mem in sg: %d\n", __func__, (int)rec.sg_id);
    }
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (pc_get_eth_portch_lb_fwd_rsp_to_tlv(rsp, &buf, &buf_len, 0, &enc_len, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
        enc_len = 0;
    }
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(r);
    L2_LOG(QKDEBUG_DEBUG, "qk_l2_agent send response %d\n", (int)enc_len);
    if (qk_agent_send_response(req, buf, enc_len) < 0)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_SEND_ERR qk_l2_agent_handler: send failed\n");
    if (buf)
        tlvu_free(buf);
    return 0;
}
