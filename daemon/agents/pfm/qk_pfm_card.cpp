// Card addresses, slot and domain changes of the platform-manager agent: the
// internal ports' MACs derived from card type, module number and domain, the
// module-number update with the node address it implies, and the handlers
// of data-path notifications 4, 12 and 42.
#include <cstring>

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_fte.h>
#include <hsw/qk_bd_info.h>

#include "agents/lacp/qk_lacp_agent.h"
#include "agents/flowrec/flow_exp.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "qk_pfm_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "aipc/aipc_qk.h"
#include "aipc/dpa_aipc_platform.h"
#include "dpa_call.h"
#include "agents/diag/dpa_ccheck.h"
#include "if_index.h"
#include "framework/qk_agent.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_hzq.h"
#include "qk_log.h"
#include "framework/qk_notify.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

int dvs_created = 0;

namespace {

constexpr uint32_t LTL_RESOLVED = 1u << 25;
constexpr uint8_t FT_REMOVE_ALL = 2;
constexpr uint32_t USER_DPA_LTL = 8;
constexpr uint32_t USER_DPA_CARD_TYPE = 4;
constexpr uint32_t AIPC_LTL = 2;

struct pfm_ft_port_req {
    uint32_t ltl;
    uint8_t mode;
    uint8_t pad[3];
};
static_assert(sizeof(pfm_ft_port_req) == 8);

const qk_dpa_notify_reg_t pfm_notifications[] = {
    {QK_NOTIFY_CARD_DOMAIN_ID_CHANGE, process_card_domain_id_change, 4},
    {QK_NOTIFY_DVS_STATUS, process_dvs_status_update, 4},
    {QK_NOTIFY_VSN_MAC, qk_get_vsn_mac, 4},
};
const char *const pfm_notification_fail[] = {
    "%s: ERROR: Registering card domain id change handler failed",
    "%s: ERROR: Registering dvs status change handler failed",
    "%s: ERROR: Registering vsn mac init handler failed",
};

}  // namespace

uint32_t qk_pfm_module_node_addr(uint32_t n, uint32_t kind)
{
    uint32_t s = n + 1;
    return (((s << 8) | kind | ((s & 0x300) >> 2)) & 0xffff);
}

int32_t qk_pfm_node_addr_module(uint32_t a)
{
    return (int32_t)((((a << 2) & 0x300) | ((a >> 8) & 0xff))) - 1;
}

uint32_t qk_card_change_address(uint32_t card_type, uint32_t ltl, uint32_t default_vlan)
{
    uint8_t mac[8];
    memset(mac, 0, sizeof mac);
    uint32_t st = qk_dpa_call_indirect_simple(QK_OP_GET_CARD_MAC_ADDRESS, card_type, QK_DPA_FLAG_OUT, mac, sizeof mac);
    if (st != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_MAC_ERR Can't get MAC address for LTL %d", (int)ltl);
        return st;
    }
    uint32_t count = 6;
    // The data path takes the MAC's length from the count word.
    if (qk_dpa_call_indirect1(QK_OP_SET_PORT_MAC_ADDR, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, mac, 0, &count) !=
        QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_LOG, "DPA_MAC_ERR qk_set_port_mac_addr() failed for ltl %d", (int)ltl);
    if (ltl == USER_DPA_LTL &&
        qk_dpa_call_indirect_simple(QK_OP_SET_USER_DPA_MAC, 0, QK_DPA_FLAG_IN, mac, sizeof mac) != QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_LOG, "DPA_MAC_ERR %s: Failed setting user DPA mac", __func__);
    if (card_type == USER_DPA_CARD_TYPE && qk_dpa_platform_aipc_set_mac() != 0)
        PFM_LOG(QKDEBUG_LOG, "DPA_MAC_ERR %s: Failed setting AIPC DPA MAC", __func__);
    uint32_t vlan = 0;
    if (qk_dpa_call_indirect_simple(QK_OP_GET_PORT_NATIVE_VLAN, ltl | LTL_RESOLVED, QK_DPA_FLAG_OUT, &vlan,
                                    sizeof vlan) != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_VLAN_ERR Can't get native VLAN for card type %d, ltl %d", (int)card_type, (int)ltl);
        vlan = default_vlan;
    }
    uint8_t lookup[QK_BD_INFO_SIZE];
    qk_bd_info_vlan_request(lookup, (uint16_t)vlan);
    st = qk_dpa_call_indirect_simple(QK_OP_VLAN_LOOKUP_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, lookup,
                                     sizeof lookup);
    if (st != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_BD_ERR %s: Can't get BD for VLAN %d", __func__, (int)vlan);
        return st;
    }
    uint32_t bd = qk_bd_info_hwbd(lookup);
    pfm_ft_port_req rm = {ltl, FT_REMOVE_ALL, {0, 0, 0}};
    qk_dpa_call_indirect_simple(QK_OP_BD_FT_REMOVE_PORT, bd, QK_DPA_FLAG_IN, &rm, sizeof rm);
    PFM_LOG(QKDEBUG_DEBUG, "%s: Add BD FT entry for LTL %d VLAN %d", __func__, (int)ltl, (int)vlan);
    qk_fte e;
    memset(&e, 0, sizeof e);
    e.ltl = ltl;
    memcpy(e.mac, mac, 6);
    e.flags = QK_FTE_F_STATIC;
    st = qk_dpa_call_indirect_simple(QK_OP_BD_FT_ADD, bd, QK_DPA_FLAG_IN, &e, sizeof e);
    if (st != QK_DPA_STATUS_OK)
        PFM_LOG(QKDEBUG_LOG, "DPA_BD_ERR qk_add_bd_ft_entry() failed");
    return st;
}

uint32_t qk_card_change_notify_inband(void) { return qk_card_change_address(2, 1, 3968); }
uint32_t qk_card_change_notify_inband_ps(void) { return qk_card_change_address(6, 5, 3968); }
uint32_t qk_card_change_notify_span(void) { return qk_card_change_address(3, 3, 3968); }
uint32_t qk_card_change_notify_userdpa(void) { return qk_card_change_address(USER_DPA_CARD_TYPE, USER_DPA_LTL, 1); }
uint32_t qk_card_change_notify_sdp(void) { return qk_card_change_address(8, 6, 1); }

uint32_t qk_card_change_notify_aipc(void)
{
    if_index_t index = 0;
    if_index_eobc_port_init(&index, 0);
    uint32_t st = qk_dpa_call_indirect_simple(QK_OP_SET_PORT_IF_INDEX, AIPC_LTL, QK_DPA_FLAG_IN, &index, sizeof index);
    if (st != QK_DPA_STATUS_OK) {
        PFM_LOG(QKDEBUG_LOG, "DPA_IFINDX_ERR Cannot set AIPC if_index");
        return st;
    }
    return qk_card_change_address(1, AIPC_LTL, 3969);
}

int qk_hsw_update_slot_id(int32_t n)
{
    PFM_LOG(QKDEBUG_INFO, "old_slot %d new_slotid %d", (int)qk_hsw_rt_info.slot, (int)n);
    // A number the data path does not take would leave the MACs, the node
    // address and the stored number out of step with the data path.
    if (n < 0 || (uint32_t)n >= QK_MODULE_NUMBER_LIMIT) {
        PFM_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: module number %d refused", __func__, (int)n);
        return -1;
    }
    if ((uint32_t)n == qk_hsw_rt_info.slot)
        return 0;
    PFM_LOG(QKDEBUG_INFO, "SETTING CARD NUMBER TO %d", (int)n);
    uint32_t num = (uint32_t)n;
    qk_dpa_call_indirect_simple(QK_OP_SET_CARD_NUMBER, 0, QK_DPA_FLAG_IN, &num, sizeof num);
    uint32_t unused = 0;
    qk_dpa_call_indirect_simple(QK_OP_SAVE_CARD_DATA, 0, QK_DPA_FLAG_IN, &unused, sizeof unused);
    qk_card_change_notify_inband();
    qk_card_change_notify_inband_ps();
    qk_card_change_notify_span();
    qk_card_change_notify_userdpa();
    qk_card_change_notify_sdp();
    qk_set_aipc_nodeaddr_state(qk_pfm_module_node_addr(num, 2));
    qk_lacp_utils_update_port_num();
    flow_exp_set_source_id(num);
    qk_hsw_rt_info.slot = num;
    return 0;
}

int process_card_domain_id_change(void *data)
{
    if (qk_dpa_get_cp_type() != QK_DPA_CP_TYPE_SUPERVISOR)
        return 1;
    uint32_t id = 0;
    if (data)
        memcpy(&id, data, 4);
    PFM_LOG(QKDEBUG_DEBUG, "%s: Updating AIPC domain ID to %d", __func__, (int)id);
    aipc_update_domain_id(id);
    qk_card_change_notify_userdpa();
    return 0;
}

int qk_get_vsn_mac(void *)
{
    PFM_LOG(QKDEBUG_DEBUG, "%s", __func__);
    qk_card_change_notify_sdp();
    return 0;
}

int qk_verify_dvs_created(void)
{
    if (dvs_created)
        return 0;
    int32_t v = dvs_created;
    if (qk_dpa_call_indirect_simple(QK_OP_GET_CARD_DVS_STATUS, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &v, sizeof v) !=
            QK_DPA_STATUS_OK ||
        v == 0)
        return -1;
    dvs_created = v;
    return 0;
}

void qk_handle_dvs_added(void)
{
    PFM_LOG(QKDEBUG_INFO, "Host added to DVS");
    qk_card_change_notify_userdpa();
    qk_lacp_handle_dvs_add();
    qk_ccheck_reset_info(0);
}

int process_dvs_status_update(void *data)
{
    uint32_t status = 0;
    if (data)
        memcpy(&status, data, 4);
    PFM_LOG(QKDEBUG_INFO, "%s: Updating DVS Status to %s", __func__, status ? "created" : "destroyed");
    if (status)
        return 0;
    memset(qk_hsw_rt_info.cfg_owner_mac, 0, sizeof qk_hsw_rt_info.cfg_owner_mac);
    dvs_created = 0;
    qk_lacp_handle_dvs_remove();
    qk_qos_cleanup_queues();
    qk_ccheck_reset_info(0);
    qk_qwpa_handle_dvs_status(0);
    return 0;
}

int qk_pfm_card_notify_register(void)
{
    for (size_t i = 0; i < 3; i++)
        if (qk_dpa_register_notification(pfm_notifications[i]) != 0)
            PFM_LOG(QKDEBUG_DEBUG, pfm_notification_fail[i], __func__);
    return 0;
}

int qk_pfm_card_notify_unregister(void)
{
    for (size_t i = 0; i < 3; i++) {
        if (qk_dpa_unregister_notification(pfm_notifications[i]) != 0) {
            PFM_LOG(QKDEBUG_DEBUG, "%s: failed to unregister notification %d", __func__, (int)pfm_notifications[i].id);
            return -1;
        }
    }
    return 0;
}
