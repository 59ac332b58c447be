// The supervisor-mode agent loop: the agent port's MAC, the node address from
// the card number, the HZQ binding, then one supervisor message at a time
// handed to the handler installed for its opcode.
#include <cstring>
#include <ctime>

#include <hsw/qk_dpa_indirect.h>

#include "dpa_aipc_platform.h"
#include "qk_agent.h"
#include "dpa_call.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

int qk_agent_thread_running;

namespace {

constexpr long SLOW_HANDLER_NS = 5000000;

void dispatch(qk_hzq_req_t *req, int32_t opcode)
{
    qk_agent_handler_t handler = nullptr;
    if (qk_agent_lookup_handler((uint32_t)opcode, &handler) != 0)
        return;
    if (!handler) {
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_DROPPED_DUE_TO_REJECT %s: Opcode %d not registered\n", "qk_agent_thread",
                     (int)opcode);
        return;
    }
    uint32_t size = qk_dpa_hzq_payload_size(req);
    AGENTHZQ_LOG(QKDEBUG_DEBUG, "qk_agent_thread: Calling %p for opcode %d size %lu\n", (void *)handler, (int)opcode,
                 (unsigned long)size);
    struct timespec from, to;
    clock_gettime(CLOCK_REALTIME, &from);
    handler(req, (uint32_t)opcode, const_cast<void *>(qk_dpa_hzq_payload_get(req)), size);
    clock_gettime(CLOCK_REALTIME, &to);
    if (qk_agent_handler_too_slow(&from, &to))
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_OPCODE_TAKING_TIME %s: HZQ Opcode %d used too much time: %ld.%ld seconds\n",
                     "qk_agent_thread", (int)opcode, (long)(to.tv_sec - from.tv_sec),
                     (long)(to.tv_nsec - from.tv_nsec));
}

}  // namespace

int qk_agent_handler_too_slow(const struct timespec *from, const struct timespec *to)
{
    return to->tv_sec - from->tv_sec >= 1 && to->tv_nsec - from->tv_nsec >= SLOW_HANDLER_NS;
}

int qk_agent_hzq_bind(uint32_t node)
{
    int queue = qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    if (queue == -1) {
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_BIDN_FAILED recv: hzq_bind() failed\n");
        qk_dpa_hzq_unbind();
        return -1;
    }
    qk_dpa_hzq_set_my_addr(queue, node);
    AGENTHZQ_LOG(QKDEBUG_DEBUG, "My node address = 0x%x\n", (unsigned)node);
    AGENTHZQ_LOG(QKDEBUG_DEBUG, "Add multicast group HZQ_NODE_ALL_LC 0x%08x\n", (unsigned)HZQ_NODE_ALL_LC);
    qk_dpa_hzq_add_mcast_member(queue, HZQ_NODE_ALL_LC, node);
    qk_dpa_hzq_add_mcast_member(queue, HZQ_NODE_GROUP_D, node);
    qk_dpa_hzq_set_state();
    agent_hzq_queue = queue;
    return queue;
}

void qk_agent_hzq_unbind(void)
{
    qk_dpa_hzq_unbind();
    agent_hzq_queue = -1;
}

void qk_agent_process_msg(qk_hzq_req_t *req)
{
    int32_t opcode = qk_dpa_hzq_opc_get(req);
    if (hzq_is_reject(req)) {
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_DROPPED_DUE_TO_REJECT Dropping HZQ Message (%d) because of Reject\n",
                     (int)opcode);
        qk_dpa_hzq_drop(agent_hzq_queue, req);
        return;
    }
    if (!qk_dpa_shutdown_flag_is_set())
        dispatch(req, opcode);
    if (req->marker == QK_HZQ_REQ_KEEP) {
        AGENTHZQ_LOG(QKDEBUG_INFO, "Not dropping HZQ message\n");
    } else {
        AGENTHZQ_LOG(QKDEBUG_DEBUG, "Dropping HZQ Message\n");
        qk_dpa_hzq_drop(agent_hzq_queue, req);
    }
}

int qk_agent_thread(void)
{
    if (qk_agent_thread_running) {
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_DP_THREAD_RUNNING DPA Thread is already running\n");
        return 0;
    }
    qk_agent_thread_running = 1;

    uint8_t mac[8];
    memset(mac, 0, sizeof mac);
    uint32_t count = 1;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_MAC_ADDRESS, 1, QK_DPA_FLAG_OUT, mac, sizeof mac, &count) !=
        QK_DPA_STATUS_OK)
        AGENTHZQ_LOG(QKDEBUG_DEBUG, "%s: getting AIPC mac failed\n", "qk_agent_thread");
    count = 6;
    if (qk_dpa_call_indirect1(QK_OP_SET_PORT_MAC_ADDR, QK_AGENT_LTL, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, mac, 0,
                              &count) != QK_DPA_STATUS_OK)
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_SET_PORT_MAC_FAILED %s: qk_set_port_mac_addr failed\n", "qk_agent_thread");
    uint32_t card = 0;
    count = 1;
    uint32_t node;
    if (qk_dpa_call_indirect1(QK_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &card, sizeof card, &count) !=
        QK_DPA_STATUS_OK) {
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_GET_CARD_NUM_FAILED Cannot get card number\n");
        node = qk_dpa_node_addr_of_card(1);
    } else {
        node = qk_dpa_node_addr_of_card(card);
    }
    AGENTHZQ_LOG(QKDEBUG_INFO, "HZQ Binding with node addr 0x%8.8x\n", (unsigned)node);
    if (qk_agent_hzq_bind(node) == -1) {
        AGENTHZQ_LOG(QKDEBUG_LOG, "AGENTHZQ_BIND_FAILED Data Path Agent - hzq bind failed\n");
        qk_agent_thread_running = 0;
        return 0;
    }

    hzq_receiving = 1;
    while (!qk_dpa_shutdown_flag_is_set()) {
        qk_hzq_req_t req = {0, nullptr, {0, 0}};
        if (qk_dpa_hzq_recv(agent_hzq_queue, &req, 0) < 0)
            break;
        qk_agent_process_msg(&req);
    }

    AGENTHZQ_LOG(QKDEBUG_NOTICE, "qk_agent_thread: shutting down\n");
    qk_agent_hzq_unbind();
    AGENTHZQ_LOG(QKDEBUG_DEBUG, "qk_agent_thread: unbind complete\n");
    qk_agent_thread_running = 0;
    return 0;
}
