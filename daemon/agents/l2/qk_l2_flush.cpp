// MAC flush: the learned entries of every bridge domain, of one VLAN or of
// one named bridge domain; static, drop, secure and private-VLAN entries stay.
#include <cstring>

#include "dpa_call.h"
#include "codec/hsw_agents_mac_msgs.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "codec/tlvu.h"

namespace {

constexpr uint32_t FLUSH_ONE_BD = 0x02;
constexpr uint32_t FLUSH_LEARNED = 2;  // the data path's kind for learned entries only
constexpr uint32_t DONE_AT = 6;

// The domain to flush: true with *hwbd (0: all), false when none is found.
bool flush_target(const hsw_agents_flush_mac_req_msg_t *r, uint32_t *hwbd)
{
    uint8_t rec[QK_BD_INFO_LEN];
    *hwbd = 0;
    if (!(r->flags & FLUSH_ONE_BD))
        return true;
    if (r->vlan) {
        if (qk_l2_hwbd_for_swbd(r->vlan, rec) != QK_DPA_STATUS_OK) {
            L2_LOG(QKDEBUG_ERROR, "Failed to get HWBD for SWBD %d\n", (int)r->vlan);
            return false;
        }
        memcpy(hwbd, rec, 4);
        return true;
    }
    char name[L2_BD_NAME_MAX + 1];
    memcpy(name, r->bd_name, L2_BD_NAME_MAX);
    name[L2_BD_NAME_MAX] = 0;
    if (name[0]) {
        if (qk_l2_hwbd_for_bdname(name, rec) == QK_DPA_STATUS_OK)
            memcpy(hwbd, rec, 4);
        if (*hwbd == 0) {
            L2_LOG(QKDEBUG_ERROR, "Failed to get HWBD for bridge-domain %s\n", name);
            return false;
        }
        return true;
    }
    L2_LOG(QKDEBUG_ERROR,
           "Request received for clearing macs of a particular vlan or bridge domain but neither received \n");
    return false;
}

}  // namespace

int qk_l2_agent_flush_mac(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_OPCODE not HZQ_OPC_HSW_MGR_FLUSH_MAC %d\n", (int)opcode);
        return -1;
    }
    hsw_agents_flush_mac_req_msg_t *r = nullptr;
    if (hsw_agents_flush_mac_req_msg_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return -1;
    }
    uint32_t hwbd = 0;
    if (flush_target(r, &hwbd)) {
        uint32_t kind = FLUSH_LEARNED;
        uint8_t out[16] = {};
        while (qk_dpa_call_indirect2(L2_OP_FT_FLUSH_LIST, hwbd, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2,
                                     &kind, sizeof kind, nullptr, out, sizeof out, nullptr) == QK_DPA_STATUS_OK &&
               out[DONE_AT] == 0) {
        }
    }
    auto *rsp = static_cast<hsw_agents_flush_mac_rsp_msg_t *>(qk_heap_alloc(qk_agent_heap, sizeof(hsw_agents_flush_mac_rsp_msg_t)));
    if (!rsp) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_MEM qkl2agent heap alloc failed, size %d\n",
               (int)sizeof(hsw_agents_flush_mac_rsp_msg_t));
        tlvu_free(r);
        return -12;
    }
    memset(rsp, 0, sizeof *rsp);
    rsp->token = r->token;
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_flush_mac_rsp_msg_to_tlv(rsp, &buf, &buf_len, 0, &enc_len, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
        enc_len = 0;
    }
    if (qk_agent_send_response(req, buf, enc_len) < 0)
        L2_LOG(QKDEBUG_ERROR, "qk_l2_agent_handler: send failed\n");
    if (buf)
        tlvu_free(buf);
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(r);
    return 0;
}
