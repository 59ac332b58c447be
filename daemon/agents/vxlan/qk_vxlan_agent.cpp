// The VXLAN agent's start and stop: its pools, supervisor opcodes and
// data-path notifications, the MAC-distribution mode that owns the tables
// and report lists, and the update timer's controls.
#include <cstring>
#include <iterator>

#include "agents/bd/qk_bd_agent.h"
#include "qk_vxlan_agent.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_notify.h"
#include "qk_vxlan.h"

qk_mempool_t *vxlan_mempool, *vxlan_ip_mempool, *vxlan_list_mempool, *vxlan_mac_mempool, *vxlan_version_mempool,
    *missing_table_mempool, *missing_mac_mempool;

namespace {

constexpr uint32_t UPDATE_PERIOD_US = 100000;
// Entries of the report lists: a list entry with a pointer of data.
constexpr uint32_t LIST_ENTRY_SIZE = QK_INT32_LIST_ENTRY_SIZE + sizeof(void *);

struct pool_row {
    qk_mempool_t **pool;
    const char *name;
    const char *var;
    uint32_t size;
    uint32_t max;
};
// Created in this order, destroyed in the same order.
const pool_row pools[] = {
    {&vxlan_mempool, "vxlan tbl", "vxlan_mempool", sizeof(qk_vxlan_mac_node), 5120},
    {&vxlan_ip_mempool, "vxlan ip", "vxlan_ip_mempool", sizeof(qk_vxlan_vm_ip_node), 5120},
    {&vxlan_list_mempool, "vxlan list", "vxlan_list_mempool", LIST_ENTRY_SIZE, 6144},
    {&vxlan_mac_mempool, "vxlan mac list", "vxlan_mac_mempool", LIST_ENTRY_SIZE, 1000},
    {&vxlan_version_mempool, "vxlan version", "vxlan_version_mempool", sizeof(qk_vxlan_version_node), 6144},
    {&missing_table_mempool, "missing table", "missing_table_mempool", LIST_ENTRY_SIZE, 1000},
    {&missing_mac_mempool, "missing mac", "missing_mac_mempool", LIST_ENTRY_SIZE, 300},
};

struct handler_row {
    uint32_t opcode;
    const char *name;
    qk_agent_handler_t handler;
};
const handler_row handlers[] = {
    {HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE, "HZQ_OPC_HSW_MGR_CPM_MAC_UPDATE", vxlan_update_sw_installed_macs},
    {HZQ_OPC_HSW_MGR_DNLD_CPM_MAC_UPDATE, "HZQ_OPC_HSW_MGR_DNLD_CPM_MAC_UPDATE", vxlan_update_sw_installed_macs},
    {HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_MAC, "HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_MAC", vxlan_handle_stale_swbd_mac},
    {HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_VTEP, "HZQ_OPC_HSW_MGR_CLEAR_STALE_SWBD_VTEP", vxlan_handle_stale_swbd_vtep},
    {HZQ_OPC_HSW_MGR_SWBD_VERSION_PUBLISH_PLD, "HZQ_OPC_HSW_MGR_SWBD_VERSION_PUBLISH_PLD",
     vxlan_handle_swbd_version_publish_pld_msg},
    {HZQ_OPC_HSW_MGR_MARK_BGP_SWBD, "HZQ_OPC_HSW_MGR_MARK_BGP_SWBD", vxlan_handle_mark_bgp_swbd},
};

qk_dpa_notify_reg_t delete_reg(void) { return {VXLAN_NOTIFY_MAC_DELETE, qk_process_vxlan_mac_delete_notif, 16}; }
qk_dpa_notify_reg_t bd_delete_reg(void) { return {VXLAN_NOTIFY_BD_MAC_DELETE, qk_process_vxlan_delete_bd_mac_notif, 4}; }
qk_dpa_notify_reg_t cancel_reg(void)
{
    return {VXLAN_NOTIFY_MACDISTR_CANCEL, qk_process_macdistr_timers_cancel_notif, 4};
}

void destroy_pools(size_t upto)
{
    for (size_t i = 0; i < upto; i++) {
        if (*pools[i].pool && qk_mempool_destroy(*pools[i].pool) != 0)
            VXLAN_LOG(QKDEBUG_DEBUG, "%s:Destroying %s failed \n", __func__, pools[i].var);
        *pools[i].pool = nullptr;
    }
}

void uninstall(uint32_t opcode, const char *name)
{
    if (qk_uninstall_agent_handler(opcode) != 0)
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_UNREG_HANDLER_ERR Error qk_uninstall_agent_handler %s\n", name);
}

void unregister(qk_dpa_notify_reg_t reg, const char *what)
{
    if (qk_dpa_unregister_notification(reg) != 0)
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_UNREG_HANDLER_ERR Error unregistering %s notif handler\n", what);
}

// Whether any domain of the data path uses MAC distribution: 0 and the
// answer, or the data path's status.
uint32_t find_macdistr(uint8_t *any)
{
    *any = 0;
    return qk_dpa_call_indirect1(VXLAN_OP_FIND_MACDISTR, 0, QK_DPA_FLAG_OUT, any, 1, nullptr);
}

// Empties a report list: its per-domain records with their lists, and the
// missing-MAC records the missing list points to.
void free_report_list(qk_int32_list_t *outer, bool owns_targets)
{
    if (!outer->pool)
        return;
    for (qk_int32_list_entry_t *e = outer->first; e; e = e->next) {
        vxlan_report_bd *rec = nullptr;
        memcpy(&rec, e->data, sizeof rec);
        if (!rec)
            continue;
        if (owns_targets)
            for (qk_int32_list_entry_t *m = rec->list.first; m; m = m->next) {
                void *target = nullptr;
                memcpy(&target, m->data, sizeof target);
                if (target)
                    qk_heap_free(qk_agent_heap, target);
            }
        qk_int32_list_remove_entries(&rec->list);
        qk_int32_list_destroy(&rec->list);
        qk_heap_free(qk_agent_heap, rec);
    }
    qk_int32_list_remove_entries(outer);
}

}  // namespace

int vxlan_table_init(uint32_t count)
{
    memset(&cpm_report_tbl.retry_cursor, 0, sizeof cpm_report_tbl.retry_cursor);
    memset(&cpm_report_tbl.delete_cursor, 0, sizeof cpm_report_tbl.delete_cursor);
    uint32_t size = count * (uint32_t)sizeof(qk_vxlan_mac_bucket);
    cpm_report_tbl.buckets = static_cast<qk_vxlan_mac_bucket *>(qk_heap_alloc(qk_agent_heap, size));
    if (!cpm_report_tbl.buckets) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_table_alloc", (int)size);
        return -12;
    }
    memset(cpm_report_tbl.buckets, 0, size);
    cpm_report_tbl.count = count;
    cpm_report_tbl.mask = count - 1;
    qk_int32_list_create_data(&vxlan_report_list, sizeof(void *), vxlan_list_mempool);
    qk_int32_list_create_data(&mac_report_list, sizeof(void *), missing_table_mempool);
    return 0;
}

int vxlan_version_table_init(uint32_t count)
{
    uint32_t size = count * (uint32_t)sizeof(qk_vxlan_version_bucket);
    vtep_mac_version_tbl.buckets = static_cast<qk_vxlan_version_bucket *>(qk_heap_alloc(qk_agent_heap, size));
    if (!vtep_mac_version_tbl.buckets) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_table_alloc", (int)size);
        return -12;
    }
    memset(vtep_mac_version_tbl.buckets, 0, size);
    vtep_mac_version_tbl.count = count;
    vtep_mac_version_tbl.mask = count - 1;
    return 0;
}

void vxlan_destroy_list(void)
{
    free_report_list(&vxlan_report_list, false);
    free_report_list(&mac_report_list, true);
    num_swbds = 0;
    missing_swbds = 0;
}

void vxlan_table_fini(void)
{
    if (cpm_report_tbl.buckets) {
        for (uint32_t i = 0; i < cpm_report_tbl.count; i++) {
            for (qk_vxlan_mac_node *n = cpm_report_tbl.buckets[i].head, *next; n; n = next) {
                next = n->next;
                vxlan_node_free(n);
            }
        }
        qk_heap_free(qk_agent_heap, cpm_report_tbl.buckets);
        cpm_report_tbl.buckets = nullptr;
    }
    cpm_report_tbl.count = cpm_report_tbl.mask = 0;
    if (vtep_mac_version_tbl.buckets) {
        for (uint32_t i = 0; i < vtep_mac_version_tbl.count; i++)
            for (qk_vxlan_version_node *n = vtep_mac_version_tbl.buckets[i].head, *next; n; n = next) {
                next = n->next;
                vxlan_pool_give(vxlan_version_mempool, n);
            }
        qk_heap_free(qk_agent_heap, vtep_mac_version_tbl.buckets);
        vtep_mac_version_tbl.buckets = nullptr;
    }
    vtep_mac_version_tbl.count = vtep_mac_version_tbl.mask = 0;
    vxlan_destroy_list();
    if (vxlan_report_list.pool)
        qk_int32_list_destroy(&vxlan_report_list);
    if (mac_report_list.pool)
        qk_int32_list_destroy(&mac_report_list);
    memset(&vxlan_report_list, 0, sizeof vxlan_report_list);
    memset(&mac_report_list, 0, sizeof mac_report_list);
}

int vxlan_start_macdistr_timers(void)
{
    if (!vxlan_update_timer) {
        vxlan_update_timer =
            dpa_platform_timer_start_periodic(vxlan_update_timer_handler, nullptr, UPDATE_PERIOD_US, "VXLAN update timer");
        if (!vxlan_update_timer) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TIMER_START_ERR %s Starting of MAC Distribution update timer failed \n",
                      __func__);
            return 1;
        }
        num_update_timer_interval = 0;
    }
    vxlan_timer_state = 1;
    return 0;
}

void vxlan_stop_macdistr_timers(void)
{
    VXLAN_LOG(QKDEBUG_DEBUG, "%s: Stopping update timer: state=%d\n", __func__, (int)vxlan_timer_state);
    if (vxlan_timer_state != 0)
        vxlan_timer_state = 2;
}

int is_macdistr_timers_running(void) { return vxlan_timer_state == 1; }

int qk_process_macdistr_timers_cancel_notif(void *)
{
    uint8_t any = 0;
    if (find_macdistr(&any) != QK_DPA_STATUS_OK) {
        VXLAN_LOG(QKDEBUG_ERROR,
                  "VXLAN_DP_API_FAIL %s Attempt to find if any BD is configured for mac-distribution failed. Unable to "
                  "stop mac distribution timer \n",
                  __func__);
        return 1;
    }
    if (!any)
        vxlan_stop_macdistr_timers();
    else
        VXLAN_LOG(QKDEBUG_DEBUG, "MAC distr enabled BD is present in DP. So MAc distr timer will not be stopped\n");
    return 0;
}

int vxlan_set_mac_distribution_mode(void)
{
    if (vxlan_table_init(VXLAN_TABLE_BUCKETS) != 0 || vxlan_version_table_init(VXLAN_TABLE_BUCKETS) != 0)
        return -12;
    num_update_timer_interval = total_report_cpm_count = num_swbds = num_act_vtep_xfaces = missing_swbds = 0;
    uint8_t any = 0;
    if (find_macdistr(&any) != QK_DPA_STATUS_OK) {
        VXLAN_LOG(QKDEBUG_ERROR,
                  "VXLAN_DP_API_FAIL %s Attempt to find if any BD is configured for mac-distribution failed \n",
                  __func__);
        return 1;
    }
    if (any)
        return vxlan_start_macdistr_timers();
    VXLAN_LOG(QKDEBUG_INFO, "VXLAN_INTERNAL_MSG Inform the DP to update the DPA with VXLAN MACs \n");
    uint32_t slot = 0;
    do {
        if (qk_dpa_call_indirect1(VXLAN_OP_INFORM_DPA_VXLAN_MACS, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &slot,
                                  sizeof slot, nullptr) != QK_DPA_STATUS_OK) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_DP_API_FAIL %s Call to DP to request VXLAN 2.0 MACs failed \n", __func__);
            return 1;
        }
    } while (slot != 0);
    return 0;
}

int vxlan_clear_mac_distribution_mode(void)
{
    vxlan_stop_macdistr_timers();
    if (vxlan_update_timer) {
        dpa_platform_timer_cancel(vxlan_update_timer);
        vxlan_update_timer = 0;
    }
    vxlan_table_fini();
    return 0;
}

int qk_vxlan_init(void)
{
    for (size_t i = 0; i < std::size(pools); i++) {
        *pools[i].pool = qk_mempool_create(pools[i].name, pools[i].size);
        if (!*pools[i].pool) {
            destroy_pools(i);
            return 1;
        }
        qk_mempool_set_max(*pools[i].pool, pools[i].max);
    }
    for (const handler_row &h : handlers)
        if (qk_install_agent_handler(h.opcode, h.handler) != 0)
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_REG_HANDLER_ERR Error qk_install_agent_handler %s\n", h.name);
    if (qk_dpa_register_notification(delete_reg()) != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_REG_HANDLER_ERR Error registering VXLAN delete MAC  notif handler\n");
        return -1;
    }
    if (qk_dpa_register_notification(bd_delete_reg()) != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_REG_HANDLER_ERR Error registering VXLAN BD delete MAC  notif handler\n");
        return -1;
    }
    if (qk_dpa_register_notification(cancel_reg()) != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_REG_HANDLER_ERR Error registering cancel MAC distr timers  notif handler\n");
        return -1;
    }
    if (vxlan_set_mac_distribution_mode() != 0) {
        VXLAN_LOG(QKDEBUG_ERROR,
                  "VXLAN_INIT_ERR Error in initializing MAC distributiontimers and version table\n");
        return -1;
    }
    return 0;
}

void qk_vxlan_exit(void)
{
    vxlan_clear_mac_distribution_mode();
    for (size_t i = 0; i < 4; i++)
        uninstall(handlers[i].opcode, handlers[i].name);
    unregister(cancel_reg(), "cancel MAC distr timers");
    for (size_t i = 4; i < std::size(handlers); i++)
        uninstall(handlers[i].opcode, handlers[i].name);
    unregister(delete_reg(), "VXLAN delete MAC");
    unregister(bd_delete_reg(), "VXLAN BD delete MAC");
    destroy_pools(std::size(pools));
}

