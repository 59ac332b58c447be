// The L2 agent's start and stop, its opcode table, the MAC and ARP ageing
// timers, the reset clean-ups and the helpers the MAC-table handlers share.
#include <cstring>

#include "qk_l2_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "qk_l2agent.h"
#include "qk_l2_log.h"
#include "framework/qk_agent.h"
#include "framework/qk_notify.h"

int32_t l2_age = 30;
int32_t qk_global_aging_disabled;
uint64_t l2_age_timer, arp_age_timer;
uint32_t qk_l2_max_entries = 32;

namespace {

constexpr uint32_t ARP_AGE_US = 60u * 1000000u;
constexpr uint32_t ALL_BDS = 0xffff;

struct handler_row {
    uint32_t opcode;
    const char *name;
    qk_agent_handler_t handler;
};

// Installed in this order at start.
const handler_row handlers[] = {
    {HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE, "HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE", qk_l2_agent_vtep_update},
    {HZQ_OPC_HSW_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, "HZQ_OPC_HSW_MGR_DNLD_SWBD_VTEP_INFO_UPDATE", qk_l2_agent_vtep_update},
    {HZQ_OPC_HSW_MGR_GET_VTEP_INFO_UPDATE, "HZQ_OPC_HSW_MGR_GET_VTEP_INFO_UPDATE", qk_l2_agent_vtep_get_update},
    {HZQ_OPC_HSW_AGENTS_BD_CREATE, "HZQ_OPC_HSW_AGENTS_BD_CREATE", qk_l2_agent_bd_config},
    {HZQ_OPC_HSW_MGR_SEG_BD_CONFIG, "HZQ_OPC_HSW_MGR_SEG_BD_CONFIG", qk_l2_agent_seg_bd_config},
    {HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG, nullptr, qk_l2_agent_hsw_mgr_vlan_vxlan_mapping_config},
    {HZQ_OPC_HSW_MGR_PVLAN_ASSOCIATION_UPDATE, "HZQ_OPC_HSW_MGR_PVLAN_ASSOCIATION_UPDATE", qk_l2_agent_pvlan_associate},
    {HZQ_OPC_HSW_MGR_GET_MAC, "HZQ_OPC_HSW_MGR_GET_MAC", qk_l2_agent_get_mac},
    {HZQ_OPC_HSW_MGR_GET_VXLAN_STATS, "HZQ_OPC_HSW_MGR_GET_VXLAN_STATS", qk_l2_agent_get_vxlan_stats},
    {HZQ_OPC_HSW_MGR_GET_STORM_STATS, "HZQ_OPC_HSW_MGR_GET_STORM_STATS", qk_l2_agent_get_storm_stats},
    {HZQ_OPC_HSW_MGR_SDB_GET_MAC, "HZQ_OPC_HSW_MGR_SDB_GET_MAC", qk_l2_agent_get_mac_vlan},
    {HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT, "HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT", qk_l2_agent_flush_mac},
    {HZQ_OPC_HSW_MGR_STATIC_MAC_REQ, "HZQ_OPC_HSW_MGR_STATIC_MAC_REQ", qk_l2_agent_hsw_static_mac_req},
    {HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG, "HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG", qk_l2_agent_hsw_dnld_smlist_cfg},
    {HZQ_OPC_PFMCFG_PORTCH_LDSHR_CFG, "HZQ_OPC_PFMCFG_PORTCH_LDSHR_CFG", qk_l2_agent_pc_set_load_balance},
    {HZQ_OPC_L2FMC_AGING_TIME_SET, "HZQ_OPC_L2FMC_AGING_TIME_SET", qk_l2_agent_aging_cfg},
    {HZQ_OPC_UUFB_SET, "HZQ_OPC_UUFB_SET", qk_l2_agent_uufb_cfg},
    {HZQ_OPC_HSW_MGR_PSEC_CONFIG, "HZQ_OPC_HSW_MGR_PSEC_CONFIG", qk_l2_agent_config_psec},
    {HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD, "HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD", qk_l2_agent_show_pc_ldbal_fwd},
    {HZQ_OPC_VFF_SET_CONFIG, "HZQ_OPC_VFF_SET_CONFIG", qk_l2_agent_set_vff_config},
};

// Removed in this order at stop: the table's, with the mapping handler last.
const uint32_t stop_order[] = {
    HZQ_OPC_HSW_MGR_SWBD_VTEP_INFO_UPDATE, HZQ_OPC_HSW_MGR_DNLD_SWBD_VTEP_INFO_UPDATE,
    HZQ_OPC_HSW_MGR_GET_VTEP_INFO_UPDATE, HZQ_OPC_HSW_AGENTS_BD_CREATE, HZQ_OPC_HSW_MGR_SEG_BD_CONFIG,
    HZQ_OPC_HSW_MGR_PVLAN_ASSOCIATION_UPDATE, HZQ_OPC_HSW_MGR_GET_MAC, HZQ_OPC_HSW_MGR_GET_VXLAN_STATS,
    HZQ_OPC_HSW_MGR_GET_STORM_STATS, HZQ_OPC_HSW_MGR_SDB_GET_MAC, HZQ_OPC_L2FMC_FLUSH_BD_MULTI_PORT,
    HZQ_OPC_HSW_MGR_STATIC_MAC_REQ, HZQ_OPC_HSW_MGR_DNLD_SMLIST_CFG, HZQ_OPC_PFMCFG_PORTCH_LDSHR_CFG,
    HZQ_OPC_L2FMC_AGING_TIME_SET, HZQ_OPC_UUFB_SET, HZQ_OPC_HSW_MGR_PSEC_CONFIG, HZQ_OPC_PFMCFG_PORTCH_LDBAL_FWD,
    HZQ_OPC_VFF_SET_CONFIG, HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG,
};
static_assert(sizeof stop_order / sizeof stop_order[0] == sizeof handlers / sizeof handlers[0]);

void clear_vdp_vlans(void)
{
    memset(&vdp_vlans, 0, sizeof vdp_vlans);
    vdp_vlans.size = sizeof vdp_vlans.bits;
}

qk_dpa_notify_reg_t smac_batch_reg(void)
{
    return {QK_DP_NOTIFY_SMAC_BATCH, qk_process_batched_smac_new_learn_notif, QK_SMAC_BATCH_LEN};
}

qk_dpa_notify_reg_t vtep_list_reg(void)
{
    return {QK_DP_NOTIFY_VTEP_LIST, qk_process_vtep_list_notif, (uint32_t)sizeof(qk_l2_vtep_list_t)};
}

uint32_t call_word_in(uint16_t op, uint32_t key, uint32_t word)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN, &word, sizeof word, nullptr);
}

}  // namespace

int qk_l2_agent_init(void)
{
    L2_LOG(QKDEBUG_DEBUG, "qk_l2_agent_init\n");
    clear_vdp_vlans();
    qk_l2_push_vdp_vlans();
    for (const handler_row &h : handlers)
        if (qk_install_agent_handler(h.opcode, h.handler) != 0) {
            if (h.name)
                L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_REG_HANDLER_ERR Error qk_install_agent_handler %s\n", h.name);
            else
                L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_INTERNAL_ERR Error qk_install_agent_handler "
                                      "HZQ_OPC_HSW_MGR_VLAN_VXLAN_MAPPING_CONFIG\n");
        }
    if (qk_dpa_register_notification(vtep_list_reg()) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_REG_HANDLER_ERR Error registering VTEP List Learn notif handler\n");
        return -1;
    }
    if (qk_dpa_register_notification(smac_batch_reg()) != 0) {
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_REG_HANDLER_ERR Error registering Secure MAC new learn notif handler\n");
        return -1;
    }
    qk_l2_agent_timer_init();
    qk_arp_agent_timer_init();
    return 0;
}

void qk_l2_agent_exit(void)
{
    L2_LOG(QKDEBUG_DEBUG, "L2 agent exit\n");
    for (uint32_t opcode : stop_order)
        qk_uninstall_agent_handler(opcode);
    if (qk_dpa_unregister_notification(smac_batch_reg()) != 0)
        L2_LOG(QKDEBUG_ERROR,
               "L2INFRA_AG_UNREG_HANDLER_ERR Failed to unregister the Secure MAC new learn notfn handler\n");
    if (qk_dpa_unregister_notification(vtep_list_reg()) != 0)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_UNREG_HANDLER_ERR Failed to unregister Vtep list learn notif handler\n");
    qk_l2_agent_timer_exit();
    qk_arp_agent_timer_exit();
    clear_vdp_vlans();
    qk_l2_push_vdp_vlans();
}

int qk_l2_agent_timer_init(void)
{
    l2_age_timer = dpa_platform_timer_start_periodic(qk_l2_aging_timer_handler, nullptr,
                                                    (uint32_t)l2_age * 1000000u, "qk_l2_aging_timer");
    if (!l2_age_timer)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_TIMER_ERR Error Initializing L2 Aging timer\n");
    return 0;
}

int qk_l2_agent_timer_exit(void)
{
    if (l2_age_timer)
        dpa_platform_timer_cancel(l2_age_timer);
    l2_age_timer = 0;
    return 0;
}

int qk_arp_agent_timer_init(void)
{
    arp_age_timer =
        dpa_platform_timer_start_periodic(qk_arp_aging_timer_handler, nullptr, ARP_AGE_US, "qk_arp_dpa_aging_timer");
    if (!arp_age_timer)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_INTERNAL_WARN L2INFRA_AG_TIMER_ERR Error Initializing ARP Aging timer\n");
    return 0;
}

int qk_arp_agent_timer_exit(void)
{
    if (arp_age_timer)
        dpa_platform_timer_cancel(arp_age_timer);
    arp_age_timer = 0;
    return 0;
}

int qk_restart_timer(int32_t tenths)
{
    qk_l2_agent_timer_exit();
    qk_global_aging_disabled = 0;
    l2_age = tenths / 10;
    return qk_l2_agent_timer_init();
}

int qk_l2_aging_timer_handler(void *)
{
    uint32_t words[64] = {};
    static_assert(sizeof(qk_global_config) <= sizeof words);
    qk_cdm_get_global_config(words);
    if (words[3] == 0)
        return 0;
    uint32_t status = call_word_in(L2_OP_AGE_BD, ALL_BDS, 0);
    if (status != QK_DPA_STATUS_OK)
        L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_DP_ALL_FAILED dpa_qk_age_bd failed: error[%d]\n", (int)status);
    return 0;
}

int qk_arp_aging_timer_handler(void *)
{
    uint32_t count = 0;
    if (qk_dpa_call_indirect1(L2_OP_ARP_AGE, ALL_BDS, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count) ==
        QK_DPA_STATUS_OK)
        return 0;
    L2_LOG(QKDEBUG_ERROR, "L2INFRA_AG_DP_CALL_FAILED %s failed\n", "qk_arp_aging_timer_handler");
    return 1;
}

void qk_drop_cleanup(int all)
{
    if (!all) {
        L2_LOG(QKDEBUG_DEBUG, "ignoring drop cleanup\n");
        return;
    }
    L2_LOG(QKDEBUG_DEBUG, "qk_drop_cleanup()\n");
    call_word_in(L2_OP_DROP_INIT, 0, 0);
}

void qk_psec_cleanup(int all)
{
    if (!all) {
        L2_LOG(QKDEBUG_DEBUG, "ignoring psec cleanup\n");
        return;
    }
    L2_LOG(QKDEBUG_DEBUG, "qk_psec_cleanup()\n");
    call_word_in(L2_OP_PSEC_INIT, 0, 0);
}

int qk_pvlan_cleanup(int all)
{
    if (!all) {
        L2_LOG(QKDEBUG_DEBUG, "Skipping PVLAN cleanup\n");
        return 0;
    }
    L2_LOG(QKDEBUG_DEBUG, "qk_pvlan_cleanup()\n");
    L2_LOG(QKDEBUG_DEBUG, "dpa_qk_pvlan_table_init()\n");
    call_word_in(L2_OP_PVLAN_TABLE_INIT, 0, 0);
    uint32_t ltl = 0xffffffffu;
    for (;;) {
        uint32_t next = 0;
        uint32_t status =
            qk_dpa_call_indirect1(L2_OP_GET_NEXT_VALID_PORT, ltl, QK_DPA_FLAG_OUT, &next, sizeof next, nullptr);
        if (status != QK_DPA_STATUS_OK)
            return (int)status;
        ltl = next;
        L2_LOG(QKDEBUG_DEBUG, "dpa_qk_pvlan_port_cleanup(%d)\n", (int)ltl);
        call_word_in(L2_OP_PVLAN_PORT_CLEANUP, ltl, 1);
    }
}

void qk_get_primary_vlan_info(uint32_t vlan, uint32_t *primary, uint32_t *secondary)
{
    if (!primary)
        return;
    struct {
        uint16_t primary;
        uint16_t vlan;
        uint32_t zero;
    } rec = {0, (uint16_t)vlan, 0};
    static_assert(sizeof rec == 8);
    uint32_t flag = 0;
    if (qk_dpa_call_indirect1(L2_OP_LOOKUP_PVLAN_TABLE, vlan, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &rec, sizeof rec,
                              nullptr) == QK_DPA_STATUS_OK &&
        rec.primary != vlan) {
        *primary = rec.primary;
        flag = 1;
    }
    if (secondary)
        *secondary = flag;
}

void qk_get_mac_app_owner(uint8_t flags, char *buf, uint32_t len)
{
    if (!buf || len == 0)
        return;
    memset(buf, 0, len);
    if (flags == 0 || flags == 1) {
        strncpy(buf, "None", len);
    } else {
        auto add = [&](const char *w) {
            size_t used = strlen(buf);
            if (used < len)
                strncat(buf, w, len - used - 1);
        };
        if (flags & QK_FTE_F_SECURE)
            add("SECURE ");
        if (flags & QK_FTE_F_PVLAN)
            add("PVLAN ");
        if (flags & QK_FTE_F_DROP)
            add("DROP");
    }
    buf[len - 1] = 0;
}

int dpa_qk_get_next_seg_hwbd(uint32_t hwbd, uint32_t *next)
{
    return (int)qk_dpa_call_indirect1(L2_OP_GET_NEXT_SEG_HWBD, hwbd, QK_DPA_FLAG_OUT, next, 4, nullptr);
}

uint32_t qk_l2_hwbd_for_swbd(uint32_t swbd, uint8_t *rec)
{
    memset(rec, 0, QK_BD_INFO_LEN);
    memcpy(rec + QK_BD_INFO_SWBD_AT, &swbd, 4);
    return qk_dpa_call_indirect1(L2_OP_GET_HWBD_FOR_SWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, QK_BD_INFO_LEN,
                                 nullptr);
}

uint32_t qk_l2_hwbd_for_bdname(const char *name, uint8_t *rec)
{
    memset(rec, 0, QK_BD_INFO_LEN);
    strncpy(reinterpret_cast<char *>(rec + QK_BD_INFO_NAME_AT), name, L2_BD_NAME_MAX);
    return qk_dpa_call_indirect1(L2_OP_GET_HWBD_FOR_BDNAME, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, QK_BD_INFO_LEN,
                                 nullptr);
}

// Messages the agent takes and leaves to other owners: accepted, unanswered.
int qk_l2_agent_bd_config(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_l2_agent_pvlan_associate(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_l2_agent_pc_set_load_balance(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_l2_agent_aging_cfg(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_l2_agent_uufb_cfg(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
int qk_l2_agent_config_psec(qk_hzq_req_t *, uint32_t, void *, uint32_t) { return 0; }
