// The agent framework: start-up phases and their unwinding, the opcode
// table, the response and notification senders, the policy-controller poll,
// the control-plane type and version, the shutdown request and the
// assertion counter.
#include "qk_agent.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_aipc_platform.h"
#include "if_index.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "framework/dpa_allplatform.h"
#include "dpa_call.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "platform_uw/qk_platform_uw.h"
#include "qk_notify.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

qk_mempool_t *qk_agent_pool;
qk_int32hash_tbl_t *qk_agent_hash;
// Set by the stop (also from the signal handler), read by helper threads:
// every access is atomic.
int qk_agent_thread_shutdown;
int agent_hzq_queue = -1;

namespace {

uint32_t qk_dpa_cp_type;
uint32_t qk_dpa_cp_ver;
uint8_t qk_dpa_leaf_mode = 255;
std::atomic<uint32_t> qk_agent_assert_cnt;

uint32_t qk_agent_hash_fn(const qk_int32hash_tbl_t *, uint32_t key) { return key % QK_AGENT_HASH_BUCKETS; }

int qk_aipc_init(void)
{
    uint32_t up = 1;
    if (qk_dpa_call_indirect_simple(QK_OP_SET_PORT_ADMIN_STATE, QK_AGENT_LTL, QK_DPA_FLAG_IN, &up, sizeof up) !=
        QK_DPA_STATUS_OK) {
        AGENT_LOG(QKDEBUG_LOG, "DPA_PORT_ERR qk_set_port_admin_state() failed (%s/%d)\n", __FILE__, __LINE__);
        return -1;
    }
    if_index_t idx = 0;
    if_index_eobc_port_init(&idx, 0);
    if (qk_dpa_call_indirect_simple(QK_OP_SET_PORT_IF_INDEX, QK_AGENT_LTL, QK_DPA_FLAG_IN, &idx, sizeof idx) !=
        QK_DPA_STATUS_OK)
        return -1;
    return 0;
}

int qk_agent_hzq_init(void)
{
    if (qk_dpa_hzq_init() != 0) {
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_INIT_FAILED qk_agenthzq_init failed code %d\n", 1);
        return -1;
    }
    __atomic_store_n(&qk_agent_thread_shutdown, 0, __ATOMIC_SEQ_CST);
    return 0;
}

void qk_aipc_exit(void)
{
    qk_dpa_platform_aipc_exit();
}

void qk_agent_hzq_exit(void)
{
    __atomic_store_n(&qk_agent_thread_shutdown, 1, __ATOMIC_SEQ_CST);
    qk_dpa_hzq_exit();
}

// One unwinding step per entry code, in the order they run.
struct unwind_step {
    int entry;  // the failure code that enters here (-1: code 0 only)
    void (*run)(void);
};

const unwind_step unwind_steps[] = {
    {-1, [] { qk_dpa_allplatform_exit(); }},
    {9, [] { qk_hsw_api_exit(); }},
    {1, [] { qk_cpm_api_exit(); }},
    {2, qk_agent_hzq_exit},
    {3, qk_aipc_exit},
    {4, [] { qk_dpa_qwpa_allplatform_exit(); }},
    {10, [] { qk_dpa_notify_exit(); }},
    {5,
     [] {
         if (qk_agent_hash)
             qk_int32hash_tbl_destroy(qk_agent_hash);
         qk_agent_hash = nullptr;
     }},
    {6,
     [] {
         if (qk_agent_pool)
             qk_mempool_destroy(qk_agent_pool);
         qk_agent_pool = nullptr;
     }},
    {7,
     [] {
         if (qk_agent_heap)
             qk_heap_destroy(qk_agent_heap, 1);
         qk_agent_heap = nullptr;
     }},
};

int fail(const char *line, int code)
{
    fputs(line, stderr);
    return qk_agent_exit_code(code);
}

int qk_hzq_send_notif(uint32_t node, uint32_t dsap, uint32_t opcode, const void *buf, uint32_t length)
{
    qk_hzq_send_opts_t opts = {1, 0, {0, 0}};
    int rc = qk_dpa_hzq_send(agent_hzq_queue, node, dsap, opcode, buf, length, nullptr, nullptr, &opts);
    if (rc < 0)
        AGENTHZQ_LOG(QKDEBUG_DEBUG, "qk_dpa_hzq_send failed err %d\n", rc);
    else
        AGENTHZQ_LOG(QKDEBUG_DEBUG, "qk_dpa_hzq_send succeeded length %d\n", rc);
    return rc;
}

}  // namespace

int qk_agent_exit_code(int code)
{
    if (code != 8) {
        bool on = false;
        for (const unwind_step &s : unwind_steps) {
            on = on || s.entry == (code == 0 ? -1 : code);
            if (on)
                s.run();
        }
    }
    if (code == 0)
        return 0;
    AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_agent_init failed code %d\n", code);
    return 1;
}

int qk_agent_init(uint32_t phase)
{
    printf("%s: init cp flag %u\n", "qk_agent_init", phase);
    if (phase == 0) {
        qk_dpa_leaf_mode = 255;
        qk_assert_set_counter(qk_agent_inc_assert_cnt);
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        if (!qk_agent_heap)
            return fail("Failed heap init\n", 8);
        qk_agent_pool = qk_int32hash_mempool_create("qk_agent", sizeof(qk_agent_handler_t));
        if (!qk_agent_pool) {
            AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_agent_pool init failed\n");
            return fail("Failed pool init\n", 7);
        }
        qk_agent_hash = qk_int32hash_tbl_create(qk_agent_heap, QK_AGENT_HASH_BUCKETS, qk_agent_hash_fn,
                                                sizeof(qk_agent_handler_t), qk_agent_pool);
        if (!qk_agent_hash) {
            AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_agent_hash init failed\n");
            return fail("Failed hash init\n", 6);
        }
        if (qk_dpa_notify_init() != 0)
            return fail("Failed notify init\n", 5);
        return 0;
    }
    if (phase == 1) {
        if (qk_aipc_init() != 0)
            return fail("Failed aipc init\n", 4);
        if (qk_agent_hzq_init() != 0)
            return fail("Failed HZQ init\n", 3);
        if (qk_cpm_api_init() != 0)
            return qk_agent_exit_code(2);
        if (qk_hsw_api_init() != 0)
            return qk_agent_exit_code(1);
        if (qk_dpa_allplatform_init() != 0)
            return qk_agent_exit_code(9);
        return 0;
    }
    if (phase == 2) {
        if (qk_dpa_qwpa_allplatform_init() != 0)
            return qk_agent_exit_code(10);
        return 0;
    }
    return 0;
}

int qk_agent_exit(void)
{
    return qk_agent_exit_code(0);
}

int qk_install_agent_handler(uint32_t opcode, qk_agent_handler_t handler)
{
    if (!qk_agent_hash || qk_int32hash_tbl_add(qk_agent_hash, opcode, &handler) != 0) {
        AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_install_agent_handler failed %d\n", (int)opcode);
        return -1;
    }
    qk_agent_handler_t stored = nullptr;
    if (qk_agent_lookup_handler(opcode, &stored) != 0) {
        AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_install_agent_handler retrieve failed %d\n", (int)opcode);
        return -1;
    }
    if (stored != handler) {
        AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: op[%d] retrieve (%p) does not match (%p)\n",
                  "qk_install_agent_handler", (int)opcode, (void *)stored, (void *)handler);
        return -1;
    }
    return 0;
}

int qk_uninstall_agent_handler(uint32_t opcode)
{
    if (!qk_agent_hash || qk_int32hash_tbl_remove(qk_agent_hash, opcode) != 0) {
        AGENT_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR qk_uninstall_agent_handler failed %d\n", (int)opcode);
        return -1;
    }
    return 0;
}

int qk_agent_lookup_handler(uint32_t opcode, qk_agent_handler_t *out)
{
    if (!qk_agent_hash)
        return -1;
    return qk_int32hash_tbl_read(qk_agent_hash, opcode, out) == 0 ? 0 : -1;
}

int qk_agent_send_response(qk_hzq_req_t *req, const void *buf, uint32_t length)
{
    hzq_set_response_flag(req);
    uint32_t opcode = (uint32_t)qk_dpa_hzq_opc_get(req);
    hzq_addr_t src = {0, 0};
    int rc = -1;
    if (qk_dpa_hzq_saddr_get(req, &src) == 0)
        rc = qk_dpa_hzq_send(agent_hzq_queue, src.node, src.sap, opcode, buf, length, nullptr, req, nullptr);
    if (rc < 0)
        AGENTHZQ_LOG(QKDEBUG_DEBUG, "Sending response, qk_dpa_hzq_send failed err %d\n", rc);
    else
        AGENTHZQ_LOG(QKDEBUG_DEBUG, "Sending response, qk_dpa_hzq_send succeeded length %d\n", rc);
    return rc;
}

int qk_agent_send_notification(uint32_t opcode, uint32_t dsap, const void *buf, uint32_t length,
                               uint32_t dest_nodeid)
{
    AGENTHZQ_LOG(QKDEBUG_DEBUG, "qk_agent sending notification opcode %d length %d, dsap = %d, dest_nodeid = %x\n",
                 (int)opcode, (int)length, (int)dsap, (unsigned)dest_nodeid);
    uint32_t n = qk_get_active_cpm_connections();
    bool bcast = opcode == HZQ_OPC_NODEID_BCAST || opcode == HZQ_OPC_NODEID_REQ;
    if (n == 0 && !bcast)
        return -99;
    if (bcast)
        return qk_hzq_send_notif(0xFFFFFFFF, dsap, opcode, buf, length);
    if (dest_nodeid != 0)
        return qk_hzq_send_notif(dest_nodeid, dsap, opcode, buf, length);
    int rc = 0;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t node = 0;
        if (qk_cpm_info_get_active_nodeid(&node, &cursor) != 0)
            continue;
        AGENTHZQ_LOG(QKDEBUG_DEBUG, "got active nodeid : %x\n", (unsigned)node);
        rc = qk_hzq_send_notif(node, dsap, opcode, buf, length);
        if (rc < 0)
            AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_SEND_FAILED Send failed for nodeid: %x\n", (unsigned)node);
    }
    return rc;
}

int qk_agent_poll_notifications(void)
{
    qk_hzq_req_t req = {0, nullptr, {0, 0}};
    if (qk_dpa_hzq_getmsg(&req) != 1)
        return 0;
    return qk_agent_handle_polled(&req);
}

int qk_agent_handle_polled(qk_hzq_req_t *req)
{
    int32_t opcode = qk_dpa_hzq_opc_get(req);
    if (opcode != (int32_t)HZQ_OPC_DP_NOTIFY) {
        // Nothing in this mode serves it: the message is released.
        qk_dpa_hzq_drop(agent_hzq_queue, req);
        return 0;
    }
    uint32_t size = qk_dpa_hzq_payload_size(req);
    AGENT_LOG(QKDEBUG_DEBUG, "qk_agent_poll_notifications: handler for opcode %d size %d\n", (int)opcode, (int)size);
    qk_dp_notify_agent_handler(req, HZQ_OPC_DP_NOTIFY, const_cast<void *>(qk_dpa_hzq_payload_get(req)), size);
    if (req->marker == QK_HZQ_REQ_KEEP) {
        AGENT_LOG(QKDEBUG_INFO, "Not dropping HZQ message\n");
    } else {
        AGENT_LOG(QKDEBUG_DEBUG, "Dropping HZQ Message\n");
        qk_dpa_hzq_drop(agent_hzq_queue, req);
    }
    return 1;
}

void qk_agent_shutdown(void)
{
    hzq_receiving = 0;
    __atomic_store_n(&qk_agent_thread_shutdown, 1, __ATOMIC_SEQ_CST);
}

int qk_dpa_shutdown_flag_is_set(void) { return __atomic_load_n(&qk_agent_thread_shutdown, __ATOMIC_SEQ_CST) != 0; }

void qk_dpa_set_cp_type(uint32_t type) { qk_dpa_cp_type = type; }
uint32_t qk_dpa_get_cp_type(void) { return qk_dpa_cp_type; }

uint32_t qk_dpa_set_cp_ver(uint32_t version)
{
    qk_dpa_cp_ver = version;
    return qk_dpa_call_indirect_simple(QK_OP_SET_CP_VER, 0, QK_DPA_FLAG_IN, &version, sizeof version);
}

uint32_t qk_dpa_get_cp_ver(void) { return qk_dpa_cp_ver; }

int qk_dpa_get_leaf_mode(void)
{
    if (qk_dpa_leaf_mode == 255) {
        uint32_t word = 0, count = 1;
        if (qk_dpa_call_indirect1(QK_OP_HSW_IS_LEAF_MODE, 0, QK_DPA_FLAG_OUT, &word, 1, &count) !=
            QK_DPA_STATUS_OK)
            return 0;
        qk_dpa_leaf_mode = (uint8_t)(word & 0xFF);
    }
    return qk_dpa_leaf_mode;
}

void qk_agent_inc_assert_cnt(uint32_t *count)
{
    uint32_t n = ++qk_agent_assert_cnt;
    if (count)
        *count = n;
}

int qk_agent_get_assert_cnt(uint32_t *count)
{
    if (!count) {
        AGENT_LOG(QKDEBUG_ERROR, "%s: Invalid arg; cnt: %p\n", "qk_agent_get_assert_cnt", (void *)count);
        return -1;
    }
    *count = qk_agent_assert_cnt.load();
    return 0;
}
