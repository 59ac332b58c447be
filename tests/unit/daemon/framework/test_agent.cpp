// The agent framework: the opcode table, the start-up phases and their
// unwinding, notifications to the supervisors, the ping-test agent, and the
// supervisor-mode loop's start and dispatch.
#include <cstring>

#include "aipc.h"
#include "fw_env.h"
#include "qk_agent_heap.h"
#include "qk_demux_api.h"
#include "qk_hzq.h"
#include "agents/mping/qk_mping_agent.h"

using namespace fwt;

class Agent : public FwTest {};

namespace {

int calls_a, calls_b;
bool keep;
int handler_a(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    calls_a++;
    return 0;
}
// Counts its calls and, when keep is set, marks the request as kept, which tells the dispatcher to
// leave the descriptor to the handler.
int handler_b(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    calls_b++;
    if (keep)
        req->marker = QK_HZQ_REQ_KEEP;
    return 0;
}

const uint8_t MAC1[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x11};
const uint8_t MAC2[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x22};

}  // namespace

TEST_F(Agent, InstallingAgainReplacesAndRemovingAnAbsentOpcodeFails)
{
    ASSERT_EQ(qk_install_agent_handler(7777, handler_a), 0);
    ASSERT_EQ(qk_install_agent_handler(7777, handler_b), 0);
    // 7777 and 7777 + 33 share a bucket.
    ASSERT_EQ(qk_install_agent_handler(7777 + 33, handler_a), 0);
    qk_agent_handler_t h = nullptr;
    // Both opcodes are looked up after the replacement, so a search that stopped at the bucket
    // without comparing opcodes would return the wrong handler here.
    ASSERT_EQ(qk_agent_lookup_handler(7777, &h), 0);
    EXPECT_EQ(h, handler_b);
    ASSERT_EQ(qk_agent_lookup_handler(7777 + 33, &h), 0);
    EXPECT_EQ(h, handler_a);
    EXPECT_EQ(qk_uninstall_agent_handler(7777), 0);
    EXPECT_EQ(qk_uninstall_agent_handler(7777), -1);
    EXPECT_EQ(qk_agent_lookup_handler(7777, &h), -1);
}

TEST_F(Agent, AFailedStartUnwindsFromItsStep)
{
    struct {
        const char *name;
        uint16_t fail_op;
        bool platform_fails;
        bool keep_registration;
        // Expected after the failed start: how often each platform's exit is logged, and whether
        // the HZQ operations and the connection heap survive. No row expects the supervisor
        // platform's exit, and every row expects the policy platform's.
        bool platform_exit, qwpa_exit, client_left, cpm_left;
    } cases[] = {
        // op 30 or 28 fail: qk_aipc_init, code 4 (policy platform exit and phase 0's steps).
        {"admin state", 30, false, false, false, true, false, false},
        {"if index", 28, false, false, false, true, false, false},
        // The version-0 API table is registered already: code 1.
        {"api table", 0, false, true, false, true, false, false},
        // The supervisor platform fails: code 9 (everything but its own exit).
        {"platform", 0, true, false, false, true, false, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already run both phases, so each case first stops the framework and clears
        // registrations, failures and log; otherwise the previous case would decide the outcome.
        qk_agent_exit();
        qk_demux_api_clear();
        dpadbl::dp().fail.clear();
        dpadbl::dp().allplatform_fails = c.platform_fails;
        dpadbl::log().clear();
        ASSERT_EQ(qk_agent_init(0), 0);
        ASSERT_NE(qk_agent_heap, nullptr);
        if (c.keep_registration)
            qk_hsw_api_init();
        if (c.fail_op)
            dpadbl::dp().fail[c.fail_op] = 1;
        // Every failure returns the same 1, so the step that failed shows only in what the
        // unwinding left behind.
        EXPECT_EQ(qk_agent_init(1), 1);
        EXPECT_EQ(dpadbl::logged("allplatform_exit"), c.platform_exit ? 1u : 0u);
        EXPECT_EQ(dpadbl::logged("qwpa_allplatform_exit"), c.qwpa_exit ? 1u : 0u);
        EXPECT_EQ(hzq_aipc_ops != nullptr, c.client_left);
        EXPECT_EQ(qk_cpm_info_heap != nullptr, c.cpm_left);
        EXPECT_EQ(qk_agent_heap, nullptr) << "phase 0's heap is gone too";
        EXPECT_EQ(qk_agent_hash, nullptr);
        EXPECT_TRUE(qk_dpa_shutdown_flag_is_set());
    }
    // The orderly stop runs both modes' platform exits; a second one is harmless.
    dpadbl::dp().allplatform_fails = false;
    dpadbl::dp().fail.clear();
    qk_demux_api_clear();
    ASSERT_EQ(qk_agent_init(0), 0);
    ASSERT_EQ(qk_agent_init(1), 0);
    EXPECT_FALSE(qk_dpa_shutdown_flag_is_set());
    dpadbl::log().clear();
    qk_agent_exit();
    EXPECT_EQ(dpadbl::logged("allplatform_exit"), 1u);
    EXPECT_EQ(dpadbl::logged("qwpa_allplatform_exit"), 1u);
    qk_agent_exit();
    qk_demux_api_clear();
    ASSERT_EQ(qk_agent_init(0), 0);
    ASSERT_EQ(qk_agent_init(1), 0);
    ASSERT_EQ(qk_dpa_hzq_set_state(), 0);
}

TEST_F(Agent, NotificationsGoToEachActiveSupervisorOnce)
{
    // None connected: -99 and nothing sent, except the node-id broadcasts.
    EXPECT_EQ(qk_agent_send_notification(148504, 744, "x", 1, 0), -99);
    EXPECT_TRUE(sends().empty());
    // 148505 goes to the broadcast address although a node is given.
    EXPECT_GT(qk_agent_send_notification(148505, 744, "x", 1, 0x0501), 0);
    EXPECT_GT(qk_agent_send_notification(9006, 744, "x", 1, 0), 0);
    ASSERT_EQ(sends().size(), 2u);
    EXPECT_EQ(sends()[0].daddr, 0xFFFFFFFFu);
    EXPECT_EQ(sends()[1].daddr, 0xFFFFFFFFu);

    // Node 0 with two connected supervisors: each once, in key order.
    sends().clear();
    qk_cpm_info_t *a = cpm(MAC1, QK_CPM_CONN_HB, 0x0501);
    qk_cpm_info_t *b = cpm(MAC2, QK_CPM_CONN_ONLINE, 0x0601);
    ASSERT_TRUE(a && b);
    // The result is the length of one message, 44 header bytes plus 2 of payload, and not the sum
    // over both supervisors.
    EXPECT_EQ(qk_agent_send_notification(148504, 744, "hb", 2, 0), 46);
    ASSERT_EQ(sends().size(), 2u);
    // Records are visited in the order of their MAC hash, so the expected first node is worked out
    // from the hashes rather than fixed.
    uint32_t first = qk_get_mac_hash(MAC1) < qk_get_mac_hash(MAC2) ? 0x0501 : 0x0601;
    EXPECT_EQ(sends()[0].daddr, first);
    EXPECT_EQ(sends()[1].daddr, first == 0x0501 ? 0x0601u : 0x0501u);
    for (auto &s : sends()) {
        EXPECT_EQ(s.reliable, 1);
        EXPECT_EQ(be32(s.msg, 12), 744u);
        EXPECT_EQ(be32(s.msg, 20), 148504u);
        EXPECT_EQ(be32(s.msg, 28), 0u);
    }
    // A given node: that node alone.
    sends().clear();
    qk_agent_send_notification(148504, 744, "hb", 2, 0x0601);
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_EQ(sends()[0].daddr, 0x0601u);
}

TEST_F(Agent, PingTestAnswersWithTheManagementAddressFromOffset12)
{
    // The double answers opcode 56 with these four bytes, which the reply prints as dotted text:
    // with its terminator it fills bytes 12 to 24 of the payload.
    dpadbl::dp().out_any[56] = {10, 1, 2, 3};
    struct {
        uint32_t len;
        bool read_fails;
        const char *text;  // expected from offset 12 (null: payload unchanged)
    } cases[] = {
        {31, false, "MSG 10.1.2.3"},
        {40, false, "MSG 10.1.2.3"},
        {23, false, nullptr},   // 30 bytes or less: unchanged
        {30, false, nullptr},
        {31, true, nullptr},    // the address cannot be read
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.len);
        sends().clear();
        dpadbl::dp().fail.clear();
        if (c.read_fails)
            dpadbl::dp().fail[56] = 1;
        bytes payload(c.len, 'p');
        qk_upacket_t *p = rx_frame(hzq(1810, 0x5, payload));
        qk_hzq_req_t req = req_of(p);
        qk_mping_agent_handler(&req, 1810, (void *)qk_dpa_hzq_payload_get(&req), c.len);
        ASSERT_EQ(sends().size(), 1u);
        bytes got(sends()[0].msg.begin() + 44, sends()[0].msg.end());
        ASSERT_EQ(got.size(), c.len);
        if (!c.text) {
            EXPECT_EQ(got, payload);
        } else {
            EXPECT_EQ(bytes(got.begin(), got.begin() + 12), bytes(12, 'p'));
            EXPECT_STREQ((const char *)got.data() + 12, c.text);
        }
        // The response word of the request comes back with its top bit set: 5 becomes 0x80000005.
        EXPECT_EQ(be32(sends()[0].msg, 28), 0x80000005u);
        // The handler leaves the request to its caller, which must drop it or TearDown reports a
        // leaked descriptor.
        qk_dpa_hzq_drop(0, &req);
    }
    qk_upacket_t *p = rx_frame(hzq(1811, 0, bytes(40, 0)));
    qk_hzq_req_t req = req_of(p);
    sends().clear();
    EXPECT_EQ(qk_mping_agent_handler(&req, 1811, nullptr, 0), -1);
    EXPECT_TRUE(sends().empty());
    qk_dpa_hzq_drop(0, &req);
}

TEST_F(Agent, TheLoopDropsRejectedMessagesKeepsKeptOnesAndDispatchesNothingAfterShutdown)
{
    ASSERT_EQ(qk_install_agent_handler(7777, handler_b), 0);
    calls_b = 0;
    struct {
        const char *name;
        uint8_t flags;
        bool keep, shutdown;
        int calls;
        bool dropped;
    } cases[] = {
        {"dispatched and dropped", 0, false, false, 1, true},
        {"reject flag", HZQ_FLAG_REJECT, false, false, 0, true},
        {"kept by the handler", 0, true, false, 1, false},
        {"shutdown requested", 0, true, true, 0, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls_b = 0;
        keep = c.keep;
        qk_agent_thread_shutdown = c.shutdown;
        qk_hzq_req_t req = req_of(rx_frame(hzq(7777, 1, {}, c.flags)));
        qk_upacket_t *p = req.pak;
        qk_agent_process_msg(&req);
        EXPECT_EQ(calls_b, c.calls);
        // A null descriptor is the sign that the loop dropped the message. A kept one still
        // belongs to the test, which releases it below.
        EXPECT_EQ(req.pak == nullptr, c.dropped);
        if (req.pak) {
            EXPECT_EQ(req.pak, p);
            qk_dpa_hzq_drop(0, &req);
        }
    }
    // Both are globals that later tests read, so they go back to their resting values.
    qk_agent_thread_shutdown = 0;
    keep = false;
    // An opcode nobody installed is dropped.
    qk_hzq_req_t req = req_of(rx_frame(hzq(4242, 1, {})));
    qk_agent_process_msg(&req);
    EXPECT_EQ(req.pak, nullptr);
}

// Each row gives a start and an end time. The first two exceed one second by 200 and 50
// milliseconds; the last exceeds it by one nanosecond less than five milliseconds and does not
// count. In the third row the nanosecond field falls from 950000000 to 0 and the expected answer
// is 0, although the seconds differ by two.
TEST_F(Agent, SlowHandlersAreThoseOverASecondAndFiveMillisecondsOnTheClock)
{
    struct {
        timespec from, to;
        int slow;
    } cases[] = {
        {{10, 100000000}, {11, 300000000}, 1},
        {{10, 900000000}, {11, 950000000}, 1},
        {{10, 950000000}, {12, 0}, 0},
        {{10, 100000000}, {10, 999999999}, 0},
        {{10, 0}, {11, 4999999}, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(qk_agent_handler_too_slow(&c.from, &c.to), c.slow) << c.from.tv_nsec << " " << c.to.tv_sec;
}

// From card 1 upwards the node is built from card + 1: its low byte becomes the high byte, and a
// carry into the ninth bit shows as 0x40 in the low byte. Card 300 gives 301 = 0x12D and so
// 0x2D42; card 255 gives 0x100 and so 0x0042. Card 0 has a value of its own, and a failed read
// ends with the node of card 1, not of card 7.
TEST_F(Agent, TheLoopBindsTheNodeAddressOfTheCard)
{
    struct {
        uint32_t card;
        bool fails;
        uint32_t node;
    } cases[] = {{0, false, 0xFFC2}, {1, false, 0x0202}, {2, false, 0x0302}, {255, false, 0x0042},
                 {300, false, 0x2D42}, {7, true, 0x0202}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.card);
        dpadbl::dp().calls.clear();
        dpadbl::dp().fail.clear();
        dpadbl::dp().out[{54, 0}] = le32(c.card);
        dpadbl::dp().out[{75, 1}] = {0x02, 0x5a, 0x3d, 0x00, 0x01, 0x05};
        if (c.fails)
            dpadbl::dp().fail[54] = 1;
        qk_agent_thread_shutdown = 1;  // the loop ends after its start
        EXPECT_EQ(qk_agent_thread(), 0);
        EXPECT_EQ(my_hzq_addr.node, c.node);
        EXPECT_EQ(my_hzq_addr.sap, 747u);
        EXPECT_EQ(agent_hzq_queue, -1) << "unbound at the end";
        EXPECT_EQ(qk_agent_thread_running, 0);
        // The address read with opcode 75 has to be written back exactly once with opcode 67.
        auto set_mac = dpadbl::calls_of(67);
        ASSERT_EQ(set_mac.size(), 1u);
        EXPECT_EQ(set_mac[0].key, 2u);
        EXPECT_EQ(set_mac[0].flags, 0x06);
        EXPECT_EQ(set_mac[0].in, (bytes{0x02, 0x5a, 0x3d, 0x00, 0x01, 0x05}));
        // The node must have joined both groups. Its place in the member list is not assumed, so
        // the list is searched.
        for (uint32_t g : {0xFF000001u, 0xFF00000Du}) {
            aipc_mcast_group_t *grp = aipc_mcast_group_of(g);
            ASSERT_NE(grp, nullptr);
            bool member = false;
            for (uint32_t i = 0; i < grp->num_mcast_members; i++)
                member = member || grp->members[i] == c.node;
            EXPECT_TRUE(member) << std::hex << g;
        }
    }
    qk_agent_thread_shutdown = 0;
}

TEST_F(Agent, VersionAndLeafModeGoThroughTheDataPath)
{
    EXPECT_EQ(qk_dpa_set_cp_ver(1), 0u);
    EXPECT_EQ(qk_dpa_get_cp_ver(), 1u);
    // One call for a set and a get: reading the version back does not go through opcode 1109.
    auto c = dpadbl::calls_of(1109);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].in, le32(1));

    // The failing read has to come first: once a read succeeds, its value is kept and the opcode
    // is not asked again.
    dpadbl::dp().fail[1033] = 1;
    EXPECT_EQ(qk_dpa_get_leaf_mode(), 0);
    dpadbl::dp().fail.clear();
    dpadbl::dp().out_any[1033] = {1};
    EXPECT_EQ(qk_dpa_get_leaf_mode(), 1);
    EXPECT_EQ(qk_dpa_get_leaf_mode(), 1);
    EXPECT_EQ(dpadbl::calls_of(1033).size(), 2u) << "read until it answers, then cached";

    uint32_t n0 = 0, n1 = 0;
    ASSERT_EQ(qk_agent_get_assert_cnt(&n0), 0);
    // Hands back the count after the increment, so it must be one above the value just read.
    qk_agent_inc_assert_cnt(&n1);
    EXPECT_EQ(n1, n0 + 1);
    EXPECT_EQ(qk_agent_get_assert_cnt(nullptr), -1);
}
