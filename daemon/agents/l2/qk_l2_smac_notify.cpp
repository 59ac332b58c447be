// The secure-MAC new-learn and aged senders of the supervisor-API table: one
// data-path event becomes one HZQ notification to the given supervisor.
#include <cstring>

#include "qk_l2_agent.h"
#include "dpa_call.h"
#include "codec/hsw_agents_msg_api.h"
#include "qk_l2_log.h"
#include "qk_l2agent.h"
#include "codec/port_sec_msgs.h"
#include "agents/port/qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/tlvu.h"
#include "qk_mactext.h"

namespace {

constexpr uint32_t PSEC_REC = 84;

uint32_t le32_at(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

void qk_send_smac_new_learn_notify(void *entry, uint32_t node)
{
    const uint8_t *r = static_cast<const uint8_t *>(entry);
    uint32_t ltl = le32_at(r), if_index = le32_at(r + 8), vlan = le32_at(r + 16);
    const uint8_t *mac = r + 28;
    L2_LOG(QKDEBUG_INFO,
           "Got Secure NEW Learn notif from DP : ifdx (%08x), vlan (%d), mac(%s)\n",
           if_index, (int)vlan, qk_mac_str(mac).s);
    uint8_t psec[PSEC_REC];
    if (qk_dpa_call_indirect1(L2_OP_GET_PORT_SEC_INFO, ltl, QK_DPA_FLAG_OUT, psec, sizeof psec, nullptr) !=
        QK_DPA_STATUS_OK) {
        L2_LOG(QKDEBUG_INFO, "ignoring sec new learn notif for ltl %d\n", (int)ltl);
        return;
    }
    uint32_t veth = 0;
    if (qk_lveth_to_veth(if_index, &veth) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_DP_CALL_FAILED Failed to get veth ifdx for lveth ifdx %08x\n", if_index);
        return;
    }
    hsw_agents_secure_new_learn_notif_t msg;
    memset(&msg, 0, sizeof msg);
    msg.if_index = veth;
    msg.vlan = vlan;
    memcpy(msg.mac, mac, 6);
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_secure_new_learn_notif_to_tlv(&msg, &buf, &buf_len, 0, &enc_len, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR %s(struct to tlv failed)\n", "qk_send_smac_new_learn_notify");
    } else if (!buf) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR %s:tlv_array is NULL\n", "qk_send_smac_new_learn_notify");
    } else {
        L2_LOG(QKDEBUG_DEBUG, "Num of bytes filled for Secure MAC New learn notification: %d \n", (int)enc_len);
        qk_agent_send_notification(HZQ_OPC_SECURE_NEW_LEARN_NOTIF, 0, buf, enc_len, node);
    }
    if (buf)
        tlvu_free(buf);
}

void qk_send_smac_aged_notify(void *entry, uint32_t node)
{
    const uint8_t *r = static_cast<const uint8_t *>(entry);
    L2_LOG(QKDEBUG_INFO, "qk_send_smac_aged_notify \n");
    uint32_t veth = 0;
    uint16_t vlan;
    memcpy(&vlan, r + 8, 2);
    int rc = qk_lveth_to_veth(le32_at(r + 4), &veth);
    L2_LOG(QKDEBUG_DEBUG, "qk_send_smac_aged_notify: qk_lveth_to_veth %x\n", veth);
    if (rc != 0)
        return;
    hsw_agents_dyn_sec_mac_aged_notif_t msg;
    memset(&msg, 0, sizeof msg);
    msg.f57 = 1;
    msg.if_index = veth;
    msg.vlan = vlan;
    memcpy(msg.mac, r + 10, 6);
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    if (hsw_agents_dyn_sec_mac_aged_notif_struct_to_tlv(&msg, &buf, &buf_len, 0, &enc_len, 0) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR %s(struct to tlv failed)\n", "qk_send_smac_aged_notify");
    } else if (!buf) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TLV_ERR %s: tlv_array is NULL\n", "qk_send_smac_aged_notify");
    } else {
        L2_LOG(QKDEBUG_DEBUG, "Num of bytes filled for MAC Aged notification: %d \n", (int)enc_len);
        qk_agent_send_notification(HZQ_OPC_SECURE_MAC_AGED_NOTIF, 0, buf, enc_len, node);
    }
    if (buf)
        tlvu_free(buf);
}
