// The agent framework: control-plane type and version, the agent heap and
// pool, the opcode table of installed handlers, the phased start-up and its
// unwinding, the response and notification senders, the shutdown request,
// the policy-controller poll, the assertion counter, and the supervisor-mode
// agent loop. Main thread only, except qk_agent_shutdown (signal-safe).
#pragma once
#include <cstdint>
#include <ctime>

#include "qk_hash.h"
#include "qk_hzq.h"
#include "qk_mempool.h"

// A handler of an HZQ opcode; the result is not used by the dispatcher. A
// handler that keeps the message sets req->marker to QK_HZQ_REQ_KEEP and owns
// it from then on.
typedef int (*qk_agent_handler_t)(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

struct qk_agent_handler_entry_t {
    uint32_t opcode;
    qk_agent_handler_t handler;
};

enum : uint32_t {
    QK_DPA_CP_TYPE_NONE = 0,
    QK_DPA_CP_TYPE_SUPERVISOR = 1,
    QK_DPA_CP_TYPE_POLICY = 2,
    QK_AGENT_HASH_BUCKETS = 33,
};

// Opcodes of the framework and its two test agents.
enum : uint32_t {
    HZQ_OPC_SAMPLE = 9001,
    HZQ_OPC_NODEID_BCAST = 9006,
    HZQ_OPC_DP_NOTIFY = 9040,
    HZQ_OPC_PING_TEST_RR = 1808,
    HZQ_OPC_PING_TEST_NOT = 1809,
    HZQ_OPC_MPING_SERVER = 1810,
    HZQ_OPC_NODEID_REQ = 148505,
};

// Data-path operations the framework calls.
enum : uint16_t {
    QK_OP_SET_PORT_IF_INDEX = 28,
    QK_OP_GET_CARD_MANAGEMENT_IP = 56,
    QK_OP_REGISTER_NOTIFICATION = 138,
    QK_OP_DEREGISTER_NOTIFICATION = 139,
    QK_OP_SET_DPA_HEAP_USAGE = 611,
    QK_OP_HSW_IS_LEAF_MODE = 1033,
    QK_OP_SET_CP_VER = 1109,
};

inline constexpr uint32_t QK_AGENT_LTL = 2;  // the agent's own port

extern qk_mempool_t *qk_agent_pool;
extern qk_int32hash_tbl_t *qk_agent_hash;
// Read through qk_dpa_shutdown_flag_is_set; written atomically.
extern int qk_agent_thread_shutdown;
extern int qk_agent_thread_running;
extern int agent_hzq_queue;

// Phase 0 common, 1 supervisor mode, 2 policy-controller mode: 0, or 1
// after a failure that was unwound.
int qk_agent_init(uint32_t phase);
// Unwinds from the step a failure code names (0: everything); 0 for code 0,
// else 1.
int qk_agent_exit_code(int code);
int qk_agent_exit(void);

int qk_install_agent_handler(uint32_t opcode, qk_agent_handler_t handler);
int qk_uninstall_agent_handler(uint32_t opcode);
// The installed handler of an opcode: 0 and the handler, or -1 when absent.
int qk_agent_lookup_handler(uint32_t opcode, qk_agent_handler_t *out);

int qk_agent_send_response(qk_hzq_req_t *req, const void *buf, uint32_t length);
int qk_agent_send_notification(uint32_t opcode, uint32_t dsap, const void *buf, uint32_t length,
                               uint32_t dest_nodeid);
int qk_agent_poll_notifications(void);
// The poll's handling of one message: 9040 is dispatched (1), any other
// opcode is dropped (0).
int qk_agent_handle_polled(qk_hzq_req_t *req);

// Turns HZQ receiving off and sets the shutdown flag. Safe in a signal
// handler.
void qk_agent_shutdown(void);
int qk_dpa_shutdown_flag_is_set(void);
void qk_dpa_set_cp_type(uint32_t type);
uint32_t qk_dpa_get_cp_type(void);
uint32_t qk_dpa_set_cp_ver(uint32_t version);
uint32_t qk_dpa_get_cp_ver(void);
int qk_dpa_get_leaf_mode(void);
void qk_agent_inc_assert_cnt(uint32_t *count);
int qk_agent_get_assert_cnt(uint32_t *count);

// The supervisor-mode main loop; returns once the shutdown flag is set or
// receiving failed.
int qk_agent_thread(void);
// One received message: a rejected one is dropped; otherwise, unless the
// shutdown was requested, its opcode's handler runs; then the message is
// dropped unless the handler kept it.
void qk_agent_process_msg(qk_hzq_req_t *req);
int qk_agent_hzq_bind(uint32_t node_addr);
void qk_agent_hzq_unbind(void);
// Whether a handler that ran from `from` to `to` is logged as slow.
int qk_agent_handler_too_slow(const struct timespec *from, const struct timespec *to);
