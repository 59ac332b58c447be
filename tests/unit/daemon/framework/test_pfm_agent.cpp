// The platform-manager agent over the real HZQ layer and connection table,
// the data path on the call-channel double and the daemon's timer queue on a
// virtual clock: the 5-second liveness passes that declare a silent
// supervisor lost and put the module into headless mode, the heartbeat
// budgets of the inter-supervisor messages, the node-id responses that are
// dropped, the switchover and the beacon state. Requests and answers are
// read and written as bytes here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <hsw/hsw_version.h>
#include <hsw/qk_fte.h>

#include "agents/pfm/qk_pfm_agent.h"
#include "aipc/dpa_aipc_platform.h"
#include "dpa_timer.h"
#include "fw_env.h"
#include "qk_cpminfo_api.h"
#include "qk_hzq.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "sm_ssh_msgs.h"
#include "uw/host_root.h"

using namespace fwt;

namespace {

const uint8_t STBY_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x98};
const char HOST_UUID[] = "4c4c4544-0042-3510-8048-b4c04f4e3232";
constexpr uint32_t SUP_TYPE_TQL = 1;

dpa_time_t vnow;
void vclock(dpa_time_t *t) { *t = vnow; }

// ---- TLV16 writing and reading

void put(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}

uint64_t get(const bytes &b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b.at(at + i);
    return v;
}

struct tlvs {
    uint32_t count = 0;
    bytes body;
    tlvs &add(uint32_t type, const bytes &value)
    {
        put(body, type, 2);
        put(body, value.size(), 2);
        body.insert(body.end(), value.begin(), value.end());
        count++;
        return *this;
    }
    tlvs &num(uint32_t type, uint64_t v, int n)
    {
        bytes b;
        put(b, v, n);
        return add(type, b);
    }
    bytes wire() const
    {
        bytes b(4 + body.size());
        for (int i = 0; i < 4; i++)
            b[(size_t)i] = (uint8_t)(count >> (8 * (3 - i)));
        std::copy(body.begin(), body.end(), b.begin() + 4);
        return b;
    }
};

bytes text(const std::string &s, size_t size)
{
    bytes b(s.begin(), s.end());
    b.resize(size, 0);
    return b;
}

// The records of an array in order (type, value).
std::vector<std::pair<uint32_t, bytes>> untlv(const bytes &a)
{
    std::vector<std::pair<uint32_t, bytes>> out;
    uint32_t n = (uint32_t)get(a, 0, 4);
    size_t at = 4;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t t = (uint32_t)get(a, at, 2), l = (uint32_t)get(a, at + 2, 2);
        out.push_back({t, bytes(a.begin() + (long)at + 4, a.begin() + (long)(at + 4 + l))});
        at += 4 + l;
    }
    EXPECT_EQ(at, a.size()) << "bytes past the records";
    return out;
}

bytes cpm_id(const uint8_t *mac, uint32_t role, uint32_t type)
{
    tlvs m;
    for (int i = 0; i < 6; i++)
        m.num(28, mac[i], 1);
    return tlvs().add(29, m.wire()).num(30, role, 4).num(31, type, 4).wire();
}

// A node-id response assigning module, for the host of uuid, from the
// supervisor mac, with the inter-supervisor loss limit.
bytes nodeid_resp(uint32_t module, const std::string &uuid, const uint8_t *mac = SUP_MAC, uint32_t loss = 13)
{
    return tlvs()
        .num(1, __builtin_bswap32(module), 4)
        .add(4, text(uuid, 48))
        .add(32, cpm_id(mac, 0, SUP_TYPE_TQL))
        .add(96, text("switch-uuid-1", 48))
        .num(97, loss, 4)
        .wire();
}

// A heartbeat request of the supervisor knowing module (the bitmap's size
// word little-endian).
bytes heartbeat(uint64_t id, uint32_t module)
{
    bytes slots(132, 0);
    slots[0] = 128;
    slots[4 + module / 8] |= (uint8_t)(0x80 >> (module % 8));
    return tlvs()
        .add(32, cpm_id(SUP_MAC, 0, SUP_TYPE_TQL))
        .num(33, 0, 4)
        .add(42, bytes(36, 0))
        .num(57, id, 8)
        .add(61, bytes(36, 0))
        .add(93, slots)
        .wire();
}

bytes reg8(const uint8_t *mac)
{
    bytes b(8, 0);
    std::copy(mac, mac + 6, b.begin());
    return b;
}

// The value of the first record of a type in an array, in hex ("-" when
// absent).
std::string tlv_hex(const bytes &a, uint32_t type)
{
    for (const auto &[t, v] : untlv(a))
        if (t == type) {
            std::string h;
            char b[3];
            for (uint8_t c : v) {
                snprintf(b, sizeof b, "%02x", c);
                h += b;
            }
            return h;
        }
    return "-";
}

// The agent's log lines, printed on standard output while one lives, at the
// debug levels given; text() ends the capture.
class agent_log {
public:
    explicit agent_log(uint32_t levels = 0xff)
        : file_(qk_debug_log_file), pfm_(qk_debug_print_qkpfmagent), srg_(qk_debug_print_qksrgagent)
    {
        qk_debug_log_file = 1;
        qk_debug_print_qkpfmagent = levels;
        qk_debug_print_qksrgagent = levels;
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    ~agent_log() { text(); }
    std::string text()
    {
        if (!done_) {
            fflush(stdout);
            text_ = testing::internal::GetCapturedStdout();
            done_ = true;
            qk_debug_log_file = file_;
            qk_debug_print_qkpfmagent = pfm_;
            qk_debug_print_qksrgagent = srg_;
        }
        return text_;
    }
    size_t count(const std::string &what)
    {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1))
            n++;
        return n;
    }

private:
    uint32_t file_, pfm_, srg_;
    bool done_ = false;
    std::string text_;
};

// heartbeat_last_time as the time of an answer ms milliseconds ago.
void last_answer_ago(int64_t ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (int64_t)now.tv_sec * 1000000000 + now.tv_nsec - ms * 1000000;
    heartbeat_last_time = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
}

}  // namespace

class Pfm : public FwTest {
protected:
    uint32_t seq = 100;

    void SetUp() override
    {
        FwTest::SetUp();
        vnow = {5000, 0};
        dpa_timer_set_clock(vclock);
        qk_card_headless_mode = 0;
        max_num_hb_misses = 5;
        first_time = 1;
        heartbeat_last_time = {0, 0};
        qk_dp_init_state = 0;
        qk_dp_reset = 0;
        dvs_created = 0;
        pfm_stats = qk_pfm_stats_t{};
        qk_hsw_rt_info.slot = QK_MODULE_NUMBER_UNKNOWN;
        qk_hsw_rt_info.hb_answered = 0;
        qk_hsw_rt_info.pfm_timer = 0;
        auto &dp = dpadbl::dp();
        qk_pfm_hb_info_t info{};
        info.max_pports = 32;
        info.max_vports = 216;
        memcpy(info.pri_cpm_mac, SUP_MAC, 6);
        info.inband_mux_valid = 1;
        dp.out_any[QK_OP_GET_PFM_HB_INFO] = bytes((uint8_t *)&info, (uint8_t *)&info + sizeof info);
        dp.out_any[QK_OP_GET_PRI_CPM_MAC] = reg8(SUP_MAC);
        dp.out_any[QK_OP_GET_STBY_CPM_MAC] = reg8(STBY_MAC);
        dp.out_any[QK_OP_GET_DP_INIT_STATE] = {1};
        dp.out_any[QK_OP_GET_CARD_UUID] = text(HOST_UUID, 48);
        dp.out_any[QK_OP_CARD_GET_TYPE] = {0x02, 0x01, 0, 0};
        ASSERT_EQ(qk_pfm_agent_init(), 0);
        ASSERT_NE(qk_hsw_rt_info.pfm_timer, 0u);
        sends().clear();
        dp.calls.clear();
    }

    void TearDown() override
    {
        qk_pfm_agent_exit();
        qk_cpm_info_delete_all();
        dpa_timer_set_clock(nullptr);
        FwTest::TearDown();
    }

    // One message of the supervisor at node saddr (source MAC mac) through
    // the agent framework's dispatch: the answers it sent.
    // With hide, the payload's bytes lie behind the message in its buffer
    // but the message itself ends at its header.
    std::vector<sent> deliver(uint32_t opcode, const bytes &payload, const uint8_t *mac = SUP_MAC,
                              uint32_t saddr = SUP_NODE, bool hide = false)
    {
        sends().clear();
        bytes msg = hzq(opcode, 0x30 + seq, payload, 0, seq);
        seq++;
        for (int i = 0; i < 4; i++)
            msg[8 + i] = (uint8_t)(saddr >> (24 - 8 * i));
        qk_upacket_t *p = rx_frame(msg, mac);
        if (hide)
            p->length -= (int32_t)payload.size();
        qk_hzq_req_t req = req_of(p);
        qk_agent_process_msg(&req);
        if (req.pak)
            qk_dpa_hzq_drop(0, &req);
        return sends();
    }

    // Moves the virtual clock on by ms, in steps of at most 100 ms, running
    // the timers due at each.
    void advance_ms(int64_t ms)
    {
        for (; ms > 100; ms -= 100)
            step_ms(100);
        step_ms(ms);
    }

    void step_ms(int64_t ms)
    {
        int64_t ns = (int64_t)vnow.nsec + ms % 1000 * 1000000;
        vnow.sec += (int32_t)(ms / 1000 + ns / 1000000000);
        vnow.nsec = (int32_t)(ns % 1000000000);
        check_dpa_timers();
    }

    // The timer was started at 5000 s: its passes fall on multiples of 5 s.
    static int64_t to_next_pass_ms()
    {
        int64_t ms = ((int64_t)vnow.sec - 5000) * 1000 + vnow.nsec / 1000000;
        return 5000 - ms % 5000;
    }

    // The answer's payload (behind the HZQ header).
    static bytes payload_of(const sent &s) { return bytes(s.msg.begin() + QK_HZQ_HDR_SIZE, s.msg.end()); }

    static size_t sent_of(const std::vector<sent> &v, uint32_t opcode)
    {
        size_t n = 0;
        for (const sent &s : v)
            n += be32(s.msg, 20) == opcode;
        return n;
    }

    static std::vector<uint32_t> words_written(uint16_t op)
    {
        std::vector<uint32_t> out;
        for (const dpadbl::call &c : dpadbl::calls_of(op)) {
            uint32_t v = 0;
            memcpy(&v, c.in.data(), c.in.size() < 4 ? c.in.size() : 4);
            out.push_back(v);
        }
        return out;
    }

    void attach()
    {
        deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(5, HOST_UUID));
        ASSERT_EQ(qk_is_card_headless_mode(), 1);
        ASSERT_EQ(qk_hsw_rt_info.slot, 5u);
    }
};

// The liveness timer spends one unit of the budget (5) every 5 s, so a
// supervisor that falls silent is lost 25 to 30 s after its last
// heartbeat, depending on where the heartbeat fell between two passes.
// The module is then headless (card mode 0, indicator 0, the headless
// notice once), goes on asking every 5 s, and a new response is accepted without
// the one-time clean-up of the data path running again.
TEST_F(Pfm, ASilentSupervisorIsLostAfter25To30SecondsAndTheHostAsksAgain)
{
    ASSERT_NO_FATAL_FAILURE(attach());
    EXPECT_EQ(dpadbl::calls_of(QK_OP_CLEANUP_DP_HSW_RESET).size(), 1u);
    uint64_t id = 200;
    for (int64_t after_pass_ms : {100, 4900}) {
        SCOPED_TRACE(after_pass_ms);
        advance_ms(to_next_pass_ms());
        advance_ms(after_pass_ms);
        ASSERT_EQ(sent_of(deliver(HZQ_OPC_HSW_MGR_HEARTBEAT, heartbeat(++id, 5)), HZQ_OPC_HSW_MGR_HEARTBEAT), 1u);
        heartbeat_last_time = {0, 0};
        ASSERT_EQ(qk_cpm_info_find(SUP_MAC)->hb_countdown, 5);
        dpadbl::dp().calls.clear();
        sends().clear();
        fflush(stdout);
        testing::internal::CaptureStdout();
        int64_t lost_ms = -1;
        for (int64_t t = 100; t <= 40000 && lost_ms < 0; t += 100) {
            step_ms(100);
            if (qk_is_card_headless_mode() == 0)
                lost_ms = t;
        }
        EXPECT_GE(lost_ms, 25000);
        EXPECT_LE(lost_ms, 30000);
        EXPECT_NEAR((double)lost_ms, after_pass_ms == 100 ? 29900.0 : 25100.0, 100.0);
        EXPECT_EQ(words_written(QK_OP_SET_DPA_HEARTBEAT), std::vector<uint32_t>{0});
        EXPECT_EQ(qk_get_active_cpm_connections(), 0u);
        EXPECT_EQ(sent_of(sends(), HZQ_OPC_HSW_MGR_NODEID), 1u) << "asked again in the pass that lost it";

        // Headless, it asks every 5 s.
        sends().clear();
        advance_ms(15000);
        EXPECT_EQ(sent_of(sends(), HZQ_OPC_HSW_MGR_NODEID), 3u);
        for (const sent &s : sends())
            EXPECT_EQ(s.daddr, 0xFFFFFFFFu) << "broadcast";
        fflush(stdout);
        std::string said = testing::internal::GetCapturedStdout();
        size_t notices = 0;
        for (size_t at = said.find("HSW has gone headless at"); at != std::string::npos;
             at = said.find("HSW has gone headless at", at + 1))
            notices++;
        EXPECT_EQ(notices, 1u) << "the headless notice once a period";

        dpadbl::dp().calls.clear();
        deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(5, HOST_UUID));
        EXPECT_EQ(qk_is_card_headless_mode(), 1) << "accepted again";
        EXPECT_EQ(words_written(QK_OP_SET_DPA_HEARTBEAT), std::vector<uint32_t>{1});
        EXPECT_EQ(dpadbl::calls_of(QK_OP_CLEANUP_DP_HSW_RESET).size(), 0u) << "the clean-up runs once a process";
    }
}

// The inter-supervisor loss limit travels little-endian; 6 to 30 s give a
// budget that covers the limit plus 12 s in 5-second passes, anything else
// the default 6. The answer carries the same limit big-endian, and the
// next heartbeat gives the new budget. An undecodable request is dropped.
TEST_F(Pfm, TheInterSupervisorLossLimitSetsTheHeartbeatBudget)
{
    ASSERT_NO_FATAL_FAILURE(attach());
    const struct {
        uint32_t loss, budget;
    } cases[] = {{5, 6}, {6, 4}, {8, 4}, {18, 6}, {30, 9}, {31, 6}};
    uint64_t id = 300;
    for (uint32_t opcode : {HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS, HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS_UCAST}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(opcode) + " loss " + std::to_string(c.loss));
            std::vector<sent> a = deliver(opcode, tlvs().num(97, __builtin_bswap32(c.loss), 4).wire());
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(be32(a[0].msg, 20), opcode);
            EXPECT_EQ(payload_of(a[0]), tlvs().num(97, c.loss, 4).wire());
            EXPECT_EQ(max_num_hb_misses, (int32_t)c.budget);
            heartbeat_last_time = {0, 0};
            deliver(HZQ_OPC_HSW_MGR_HEARTBEAT, heartbeat(++id, 5));
            EXPECT_EQ(qk_cpm_info_find(SUP_MAC)->hb_countdown, (int32_t)c.budget);
        }
    }
    max_num_hb_misses = 4;
    for (const bytes &bad : {bytes{}, bytes{0, 0, 0, 1, 0, 97, 0, 9}, bytes{0, 0, 0, 1, 0, 97, 0, 4, 1}}) {
        EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS, bad).empty());
        EXPECT_EQ(max_num_hb_misses, 4);
    }
}

// A second node-id response while the supervisor is connected changes
// nothing; one naming another host's UUID creates no connection but runs
// the one-time clean-up of the data path; one from a host address (low
// bits 10) is ignored before anything else.
TEST_F(Pfm, NodeIdResponsesThatAreDropped)
{
    deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(7, HOST_UUID), SUP_MAC, 0x0102);
    EXPECT_EQ(qk_get_active_cpm_connections(), 0u);
    EXPECT_EQ(dpadbl::calls_of(QK_OP_CLEANUP_DP_HSW_RESET).size(), 0u) << "not even the clean-up";

    deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(7, "another-host"));
    EXPECT_EQ(qk_get_active_cpm_connections(), 0u);
    EXPECT_EQ(qk_is_card_headless_mode(), 0);
    EXPECT_EQ(qk_hsw_rt_info.slot, QK_MODULE_NUMBER_UNKNOWN);
    EXPECT_EQ(dpadbl::calls_of(QK_OP_SET_CARD_NUMBER).size(), 0u);
    EXPECT_EQ(dpadbl::calls_of(QK_OP_CLEANUP_DP_HSW_RESET).size(), 1u);

    ASSERT_NO_FATAL_FAILURE(attach());
    EXPECT_EQ(dpadbl::calls_of(QK_OP_CLEANUP_DP_HSW_RESET).size(), 1u) << "once a process";
    dpadbl::dp().calls.clear();
    deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(9, HOST_UUID));
    EXPECT_EQ(qk_hsw_rt_info.slot, 5u);
    EXPECT_EQ(dpadbl::calls_of(QK_OP_SET_CARD_NUMBER).size(), 0u);
    EXPECT_EQ(dpadbl::calls_of(QK_OP_SET_DPA_HEARTBEAT).size(), 0u);
    EXPECT_EQ(qk_cpm_info_find(SUP_MAC)->state, (uint32_t)QK_CPM_CONN_NODEID);
}

// The standby supervisor announces itself active: refused when shorter
// than 8 bytes and while heartbeats of the active one still arrive (a
// response within the last second); then the record moves to the sender
// with the node address of the module in bytes 6-7 (module 1: 0x0201),
// the old MAC becomes the standby, and the answer is the card type
// (little-endian) and 8 zero bytes. The same announcement again is silent.
// The time since the last answer counts in whole seconds (1.9 s is 1).
TEST_F(Pfm, SwitchoverToTheStandbySupervisor)
{
    ASSERT_NO_FATAL_FAILURE(attach());
    const bytes to_module_1 = {0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_SUP_SWITCHED, bytes(to_module_1.begin(), to_module_1.end() - 1), STBY_MAC)
                    .empty());
    ASSERT_EQ(sent_of(deliver(HZQ_OPC_HSW_MGR_HEARTBEAT, heartbeat(401, 5)), HZQ_OPC_HSW_MGR_HEARTBEAT), 1u);
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_SUP_SWITCHED, to_module_1, STBY_MAC).empty()) << "heartbeats still arrive";
    EXPECT_NE(qk_cpm_info_find(SUP_MAC), nullptr);

    // The last answer 1.x s ago, two seconds fields back: one whole second.
    struct timespec now;
    do
        clock_gettime(CLOCK_MONOTONIC, &now);
    while (now.tv_nsec >= 900000000);
    heartbeat_last_time = {now.tv_sec - 2, 999999999};
    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_SUP_SWITCHED, to_module_1, STBY_MAC).empty()) << "1.x s is one second";
    EXPECT_NE(qk_cpm_info_find(SUP_MAC), nullptr);

    heartbeat_last_time.tv_sec -= 1;
    dpadbl::dp().calls.clear();
    std::vector<sent> a = deliver(HZQ_OPC_HSW_MGR_SUP_SWITCHED, to_module_1, STBY_MAC);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(payload_of(a[0]), (bytes{0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(qk_cpm_info_find(SUP_MAC), nullptr);
    qk_cpm_info_t *rec = qk_cpm_info_find(STBY_MAC);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->src_node, 0x0201u);
    std::vector<dpadbl::call> stby = dpadbl::calls_of(QK_OP_SET_STBY_CPM_MAC);
    ASSERT_EQ(stby.size(), 1u);
    EXPECT_EQ(bytes(stby[0].in.begin(), stby[0].in.begin() + 6), bytes(SUP_MAC, SUP_MAC + 6));

    EXPECT_TRUE(deliver(HZQ_OPC_HSW_MGR_SUP_SWITCHED, to_module_1, STBY_MAC).empty()) << "a duplicate";
}

// Beacon state: an interface index of no asymmetric channel gives count 0
// and no entry; asking for all lists the asymmetric channels 2 and 5 in
// that order (the symmetric 3 never), and a sub-group of 3 members in
// slots 1, 3 and 4 fills those slots and leaves its first-member word 0.
TEST_F(Pfm, BeaconStateOfTheAsymmetricChannels)
{
    auto &dp = dpadbl::dp();
    auto word = [](uint32_t v) { return bytes((uint8_t *)&v, (uint8_t *)&v + 4); };
    for (uint32_t pc : {2u, 3u, 5u}) {
        dp.out[{124, pc}] = word(0x40 + pc);
        dp.out[{526, 0x40 + pc}] = word(pc != 3);
        dp.out[{27, 0x40 + pc}] = word(0x16000000 + pc);
    }
    bytes members(1280, 0);
    uint32_t count3 = 3, slots[5] = {0, 7, 0, 9, 11};
    memcpy(members.data(), &count3, 4);
    memcpy(members.data() + 128, slots, sizeof slots);
    dp.out[{120, 0x42}] = members;
    for (uint32_t m : {7u, 9u, 11u})
        dp.out[{27, m}] = word(0x1a000000 + m);

    uint32_t asserts = 0, asserts_after = 0;
    qk_agent_get_assert_cnt(&asserts);
    std::vector<sent> a = deliver(HZQ_OPC_HSW_MGR_BEACON_STATE, tlvs().num(45, 0x1600ffff, 4).wire());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(payload_of(a[0]), tlvs().num(46, 0, 4).wire());

    a = deliver(HZQ_OPC_HSW_MGR_BEACON_STATE, tlvs().num(45, 0, 4).wire());
    ASSERT_EQ(a.size(), 1u);
    auto top = untlv(payload_of(a[0]));
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0], (std::pair<uint32_t, bytes>{46, {0, 0, 0, 2}}));
    std::vector<uint32_t> pcs;
    for (size_t e = 1; e < 3; e++) {
        ASSERT_EQ(top[e].first, 47u);
        auto entry = untlv(top[e].second);
        ASSERT_FALSE(entry.empty());
        EXPECT_EQ(entry[0].first, 48u);
        pcs.push_back((uint32_t)get(entry[0].second, 0, 4));
        if (e != 1)
            continue;
        std::vector<uint32_t> first, slot;
        for (auto &[t, v] : entry) {
            if (t == 49)
                first.push_back((uint32_t)get(v, 0, 4));
            if (t == 54)
                slot.push_back((uint32_t)get(v, 0, 4));
        }
        ASSERT_EQ(first.size(), 32u);
        ASSERT_EQ(slot.size(), 512u);
        EXPECT_EQ(first[0], 0u);
        EXPECT_EQ(std::vector<uint32_t>(slot.begin(), slot.begin() + 6),
                  (std::vector<uint32_t>{0, 0x1a000007, 0, 0x1a000009, 0x1a00000b, 0}));
    }
    EXPECT_EQ(pcs, (std::vector<uint32_t>{0x16000002, 0x16000005}));
    qk_agent_get_assert_cnt(&asserts_after);
    EXPECT_EQ(asserts_after, asserts) << "the requests decode into the handler's own structure";
}

// A module number re-homes the five internal ports' MACs: each port's
// native VLAN (or, when it cannot be read, its default VLAN) is looked up
// with the bridge-domain record's VLAN at byte 4 and 1 at byte 6, and the
// static entry of the card MAC on the port goes into the domain answered.
TEST_F(Pfm, AModuleNumberReHomesTheInternalPortsInTheirVlansDomains)
{
    auto &dp = dpadbl::dp();
    uint32_t bd = 0x23;
    dp.out_any[QK_OP_VLAN_LOOKUP_HWBD] = bytes((uint8_t *)&bd, (uint8_t *)&bd + 4);
    for (uint32_t type : {2u, 6u, 3u, 4u, 8u})
        dp.out[{QK_OP_GET_CARD_MAC_ADDRESS, type}] = {0x02, 0x5a, 0x3d, (uint8_t)(type << 4), 0x05, 0x05, 0, 0};
    const struct {
        bool native_read;
        std::vector<uint32_t> vlans;
    } cases[] = {{true, {3969, 3969, 3969, 3969, 3969}}, {false, {3968, 3968, 3968, 1, 1}}};
    uint32_t module = 5;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.native_read ? "native VLAN read" : "default VLANs");
        if (c.native_read)
            dp.out_any[QK_OP_GET_PORT_NATIVE_VLAN] = {0x81, 0x0f, 0, 0};
        else
            dp.fail[QK_OP_GET_PORT_NATIVE_VLAN] = 1;
        dp.calls.clear();
        ASSERT_EQ(qk_hsw_update_slot_id((int32_t)module++), 0);
        std::vector<uint32_t> vlans;
        for (const dpadbl::call &l : dpadbl::calls_of(QK_OP_VLAN_LOOKUP_HWBD)) {
            ASSERT_EQ(l.in.size(), 180u);
            vlans.push_back((uint32_t)l.in[4] | (uint32_t)l.in[5] << 8);
            EXPECT_EQ(l.in[6] | l.in[7] << 8, 1) << "the record version";
            EXPECT_EQ(l.in[0] | l.in[1] << 8 | l.in[2] << 16 | l.in[3] << 24, 0);
        }
        EXPECT_EQ(vlans, c.vlans);
        std::vector<uint32_t> ltls;
        for (const dpadbl::call &a : dpadbl::calls_of(QK_OP_BD_FT_ADD)) {
            EXPECT_EQ(a.key, bd);
            qk_fte e;
            ASSERT_EQ(a.in.size(), sizeof e);
            memcpy(&e, a.in.data(), sizeof e);
            ltls.push_back(e.ltl);
            EXPECT_EQ(e.flags, QK_FTE_F_STATIC);
            EXPECT_EQ(e.mac[0], 0x02);
        }
        EXPECT_EQ(ltls, (std::vector<uint32_t>{1, 5, 3, 8, 6}));
        // The resolved native VLAN is read, and every entry of the port in
        // the domain is removed first (mode 2).
        std::vector<uint32_t> read_keys, removed;
        for (const dpadbl::call &n : dpadbl::calls_of(QK_OP_GET_PORT_NATIVE_VLAN))
            read_keys.push_back(n.key);
        EXPECT_EQ(read_keys, (std::vector<uint32_t>{1 | 1u << 25, 5 | 1u << 25, 3 | 1u << 25, 8 | 1u << 25,
                                                    6 | 1u << 25}));
        for (const dpadbl::call &r : dpadbl::calls_of(QK_OP_BD_FT_REMOVE_PORT)) {
            EXPECT_EQ(r.key, bd);
            ASSERT_EQ(r.in.size(), 8u);
            EXPECT_EQ(r.in[4], 2);
            removed.push_back(r.in[0]);
        }
        EXPECT_EQ(removed, ltls);
        EXPECT_EQ(qk_dpa_hzq_my_addr_get(), qk_pfm_module_node_addr(module - 1, 2)) << "the module's node address";
        EXPECT_EQ(qk_hsw_rt_info.slot, module - 1);
    }
    qk_dpa_hzq_set_my_addr(0, HOST_NODE);
}

// An empty payload is undecodable, whatever bytes lie behind the message
// in its buffer: the heartbeat, the inter-supervisor limit and the module
// insertion are dropped, the SSH request is answered with the truncation
// status and no file.
TEST_F(Pfm, AnEmptyPayloadIsNotDecodedFromTheBytesBehindIt)
{
    ASSERT_NO_FATAL_FAILURE(attach());
    const bytes ssh = tlvs().num(1, 1, 4).add(2, text("admin", 6)).add(3, text("ssh-ed25519 AAAA k", 19)).wire();
    const bytes modins_end = tlvs().num(26, 0, 4).num(43, 1, 8).num(62, 2, 8).wire();
    const struct {
        uint32_t opcode;
        bytes shown, behind;  // the payload once given, then left behind an empty one
    } dropped[] = {
        {HZQ_OPC_HSW_MGR_HEARTBEAT, heartbeat(501, 5), heartbeat(502, 5)},
        {HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS, tlvs().num(97, 0x08000000, 4).wire(), tlvs().num(97, 0x08000000, 4).wire()},
        {HZQ_OPC_HSW_MGR_MODINS_START, tlvs().num(77, 0, 2).wire(), tlvs().num(77, 0, 2).wire()},
        {HZQ_OPC_HSW_MGR_MODINS_END, modins_end, modins_end},
        {HZQ_OPC_HSW_MGR_BEACON_STATE, tlvs().num(45, 0, 4).wire(), tlvs().num(45, 0, 4).wire()},
    };
    for (const auto &c : dropped) {
        SCOPED_TRACE(c.opcode);
        // The insertion's end also asks the QoS manager for its global maps.
        size_t sent = c.opcode == HZQ_OPC_HSW_MGR_MODINS_END ? 2u : 1u;
        ASSERT_EQ(deliver(c.opcode, c.shown).size(), sent) << "answered when it is the payload";
        heartbeat_last_time = {0, 0};
        max_num_hb_misses = 5;
        EXPECT_TRUE(deliver(c.opcode, c.behind, SUP_MAC, SUP_NODE, true).empty());
        EXPECT_EQ(max_num_hb_misses, 5);
    }
    std::vector<sent> a = deliver(HZQ_OPC_SM_SSH_KEY_EXCHG, ssh, SUP_MAC, SUP_NODE, true);
    ASSERT_EQ(a.size(), 1u);
    auto rsp = untlv(payload_of(a[0]));
    ASSERT_FALSE(rsp.empty());
    EXPECT_EQ(rsp[0], (std::pair<uint32_t, bytes>{5, {0, 0, 0, 72}}));
}

namespace {

std::string host_file_at(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string host_file(const char *host_path)
{
    return host_file_at(hsw_host_path(host_path));
}

void put_host_file(const char *host_path, const std::string &text, mode_t mode = 0644)
{
    ASSERT_EQ(hsw_host_mkdirs(host_path), 0);
    std::string p = hsw_host_path(host_path);
    std::ofstream(p, std::ios::binary) << text;
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

}  // namespace

// The requesting side of the key exchange, on files under the host root
// and a stand-in update script that records its arguments: a request
// carries root's key for the privileged user and the admin user's key for
// any other; a peer's answer stores its host key for the module behind an
// empty address and adds the known-host entry; a new address replaces the
// one before the line's first blank.
TEST_F(Pfm, TheRequestingSideOfTheKeyExchange)
{
    const char *args = "/tmp/ssh_update_args";
    ASSERT_EQ(hsw_host_mkdirs(args), 0);
    std::filesystem::remove_all(hsw_host_path("/tmp/sm"));
    std::filesystem::remove(hsw_host_path(args));
    ASSERT_NO_FATAL_FAILURE(put_host_file("/ulmo/bin/sm_ssh_update.sh",
                                          "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " +
                                              hsw_host_path(args) + "; done\necho >> " + hsw_host_path(args) + "\n",
                                          0755));
    ASSERT_NO_FATAL_FAILURE(put_host_file("/root/.ssh/id_rsa.pub", "ssh-rsa ROOTKEY root@h\n"));
    ASSERT_NO_FATAL_FAILURE(put_host_file("/var/home/admin/.ssh/id_rsa.pub", "ssh-rsa ADMINKEY admin@h\r"));

    sm_ssh_sync_req_t r{};
    ASSERT_EQ(sm_ssh_init_ssh_sync_req(&r, "ruvek"), 0u);
    EXPECT_EQ(r.req_type, 1u);
    EXPECT_STREQ(r.user, "ruvek");
    EXPECT_STREQ(r.key, "ssh-rsa ROOTKEY root@h");
    const std::string long_user(40, 'u');
    ASSERT_EQ(sm_ssh_init_ssh_sync_req(&r, long_user.c_str()), 0u);
    EXPECT_EQ(std::string(r.user), long_user.substr(0, 31));
    EXPECT_STREQ(r.key, "ssh-rsa ADMINKEY admin@h");
    EXPECT_EQ(sm_ssh_init_ssh_sync_req(nullptr, "admin"), 0x42380003u);
    ::unlink(hsw_host_path("/var/home/admin/.ssh/id_rsa.pub").c_str());
    EXPECT_EQ(sm_ssh_init_ssh_sync_req(&r, "admin"), 0x82380000u | ENOENT);

    const char *line3 = "/tmp/sm/remote_host_keys/mod3_host_rsa_key.pub";
    sm_ssh_sync_rsp_t rsp{};
    snprintf(rsp.host_key, sizeof rsp.host_key, "ssh-rsa HOSTKEY");
    ASSERT_EQ(sm_ssh_process_ssh_key_exchg_response(3, &rsp), 0u);
    EXPECT_EQ(host_file(line3), " ssh-rsa HOSTKEY\n");
    EXPECT_EQ(host_file(args), "[known_host_entry][3]\n");
    EXPECT_EQ(sm_ssh_process_ssh_key_exchg_response(3, nullptr), 0x42380003u);
    rsp.host_key[0] = 0;
    EXPECT_EQ(sm_ssh_process_ssh_key_exchg_response(3, &rsp), 0x82380016u) << "an empty host key";

    ASSERT_EQ(sm_ssh_update_host_ip(3, "192.0.2.7"), 0u);
    EXPECT_EQ(host_file(line3), "192.0.2.7 ssh-rsa HOSTKEY\n");
    ASSERT_EQ(sm_ssh_update_host_ip(3, "192.0.2.8"), 0u);
    EXPECT_EQ(host_file(line3), "192.0.2.8 ssh-rsa HOSTKEY\n");
    EXPECT_EQ(host_file(args), "[known_host_entry][3]\n[known_hosts]\n[known_hosts]\n");
    EXPECT_EQ(sm_ssh_update_host_ip(3, std::string(127, '1').c_str()), 0x8238000Cu) << "no room for the blank";
    ASSERT_EQ(sm_ssh_update_host_ip(3, std::string(126, '1').c_str()), 0u);
    EXPECT_EQ(host_file(line3), std::string(126, '1') + " ssh-rsa HOSTKEY\n");
    ASSERT_NO_FATAL_FAILURE(put_host_file("/tmp/sm/remote_host_keys/mod4_host_rsa_key.pub", "no-blank\n"));
    EXPECT_EQ(sm_ssh_update_host_ip(4, "192.0.2.9"), 0x42380003u);
    EXPECT_EQ(sm_ssh_update_host_ip(9, "192.0.2.9"), 0x82380000u | ENOENT);
    EXPECT_EQ(host_file(args), "[known_host_entry][3]\n[known_hosts]\n[known_hosts]\n[known_hosts]\n");
}

// A program started without waiting: my_system returns before the program
// ends, with its output and error output in the two files; nothing to start
// is -1, and so is a program that cannot be run only in its error file (the
// start itself succeeded).
TEST(PfmSsh, MySystemStartsAProgramWithoutWaitingForIt)
{
    const std::string dir = hsw_host_path("/tmp/mysystem");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    const std::string out = dir + "/out", err = dir + "/err", gate = dir + "/gate";
    const std::string script = "echo said; echo complained >&2; while [ ! -e " + gate + " ]; do sleep 0.01; done; "
                               "echo done";
    const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_EQ(my_system(argv, out.c_str(), err.c_str()), 0);
    // The program still waits for the gate: the call did not wait for it.
    EXPECT_EQ(host_file_at(out).find("done"), std::string::npos);
    std::ofstream(gate) << "1";
    for (int i = 0; i < 500 && host_file_at(out).find("done") == std::string::npos; i++)
        usleep(10000);
    EXPECT_EQ(host_file_at(out), "said\ndone\n");
    EXPECT_EQ(host_file_at(err), "complained\n");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const char *none[] = {nullptr};
    EXPECT_EQ(my_system(none, out.c_str(), err.c_str()), -1);
    EXPECT_EQ(my_system(nullptr, out.c_str(), err.c_str()), -1);
    EXPECT_EQ(my_system(argv, nullptr, err.c_str()), -1);
    std::filesystem::remove_all(dir);
}

// Node addresses of modules and their inverse; a module number equal to
// the current one changes nothing; the domain notification re-homes the
// daemon's port (LTL 8) and moves the AIPC domain in supervisor mode only;
// a switch-status notification only logs unless the switch was removed.
TEST_F(Pfm, NodeAddressesAndTheCardNotifications)
{
    const struct {
        uint32_t module, node;
    } nodes[] = {{0, 0x0102}, {2, 0x0302}, {255, 0x0042}, {300, 0x2d42}, {1022, 0xffc2}};
    for (const auto &c : nodes) {
        EXPECT_EQ(qk_pfm_module_node_addr(c.module, 2), c.node) << c.module;
        EXPECT_EQ(qk_pfm_node_addr_module(c.node), (int32_t)c.module) << c.module;
    }
    EXPECT_EQ(qk_pfm_module_node_addr(1, 1), 0x0201u) << "a supervisor";

    ASSERT_NO_FATAL_FAILURE(attach());
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_hsw_update_slot_id(5), 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty()) << "the current number";

    uint32_t domain = 6;
    aipc_domain_id = 5;
    const uint32_t cp_type = qk_dpa_get_cp_type();
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
    EXPECT_NE(process_card_domain_id_change(&domain), 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
    EXPECT_EQ(aipc_domain_id, 5u);
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    EXPECT_EQ(process_card_domain_id_change(&domain), 0);
    EXPECT_EQ(aipc_domain_id, 6u);
    qk_dpa_set_cp_type(cp_type);
    std::vector<dpadbl::call> macs = dpadbl::calls_of(QK_OP_SET_PORT_MAC_ADDR);
    ASSERT_EQ(macs.size(), 1u);
    EXPECT_EQ(macs[0].key, 8u);
    // As the user-DPA MAC, by the card change and the AIPC MAC's programming.
    EXPECT_EQ(dpadbl::calls_of(QK_OP_SET_USER_DPA_MAC).size(), 2u);

    // Membership of the switch: read until the data path confirms it.
    dpadbl::dp().out_any[QK_OP_GET_CARD_DVS_STATUS] = le32(0);
    EXPECT_EQ(qk_verify_dvs_created(), -1);
    dpadbl::dp().out_any[QK_OP_GET_CARD_DVS_STATUS] = le32(1);
    EXPECT_EQ(qk_verify_dvs_created(), 0);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_verify_dvs_created(), 0);
    EXPECT_TRUE(dpadbl::dp().calls.empty()) << "known";

    dvs_created = 1;
    memset(qk_hsw_rt_info.cfg_owner_mac, 0x5a, sizeof qk_hsw_rt_info.cfg_owner_mac);
    dpadbl::dp().calls.clear();
    uint32_t status = 1;
    EXPECT_EQ(process_dvs_status_update(&status), 0);
    EXPECT_EQ(dvs_created, 1);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
    status = 0;
    EXPECT_EQ(process_dvs_status_update(&status), 0);
    EXPECT_EQ(dvs_created, 0);
    EXPECT_EQ(bytes(qk_hsw_rt_info.cfg_owner_mac, qk_hsw_rt_info.cfg_owner_mac + 6), bytes(6, 0));
}

// Heartbeat requests in turn: the first answer asks for a reset, carries
// the module number byte-reversed and restarts the syslog forwarding (once); an id of 0 is never a duplicate, a
// repeated id is; requests 0.3 s after the last answer are dropped as too
// frequent, 0.6 s after are answered, and a clock that went backwards does
// not hold the answer back. A bitmap of another size than 128 is rejected
// (and its id still taken, so its retransmission is a duplicate); a
// supervisor whose bitmap lacks this module loses its record; with two
// active connections nothing is answered.
TEST_F(Pfm, HeartbeatRequestsInTurn)
{
    ASSERT_NO_FATAL_FAILURE(attach());
    // The syslog forwarding's restart counts the daemon's starts (operation 687).
    const size_t restarts = dpadbl::calls_of(687).size();
    auto answer = [&](const bytes &hb) -> bytes {
        std::vector<sent> a = deliver(HZQ_OPC_HSW_MGR_HEARTBEAT, hb);
        if (sent_of(a, HZQ_OPC_HSW_MGR_HEARTBEAT) != 1)
            return {};
        return payload_of(a[0]);
    };
    bytes a;
    {
        agent_log log(QKDEBUG_INFO);
        a = answer(heartbeat(0, 5));
        EXPECT_EQ(log.count("DPA is requesting a reset"), 1u) << log.text();
    }
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(tlv_hex(a, 65), "00");
    EXPECT_EQ(tlv_hex(a, 9), "01") << "a reset until the first answer";
    EXPECT_EQ(tlv_hex(a, 1), "05000000");
    EXPECT_EQ(tlv_hex(a, 57), "0000000000000000");
    EXPECT_EQ(tlv_hex(a, 10), "20");
    EXPECT_EQ(tlv_hex(a, 7), "d8000000");
    EXPECT_EQ(qk_hsw_rt_info.hb_answered, 1u);
    last_answer_ago(600);
    a = answer(heartbeat(0, 5));
    ASSERT_FALSE(a.empty()) << "id 0 is never a duplicate";
    EXPECT_EQ(tlv_hex(a, 9), "00");
    EXPECT_EQ(dpadbl::calls_of(687).size(), restarts + 1) << "the syslog forwarding restarts once";

    last_answer_ago(600);
    ASSERT_FALSE(answer(heartbeat(7, 5)).empty());
    last_answer_ago(600);
    EXPECT_TRUE(answer(heartbeat(7, 5)).empty());
    EXPECT_EQ(pfm_stats.dup_hb_reqs, 1u);

    last_answer_ago(300);
    EXPECT_TRUE(answer(heartbeat(8, 5)).empty());
    EXPECT_EQ(pfm_stats.frequent_hb_reqs, 1u);
    last_answer_ago(600);
    EXPECT_EQ(tlv_hex(answer(heartbeat(9, 5)), 57), "0000000000000009");
    last_answer_ago(-60000);
    EXPECT_FALSE(answer(heartbeat(10, 5)).empty()) << "time moved backwards";
    EXPECT_EQ(pfm_stats.frequent_hb_reqs, 1u);

    bytes bad = heartbeat(11, 5);
    // The bitmap's size word: the last record's value begins 132 bytes from the end.
    bad[bad.size() - 132] = 64;
    last_answer_ago(600);
    EXPECT_TRUE(answer(bad).empty());
    EXPECT_EQ(qk_get_active_cpm_connections(), 1u) << "the record stays";
    last_answer_ago(600);
    EXPECT_TRUE(answer(heartbeat(11, 5)).empty()) << "the rejected request's id was taken";
    EXPECT_EQ(pfm_stats.dup_hb_reqs, 2u);

    cpm(STBY_MAC, QK_CPM_CONN_HB);
    {
        agent_log log(QKDEBUG_DEBUG);
        last_answer_ago(600);
        EXPECT_TRUE(answer(heartbeat(12, 5)).empty()) << "two active connections";
        EXPECT_EQ(log.count("Error in proc hb req. Invalid hb req ?? "), 1u) << log.text();
    }
    qk_remove_cpm_config(qk_cpm_info_find(STBY_MAC));
    last_answer_ago(600);
    EXPECT_FALSE(answer(heartbeat(13, 5)).empty()) << "one again";

    // An in-band path not valid yet asks for the supervisor's in-band MAC.
    auto &info = dpadbl::dp().out_any[QK_OP_GET_PFM_HB_INFO];
    info[offsetof(qk_pfm_hb_info_t, inband_mux_valid)] = 0;
    last_answer_ago(600);
    EXPECT_EQ(tlv_hex(answer(heartbeat(21, 5)), 65), "01");

    last_answer_ago(600);
    EXPECT_TRUE(answer(heartbeat(14, 6)).empty());
    EXPECT_EQ(qk_get_active_cpm_connections(), 0u) << "the supervisor does not know this module";
}

// A headless pass in layer-3 control mode asks for a node id only with a
// management address (for no particular MAC), and without one writes no
// headless indicator; in the other modes it asks for the primary supervisor.
TEST_F(Pfm, HeadlessPassesInLayer3ControlMode)
{
    auto &dp = dpadbl::dp();
    auto pass = [&] {
        dp.calls.clear();
        sends().clear();
        advance_ms(to_next_pass_ms());
        return sent_of(sends(), HZQ_OPC_HSW_MGR_NODEID);
    };
    dp.out_any[QK_OP_GET_CARD_TUNNEL_MODE] = le32(3);
    dp.out_any[QK_OP_GET_CARD_MANAGEMENT_IP] = le32(0);
    EXPECT_EQ(pass(), 0u);
    EXPECT_TRUE(words_written(QK_OP_SET_DPA_HEARTBEAT).empty());
    dp.out_any[QK_OP_GET_CARD_MANAGEMENT_IP] = le32(0x0a000005);
    EXPECT_EQ(pass(), 1u);
    EXPECT_EQ(words_written(QK_OP_SET_DPA_HEARTBEAT), std::vector<uint32_t>{0});
    dp.out_any[QK_OP_GET_CARD_TUNNEL_MODE] = le32(2);
    dp.out_any[QK_OP_GET_CARD_MANAGEMENT_IP] = le32(0);
    EXPECT_EQ(pass(), 1u) << "the primary supervisor";
    dp.out_any[QK_OP_GET_SEC_CPM_MAC] = reg8(STBY_MAC);
    EXPECT_EQ(pass(), 2u) << "and the secondary";
}

// An accepted node-id response is printed and, at level 0x08, logged: the
// response's own supervisor line, then the record's once applied.
TEST_F(Pfm, AnAcceptedNodeIdResponseIsPrintedAndLogged)
{
    const std::string line = "CPM : Type = TQL, Role = Standalone, MAC = 02:5a:3d:00:00:99";
    ASSERT_EQ(qk_print_mac(SUP_MAC), std::string("02:5a:3d:00:00:99"));
    {
        agent_log log(QKDEBUG_INFO);
        deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(5, HOST_UUID));
        EXPECT_EQ(log.count("Received NODE ID response"), 2u) << log.text();
        EXPECT_EQ(log.count("Accepted NODEID response"), 2u) << log.text();
        EXPECT_EQ(log.count(line), 4u) << log.text();
    }
    qk_cpm_info_delete_all();
    qk_card_headless_mode = 0;
    {
        agent_log log(0);
        deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(5, HOST_UUID));
        EXPECT_EQ(log.count(line), 2u) << "printed only: " << log.text();
    }
}

// A response naming a supervisor that is neither primary nor secondary is
// taken only from the standby supervisor and not during an upgrade: with
// no supervisor record it makes one, the standby MAC becomes the primary
// and the old primary the standby (right after the response is applied,
// before the module number); with a record, the record moves to the
// standby MAC and the sender's node address.
TEST_F(Pfm, ANodeIdResponseFromTheStandbySupervisor)
{
    auto &dp = dpadbl::dp();
    const uint8_t OTHER[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x77};
    const uint32_t STBY_NODE = 0x0701;
    deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(5, HOST_UUID, OTHER), SUP_MAC);
    EXPECT_EQ(qk_get_active_cpm_connections(), 0u) << "not from the standby";
    EXPECT_EQ(dpadbl::calls_of(QK_OP_CLEANUP_DP_HSW_RESET).size(), 1u);

    dp.out_any[QK_OP_GET_UPGRADE_STAGE] = le32(1);
    deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(5, HOST_UUID, OTHER), STBY_MAC, STBY_NODE);
    EXPECT_EQ(qk_get_active_cpm_connections(), 0u) << "during an upgrade";
    dp.out_any[QK_OP_GET_UPGRADE_STAGE] = le32(0);

    dp.calls.clear();
    deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(5, HOST_UUID, OTHER), STBY_MAC, STBY_NODE);
    ASSERT_NE(qk_cpm_info_find(OTHER), nullptr);
    EXPECT_EQ(qk_is_card_headless_mode(), 1);
    EXPECT_EQ(qk_hsw_rt_info.slot, 5u);
    std::vector<dpadbl::call> pri = dpadbl::calls_of(QK_OP_SET_PRI_CPM_MAC);
    ASSERT_FALSE(pri.empty());
    EXPECT_EQ(bytes(pri[0].in.begin(), pri[0].in.begin() + 6), bytes(STBY_MAC, STBY_MAC + 6));
    size_t stby_at = 0, number_at = 0;
    for (size_t i = 0; i < dp.calls.size(); i++) {
        if (dp.calls[i].opcode == QK_OP_SET_STBY_CPM_MAC && !stby_at) {
            stby_at = i + 1;
            EXPECT_EQ(bytes(dp.calls[i].in.begin(), dp.calls[i].in.begin() + 6), bytes(SUP_MAC, SUP_MAC + 6));
        }
        if (dp.calls[i].opcode == QK_OP_SET_CARD_NUMBER && !number_at)
            number_at = i + 1;
    }
    ASSERT_NE(stby_at, 0u);
    ASSERT_NE(number_at, 0u);
    EXPECT_LT(stby_at, number_at) << "the standby MAC before the module number";

    // A supervisor record exists: it moves to the standby.
    qk_cpm_info_delete_all();
    ASSERT_NO_FATAL_FAILURE(attach());
    deliver(HZQ_OPC_HSW_MGR_NODEID, nodeid_resp(6, HOST_UUID, OTHER), STBY_MAC, STBY_NODE);
    EXPECT_EQ(qk_cpm_info_find(SUP_MAC), nullptr);
    qk_cpm_info_t *rec = qk_cpm_info_find(STBY_MAC);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->src_node, STBY_NODE);
    EXPECT_EQ(rec->state, (uint32_t)QK_CPM_CONN_NODEID);
    EXPECT_EQ(qk_hsw_rt_info.slot, 6u);
}

// Module insertion: a start from a supervisor without a record is not
// answered; from the connected one it is answered with the module number
// byte-reversed and a zero beacon configuration and takes the record to
// state 3. An end whose supervisor timed the insertion out still stores
// the uptimes, goes online and answers with beacon word 0x20, and the next
// heartbeat asks for a reset; an end from an unknown supervisor is not
// answered.
TEST_F(Pfm, ModuleInsertionStartAndATimedOutEnd)
{
    const bytes start = tlvs().num(27, 0, 4).num(43, 0, 8).num(56, 0, 4).num(62, 0, 8).num(77, 2, 2).wire();
    const bytes end = tlvs().num(26, 1, 4).num(43, 0x1122334455, 8).num(62, 0x66778899aa, 8).wire();
    EXPECT_EQ(sent_of(deliver(HZQ_OPC_HSW_MGR_MODINS_START, start), HZQ_OPC_HSW_MGR_MODINS_START), 0u);
    ASSERT_NO_FATAL_FAILURE(attach());
    EXPECT_EQ(sent_of(deliver(HZQ_OPC_HSW_MGR_MODINS_START, start, STBY_MAC), HZQ_OPC_HSW_MGR_MODINS_START), 0u);
    ASSERT_EQ(sent_of(deliver(HZQ_OPC_HSW_MGR_HEARTBEAT, heartbeat(601, 5)), HZQ_OPC_HSW_MGR_HEARTBEAT), 1u);

    std::vector<sent> a = deliver(HZQ_OPC_HSW_MGR_MODINS_START, start);
    ASSERT_EQ(sent_of(a, HZQ_OPC_HSW_MGR_MODINS_START), 1u);
    bytes zero_beacon = tlvs().num(37, 0, 4).num(38, 0, 1).num(39, 0, 1).num(40, 0, 1).num(41, 0, 1).wire();
    EXPECT_EQ(payload_of(a[0]), tlvs().num(1, 0x05000000, 4).add(44, zero_beacon).wire());
    EXPECT_EQ(qk_cpm_info_find(SUP_MAC)->state, (uint32_t)QK_CPM_CONN_MODINS_START);

    EXPECT_EQ(sent_of(deliver(HZQ_OPC_HSW_MGR_MODINS_END, end, STBY_MAC), HZQ_OPC_HSW_MGR_MODINS_END), 0u);
    dpadbl::dp().calls.clear();
    a = deliver(HZQ_OPC_HSW_MGR_MODINS_END, end);
    ASSERT_EQ(sent_of(a, HZQ_OPC_HSW_MGR_MODINS_END), 1u);
    bytes answer;
    for (const sent &s : a)
        if (be32(s.msg, 20) == HZQ_OPC_HSW_MGR_MODINS_END)
            answer = payload_of(s);
    bytes online = tlvs().num(37, 0x20, 4).num(38, 0, 1).num(39, 0, 1).num(40, 0, 1).num(41, 0, 1).wire();
    EXPECT_EQ(answer, tlvs().num(1, 0x05000000, 4).add(44, online).wire());
    EXPECT_EQ(qk_cpm_info_find(SUP_MAC)->state, (uint32_t)QK_CPM_CONN_ONLINE);
    std::vector<dpadbl::call> up = dpadbl::calls_of(QK_OP_SET_CPM_UPTIME);
    std::vector<dpadbl::call> at = dpadbl::calls_of(QK_OP_SET_CPM_TIME_AT_STARTUP);
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(at.size(), 1u);
    uint64_t v = 0;
    memcpy(&v, up[0].in.data(), 8);
    EXPECT_EQ(v, 0x1122334455u);
    memcpy(&v, at[0].in.data(), 8);
    EXPECT_EQ(v, 0x66778899aau);
    EXPECT_EQ(qk_hsw_rt_info.hb_answered, 0u);
    last_answer_ago(600);
    a = deliver(HZQ_OPC_HSW_MGR_HEARTBEAT, heartbeat(602, 5));
    ASSERT_EQ(sent_of(a, HZQ_OPC_HSW_MGR_HEARTBEAT), 1u);
    EXPECT_EQ(tlv_hex(payload_of(a[0]), 9), "01") << "the supervisor is asked for a reset";
}

// The inter-supervisor messages are logged under their handlers' names.
TEST_F(Pfm, TheInterSupervisorHandlersLogTheirNames)
{
    agent_log log(QKDEBUG_DEBUG);
    deliver(HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS, tlvs().num(97, 0x08000000, 4).wire());
    deliver(HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS_UCAST, tlvs().num(97, 0x08000000, 4).wire());
    EXPECT_EQ(log.count("qk_pfm_inter_sup_max_hb_loss_update(opcode 148574, reqlen 12)"), 1u) << log.text();
    EXPECT_EQ(log.count("qk_pfm_inter_sup_max_hb_loss_ucast(opcode 148575, reqlen 12)"), 1u) << log.text();
}

// The resource-group image: the helpers' header checks (an empty size, no
// image, a wrong magic, a version other than 2), names of up to 255
// characters, an image that does not fit its destination; the request is
// answered with the image whole (its size, then one record per byte), and
// with an empty response when the image is missing, of version 3, sized 0
// or shorter than its header says; without a path it is not answered.
TEST_F(Pfm, ResourceGroupImageChecks)
{
    const char *path = "/tmp/srg/srg-slc.sro";
    ASSERT_EQ(hsw_host_mkdirs(path), 0);
    const std::string file = hsw_host_path(path);
    bytes good = {0x37, 0x9C, 0xAF, 0x7B, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4};
    bytes v3 = good, magic = good, sized0 = good;
    v3[7] = 3;
    magic[1] = 0x9D;
    sized0[15] = 0;
    EXPECT_EQ(srg_check(good.data(), 0), QK_SRG_ERR_EMPTY);
    EXPECT_EQ(srg_check(nullptr, 24), QK_SRG_ERR_NO_IMAGE);
    EXPECT_EQ(srg_check(magic.data(), 24), QK_SRG_ERR_MAGIC);
    EXPECT_EQ(srg_check(v3.data(), 24), QK_SRG_ERR_VERSION);
    EXPECT_EQ(srg_check(good.data(), 24), 0u);
    EXPECT_EQ(srg_size(good.data()), 24u);
    EXPECT_EQ(srg_size(v3.data()), 0u);
    EXPECT_EQ(srg_filename_check(std::string(255, 'a').c_str()), 0u);
    EXPECT_EQ(srg_filename_check(std::string(256, 'a').c_str()), QK_SRG_ERR_FILE);
    EXPECT_EQ(srg_filename_check(nullptr), QK_SRG_ERR_FILE);
    bytes small(23);
    EXPECT_EQ(srg_clone(small.data(), good.data(), 23), QK_SRG_ERR_ROOM);
    bytes copy(24);
    EXPECT_EQ(srg_clone(copy.data(), magic.data(), 24), QK_SRG_ERR_MAGIC) << "the size field's bytes, checked";
    EXPECT_EQ(copy, magic);
    EXPECT_EQ(srg_clone(copy.data(), nullptr, 24), 1u) << "no default image";

    auto put = [&](const bytes &b) {
        std::ofstream o(file, std::ios::binary | std::ios::trunc);
        o.write((const char *)b.data(), (std::streamsize)b.size());
    };
    put(v3);
    EXPECT_EQ(srg_from_file(path), QK_SRG_ERR_VERSION);
    EXPECT_EQ(srg_file_size(path), 24u) << "the size field unchecked";
    EXPECT_EQ(srg_file_size("/tmp/srg/none"), 0u);
    EXPECT_EQ(srg_from_file("/tmp/srg/none"), 1u);

    auto &dp = dpadbl::dp();
    dp.out_any[QK_OP_GET_SRG_PATH] = text(path, 100);
    const struct {
        const char *what;
        bytes image;
        bool present;
    } empty[] = {{"version 3", v3, true},
                 {"sized 0", sized0, true},
                 {"shorter than its size", bytes(good.begin(), good.end() - 1), true},
                 {"an empty file", {}, true},
                 {"no file", {}, false}};
    for (const auto &c : empty) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.present)
            put(c.image);
        std::vector<sent> a = deliver(HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ, {});
        ASSERT_EQ(a.size(), 1u);
        EXPECT_TRUE(payload_of(a[0]).empty());
    }
    put(good);
    std::vector<sent> a = deliver(HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ, {});
    ASSERT_EQ(a.size(), 1u);
    tlvs want;
    want.num(0, 24, 4);
    for (uint8_t b : good)
        want.num(1, b, 1);
    EXPECT_EQ(payload_of(a[0]), want.wire());
    EXPECT_EQ(payload_of(a[0]).size(), 4u + 8 + 5 * 24);
    dp.fail[QK_OP_GET_SRG_PATH] = 1;
    EXPECT_TRUE(deliver(HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ, {}).empty()) << "no path, no answer";
    std::filesystem::remove_all(hsw_host_path("/tmp/srg"));
}

namespace {

// A key-exchange request: kind 1, the user and the key with their NULs (an
// empty text as an empty value).
bytes ssh_request(const std::string &user, const std::string &key)
{
    auto t = [](const std::string &s) { return s.empty() ? bytes{} : text(s, s.size() + 1); };
    return tlvs().num(1, 1, 4).add(2, t(user)).add(3, t(key)).wire();
}

}  // namespace

class PfmSshRelay : public Pfm {
protected:
    const char *args = "/tmp/ssh_update_args";
    std::string keyfile;

    void SetUp() override
    {
        Pfm::SetUp();
        std::filesystem::remove_all(hsw_host_path("/tmp/sm"));
        ASSERT_EQ(hsw_host_mkdirs(args), 0);
        std::filesystem::remove(hsw_host_path(args));
        // Records its arguments; "killme" is killed by a signal, "gone" exits 127.
        ASSERT_NO_FATAL_FAILURE(put_host_file("/ulmo/bin/sm_ssh_update.sh",
                                              "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " +
                                                  hsw_host_path(args) + "; done\necho >> " + hsw_host_path(args) +
                                                  "\ncase \"$2\" in killme) kill -9 $$;; gone) exit 127;; esac\n",
                                              0755));
        ASSERT_NO_FATAL_FAILURE(put_host_file("/ulmo/etc/ssh_host_rsa_key.pub", "ssh-rsa HOSTKEY host\n"));
        ASSERT_NO_FATAL_FAILURE(attach());
        // The supervisor at 0x0501 is module 4.
        keyfile = hsw_host_path("/tmp/sm/remote_user_keys/mod4_id_rsa.pub");
    }

    // The answer's status and host key (hex).
    std::pair<std::string, std::string> exchange(const std::string &user, const std::string &key)
    {
        std::vector<sent> a = deliver(HZQ_OPC_SM_SSH_KEY_EXCHG, ssh_request(user, key));
        if (a.size() != 1)
            return {"no answer", ""};
        bytes p = payload_of(a[0]);
        return {tlv_hex(p, 5), tlv_hex(p, 4)};
    }

    std::string script_ran()
    {
        std::string s = host_file(args);
        std::filesystem::remove(hsw_host_path(args));
        return s;
    }
};

// The update script runs for a user name of letters, digits, '.', '_' and
// '-' that does not begin with '-', with its command word and the name as
// two arguments; any other name, and an empty key, fail without it. A
// script that exits 127 or is killed fails the request; every answer
// carries this host's key without its newline.
TEST_F(PfmSshRelay, UserNamesTheScriptIsRunFor)
{
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 user@sup";
    std::string host;
    for (char c : std::string("ssh-rsa HOSTKEY host")) {
        char b[3];
        snprintf(b, sizeof b, "%02x", (uint8_t)c);
        host += b;
    }
    host += "00";
    const struct {
        std::string user, key, status, ran;
    } cases[] = {
        {"admin", key, "00000000", "[authorized_keys][admin]\n"},
        {"a.b_c-9", key, "00000000", "[authorized_keys][a.b_c-9]\n"},
        {"ad min", key, "4238000f", ""},
        {"a;b", key, "4238000f", ""},
        {"-oProxy", key, "4238000f", ""},
        {"admin", "", "82380016", ""},
        {"gone", key, "4238000f", "[authorized_keys][gone]\n"},
        {"killme", key, "4238000f", "[authorized_keys][killme]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user + " / " + c.key);
        auto [status, host_key] = exchange(c.user, c.key);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(host_key, host);
        EXPECT_EQ(script_ran(), c.ran);
    }
    fflush(stdout);
    testing::internal::CaptureStdout();
    exchange("gone", key);
    exchange("killme", key);
    fflush(stdout);
    std::string said = testing::internal::GetCapturedStdout();
    const std::string script = hsw_host_path("/ulmo/bin/sm_ssh_update.sh");
    EXPECT_NE(said.find("sm_ssh_system_cmd: call for command '" + script + " authorized_keys gone' failed"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("sm_ssh_system_cmd: command " + script + " authorized_keys killme failed with return code"),
              std::string::npos)
        << said;
}

// The old user-key file is removed before the new one is written: a link
// planted there goes (its target untouched), a second key replaces the
// first whole; a path that cannot be removed fails the request.
TEST_F(PfmSshRelay, AUserKeyFileIsRemovedBeforeItIsWritten)
{
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFirstKeyOfTheUser user@sup";
    ASSERT_EQ(exchange("admin", key).first, "00000000");
    EXPECT_EQ(host_file_at(keyfile), key + "\n");
    const std::string victim = hsw_host_path("/tmp/victim");
    std::ofstream(victim) << "victim\n";
    ASSERT_EQ(::unlink(keyfile.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), keyfile.c_str()), 0);
    EXPECT_EQ(exchange("admin", "ssh-rsa SECOND").first, "00000000");
    EXPECT_EQ(host_file_at(victim), "victim\n");
    struct stat st;
    ASSERT_EQ(lstat(keyfile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(host_file_at(keyfile), "ssh-rsa SECOND\n") << "replaced whole";
    script_ran();

    ASSERT_EQ(::unlink(keyfile.c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directories(keyfile + "/x"));
    EXPECT_EQ(exchange("admin", key).first, "4238000f");
    EXPECT_EQ(script_ran(), "") << "the script does not run";
    std::filesystem::remove_all(hsw_host_path("/tmp/sm"));
    std::filesystem::remove(victim);
}

// The agent's stop writes 0 to the heartbeat indicator and the agent status
// and removes its opcodes; its start installs the thirteen again, tells the
// data path it is up (1), asks it to notify the connected ports again (key
// 2) and stores the release as card version 1.
TEST_F(Pfm, TheAgentStopsAndStartsAgain)
{
    const uint32_t opcodes[] = {148504, 148505, 148506, 148507, 55302,  148517, 148508,
                                148574, 148575, 148518, 148529, 148551, 148555};
    qk_agent_handler_t h = nullptr;
    qk_pfm_agent_exit();
    EXPECT_EQ(words_written(QK_OP_SET_DPA_HEARTBEAT), std::vector<uint32_t>{0});
    EXPECT_EQ(words_written(QK_OP_SET_DPA_STATUS), std::vector<uint32_t>{0});
    EXPECT_EQ(qk_hsw_rt_info.pfm_timer, 0u);
    for (uint32_t op : opcodes)
        EXPECT_NE(qk_agent_lookup_handler(op, &h), 0) << op;
    dpadbl::dp().calls.clear();
    ASSERT_EQ(qk_pfm_agent_init(), 0);
    for (uint32_t op : opcodes)
        EXPECT_EQ(qk_agent_lookup_handler(op, &h), 0) << op;
    EXPECT_NE(qk_hsw_rt_info.pfm_timer, 0u);
    EXPECT_EQ(words_written(QK_OP_SET_DPA_STATUS), std::vector<uint32_t>{1});
    std::vector<dpadbl::call> notify = dpadbl::calls_of(QK_OP_NOTIFY_ALL_CONNECTED_PORTS);
    ASSERT_EQ(notify.size(), 1u);
    EXPECT_EQ(notify[0].key, 2u);
    std::vector<dpadbl::call> version = dpadbl::calls_of(QK_OP_SET_CARD_VERSION);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].key, 1u);
    EXPECT_EQ(std::string((const char *)version[0].in.data()), std::string(HSW_RELEASE_VERSION));
}

// The unsolicited heartbeat goes to the node given, answers no request (id
// 0), counts as a response sent and leaves the rate limit's time alone;
// without the data path's facts it carries only the reset request and the
// module number.
TEST_F(Pfm, TheUnsolicitedHeartbeat)
{
    ASSERT_NO_FATAL_FAILURE(attach());
    sends().clear();
    qk_send_cpm_heartbeat(SUP_NODE);
    ASSERT_EQ(sends().size(), 1u);
    EXPECT_EQ(sends()[0].daddr, SUP_NODE);
    EXPECT_EQ(be32(sends()[0].msg, 20), HZQ_OPC_HSW_MGR_HEARTBEAT);
    bytes p = payload_of(sends()[0]);
    EXPECT_EQ(tlv_hex(p, 57), "0000000000000000");
    EXPECT_EQ(tlv_hex(p, 9), "01");
    EXPECT_EQ(tlv_hex(p, 1), "05000000");
    EXPECT_EQ(tlv_hex(p, 10), "20");
    EXPECT_EQ(pfm_stats.hb_rsp_sent, 1u);
    EXPECT_EQ(heartbeat_last_time.tv_sec, 0);
    dpadbl::dp().fail[QK_OP_GET_PFM_HB_INFO] = 1;
    sends().clear();
    qk_send_cpm_heartbeat(SUP_NODE);
    ASSERT_EQ(sends().size(), 1u);
    p = payload_of(sends()[0]);
    EXPECT_EQ(tlv_hex(p, 10), "00");
    EXPECT_EQ(tlv_hex(p, 7), "00000000");
    EXPECT_EQ(tlv_hex(p, 1), "05000000");
    EXPECT_EQ(tlv_hex(p, 9), "01");
    EXPECT_EQ(pfm_stats.hb_rsp_sent, 2u);
}
