// Static MACs from the supervisor: creates, deletes and sticky conversions
// of entries in the data path's MAC table, and the static MAC list download
// (drop and private-VLAN entries only).
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "codec/hsw_agents_mac_msgs.h"
#include "if_index.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "codec/tlvu.h"
#include "qk_mactext.h"

namespace {

enum : uint32_t { SMAC_CREATE = 1, SMAC_DELETE = 2, SMAC_TO_STICKY = 5, SMAC_TO_DYNAMIC = 6 };
enum : uint32_t { E_STATIC = 0x10, E_SECURE = 0x20, E_PVLAN = 0x200, E_DROP = 0x2000 };
constexpr uint8_t KIND_MGMT_SUP_PORT = 5;
constexpr uint32_t SKIPPED = 1;
constexpr uint32_t SMLIST_VERSION = 1;
constexpr uint32_t SMLIST_INSTALL_FAILED = 0x4238000e;
constexpr uint32_t STICKY_ON = 1, STICKY_OFF = 2;

// The software BD of an entry: above 4095 the value itself, else the VLAN's
// primary VLAN (*secondary set when the VLAN is a private-VLAN secondary).
uint32_t entry_swbd(uint32_t vlan, uint32_t *secondary)
{
    *secondary = 0;
    if (vlan > 4095)
        return vlan;
    uint32_t primary = vlan;
    qk_get_primary_vlan_info(vlan, &primary, secondary);
    return primary;
}

// Operation 623 for the record's software BD, then op with the record.
uint32_t install(uint16_t op, uint32_t swbd, qk_fte *fte, bool log_lookup)
{
    uint8_t rec[QK_BD_INFO_LEN];
    uint32_t st = qk_l2_hwbd_for_swbd(swbd, rec);
    if (st != QK_DPA_STATUS_OK) {
        if (log_lookup)
            L2_LOG(QKDEBUG_ERROR, "Failed to get HWBD for SWBD %d\n", (int)swbd);
        return st;
    }
    uint32_t hwbd;
    memcpy(&hwbd, rec, 4);
    return qk_dpa_call_indirect1(op, hwbd, QK_DPA_FLAG_IN, fte, sizeof *fte, nullptr);
}

// One entry of a static MAC request: the data path's status, SKIPPED when
// no call was made for it.
uint32_t static_mac_entry(uint32_t oper, hsw_agents_l2_entry_t *e)
{
    uint8_t kind = 0;
    if (if_index_get_type(e->if_index, &kind) == 0 && kind == KIND_MGMT_SUP_PORT) {
        L2_LOG(QKDEBUG_ERROR, "IF_INDEX_TYPE_MGMT_SUP_PORT unsupported\n");
        return SKIPPED;
    }
    uint32_t secondary = 0;
    uint32_t swbd = entry_swbd(e->vlan, &secondary);
    qk_fte fte;
    memset(&fte, 0, sizeof fte);
    memcpy(fte.mac, e->mac, 6);
    fte.reserved = swbd;
    switch (oper) {
    case SMAC_CREATE: {
        if (e->flags & E_DROP) {
            fte.ltl = 0;
            fte.flags = QK_FTE_F_STATIC | QK_FTE_F_DROP;
        } else {
            if (e->flags & E_STATIC) {
                fte.flags = QK_FTE_F_STATIC;
                if (secondary) {
                    fte.flags |= QK_FTE_F_PVLAN;
                    fte.svlan = e->vlan;
                }
            }
            if (e->flags & E_SECURE) {
                L2_LOG(QKDEBUG_ERROR,
                       "%s(%d): Unexpected secure mac insert from FWM clear the secure flag and fall through\n",
                       __func__, __LINE__);
                e->flags &= ~E_SECURE;
            }
            if (e->flags & E_PVLAN) {
                fte.flags |= QK_FTE_F_PVLAN;
                fte.svlan = e->vlan;
            }
            fte.ltl = qk_ifindex_to_lltl(e->if_index);
            if (fte.ltl == 0) {
                if (!(e->flags & E_PVLAN))
                    return SKIPPED;
                fte.flags |= QK_FTE_F_STATIC;
            }
        }
        return install(L2_OP_ADD_BD_FT_ENTRY, swbd, &fte, true);
    }
    case SMAC_DELETE:
        fte.reason = 1;  // delete mode
        return install(L2_OP_REMOVE_BD_FT_ENTRY, swbd, &fte, true);
    case SMAC_TO_STICKY:
    case SMAC_TO_DYNAMIC: {
        fte.ltl = qk_ifindex_to_lltl(e->if_index);
        if (fte.ltl == 0)
            return SKIPPED;
        uint32_t v = oper == SMAC_TO_STICKY ? STICKY_ON : STICKY_OFF;
        qk_dpa_call_indirect1(L2_OP_PS_STICKY_SEC_ADDR_PORT, fte.ltl, QK_DPA_FLAG_IN, &v, sizeof v, nullptr);
        return install(oper == SMAC_TO_STICKY ? L2_OP_CONVERT_DYNAMIC_TO_STATIC : L2_OP_CONVERT_STATIC_TO_DYNAMIC,
                       swbd, &fte, true);
    }
    default:
        return SKIPPED;
    }
}

}  // namespace

int qk_l2_agent_hsw_static_mac_req(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    hsw_agents_static_mac_req_payld_t *r = nullptr;
    if (hsw_agents_static_mac_req_payld_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        L2_LOG(QKDEBUG_ERROR, "Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return -1;
    }
    uint32_t size = 12 + r->list_cnt * (uint32_t)sizeof(hsw_agents_static_mac_rsp_t);
    static_assert(sizeof(hsw_agents_static_mac_rsp_t) == 32 && sizeof(hsw_agents_l2_entry_t) == 28);
    auto *rsp = static_cast<hsw_agents_static_mac_rsp_payld_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!rsp) {
        L2_LOG(QKDEBUG_ERROR, "qkl2agent heap alloc failed, size %d\n", (int)size);
        tlvu_free(r);
        return -12;
    }
    memset(rsp, 0, size);
    rsp->token = r->token;
    rsp->num_entries = r->list_cnt;
    for (uint32_t i = 0; i < r->list_cnt; i++)
        rsp->entries[i].entry = r->entries[i];
    for (uint32_t i = 0; i < r->list_cnt; i++)
        rsp->entries[i].status = static_mac_entry(r->oper, &r->entries[i]);
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_static_mac_rsp_payld_to_tlv(rsp, &buf, &buf_len, 0, &enc_len, 0) == 0)
        qk_agent_send_response(req, buf, enc_len);
    if (buf)
        tlvu_free(buf);
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(r);
    return 0;
}

int qk_l2_agent_hsw_dnld_smlist_cfg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    if (opcode != HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_OPCODE not HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG %d\n", (int)opcode);
        return -1;
    }
    if (length <= 11) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_MSG_SIZE Error l2 DPA request, size %d\n", (int)length);
        return -1;
    }
    hsw_agents_smlist_cfg_dnld_req_msg_t *r = nullptr;
    if (hsw_agents_smlist_cfg_dnld_req_msg_to_struct(&r, payload, (int)length, 0) != 0 || !r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return -1;
    }
    if (r->version != SMLIST_VERSION) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_HZQ_VERSION_MISMATCH (%s-%d): Invalid version %d, must be %d\n", __func__,
               __LINE__, (int)r->version, (int)SMLIST_VERSION);
        tlvu_free(r);
        return -1;
    }
    uint32_t status = 0;
    for (uint32_t i = 0; i < r->num_entries; i++) {
        const hsw_agents_l2_entry_t *e = &r->entries[i];
        if (e->vlan == 0) {
            L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_PARAMS Invalid VLAN ID \n");
            continue;
        }
        uint32_t secondary = 0;
        qk_fte fte;
        memset(&fte, 0, sizeof fte);
        memcpy(fte.mac, e->mac, 6);
        fte.reserved = entry_swbd(e->vlan, &secondary);
        if ((e->flags & E_DROP) && e->if_index == 0) {
            fte.flags = QK_FTE_F_STATIC | QK_FTE_F_DROP;
        } else if (e->flags & E_PVLAN) {
            fte.flags = QK_FTE_F_STATIC | QK_FTE_F_PVLAN;
            fte.svlan = e->vlan;
        } else {
            L2_LOG(QKDEBUG_DEBUG, "%s: ignoring static MAC %s of vlan %d\n", __func__,
                   qk_mac_str(e->mac).s, (int)e->vlan);
            continue;
        }
        if (install(L2_OP_ADD_BD_FT_ENTRY, fte.reserved, &fte, false) != QK_DPA_STATUS_OK && status == 0)
            status = SMLIST_INSTALL_FAILED;
    }
    auto *rsp = static_cast<hsw_agents_smlist_cfg_dnld_rsp_msg_t *>(
        qk_heap_alloc(qk_agent_heap, sizeof(hsw_agents_smlist_cfg_dnld_rsp_msg_t)));
    if (!rsp) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_NO_MEM qkl2agent heap alloc failed, size %d\n",
               (int)sizeof(hsw_agents_smlist_cfg_dnld_rsp_msg_t));
        tlvu_free(r);
        return -12;
    }
    memset(rsp, 0, sizeof *rsp);
    rsp->status = status;
    rsp->token = r->token;
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_smlist_cfg_dnld_rsp_msg_to_tlv(rsp, &buf, &buf_len, 0, &enc_len, 0) != 0)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
    else if (qk_agent_send_response(req, buf, enc_len) < 0)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_SEND_ERR qk_l2_agent_handler: send failed\n");
    if (buf)
        tlvu_free(buf);
    qk_heap_free(qk_agent_heap, rsp);
    tlvu_free(r);
    return 0;
}
