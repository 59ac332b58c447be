// The policy-download agent over the real HZQ layer: routing to a feature's
// callbacks by user and PDL opcode, the answer opcodes, the answer in the
// request's TLV form (read here with the test's own reader), users 3, 6 and
// unregistered ones, version mismatch, empty and undecodable requests, the
// registry and the instrumentation hook.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "agents/pdl/qk_pdl_agent.h"
#include "fw_env.h"
#include "qk_agent_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

using namespace fwt;

namespace {

// ---- the test's TLV reading and writing (width 2: TLV16, 4: TLV32)

void put(bytes &b, uint64_t v, int n)
{
    // Big-endian: the byte shifted down furthest goes out first, so put(b, 0x1112, 2) appends 11
    // 12.
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}

// Reads through at(), so a message shorter than expected throws and fails the test instead of
// yielding stray bytes.
uint64_t get(const bytes &b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b.at(at + i);
    return v;
}

// Type and length are each w bytes, so a record's head takes 4 bytes in TLV16 and 8 in TLV32; the
// length counts the value alone.
void rec(bytes &b, int w, uint32_t type, const bytes &value)
{
    put(b, type, w);
    put(b, value.size(), w);
    b.insert(b.end(), value.begin(), value.end());
}

bytes num(uint64_t v, int n)
{
    bytes b;
    put(b, v, n);
    return b;
}

// type -> value of a whole array (the count word must match the records).
std::map<uint32_t, bytes> untlv(const bytes &a, int w)
{
    std::map<uint32_t, bytes> out;
    // The count word is 4 bytes at either width; only the record heads change size.
    uint32_t n = (uint32_t)get(a, 0, 4);
    size_t at = 4;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t t = (uint32_t)get(a, at, w), l = (uint32_t)get(a, at + w, w);
        // Keyed by type, so a repeated type replaces the earlier value. Callers check the map's
        // size to notice a lost or missing record.
        out[t] = bytes(a.begin() + at + 2 * w, a.begin() + at + 2 * w + l);
        at += 2 * w + l;
    }
    EXPECT_EQ(at, a.size()) << "records past the count";
    return out;
}

// The defaults make a valid request for user 9, opcode 4. A size of 0 means "use the payload's
// real length"; any other value is sent as it stands, so a test can make the size word and the
// payload disagree.
struct pdl_req {
    uint32_t version = 1, opcode = 4, user = 9;
    uint64_t session = 0x1112131415161718ull, policy = 0x2122232425262728ull, node = 0x31;
    uint32_t size = 0;
    bytes payload;
};

// Builds a nested message: the seven header records form an array of their own, which becomes the
// value of record 1 in a three-record outer array. That header is 72 bytes at width 2 (4 + 4*8 +
// 3*12) and 100 at width 4 (4 + 4*12 + 3*16).
bytes pdl_wire(const pdl_req &r, int w)
{
    bytes h;
    put(h, 7, 4);
    rec(h, w, 1, num(r.version, 4));
    // Not zero on purpose: the answer must carry 0 here, so an agent that echoed the word would be
    // noticed.
    rec(h, w, 2, num(0x55, 4));
    rec(h, w, 3, num(r.opcode, 4));
    rec(h, w, 4, num(r.user, 4));
    rec(h, w, 5, num(r.session, 8));
    rec(h, w, 6, num(r.policy, 8));
    rec(h, w, 7, num(r.node, 8));
    bytes m;
    put(m, 3, 4);
    rec(m, w, 1, h);
    rec(m, w, 2, num(r.size ? r.size : r.payload.size(), 4));
    rec(m, w, 3, r.payload);
    return m;
}

struct answer {
    uint32_t version, word2, opcode, user;
    uint64_t session, policy, node;
    uint32_t size;
    bytes payload;
};

// Undoes the nesting of pdl_wire behind the 44-byte HZQ header. A missing record shows up as a
// wrong map size, and get() then throws on its empty value.
answer read_answer(const bytes &msg, int w)
{
    bytes body(msg.begin() + 44, msg.end());
    auto top = untlv(body, w);
    EXPECT_EQ(top.size(), 3u);
    auto h = untlv(top[1], w);
    EXPECT_EQ(h.size(), 7u);
    return {(uint32_t)get(h[1], 0, 4), (uint32_t)get(h[2], 0, 4), (uint32_t)get(h[3], 0, 4),
            (uint32_t)get(h[4], 0, 4), get(h[5], 0, 8),          get(h[6], 0, 8),
            get(h[7], 0, 8),          (uint32_t)get(top[2], 0, 4), top[3]};
}

// ---- a feature's callbacks

struct cb_call {
    int32_t cpm;
    uint64_t session, policy, node;
    bytes payload;
    // Tells a null payload from an empty one, which look the same once copied into payload.
    bool payload_null;
};
std::vector<cb_call> cb_calls;
int cb_result = 0;
bytes cb_answer;

// Stands in for every feature: it records its arguments in cb_calls, hands out cb_answer if there
// is one and returns cb_result. It also checks that the agent passes the answer pointer and size
// in cleared.
int feature_cb(int32_t cpm, qk_hzq_req_t *req, uint64_t session, uint64_t policy, uint64_t node, uint8_t *payload,
               uint32_t size, uint8_t **rsp, uint32_t *rsp_size)
{
    EXPECT_NE(req, nullptr);
    EXPECT_EQ(*rsp, nullptr);
    EXPECT_EQ(*rsp_size, 0u);
    // The payload is copied because the tests look at it after the dispatch has returned.
    cb_calls.push_back({cpm, session, policy, node, payload ? bytes(payload, payload + size) : bytes{}, !payload});
    // The answer comes from the agent's heap and is not freed here. The agent has to release it,
    // or the byte count compared in TearDown no longer matches.
    if (!cb_answer.empty()) {
        *rsp = (uint8_t *)qk_heap_alloc(qk_agent_heap, (uint32_t)cb_answer.size());
        memcpy(*rsp, cb_answer.data(), cb_answer.size());
        *rsp_size = (uint32_t)cb_answer.size();
    }
    return cb_result;
}

// Opcode 8 is left out and 11 has no callback, to tell "not in the table" from "in the table but
// empty". 37 has a callback although the agent does not accept it as a request that can be
// answered normally.
const qk_pdl_callback_table_t feature_tbl[] = {
    {4, feature_cb},  {10, feature_cb}, {7, feature_cb},  {16, feature_cb}, {19, feature_cb},
    {22, feature_cb}, {26, feature_cb}, {37, feature_cb}, {25, feature_cb}, {11, nullptr}, {15, feature_cb},
};
// Differs from qos_tbl on purpose: 26 is only here, and 19 has a callback only there. The joint
// user's test relies on both differences.
const qk_pdl_callback_table_t acl_tbl[] = {{4, feature_cb}, {16, feature_cb}, {19, nullptr}, {26, feature_cb}};
const qk_pdl_callback_table_t qos_tbl[] = {{4, feature_cb}, {16, feature_cb}, {19, feature_cb}};

std::vector<std::string> logged;
uint32_t capture(uint32_t, qk_log_entry_t *e)
{
    logged.push_back(e->text);
    return 0;
}
// Counts log lines that contain the text, not occurrences within a line.
size_t logs_with(const std::string &needle)
{
    size_t n = 0;
    for (const std::string &l : logged)
        n += l.find(needle) != std::string::npos;
    return n;
}

}  // namespace

// Starts the agent with clean callback and log state for each test and checks afterwards that the
// agent's heap is back at its starting level. Tests go through run(), which sends a request by way
// of the framework's dispatch and returns the messages sent.
class PdlAgent : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(qk_pdl_agent_init(), 0);
        cb_calls.clear();
        cb_result = 0;
        cb_answer.clear();
        logged.clear();
        qk_log_set_forward(capture);
        // Measured after the agent's start, so whatever the start itself allocates belongs to the
        // baseline.
        used_ = qk_heap_get_bytes_used_internal(qk_agent_heap);
    }
    void TearDown() override
    {
        // The hook goes first, so lines logged by the uninstalls below, which fail for users a
        // test never registered, are not captured.
        qk_log_set_forward(nullptr);
        for (uint32_t u : {3u, 4u, 8u, 9u})
            qk_uninstall_pdl_callback_table(u);
        // Compared after the registrations are gone but before the agent stops, the same point in
        // its life at which used_ was taken.
        EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_agent_heap), used_) << "agent heap bytes left behind";
        qk_pdl_agent_exit();
        FwTest::TearDown();
    }

    // Runs one request through the agent framework's dispatch: the sends it made.
    std::vector<sent> run(uint32_t hzq_opcode, const bytes &body)
    {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(hzq_opcode, 0x77, body)));
        qk_agent_process_msg(&req);
        return sends();
    }
    // The HZQ opcode tells the agent the record width: 9060 carries TLV16, 148511 TLV32.
    std::vector<sent> run(const pdl_req &r, int w) { return run(w == 2 ? 9060 : 148511, pdl_wire(r, w)); }

    uint32_t used_ = 0;
};

TEST_F(PdlAgent, a_users_callbacks_are_called_and_answered_in_the_requests_form)
{
    ASSERT_EQ(qk_install_pdl_callback_table(9, 0, sizeof feature_tbl / sizeof feature_tbl[0], feature_tbl), 0);
    struct row {
        uint32_t opcode;
        int result;
        int answer;  // -1: none
    };
    // For opcode 4 the callback's result picks the answer: 0 gives 5, while 1 and -3 both give 6.
    // Opcode 16 is answered with 17 even after -1. 10, 7, 15 and 25 run their callback but send
    // nothing, and 37 is answered with opcode 0 and an error line.
    const row rows[] = {
        {4, 0, 5}, {4, 1, 6}, {4, -3, 6}, {16, -1, 17}, {19, 0, 20}, {22, 0, 23},
        {26, 0, 27}, {10, 0, -1}, {7, 0, -1}, {15, 0, -1}, {25, 0, -1}, {37, 0, 0},
    };
    uint32_t cpm = qk_get_mac_hash(SUP_MAC);
    for (int w : {2, 4}) {
        for (const row &c : rows) {
            SCOPED_TRACE("width " + std::to_string(w) + " opcode " + std::to_string(c.opcode));
            cb_calls.clear();
            cb_result = c.result;
            // Only opcode 26 returns data; the other answers must come with an empty payload and
            // size 0.
            cb_answer = c.opcode == 26 ? bytes{0xDE, 0xAD, 0xBE} : bytes{};
            pdl_req r;
            r.opcode = c.opcode;
            r.payload = {1, 2, 3, 4, 5};
            std::vector<sent> s = run(r, w);
            ASSERT_EQ(cb_calls.size(), 1u) << "the callback ran";
            EXPECT_EQ((uint32_t)cb_calls[0].cpm, cpm);
            EXPECT_EQ(cb_calls[0].session, r.session);
            EXPECT_EQ(cb_calls[0].policy, r.policy);
            EXPECT_EQ(cb_calls[0].node, r.node);
            EXPECT_EQ(cb_calls[0].payload, r.payload);
            if (c.answer < 0) {
                EXPECT_TRUE(s.empty());
                continue;
            }
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(be32(s[0].msg, 20), w == 2 ? 9060u : 148511u) << "the request's opcode";
            // The id 0x77 given by run(), with the top bit set.
            EXPECT_EQ(be32(s[0].msg, 28), 0x80000077u) << "a response";
            answer a = read_answer(s[0].msg, w);
            EXPECT_EQ(a.version, 1u);
            EXPECT_EQ(a.word2, 0u);
            EXPECT_EQ(a.opcode, (uint32_t)c.answer);
            EXPECT_EQ(a.user, 9u);
            EXPECT_EQ(a.session, r.session);
            EXPECT_EQ(a.policy, r.policy);
            // The request's node was 0x31; unlike session and policy it is not carried back.
            EXPECT_EQ(a.node, 0u);
            EXPECT_EQ(a.payload, cb_answer);
            EXPECT_EQ(a.size, cb_answer.size());
        }
    }
    // One line for each width, from the single row with opcode 37.
    EXPECT_EQ(logs_with("PDL_INTERNAL_ERROR qk_pdl_handler received invalid pdl_opcode: 37"), 2u);
}

TEST_F(PdlAgent, requests_that_reach_no_callback)
{
    ASSERT_EQ(qk_install_pdl_callback_table(9, 0, sizeof feature_tbl / sizeof feature_tbl[0], feature_tbl), 0);
    ASSERT_EQ(qk_install_pdl_callback_table(3, 1, 4, acl_tbl), 0);
    for (int w : {2, 4}) {
        SCOPED_TRACE("width " + std::to_string(w));
        // Version 2: answered with 3, no callback.
        pdl_req r;
        r.version = 2;
        r.payload = {9};
        std::vector<sent> s = run(r, w);
        ASSERT_EQ(s.size(), 1u);
        answer a = read_answer(s[0].msg, w);
        EXPECT_EQ(a.opcode, 3u);
        EXPECT_EQ(a.user, 9u);
        EXPECT_EQ(a.session, r.session);
        EXPECT_EQ(a.policy, r.policy);
        EXPECT_TRUE(a.payload.empty());
        EXPECT_EQ(a.size, 0u);

        // User 3: answered as if the ACL callback returned 0; it never runs.
        r = pdl_req{};
        r.user = 3;
        // Had the callback run, 1 would have turned the answer to opcode 4 into 6; the 5 below
        // shows that its result was not used.
        cb_result = 1;
        s = run(r, w);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(read_answer(s[0].msg, w).opcode, 5u);
        r.opcode = 16;
        s = run(r, w);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(read_answer(s[0].msg, w).opcode, 17u);

        // Users without a registration, opcodes the table lacks, entries
        // without a callback: silence.
        for (uint32_t u : {5u, 7u}) {
            r.user = u;
            EXPECT_TRUE(run(r, w).empty()) << "user " << u;
        }
        r.user = 9;
        r.opcode = 8;
        EXPECT_TRUE(run(r, w).empty());
        r.opcode = 11;
        EXPECT_TRUE(run(r, w).empty());
        // User 3's callbacks are never run, yet the entry still needs one: opcode 19 has a null
        // callback in acl_tbl and gets no answer.
        r.user = 3;
        r.opcode = 19;
        EXPECT_TRUE(run(r, w).empty());
    }
    // Covers the whole loop, at both widths: the version mismatch, user 3 and the silent cases.
    EXPECT_TRUE(cb_calls.empty());
    EXPECT_GE(logs_with("PDL_VERSION_MISMATCH qk_pdl_handler("), 2u);
    EXPECT_EQ(logs_with("PDL_INTERNAL_ERROR qk_pdl_handler retrieve failed for user 5"), 2u);
    EXPECT_EQ(logs_with("PDL_MISSING_CALLBACK No handler exists for PDL opcode 8"), 2u);
    EXPECT_EQ(logs_with("PDL_INTERNAL_ERROR qk_pdl_handlercallback not registered for user 9,opcode 11"), 2u);

    // A direct call for an entry without callback gives the agent's code.
    qk_hzq_req_t req = req_of(rx_frame(hzq(9060, 1, {})));
    pdl_req nc;
    nc.opcode = 11;
    bytes body = pdl_wire(nc, 2);
    // Called directly because run() discards the handler's return value.
    EXPECT_EQ(qk_pdl_handler(&req, 9060, body.data(), (uint32_t)body.size()), QK_PDL_ERR_NO_CALLBACK);
    qk_dpa_hzq_drop(0, &req);
}

TEST_F(PdlAgent, the_joint_user_is_answered_from_both_registrations)
{
    pdl_req r;
    r.user = 6;
    EXPECT_TRUE(run(r, 2).empty()) << "neither user registered";
    ASSERT_EQ(qk_install_pdl_callback_table(3, 1, 4, acl_tbl), 0);
    EXPECT_TRUE(run(r, 2).empty()) << "QoS not registered";
    // One line after two runs: with user 3 missing as well, the first run did not report user 4.
    EXPECT_EQ(logs_with("PDL_INTERNAL_ERROR qk_pdl_handler retrieve failed for user 4"), 1u);
    ASSERT_EQ(qk_install_pdl_callback_table(4, 1, 3, qos_tbl), 0);

    struct row {
        uint32_t opcode;
        int answer;
    };
    // 26: only the ACL table has it; 19: the ACL entry has no callback.
    for (row c : {row{4, 5}, row{16, 17}, row{26, -1}, row{19, -1}}) {
        // An answer needs a callback for the opcode in both tables. 4 and 16 have one in each; 26
        // is missing from qos_tbl, and 19 is null in acl_tbl.
        for (int w : {2, 4}) {
            r.opcode = c.opcode;
            std::vector<sent> s = run(r, w);
            if (c.answer < 0) {
                EXPECT_TRUE(s.empty()) << c.opcode;
                continue;
            }
            ASSERT_EQ(s.size(), 1u) << c.opcode;
            answer a = read_answer(s[0].msg, w);
            EXPECT_EQ(a.opcode, (uint32_t)c.answer);
            EXPECT_EQ(a.user, 6u);
        }
    }
    EXPECT_TRUE(cb_calls.empty());

    // Unequal replay flags: one assertion, still answered.
    ASSERT_EQ(qk_install_pdl_callback_table(4, 0, 3, qos_tbl), 0);
    uint32_t before = 0, after = 0;
    // Only the difference is compared, since the counter may already have been raised.
    qk_agent_get_assert_cnt(&before);
    r.opcode = 4;
    ASSERT_EQ(run(r, 4).size(), 1u);
    qk_agent_get_assert_cnt(&after);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(logs_with("PDL_INTERNAL_ERROR qk_pdl_handler support replay isn't consistent for user 6"), 1u);
}

TEST_F(PdlAgent, payloads_empty_short_and_undecodable)
{
    ASSERT_EQ(qk_install_pdl_callback_table(9, 0, sizeof feature_tbl / sizeof feature_tbl[0], feature_tbl), 0);
    // No payload record value: the callback gets none, the size word stays.
    pdl_req r;
    // Set without a payload, so the size word says 12 while the payload record is empty.
    r.size = 12;
    ASSERT_EQ(run(r, 2).size(), 1u);
    ASSERT_EQ(cb_calls.size(), 1u);
    EXPECT_TRUE(cb_calls[0].payload_null);
    // A size word above the bytes that came: the callback gets those bytes.
    r.payload = {1, 2, 3, 4};
    r.size = 1000;
    run(r, 4);
    ASSERT_EQ(cb_calls.size(), 2u);
    // feature_cb copies as many bytes as the size it was given, so equality shows that it got 4
    // and not 1000.
    EXPECT_EQ(cb_calls[1].payload, r.payload);

    // An empty request: ignored, 0.
    qk_hzq_req_t req = req_of(rx_frame(hzq(9060, 1, {})));
    sends().clear();
    EXPECT_EQ(qk_pdl_handler(&req, 9060, nullptr, 0), 0);
    qk_dpa_hzq_drop(0, &req);
    EXPECT_EQ(logs_with("PDL_EMPTY_MESSAGE qk_pdl_handler: Ignoring opcode 9060 as reqlen = 0"), 1u);
    EXPECT_TRUE(run(9060, {}).empty());

    // Undecodable: cut, a TLV32 body under 9060, garbage: logged, dropped.
    bytes cut = pdl_wire(r, 2);
    // Takes 3 of the 4 payload bytes, so the last record's length says 4 with only 1 byte behind
    // it.
    cut.resize(cut.size() - 3);
    // The third body claims 0xFFFFFFFF records with two bytes behind the count; the fourth is
    // shorter than the count word itself.
    for (const bytes &body : {cut, pdl_wire(r, 4), bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, bytes{0, 0, 0}}) {
        logged.clear();
        EXPECT_TRUE(run(9060, body).empty());
        EXPECT_EQ(logs_with("PDL_TLV_CONVERSION_FAILURE qk_pdl_handler: Failed to convert TLV to struct"), 1u);
    }
    // Still the two calls from above, so none of the four bodies reached the callback.
    EXPECT_EQ(cb_calls.size(), 2u);

    // Another HZQ opcode is refused by the decoder and the sender.
    pdl_msg_t *none = nullptr;
    EXPECT_EQ(qk_pdl_get_message(9061, cut.data(), (uint32_t)cut.size(), none), -1);
    EXPECT_EQ(pdl_generate_and_send_response(nullptr, 9061, nullptr), -1);
    EXPECT_EQ(logs_with("PDL_INVLAID_OPCODE qkpdlagent: received invalid HZQ opcode"), 1u);
    EXPECT_EQ(logs_with("PDL_INVALID_OPCODE qkpdlagent: can't send response to invalid HZQ opcode"), 1u);
}

TEST_F(PdlAgent, the_registry_and_the_instrumentation)
{
    qk_agent_handler_t h = nullptr;
    EXPECT_EQ(qk_agent_lookup_handler(9060, &h), 0);
    EXPECT_EQ(h, qk_pdl_handler);
    EXPECT_EQ(qk_agent_lookup_handler(148511, &h), 0);

    // Registering user 4 twice keeps the second table.
    ASSERT_EQ(qk_install_pdl_callback_table(4, 1, 3, qos_tbl), 0);
    ASSERT_EQ(qk_install_pdl_callback_table(4, 1, 4, acl_tbl), 0);
    qk_pdl_user_reg_t *reg = nullptr;
    ASSERT_EQ(qk_int32hash_tbl_read(qk_pdl_agent_hash, 4, &reg), 0);
    // The registry holds the caller's pointer, not a copy, so a table must outlive its
    // registration.
    EXPECT_EQ(reg->table, acl_tbl);
    EXPECT_EQ(reg->count, 4u);
    ASSERT_EQ(qk_install_pdl_callback_table(8, 0, 0, nullptr), 0);
    pdl_req r;
    r.user = 8;
    EXPECT_TRUE(run(r, 2).empty()) << "an empty table";
    EXPECT_EQ(qk_uninstall_pdl_callback_table(8), 0);
    EXPECT_EQ(qk_uninstall_pdl_callback_table(8), -1);
    EXPECT_EQ(logs_with("PDL_INTERNAL_ERROR qk_uninstall_pdl_callback_table retrieve failed for user 8"), 1u);

    struct row {
        uint32_t opcode;
        int32_t status, user;
        qk_pdl_instr_t after;
    };
    // The rows build on each other, so their order matters. 16, 19, 22 and 37 store their status
    // in slots 0 to 3, along with the latest user. User 0 with status -1, and opcode 0, are
    // refused with a warning and change nothing; 5 with status 0 and user 0 clears the record.
    const row rows[] = {
        {16, -1, 3, {{-1, 0, 0, 0}, 3}},  {19, -2, 3, {{-1, -2, 0, 0}, 3}}, {22, -1, 4, {{-1, -2, -1, 0}, 4}},
        {37, -2, 8, {{-1, -2, -1, -2}, 8}}, {16, -1, 0, {{-1, -2, -1, -2}, 8}}, {0, -1, 3, {{-1, -2, -1, -2}, 8}},
        {5, 0, 0, {{0, 0, 0, 0}, 0}},
    };
    for (const row &c : rows) {
        EXPECT_EQ(qk_pdl_instrument_code(c.opcode, c.status, c.user), 0);
        EXPECT_EQ(memcmp(&qk_pdl_instr, &c.after, sizeof c.after), 0) << c.opcode << " " << c.status;
    }
    EXPECT_EQ(logs_with("DPA_INTERNAL_WARN qk_pdl_instrument code received invalid param combination"), 2u);

    EXPECT_EQ(qk_uninstall_pdl_callback_table(4), 0);
    // Leaves something in the record, so that the check after the restart can show it was cleared.
    qk_pdl_instrument_code(19, -2, 3);
    qk_pdl_agent_exit();
    EXPECT_EQ(qk_agent_lookup_handler(9060, &h), -1);
    EXPECT_EQ(qk_agent_lookup_handler(148511, &h), -1);
    // Started again because TearDown uninstalls tables and stops the agent once more.
    ASSERT_EQ(qk_pdl_agent_init(), 0);
    // A start clears the instrumentation record.
    const qk_pdl_instr_t cleared = {};
    EXPECT_EQ(memcmp(&qk_pdl_instr, &cleared, sizeof cleared), 0);

    // The unwinding's codes: 3 (nothing made yet) is logged and destroys
    // nothing; an unknown code is refused.
    logged.clear();
    EXPECT_EQ(qk_pdl_agent_do_exit(3), 0);
    EXPECT_EQ(logs_with("PDL_INIT_FAILURE qk_pdl_agent_init fail code 3"), 1u);
    // The pool and the hash of the running agent must survive both calls, as TearDown still uses
    // the agent.
    EXPECT_NE(qk_pdl_agent_pool, nullptr);
    EXPECT_EQ(qk_pdl_agent_do_exit(9), -1);
    EXPECT_EQ(logs_with("PDL_CLEAN_UP_FAILURE Invalid failure code 9 in qk_pdl_agent_do_exit"), 1u);
    EXPECT_NE(qk_pdl_agent_hash, nullptr);
}

// The debug aid lists a user's registered PDL opcodes at debug level; a
// user without an entry gives -1.
TEST_F(PdlAgent, the_debug_aid_lists_a_users_opcodes)
{
    uint8_t flags = qk_debug_print_qkpdlagent;
    qk_debug_print_qkpdlagent = 0xff;
    EXPECT_EQ(qk_debug_callback_table(3), -1);
    ASSERT_EQ(qk_install_pdl_callback_table(3, 1, 4, acl_tbl), 0);
    ASSERT_EQ(qk_install_pdl_callback_table(8, 0, 0, nullptr), 0);
    // Drops whatever the refused lookup and the two installs logged, because the list is compared
    // whole below.
    logged.clear();
    EXPECT_EQ(qk_debug_callback_table(3), 0);
    EXPECT_EQ(qk_debug_callback_table(8), 0);
    qk_debug_print_qkpdlagent = flags;
    std::vector<std::string> want = {"qk_debug_callback_table Table registered:\n", "PDL opcode: 4\n", "PDL opcode: 16\n",
                                     "PDL opcode: 19\n", "PDL opcode: 26\n",
                                     "qk_debug_callback_table Table registered was NULL\n"};
    // Exact comparison, order included. Opcode 19 is listed although its callback is null, and
    // user 8's empty table gives one line and still returns 0.
    EXPECT_EQ(logged, want);
}
