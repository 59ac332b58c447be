// VXLAN segments from the supervisor: the segment bridge domains echoed with
// status 0, and the VLAN-to-VXLAN mappings of a set of interfaces handed to
// the data path and echoed when it takes them.
#include <cstdio>
#include <cstring>

#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "codec/hsw_agents_vxlan_msgs.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "codec/tlvu.h"

namespace {

constexpr uint32_t MAP_IFS_MAX = 50, MAP_HDR = 216, MAP_PAIR = 8;
static_assert(offsetof(hsw_agents_vlan_vxlan_mapping_config_payld_t, if_index) == 16);
static_assert(offsetof(hsw_agents_vlan_vxlan_mapping_config_payld_t, maps) == MAP_HDR);

void ip_text(uint32_t net_order, char *buf, size_t len)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&net_order);
    snprintf(buf, len, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

}  // namespace

int qk_l2_agent_seg_bd_config(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    L2_LOG(QKDEBUG_INFO, "qk_l2_agent_seg_bd_config(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != HZQ_OPC_HSW_MGR_SEG_BD_CONFIG) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_WRONG_OPCODE not HZQ_OPC_HSW_MGR_SEG_BD_CONFIG %d\n", (int)opcode);
        return 1;
    }
    hsw_agents_seg_bd_config_payld_t *r = nullptr;
    if (hsw_agents_seg_bd_config_payld_to_struct(&r, payload, (int)length, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return 1;
    }
    if (!r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV, NULL req\n");
        return 1;
    }
    L2_LOG(QKDEBUG_DEBUG, "req->num_bds %d opcode %d\n", (int)r->num_bds, (int)r->oper);
    for (uint32_t i = 0; i < r->num_bds; i++) {
        hsw_agents_seg_bd_info_t b;
        memcpy(&b, &r->bds[i], sizeof b);
        char ip[16];
        ip_text(b.mcast_group, ip, sizeof ip);
        L2_LOG(QKDEBUG_DEBUG, "req->bd_list[%d].swbd %d\n", (int)i, (int)b.swbd);
        L2_LOG(QKDEBUG_DEBUG, "req->bd_list[%d].segid %d\n", (int)i, (int)b.segment_id);
        L2_LOG(QKDEBUG_DEBUG, "req->bd_list[%d].mcast_ip %s\n", (int)i, ip);
        L2_LOG(QKDEBUG_ERROR, "num_bds = %d\n", (int)r->num_bds);
        b.status = 0;
        memcpy(&r->bds[i], &b, sizeof b);
    }
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_seg_bd_config_payld_to_tlv(r, &buf, &buf_len, 0, &enc_len, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
    } else {
        L2_LOG(QKDEBUG_DEBUG, "qk_l2_agent seg_bd_config response tlv_size %d num_bytes_filled %d\n", (int)buf_len,
               (int)enc_len);
        if (qk_agent_send_response(req, buf, enc_len) < 0)
            L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_SEND_ERR qk_l2_agent_handler: send failed\n");
    }
    if (buf)
        tlvu_free(buf);
    tlvu_free(r);
    return 0;
}

int qk_l2_agent_hsw_mgr_vlan_vxlan_mapping_config(qk_hzq_req_t *req, uint32_t opcode, void *payload,
                                                  uint32_t length)
{
    L2_LOG(QKDEBUG_INFO, "qk_l2_agent_hsw_mgr_vlan_vxlan_mapping_config(opcode %d, reqlen %d)\n", (int)opcode,
           (int)length);
    if (opcode != HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_OPCODE_ERR opcode not HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG %d\n",
               (int)opcode);
        return 1;
    }
    hsw_agents_vlan_vxlan_mapping_config_payld_t *r = nullptr;
    if (hsw_agents_vlan_vxlan_mapping_config_payld_to_struct(&r, payload, (int)length, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_INTERNAL_ERR Failed to get struct from TLV\n");
        if (r)
            tlvu_free(r);
        return 1;
    }
    if (!r) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_INTERNAL_ERR Failed to get struct from TLV, req == NULL\n");
        return 1;
    }
    if (r->num_entries) {
        const hsw_agents_vlan_vxlan_mapping_config_t &m = r->maps[0];
        L2_LOG(QKDEBUG_DEBUG, "create %d rr_token %d entries = %d status = %dvlan_id %d bd_name = %s sw_bd = %d\n",
               (int)r->create, (int)r->token, (int)r->num_entries, (int)m.status, (int)m.vlan, m.bd_name,
               (int)m.swbd);
        L2_LOG(QKDEBUG_DEBUG, " ifindex: %d\n", (int)r->if_index[0]);
    }
    uint32_t size = MAP_HDR + MAP_PAIR * r->num_entries;
    auto *rec = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, size));
    if (!rec) {
        L2_LOG(QKDEBUG_ERROR, "MEMORY_FAIL %s: Failed to allocate memory\n", __func__);
        tlvu_free(r);
        return 1;
    }
    memset(rec, 0, size);
    rec[0] = r->create;
    memcpy(rec + 8, &r->num_entries, 4);
    memcpy(rec + 12, &r->f205, 4);
    for (uint32_t i = 0; i < r->num_entries; i++) {
        uint32_t swbd = r->maps[i].swbd, vlan = r->maps[i].vlan;
        memcpy(rec + MAP_HDR + MAP_PAIR * i, &swbd, 4);
        memcpy(rec + MAP_HDR + MAP_PAIR * i + 4, &vlan, 4);
    }
    for (uint32_t i = 0; i < r->f205 && i < MAP_IFS_MAX; i++) {
        L2_LOG(QKDEBUG_DEBUG, " ifindex: %d\n", (int)r->if_index[i]);
        uint32_t ltl = qk_ifindex_to_lltl(r->if_index[i]);
        memcpy(rec + 16 + 4 * i, &ltl, 4);
        L2_LOG(QKDEBUG_DEBUG, " Local ifindex: <%u>\n", ltl);
    }
    uint32_t status = qk_l2_call_in_counted(L2_OP_SET_PORT_VLAN_VXLAN_MAPPING, 0, rec, size);
    if (status != QK_DPA_STATUS_OK) {
        L2_LOG(QKDEBUG_ERROR, "%s: VLAN VXLAN mapping Config Failed. Dp_size(%d) \n", __func__, (int)size);
    } else {
        L2_LOG(QKDEBUG_DEBUG, "%s: VLAN VXLAN mapping config set successfully\n", __func__);
        void *buf = nullptr;
        uint32_t buf_len = 0, enc_len = 0;
        if (hsw_agents_vlan_vxlan_mapping_config_payld_to_tlv(r, &buf, &buf_len, 0, &enc_len, 0) != 0) {
            L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_INTERNAL_ERR Failed to convert to TLVs\n");
        } else {
            L2_LOG(QKDEBUG_DEBUG, "qk_l2_agent seg_bd_config response tlv_size %d num_bytes_filled %d\n",
                   (int)buf_len, (int)enc_len);
            if (qk_agent_send_response(req, buf, enc_len) < 0)
                L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_HZQ_ERR qk_l2_agent_handler: send failed\n");
        }
        if (buf)
            tlvu_free(buf);
    }
    qk_heap_free(qk_agent_heap, rec);
    tlvu_free(r);
    return (int)status;
}
