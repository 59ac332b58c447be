// The policy-download agent: routes the supervisor's policy-download
// operations (HZQ opcodes 9060, TLV16, and 148511, TLV32) to the callback
// tables the features register per PDL user, and answers in the request's
// form. Main thread only.
#pragma once
#include <cstdint>

#include "qk_hash.h"
#include "framework/qk_hzq.h"
#include "qk_mempool.h"

struct pdl_msg_t;

enum : uint32_t {
    HZQ_OPC_PDL = 9060,
    HZQ_OPC_PDL32 = 148511,
    QK_PDL_AGENT_BUCKETS = 9,
};

// PDL users.
enum : uint32_t {
    PDL_USER_ACL = 3,
    PDL_USER_QOS = 4,
    PDL_USER_NETFLOW = 5,
    PDL_USER_ACLQOS = 6,
    PDL_USER_DHCP = 7,
    PDL_USER_VSIM = 8,
};

// PDL opcodes and answers.
enum : uint32_t {
    PDL_OPC_INVALID = 0,
    PDL_OPC_VERSION_MISMATCH = 3,
    PDL_OPC_OPEN = 4,
    PDL_OPC_OPEN_OK = 5,
    PDL_OPC_OPEN_FAIL = 6,
    PDL_OPC_ADD_PLCY_NODE = 7,
    PDL_OPC_REPLACE_PLCY_NODE = 9,
    PDL_OPC_ADD_PLCY = 10,
    PDL_OPC_REPLACE_PLCY = 12,
    PDL_OPC_ADD_PINST = 13,
    PDL_OPC_DEL_PINST = 14,
    PDL_OPC_LAST_NO_ANSWER = 15,
    PDL_OPC_VERIFY = 16,
    PDL_OPC_VERIFY_RSP = 17,
    PDL_OPC_COMMIT = 19,
    PDL_OPC_COMMIT_RSP = 20,
    PDL_OPC_ABORT = 22,
    PDL_OPC_ABORT_RSP = 23,
    PDL_OPC_NO_ANSWER_25 = 25,
    PDL_OPC_STATS_REQ = 26,
    PDL_OPC_STATS_RSP = 27,
    PDL_OPC_PROGRAM = 37,
};

// The handler's result for a table entry without a callback.
inline constexpr int QK_PDL_ERR_NO_CALLBACK = 0x43e7000e;

// A feature's callback of one PDL opcode: the supervisor id, the request,
// session, policy and node ids, the request payload (freed by the agent
// after the call) and its size; out: an answer payload on the agent heap
// (sent, then freed by the agent) and its size. 0 for success.
typedef int (*qk_pdl_callback_fn)(int32_t cpm_id, qk_hzq_req_t *req, uint64_t session_id, uint64_t policy_id,
                                  uint64_t node_id, uint8_t *payload, uint32_t payload_size, uint8_t **rsp,
                                  uint32_t *rsp_size);

// One entry of a feature's table (the table is the feature's static array).
struct qk_pdl_callback_table_t {
    uint32_t opcode;
    qk_pdl_callback_fn callback;
};

struct qk_pdl_user_reg_t {
    uint32_t supports_replay;
    uint32_t count;
    const qk_pdl_callback_table_t *table;
};

struct qk_pdl_instr_t {
    int32_t instrumented_status[4];  // verify, commit, abort, program
    int32_t instrumented_user;
};

extern qk_mempool_t *qk_pdl_agent_pool;
extern qk_int32hash_tbl_t *qk_pdl_agent_hash;
extern qk_pdl_instr_t qk_pdl_instr;

int qk_pdl_agent_init(void);
void qk_pdl_agent_exit(void);
int qk_pdl_agent_do_exit(int code);
int qk_install_pdl_callback_table(uint32_t user, uint32_t supports_replay, uint32_t count,
                                  const qk_pdl_callback_table_t *table);
int qk_uninstall_pdl_callback_table(uint32_t user);
int qk_pdl_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_pdl_get_message(uint32_t opcode, const void *payload, uint32_t length, pdl_msg_t *msg);
int pdl_generate_and_send_response(qk_hzq_req_t *req, uint32_t opcode, const pdl_msg_t *msg);
int qk_pdl_instrument_code(uint32_t opcode, int32_t status, int32_t user);
// A debug aid: the user's registered PDL opcodes at debug level; -1 when the
// user has no entry.
int qk_debug_callback_table(uint32_t user);
