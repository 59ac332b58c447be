// The policy-download agent: the user registry, start and exit, the request
// handler of opcodes 9060 and 148511, the answer sender and the
// instrumentation hook.
#include <cstring>

#include "qk_pdl_agent.h"
#include "codec/pdl_msgs.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_assert.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

// Keeps, for each PDL user, the callback table a feature registered, and serves the supervisor's
// requests from it. qk_pdl_agent_init builds the pool, then the hash, then installs qk_pdl_handler
// for both HZQ opcodes, so it has to run before a table is registered. A request passes through
// decoding, a version check and routing, either to one user's callback or, for user 6, to a check
// of two registrations; answer_opcode then picks the answer, which is encoded in the form the
// request used. The hash holds pointers to heap records that the install and uninstall functions
// allocate and free.
qk_mempool_t *qk_pdl_agent_pool = nullptr;
// Maps a user number to a pointer to its registration. The value size is that of a pointer, so
// adds and reads pass the address of a pointer, not of a record.
qk_int32hash_tbl_t *qk_pdl_agent_hash = nullptr;
qk_pdl_instr_t qk_pdl_instr;

namespace {

const char REG_FN[] = "qk_install_pdl_callback_table";
const char HANDLER_FN[] = "qk_pdl_handler";

// Indexes into instrumented_status; they must keep the order of its four slots.
enum : int { INSTR_VERIFY = 0, INSTR_COMMIT = 1, INSTR_ABORT = 2, INSTR_PROGRAM = 3 };

bool is_pdl_opcode(uint32_t opcode) { return opcode == HZQ_OPC_PDL || opcode == HZQ_OPC_PDL32; }

// The user's registration: 0 and the record (null when the entry holds
// none), or 1 when the user has no entry.
int read_user(uint32_t user, qk_pdl_user_reg_t **reg)
{
    *reg = nullptr;
    // What comes back is the registered record itself, so it is valid only until a new
    // registration replaces it or an uninstall frees it.
    return qk_int32hash_tbl_read(qk_pdl_agent_hash, user, reg);
}

// Linear search in table order, so the first entry wins when an opcode is listed twice. The
// registered count must not exceed the real array length.
const qk_pdl_callback_table_t *find_entry(const qk_pdl_user_reg_t *reg, uint32_t opcode)
{
    // A null table is a valid registration and may come with a nonzero count, so it is tested
    // before the loop.
    if (!reg->table)
        return nullptr;
    for (uint32_t i = 0; i < reg->count; i++)
        if (reg->table[i].opcode == opcode)
            return &reg->table[i];
    return nullptr;
}

// The registration of a user the handler needs: null, logged, when it is
// missing.
qk_pdl_user_reg_t *needed_user(uint32_t user)
{
    qk_pdl_user_reg_t *reg = nullptr;
    // Two cases end in null: the user has no entry, or the entry holds no record. Both callers
    // then end the request without an answer and with result 0.
    if (read_user(user, &reg) != 0)
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s retrieve failed for user %d\n", HANDLER_FN, (int)user);
    else if (!reg)
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s user not registered for user %d\n", HANDLER_FN, (int)user);
    return reg;
}

void log_missing(uint32_t opcode)
{
    PDL_LOG(QKDEBUG_LOG, "PDL_MISSING_CALLBACK No handler exists for PDL opcode %d\n", (int)opcode);
}

// The answer opcode for a PDL opcode and the result: 0 for none.
bool answer_opcode(uint32_t opcode, int result, uint32_t *answer)
{
    // Only OPEN looks at the result: 0 gives answer 5, anything else gives 6. The other answers
    // are the same for success and failure, so there a callback can report a failure to the sender
    // only in its payload.
    switch (opcode) {
    case PDL_OPC_OPEN:
        *answer = result == 0 ? PDL_OPC_OPEN_OK : PDL_OPC_OPEN_FAIL;
        return true;
    case PDL_OPC_VERIFY:
        *answer = PDL_OPC_VERIFY_RSP;
        return true;
    case PDL_OPC_COMMIT:
        *answer = PDL_OPC_COMMIT_RSP;
        return true;
    case PDL_OPC_ABORT:
        *answer = PDL_OPC_ABORT_RSP;
        return true;
    case PDL_OPC_STATS_REQ:
        *answer = PDL_OPC_STATS_RSP;
        return true;
    default:
        break;
    }
    // The range takes in 7 to 15, including numbers without a name such as 8. Opcode 16 lies just
    // above it and has already returned from the switch.
    if ((opcode >= PDL_OPC_ADD_PLCY_NODE && opcode <= PDL_OPC_LAST_NO_ANSWER) || opcode == PDL_OPC_NO_ANSWER_25)
        return false;
    // An unknown opcode is still answered, with opcode 0, so the sender isn't left waiting; hence
    // the true.
    PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s received invalid pdl_opcode: %d\n", HANDLER_FN, (int)opcode);
    *answer = PDL_OPC_INVALID;
    return true;
}

// How routing ended. With route_ok false nothing is sent and rc becomes the handler's result; with
// route_ok true, result goes to answer_opcode and the handler's result later comes from the send.
struct outcome {
    bool route_ok;
    int result;
    int rc;  // the handler's result when the request ends without an answer
};

// Users other than 6: the registered callback (never for user 3).
outcome route_user(qk_hzq_req_t *req, int32_t cpm_id, const pdl_msg_t &msg, uint8_t **rsp, uint32_t *rsp_size)
{
    const pdl_msg_header_t &h = msg.header;
    qk_pdl_user_reg_t *reg = needed_user(h.user);
    if (!reg)
        return {false, 0, 0};
    const qk_pdl_callback_table_t *e = find_entry(reg, h.opcode);
    if (!e) {
        log_missing(h.opcode);
        return {false, 0, 0};
    }
    // This is the one routing failure with a nonzero handler result; a missing user or a missing
    // opcode ends with 0.
    if (!e->callback) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %scallback not registered for user %d,opcode %d\n", HANDLER_FN,
                (int)h.user, (int)h.opcode);
        return {false, 0, QK_PDL_ERR_NO_CALLBACK};
    }
    // Tested after the lookups, so user 3 still needs an entry with a callback although it isn't
    // called. The result is 0 and the answer has no payload: an OPEN gets OPEN_OK.
    if (h.user == PDL_USER_ACL) {
        PDL_LOG(QKDEBUG_ERROR, "%s(%d): Commented out PDL call for PDL_USER_ACL\n", HANDLER_FN, __LINE__);
        return {true, 0, 0};
    }
    // The size word is the sender's: the callback gets the bytes held.
    uint32_t size = msg.payload ? (msg.payload_size < msg.payload_held ? msg.payload_size : msg.payload_held) : 0;
    // With a payload_size of 100 and 60 bytes held, the callback is told 60; without a payload it
    // is told 0. Whatever it stores in rsp is freed by qk_pdl_handler after the send.
    int result = e->callback(cpm_id, req, h.session_id, h.policy_id, h.node_id, msg.payload, size, rsp, rsp_size);
    PDL_LOG(QKDEBUG_DEBUG, "%s(%d): Callback for pdl opcode %d returned %d\n", HANDLER_FN, __LINE__, (int)h.opcode,
            result);
    return {true, result, 0};
}

// User 6: answered from the registrations of users 3 and 4, no callback.
outcome route_aclqos(const pdl_msg_t &msg)
{
    const pdl_msg_header_t &h = msg.header;
    // Both users must be registered. User 3 is looked up first, so when both are missing only that
    // one is logged.
    qk_pdl_user_reg_t *acl = needed_user(PDL_USER_ACL);
    if (!acl)
        return {false, 0, 0};
    qk_pdl_user_reg_t *qos = needed_user(PDL_USER_QOS);
    if (!qos)
        return {false, 0, 0};
    if (acl->supports_replay != qos->supports_replay) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s support replay isn't consistent for user %d\n", HANDLER_FN,
                (int)PDL_USER_ACLQOS);
        qk_assert_bad_final("acl->supports_replay == qos->supports_replay", __FILE__, __LINE__, HANDLER_FN);
    }
    const qk_pdl_callback_table_t *ea = find_entry(acl, h.opcode);
    // The second table is searched only when the first one lists the opcode; both must list it for
    // the request to go on.
    const qk_pdl_callback_table_t *eq = ea ? find_entry(qos, h.opcode) : nullptr;
    if (!ea || !eq) {
        log_missing(h.opcode);
        return {false, 0, 0};
    }
    if (!ea->callback) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s callback not registered for user %d,opcode %d\n", HANDLER_FN,
                (int)PDL_USER_ACL, (int)h.opcode);
        return {false, 0, 0};
    }
    PDL_LOG(QKDEBUG_DEBUG, "%s(%d): Callback for pdl opcode %d returned %d\n", HANDLER_FN, __LINE__, (int)h.opcode, 0);
    // The fixed result 0 means an OPEN for user 6 is answered with OPEN_OK once the checks above
    // pass. No payload is produced on this path.
    return {true, 0, 0};
}

}  // namespace

// Shared unwinding for a failed start and for the normal exit. The failure code of
// qk_pdl_agent_init doubles as the level to undo: a lower code undoes what a higher one does and
// more. Returns -1 for a code outside 0 to 3, or when something that should exist is null.
int qk_pdl_agent_do_exit(int code)
{
    if (code >= 1 && code <= 3)
        PDL_LOG(QKDEBUG_LOG, "PDL_INIT_FAILURE qk_pdl_agent_init fail code %d\n", code);
    else if (code != 0) {
        PDL_LOG(QKDEBUG_LOG, "PDL_CLEAN_UP_FAILURE Invalid failure code %d in %s\n", code, "qk_pdl_agent_do_exit");
        return -1;
    }
    // Code 3: nothing was made; 2: the pool; 1 and 0: the registry and the pool.
    int rc = 0;
    // The hash goes before the pool because it was created on top of that pool.
    if (code <= 1) {
        // QK_ASSERT yields true when its condition fails. A null hash only marks the result as -1;
        // the pool below is still destroyed.
        if (QK_ASSERT(qk_pdl_agent_hash != nullptr)) {
            rc = -1;
        } else {
            qk_int32hash_tbl_destroy(qk_pdl_agent_hash);
            // Cleared so that a second call hits the assertion instead of destroying the same hash
            // twice.
            qk_pdl_agent_hash = nullptr;
        }
    }
    if (code <= 2) {
        if (QK_ASSERT(qk_pdl_agent_pool != nullptr)) {
            rc = -1;
        } else {
            qk_mempool_destroy(qk_pdl_agent_pool);
            qk_pdl_agent_pool = nullptr;
        }
    }
    return rc;
}

// Returns 0, or 3, 2 or 1 for a failure at the pool, the hash or the handlers. The handlers come
// last because a request arriving earlier would be looked up in a hash that doesn't exist yet.
int qk_pdl_agent_init(void)
{
    qk_pdl_agent_pool = qk_int32hash_mempool_create("qk_pdl_agent", sizeof(qk_pdl_user_reg_t *));
    if (!qk_pdl_agent_pool) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INIT_FAILURE qk_pdl_agent_pool init failed\n");
        PDL_LOG(QKDEBUG_LOG, "PDL_INIT_FAILURE Failed to initialize pdl_agent_pool\n");
        qk_pdl_agent_do_exit(3);
        return 3;
    }
    qk_pdl_agent_hash = qk_int32hash_tbl_create(qk_agent_heap, QK_PDL_AGENT_BUCKETS, nullptr,
                                                sizeof(qk_pdl_user_reg_t *), qk_pdl_agent_pool);
    if (!qk_pdl_agent_hash) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INIT_FAILURE qk_pdl_agent_hash init failed\n");
        qk_pdl_agent_do_exit(2);
        return 2;
    }
    if (qk_install_agent_handler(HZQ_OPC_PDL, qk_pdl_handler) != 0) {
        qk_pdl_agent_do_exit(1);
        return 1;
    }
    if (qk_install_agent_handler(HZQ_OPC_PDL32, qk_pdl_handler) != 0) {
        // qk_pdl_agent_do_exit(1) releases only the hash and the pool, so the handler installed
        // just before has to be removed here.
        qk_uninstall_agent_handler(HZQ_OPC_PDL);
        qk_pdl_agent_do_exit(1);
        return 1;
    }
    memset(&qk_pdl_instr, 0, sizeof qk_pdl_instr);
    return 0;
}

void qk_pdl_agent_exit(void)
{
    // The handlers go first, so that no request is routed into a registry that is being destroyed.
    qk_uninstall_agent_handler(HZQ_OPC_PDL);
    qk_uninstall_agent_handler(HZQ_OPC_PDL32);
    qk_pdl_agent_do_exit(0);
}

// Registers or replaces a user's table. Only the pointer is kept, so the table must stay valid and
// unchanged in place until it is replaced or uninstalled. Returns 0, -12 when the record can't be
// allocated, or -1 when the hash add or the read-back fails.
int qk_install_pdl_callback_table(uint32_t user, uint32_t supports_replay, uint32_t count,
                                  const qk_pdl_callback_table_t *table)
{
    qk_pdl_user_reg_t *reg = static_cast<qk_pdl_user_reg_t *>(
        qk_heap_alloc_internal(qk_agent_heap, sizeof(qk_pdl_user_reg_t), REG_FN, __LINE__));
    if (!reg) {
        PDL_LOG(QKDEBUG_LOG, "PDL_MEMORY_ALLOCATION_FAILURE %s failed to allocate memory for callback table\n",
                REG_FN);
        return -12;
    }
    reg->supports_replay = supports_replay;
    reg->count = count;
    reg->table = table;
    qk_pdl_user_reg_t *earlier = nullptr;
    // Must be read before the add, which puts the new pointer in the entry; afterwards the old
    // record could no longer be found to free it. For a new user earlier stays null.
    read_user(user, &earlier);
    if (qk_int32hash_tbl_add(qk_pdl_agent_hash, user, &reg) != 0) {
        PDL_LOG(QKDEBUG_LOG, "PDL_HASH_ADD_FAILURE %s failed for user %d\n", REG_FN, (int)user);
        // The hash did not take the record, so it still belongs to this function.
        qk_heap_free(qk_agent_heap, reg);
        return -1;
    }
    // The replaced registration is not referenced any more.
    if (earlier && earlier != reg)
        qk_heap_free(qk_agent_heap, earlier);
    // Reads the entry back to confirm that the hash now returns this very table; a mismatch counts
    // as a failed registration.
    qk_pdl_user_reg_t *back = nullptr;
    if (read_user(user, &back) != 0 || !back) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s retrieve failed for user %d\n", REG_FN, (int)user);
        return -1;
    }
    if (back->table != table) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s retrieved table doesn't match for user %d\n", REG_FN, (int)user);
        return -1;
    }
    PDL_LOG(QKDEBUG_DEBUG, supports_replay ? "%s Table registered supports replay\n"
                                           : "%s Table registered doesn't support replay\n",
            REG_FN);
    // Registering a null table succeeds, whatever the count. Requests for that user then end in
    // find_entry as a missing opcode.
    if (!table) {
        PDL_LOG(QKDEBUG_DEBUG, "%s Table registered was NULL\n", REG_FN);
        return 0;
    }
    PDL_LOG(QKDEBUG_DEBUG, "%s Table registered:\n", REG_FN);
    for (uint32_t i = 0; i < count; i++)
        PDL_LOG(QKDEBUG_DEBUG, "%s PDL opcode: %d\n", REG_FN, (int)table[i].opcode);
    return 0;
}

int qk_uninstall_pdl_callback_table(uint32_t user)
{
    const char *fn = "qk_uninstall_pdl_callback_table";
    qk_pdl_user_reg_t *reg = nullptr;
    if (read_user(user, &reg) != 0 || !reg) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s retrieve failed for user %d\n", fn, (int)user);
        return -1;
    }
    // Removed before it is freed, so the hash doesn't keep a pointer to released memory. If the
    // removal fails the record is kept for the same reason.
    if (qk_int32hash_tbl_remove(qk_pdl_agent_hash, user) != 0) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s remove failed for user %d\n", fn, (int)user);
        return -1;
    }
    qk_heap_free(qk_agent_heap, reg);
    return 0;
}

int qk_debug_callback_table(uint32_t user)
{
    const char *fn = "qk_debug_callback_table";
    qk_pdl_user_reg_t *reg = nullptr;
    if (read_user(user, &reg) != 0 || !reg)
        return -1;
    if (!reg->table) {
        PDL_LOG(QKDEBUG_DEBUG, "%s Table registered was NULL\n", fn);
        return 0;
    }
    PDL_LOG(QKDEBUG_DEBUG, "%s Table registered:\n", fn);
    for (uint32_t i = 0; i < reg->count; i++)
        PDL_LOG(QKDEBUG_DEBUG, "PDL opcode: %d\n", (int)reg->table[i].opcode);
    return 0;
}

int qk_pdl_get_message(uint32_t opcode, const void *payload, uint32_t length, pdl_msg_t *msg)
{
    // The converters take the address of a struct pointer; a local copy lets them fill the
    // caller's struct without giving them the caller's own variable.
    pdl_msg_t *p = msg;
    if (opcode == HZQ_OPC_PDL)
        return pdl_msg_to_struct(&p, payload, (int)length, TLVU_DECODE_IN_PLACE);
    if (opcode == HZQ_OPC_PDL32)
        return pdl_msg32_to_struct(&p, payload, (int)length, TLVU_DECODE_IN_PLACE);
    PDL_LOG(QKDEBUG_LOG, "PDL_INVLAID_OPCODE qkpdlagent: received invalid HZQ opcode\n");
    return -1;
}

int pdl_generate_and_send_response(qk_hzq_req_t *req, uint32_t opcode, const pdl_msg_t *msg)
{
    if (!is_pdl_opcode(opcode)) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INVALID_OPCODE qkpdlagent: can't send response to invalid HZQ opcode\n");
        return -1;
    }
    // The encoder allocates buf and sets two lengths: buf_len goes back to tlvu_free, enc_len is
    // the number of bytes to send. The buffer is released on the error path too, if the encoder
    // had already made one.
    void *buf = nullptr;
    uint32_t buf_len = 0, enc_len = 0;
    int rc = opcode == HZQ_OPC_PDL ? pdl_msg_to_tlv(msg, &buf, &buf_len, 0, &enc_len, 0)
                                   : pdl_msg32_to_tlv(msg, &buf, &buf_len, 0, &enc_len, 0);
    if (rc != 0) {
        PDL_LOG(QKDEBUG_LOG, "PDL_TLV_CONVERSION_FAILURE qk_pdl_handler failed to convert response to TLV %d\n", rc);
        if (buf)
            tlvu_free(buf, buf_len);
        return rc;
    }
    rc = qk_agent_send_response(req, buf, enc_len);
    tlvu_free(buf, buf_len);
    return rc;
}

// Returns 0 for a request that is ignored, the decoder's error when decoding fails, the routing
// result when no answer is due, and otherwise the result of the send.
int qk_pdl_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    PDL_LOG(QKDEBUG_DEBUG, "qkpdlagent: opcode %d, reqlen %d\n", (int)opcode, (int)length);
    if (length == 0 || !payload) {
        PDL_LOG(QKDEBUG_LOG, "PDL_EMPTY_MESSAGE %s: Ignoring opcode %d as reqlen = %d\n", HANDLER_FN, (int)opcode,
                (int)length);
        return 0;
    }
    uint32_t cpm_id = 0;
    if (qk_get_cpm_mac_hash(req, &cpm_id) != 0) {
        PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR qkpdlagent: Unable to get cpm id\n");
        return 0;
    }
    pdl_msg_t msg, rsp;
    // Both are set up before decoding, because pdl_msg_free_payload also runs on msg when the
    // decoder gives up partway.
    pdl_msg_init(&msg, sizeof msg);
    pdl_msg_init(&rsp, sizeof rsp);
    uint8_t *cb_rsp = nullptr;
    uint32_t cb_rsp_size = 0;
    int rc = qk_pdl_get_message(opcode, payload, length, &msg);
    if (rc != 0) {
        PDL_LOG(QKDEBUG_LOG, "PDL_TLV_CONVERSION_FAILURE %s: Failed to convert TLV to struct %d\n", HANDLER_FN, rc);
        pdl_msg_free_payload(&msg);
        return rc;
    }
    const pdl_msg_header_t &h = msg.header;
    PDL_LOG(QKDEBUG_DEBUG,
            "qkpdlagent: version %u opcode %u user %u session %llu policy %llu node %llu payload size %u\n",
            h.version, h.opcode, h.user, (unsigned long long)h.session_id, (unsigned long long)h.policy_id,
            (unsigned long long)h.node_id, msg.payload_size);

    uint32_t answer = 0;
    bool send = false;
    // A wrong version is answered rather than dropped, but no registration is consulted and no
    // callback runs.
    if (h.version != PDL_MSG_VERSION) {
        PDL_LOG(QKDEBUG_LOG, "PDL_VERSION_MISMATCH %s(%d): Recd PDL msg with incorrect version %d\n", HANDLER_FN,
                __LINE__, (int)h.version);
        PDL_LOG(QKDEBUG_DEBUG, "qkpdlagent: current version %d received version %d\n", (int)PDL_MSG_VERSION,
                (int)h.version);
        answer = PDL_OPC_VERSION_MISMATCH;
        send = true;
    } else {
        outcome o = h.user == PDL_USER_ACLQOS ? route_aclqos(msg)
                                              : route_user(req, (int32_t)cpm_id, msg, &cb_rsp, &cb_rsp_size);
        rc = o.rc;
        // Both conditions are needed: a routing failure sends nothing, and neither does a
        // successful ADD_PLCY (10), for which answer_opcode returns false.
        send = o.route_ok && answer_opcode(h.opcode, o.result, &answer);
    }
    if (send) {
        rsp.header.version = PDL_MSG_VERSION;
        rsp.header.opcode = answer;
        rsp.header.user = h.user;
        rsp.header.session_id = h.session_id;
        rsp.header.policy_id = h.policy_id;
        // The size counts only together with a buffer: if a callback sets a size but leaves the
        // pointer null, the answer goes out with size 0.
        rsp.payload_size = cb_rsp ? cb_rsp_size : 0;
        rsp.payload = cb_rsp;
        rsp.payload_held = cb_rsp ? cb_rsp_size : 0;
        rc = pdl_generate_and_send_response(req, opcode, &rsp);
        if (rc < 0)
            PDL_LOG(QKDEBUG_LOG, "PDL_INTERNAL_ERROR %s failed to send response %d\n", HANDLER_FN, rc);
    }
    pdl_msg_free_payload(&msg);
    // The answer payload came from the callback on the agent heap, so it is freed here and not
    // through pdl_msg_free_payload on rsp, which would release it twice. It must outlive the send,
    // as rsp.payload points to it.
    if (cb_rsp)
        qk_heap_free(qk_agent_heap, cb_rsp);
    return rc;
}

int qk_pdl_instrument_code(uint32_t opcode, int32_t status, int32_t user)
{
    const char *fn = "qk_pdl_instrument_code";
    // A nonzero status needs both a user and an opcode: opcode 16, user 4, status 5 is taken,
    // while opcode 0 with the same user and status is refused. Status 0 is accepted with any user
    // and opcode. The return value is 0 either way.
    if (!((user != 0 && opcode != 0) || status == 0)) {
        PDL_LOG(QKDEBUG_LOG,
                "DPA_INTERNAL_WARN qk_pdl_instrument code received invalid param combination: opcode: %d status: "
                "%d\n",
                (int)opcode, (int)status);
        return 0;
    }
    // One user is kept for all four statuses, so the latest accepted call decides it for those set
    // earlier as well.
    qk_pdl_instr.instrumented_user = user;
    switch (opcode) {
    case PDL_OPC_VERIFY:
        qk_pdl_instr.instrumented_status[INSTR_VERIFY] = status;
        PDL_LOG(QKDEBUG_LOG, "PDL_INSTR_IN_EFFECT %s setting verify response status: %d\n", fn, (int)status);
        break;
    case PDL_OPC_COMMIT:
        qk_pdl_instr.instrumented_status[INSTR_COMMIT] = status;
        PDL_LOG(QKDEBUG_LOG, "PDL_INSTR_IN_EFFECT %s setting commit response status: %d\n", fn, (int)status);
        break;
    case PDL_OPC_ABORT:
        qk_pdl_instr.instrumented_status[INSTR_ABORT] = status;
        PDL_LOG(QKDEBUG_LOG, "PDL_INSTR_IN_EFFECT %s setting abort response status: %d\n", fn, (int)status);
        break;
    case PDL_OPC_PROGRAM:
        qk_pdl_instr.instrumented_status[INSTR_PROGRAM] = status;
        PDL_LOG(QKDEBUG_LOG, "PDL_INSTR_IN_EFFECT %s setting program response status: %d\n", fn, (int)status);
        break;
    default:
        // An opcode outside the four clears all the statuses but keeps the user stored above; a
        // call with three zeros therefore resets the whole record.
        memset(qk_pdl_instr.instrumented_status, 0, sizeof qk_pdl_instr.instrumented_status);
        PDL_LOG(QKDEBUG_LOG, "PDL_INSTR_IN_EFFECT %s setting back to default\n", fn);
        break;
    }
    return 0;
}
