// The port agent's start, stop and host-switch reset: the heap of attach
// records, the attach table, the profile table, the opcode handlers, the
// data-path notifications and the rate timer.
#include <cstring>

#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "qk_pa_log.h"
#include "qk_port_link.h"
#include "qk_port_stats.h"
#include "qk_portagent.h"
#include "qk_ppid.h"
#include "qk_port_policy_sm.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_notify.h"

// Builds and tears down the port agent's working state, which lives in globals shared with the
// agent's other code. Start installs the opcode handlers, creates the lists, heap, pools and
// tables, and then registers the data-path notifications and the rate timer. The control-plane
// type decides which attach handler is registered and whether the pool and list of held uplinks
// exist. A step whose failure is detected ends the start with -1. Stop unregisters the
// notifications before it frees the records and tables, and a host-switch reset frees the attach
// records alone.
qk_int32_list_t qk_vxlan_vtep_info_list;
// Exists only under the policy control-plane type; null otherwise and after the stop.
qk_mempool_t *qk_ppnic_pool;
// Created on top of qk_ppnic_pool, so the pool has to outlive the list.
qk_int32_list_t qk_pending_pnic_list;
// Handle of the periodic timer, kept so that the stop can cancel it; 0 after that.
uint64_t rate_timer;

namespace {

// The table's entries hold a record pointer.
constexpr uint32_t PTR = sizeof(void *);
// A held uplink's list entry: the entry header and its 4 data bytes.
constexpr uint32_t PPNIC_ELEMENT = QK_INT32_LIST_ENTRY_SIZE + 4;

// Static room for the attach table. A byte array has no alignment of its own, so alignas gives it
// the 8 bytes that stored pointers need. The size is computed for QK_ATTACH_TBL_BUCKETS, and the
// creation call has to name the same bucket count.
alignas(8) uint8_t attach_table_storage[qk_int32hash_tbl_bytes(QK_ATTACH_TBL_BUCKETS)];

struct opcode_row {
    uint32_t opcode;
    qk_agent_handler_t handler;
};

// The two statistics opcodes share one handler. A row added here also needs its opcode in
// uninstall_order, or the handler stays installed after the stop.
const opcode_row opcodes[] = {
    {QK_OPC_PORT_STAT_REQ, qk_port_stat_req_handler},
    {QK_OPC_VIM_ATTACH_PENDING_GET_INFO, qk_port_attach_pending_get_info_req_handler},
    {QK_OPC_VIM_ATT_ACK, qk_port_att_ack_handler},
    {QK_OPC_VIM_DET_ACK, qk_port_det_ack_handler},
    {QK_OPC_VIM_ATT_UPDATE_ACK, qk_port_att_update_ack_handler},
    {QK_OPC_VIM_STATS_REQ, qk_port_stats_req_handler},
    {QK_OPC_VIM_STATS_CLEAR_REQ, qk_port_stats_req_handler},
    {QK_OPC_VIM_PINNING_INFO_REQ, qk_port_veth_pinning_info_req_handler},
    {QK_OPC_VIM_PORT_STATUS_UPDATE_ACK, qk_port_status_update_ack_handler},
    {QK_OPC_VIM_TOPN_COLLECT, qk_port_topn_collect_handler},
};

// Holds the same ten opcodes as the table above, in the order in which the stop removes them.
const uint32_t uninstall_order[] = {
    QK_OPC_VIM_STATS_CLEAR_REQ, QK_OPC_VIM_STATS_REQ,       QK_OPC_VIM_DET_ACK,
    QK_OPC_VIM_ATT_ACK,         QK_OPC_VIM_ATT_UPDATE_ACK,  QK_OPC_VIM_ATTACH_PENDING_GET_INFO,
    QK_OPC_PORT_STAT_REQ,       QK_OPC_VIM_PINNING_INFO_REQ, QK_OPC_VIM_PORT_STATUS_UPDATE_ACK,
    QK_OPC_VIM_TOPN_COLLECT,
};

// Builds the registration record by value. Unregistering passes the same id and function with a
// length of 0.
qk_dpa_notify_reg_t reg(uint32_t id, qk_dpa_notify_fn fn, uint32_t length) { return {id, fn, length}; }

void destroy_pending_pnic_list(void)
{
    // The timer walks the list: stopped before the list and its pool go.
    qk_ppnic_timer_set(0);
    // A list that was never created is still all zero, with neither pool nor count, and is
    // skipped.
    if (qk_pending_pnic_list.pool || qk_pending_pnic_list.count) {
        qk_int32_list_remove_entries(&qk_pending_pnic_list);
        qk_int32_list_destroy(&qk_pending_pnic_list);
    }
    // Back to the zero state that the test above reads as never created.
    memset(&qk_pending_pnic_list, 0, sizeof qk_pending_pnic_list);
    if (qk_ppnic_pool)
        qk_mempool_destroy(qk_ppnic_pool);
    qk_ppnic_pool = nullptr;
}

}  // namespace

// Returns 0 when everything is set up, or -1 at the first failure it detects; later steps are then
// not run.
int qk_port_agent_init(void)
{
    const char *fn = "qk_port_agent_init";
    PA_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    for (const opcode_row &r : opcodes)
        if (qk_install_agent_handler(r.opcode, r.handler) != 0)
            return -1;

    // The entries of this list carry no data and come from no pool of its own: data size 0, pool
    // null.
    qk_int32_list_create_data(&qk_vxlan_vtep_info_list, 0, nullptr);

    qk_attach_info_heap = qk_heap_create("Att_info", QK_ATTACH_HEAP_INITIAL, QK_ATTACH_HEAP_MAX);
    if (!qk_attach_info_heap) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY Failed to create Attach info heap");
        return -1;
    }
    PA_LOG(QKDEBUG_INFO, "%s Created attach info heap ", fn);

    attach_mem_pool = qk_int32hash_mempool_create("PORT_ATTACH", PTR);
    // The table lies in the static storage, while its entries come from attach_mem_pool. Each
    // value is one record pointer, so the table does not hold the records themselves.
    attach_info_table =
        qk_int32hash_tbl_create_static(attach_table_storage, QK_ATTACH_TBL_BUCKETS, nullptr, PTR, attach_mem_pool);

    // A string-keyed table takes the string table's entries.
    qk_ppid_mempool = qk_hash_mempool_create("ppid", PTR);
    if (!qk_ppid_mempool) {
        PA_LOG(QKDEBUG_ERROR, "%s: Allocating mempool for ppid failed", fn);
        return -1;
    }
    qk_ppid_table = qk_hash_tbl_create(qk_agent_heap, QK_PPID_TBL_BUCKETS, nullptr, PTR, qk_ppid_mempool);
    if (!qk_ppid_table) {
        PA_LOG(QKDEBUG_ERROR, "%s: ppid hash table create failed", fn);
        return -1;
    }

    // Notifications are registered after the attach and ppid tables are built, because a handler
    // may run as soon as its registration succeeds.
    if (qk_dpa_register_notification(reg(QK_PA_NOTIFY_ERRDIS, process_errdis_status_update,
                                         QK_PA_NOTIFY_ERRDIS_LEN)) != 0) {
        PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed registering bpdu_violation_handler");
        return -1;
    }
    if (qk_dpa_register_notification(reg(QK_PA_NOTIFY_LINK, process_link_state_update, QK_PA_NOTIFY_LINK_LEN)) !=
        0) {
        PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed registering link handler");
        return -1;
    }
    // The type selects the attach handler: supervisor and policy each have their own for the same
    // notification id. Another type is refused, since no attach handler fits it.
    uint32_t cp = qk_dpa_get_cp_type();
    if (cp == QK_DPA_CP_TYPE_SUPERVISOR) {
        if (qk_dpa_register_notification(
                reg(QK_PA_NOTIFY_ATTACH, qk_port_process_attach_notify, sizeof(qk_attach_notify_t))) != 0) {
            PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed register attach notify");
            return -1;
        }
    } else if (cp == QK_DPA_CP_TYPE_POLICY) {
        if (qk_dpa_register_notification(
                reg(QK_PA_NOTIFY_ATTACH, qk_qwpa_port_process_attach_notify, sizeof(qk_attach_notify_t))) != 0) {
            PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed registering qwpa attach notify");
            return -1;
        }
        qk_ppnic_pool = qk_mempool_create("PPNIC Pool", PPNIC_ELEMENT);
        if (!qk_ppnic_pool) {
            PA_LOG(QKDEBUG_ERROR, "ERROR: Failed creating ppnic pool");
            return -1;
        }
        // The data size of 4 has to agree with PPNIC_ELEMENT, which sizes the pool's elements as
        // one entry header plus 4 bytes. Larger data would no longer fit an element.
        qk_int32_list_create_data(&qk_pending_pnic_list, 4, qk_ppnic_pool);
    } else {
        PA_LOG(QKDEBUG_ERROR, "Invalid cp type %d", (int)cp);
        return -1;
    }
    if (qk_dpa_register_notification(
            reg(QK_PA_NOTIFY_ATTACH_UPDATE, qk_process_attach_update, sizeof(qk_attach_notify_t))) != 0) {
        PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed register port uuid notify");
        return -1;
    }
    rate_timer = dpa_platform_timer_start_periodic(qk_rate_timer_handler, nullptr, QK_RATE_TIMER_PERIOD_US,
                                                  "qk_rate_timer");
    if (qk_dpa_register_notification(reg(QK_PA_NOTIFY_PC_CONFIG, qk_channel_config_notify,
                                         QK_PA_NOTIFY_PC_CONFIG_LEN)) != 0) {
        PA_LOG(QKDEBUG_ERROR, "ERROR: Failed registering pc_config notify");
        return -1;
    }
    return 0;
}

// Undoes the start. A failed unregistration is only logged, so that the remaining resources are
// still released.
void qk_port_agent_exit(void)
{
    PA_LOG(QKDEBUG_DEBUG, "%s\n", "qk_port_agent_exit");
    if (qk_dpa_unregister_notification(reg(QK_PA_NOTIFY_ERRDIS, process_errdis_status_update, 0)) != 0)
        PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed unregistering bpdu_violation_handler");
    if (qk_dpa_unregister_notification(reg(QK_PA_NOTIFY_LINK, process_link_state_update, 0)) != 0)
        PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed unregistering link handler");
    // The type is read again to name the same attach handler that the start registered. The held
    // uplinks are destroyed in the policy branch because only that branch of the start creates
    // them.
    uint32_t cp = qk_dpa_get_cp_type();
    if (cp == QK_DPA_CP_TYPE_SUPERVISOR) {
        if (qk_dpa_unregister_notification(reg(QK_PA_NOTIFY_ATTACH, qk_port_process_attach_notify, 0)) != 0)
            PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed unregistering attach notify");
    } else if (cp == QK_DPA_CP_TYPE_POLICY) {
        if (qk_dpa_unregister_notification(reg(QK_PA_NOTIFY_ATTACH, qk_qwpa_port_process_attach_notify, 0)) != 0)
            PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed unregistering qwpa attach notify");
        destroy_pending_pnic_list();
    }
    if (qk_dpa_unregister_notification(reg(QK_PA_NOTIFY_ATTACH_UPDATE, qk_process_attach_update, 0)) != 0)
        PA_LOG(QKDEBUG_DEBUG, "ERROR: Failed unregistering uuid notify");
    if (qk_dpa_unregister_notification(reg(QK_PA_NOTIFY_PC_CONFIG, qk_channel_config_notify, 0)) != 0)
        PA_LOG(QKDEBUG_ERROR, "ERROR: Failed unregistering pc_config notify");

    qk_int32_list_remove_entries(&qk_vxlan_vtep_info_list);
    qk_int32_list_destroy(&qk_vxlan_vtep_info_list);
    memset(&qk_vxlan_vtep_info_list, 0, sizeof qk_vxlan_vtep_info_list);

    // The attach records go first, while their table, pool and heap still exist. The table then
    // goes before the pool that supplies its entries, and each pointer is cleared once its target
    // is gone.
    qk_attach_hsw_reset();
    if (attach_info_table)
        qk_int32hash_tbl_destroy(attach_info_table);
    attach_info_table = nullptr;
    if (attach_mem_pool)
        qk_mempool_destroy(attach_mem_pool);
    attach_mem_pool = nullptr;
    if (qk_attach_info_heap)
        qk_heap_destroy(qk_attach_info_heap, 1);
    qk_attach_info_heap = nullptr;

    // Same order as for the attach table: entries, then table, then pool.
    qk_free_all_ppid_entries();
    if (qk_ppid_table)
        qk_hash_tbl_destroy(qk_ppid_table);
    qk_ppid_table = nullptr;
    if (qk_ppid_mempool)
        qk_mempool_destroy(qk_ppid_mempool);
    qk_ppid_mempool = nullptr;

    qk_errdis_free_recover_list();
    qk_port_link_timers_stop();

    for (uint32_t opcode : uninstall_order)
        qk_uninstall_agent_handler(opcode);

    // Cancelled through the handle saved at the start; clearing it leaves no stale handle behind.
    dpa_platform_timer_cancel(rate_timer);
    rate_timer = 0;
    qk_port_topn_delete_all();
}

// Tells the data path to clean up, then frees the attach records. Unlike the stop, it keeps the
// tables, handlers, notifications and timer, so the agent goes on running.
void qk_pa_port_agent_cleanup(void)
{
    uint32_t one = 1;
    qk_dpa_call_indirect1(QK_PA_OP_PORT_AGENT_CLEANUP, 0, QK_DPA_FLAG_IN, &one, sizeof one, nullptr);
    qk_attach_hsw_reset();
}

// Frees all attach records, pending partners included, and leaves the list head and the table in
// place for new ones.
void qk_attach_hsw_reset(void)
{
    qk_attach_info *cur = attach_list.first;
    while (cur) {
        // Read before the free, because cur must not be touched afterwards.
        qk_attach_info *next = cur->list.next;
        // A freed record's pending partner takes its place: free it too, then
        // go on behind it.
        qk_attach_info *partner = qk_free_attach_info(cur, 1);
        while (partner) {
            // The partner now stands where the freed record stood, so its own link gives the way
            // on. With a list A, B and a partner P of A: freeing A returns P, next becomes B,
            // freeing P returns null, and the walk goes on at B.
            next = partner->list.next;
            partner = qk_free_attach_info(partner, 1);
        }
        cur = next;
    }
}

qk_attach_list_head *qk_port_get_attach_list(void) { return &attach_list; }

// Null before the start has created the table and again after the stop.
qk_int32hash_tbl_t *qk_port_get_attach_table(void) { return attach_info_table; }
