// The service data-path agent over the supervisor framework on the recording
// call channel: the service BD and a port's organisation flag with their
// common answer, the refusals that answer nothing, the statistics read and
// clear, the IP database answer, the node-information limit and the
// learnt-address notification.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "agents/vns/qk_vns_agent.h"
#include "agents/vns/qk_vns_sdp.h"
#include "fw_env.h"
#include "qk_agent.h"
#include "qk_cpminfo_api.h"

using namespace fwt;

namespace {

using tlv = std::pair<uint16_t, bytes>;

// Builds a request's payload: a big-endian count, then type, length and value for each record.
// {55, u8(1)} becomes 00 37 00 01 01.
bytes tlv16(const std::vector<tlv> &recs)
{
    bytes a = {0, 0, (uint8_t)(recs.size() >> 8), (uint8_t)recs.size()};
    for (auto &[t, v] : recs) {
        a.push_back(t >> 8);
        a.push_back(t & 0xFF);
        a.push_back(v.size() >> 8);
        a.push_back(v.size() & 0xFF);
        a.insert(a.end(), v.begin(), v.end());
    }
    return a;
}
// The reverse of tlv16 for answers, with the count read as 32 bits. The loop ends at the count or
// when fewer than four bytes are left for another record header, so a count that is too high
// yields fewer records and fails the tests' size checks.
std::vector<tlv> parse(const bytes &a)
{
    std::vector<tlv> out;
    if (a.size() < 4)
        return out;
    const uint32_t n = be32(a, 0);
    size_t at = 4;
    for (uint32_t i = 0; i < n && at + 4 <= a.size(); i++) {
        const uint16_t t = (uint16_t)(a[at] << 8 | a[at + 1]), l = (uint16_t)(a[at + 2] << 8 | a[at + 3]);
        out.push_back({t, bytes(a.begin() + (long)at + 4, a.begin() + (long)(at + 4 + l))});
        at += 4 + l;
    }
    return out;
}
// Reads a big-endian value of whatever length the record has, so one-, two- and four-byte values
// are compared alike. An empty value gives 0, and beyond four bytes the leading ones are lost.
uint32_t be(const bytes &v)
{
    uint32_t x = 0;
    for (uint8_t b : v)
        x = x << 8 | b;
    return x;
}
bytes be16(uint16_t v) { return {(uint8_t)(v >> 8), (uint8_t)v}; }
bytes be32b(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }
bytes u8(uint8_t v) { return {v}; }
size_t count_of(const std::vector<tlv> &m, uint16_t type)
{
    size_t n = 0;
    for (auto &t : m)
        n += t.first == type;
    return n;
}
// The pointer leads into the caller's list and is good as long as that list is. It is null when
// the type is absent.
const bytes *first(const std::vector<tlv> &m, uint16_t type)
{
    for (auto &t : m)
        if (t.first == type)
            return &t.second;
    return nullptr;
}

// A valid node record of operation 459 (configured, in BD 0, L3 mode).
bytes node_rec()
{
    bytes r(56, 0);
    r[0] = 1;
    r[25] = 1;
    return r;
}

// Sends requests through the daemon's own message dispatch, so that the opcode selects the handler
// as it would for a supervisor. The recorder is reset after the init, and the calls a test counts
// are therefore its own.
class VnsSdpAgent : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(qk_vns_sdp_agent_init(), 0);
        dpadbl::reset();
    }
    void TearDown() override
    {
        // The answer hook belongs to the test that set it and is removed before the exit, whose
        // calls then get the ordinary answers.
        dpadbl::dp().answer = nullptr;
        qk_vns_sdp_agent_exit();
        FwTest::TearDown();
    }
    // The answer's TLVs, or none when nothing was sent.
    std::vector<tlv> ask(uint32_t opcode, const bytes &payload, bool *sent = nullptr)
    {
        // Old messages are dropped first, so an empty list afterwards means that this request got
        // no answer. The sent flag is needed because an answer without records and no answer at
        // all both return an empty list.
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(opcode, 1, payload)));
        qk_agent_process_msg(&req);
        if (sent)
            *sent = !sends().empty();
        if (sends().empty())
            return {};
        // The last message is taken as the answer, and its records start after 44 bytes of header.
        const bytes &m = sends().back().msg;
        return parse(bytes(m.begin() + 44, m.end()));
    }
};

}  // namespace

TEST_F(VnsSdpAgent, TheServiceBdAndAPortsOrganisationAnswerTheCommonResponse)
{
    dpadbl::dp().out_any[54] = {3, 0, 0, 0};
    // A software BD without a hardware BD: nothing set, no answer.
    dpadbl::dp().fail[623] = 3;
    bool sent = true;
    ask(161793, tlv16({{144, be32b(30)}}), &sent);
    EXPECT_FALSE(sent);
    // The lookup failed, so the bridge domain must not be set with a made-up number.
    EXPECT_TRUE(dpadbl::calls_of(454).empty());
    dpadbl::dp().fail.clear();
    dpadbl::dp().out_any[623] = {7, 0};
    auto a = ask(161793, tlv16({{144, be32b(30)}}), &sent);
    ASSERT_TRUE(sent);
    auto c = dpadbl::calls_of(454);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 3u) << "the service bridge domain";
    // The hardware bridge domain 7 from operation 623, little-endian in an eight-byte value.
    EXPECT_EQ(c[0].in, (bytes{7, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_NE(first(a, 10), nullptr);
    EXPECT_EQ(be(*first(a, 10)), 0u);
    EXPECT_EQ(be(*first(a, 11)), 3u) << "the card number";

    // An interface index of no local port: status 7 with the request's
    // index and flag, nothing sent to the data path.
    a = ask(161814, tlv16({{4, be32b(0x1234)}, {55, u8(1)}}), &sent);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(dpadbl::calls_of(552).empty());
    EXPECT_EQ(be(*first(a, 10)), 7u);
    EXPECT_EQ(be(*first(a, 12)), 0x1234u);
    // A failed request still returns the index and the flag it was sent, so the supervisor can
    // tell which port the status is for.
    EXPECT_EQ(be(*first(a, 13)), 1u);
    // A port channel of LTL 1041: the flag goes to the port (552, key 10).
    dpadbl::dp().out_any[145] = {0x11, 4, 0, 0};
    a = ask(161814, tlv16({{4, be32b(0x16000005)}, {55, u8(1)}}), &sent);
    c = dpadbl::calls_of(552);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 10u);
    // LTL 1041 is 0x0411, giving 11 04 00 00, and the flag follows at byte 4.
    EXPECT_EQ(c[0].in, (bytes{0x11, 4, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(be(*first(a, 10)), 0u);
    dpadbl::dp().fail[552] = 1;
    a = ask(161814, tlv16({{4, be32b(0x16000005)}, {55, u8(0)}}), &sent);
    // The data path's own status was 1, so 7 is the agent's code for both kinds of failure.
    EXPECT_EQ(be(*first(a, 10)), 7u) << "a refusal of the data path";
}

TEST_F(VnsSdpAgent, ConnectionRequestsOfNoNodeOrNoProfileAnswerNothing)
{
    bool sent = true;
    // Node 0: no node read, no answer.
    ask(161815, tlv16({{64, bytes(8, 0)}, {0, be16(0)}, {65, be16(3)}}), &sent);
    EXPECT_FALSE(sent);
    EXPECT_TRUE(dpadbl::calls_of(459).empty());
    // Node 5 not configured: no listing asked for.
    ask(161815, tlv16({{64, bytes(8, 0)}, {0, be16(5)}, {65, be16(3)}}), &sent);
    EXPECT_FALSE(sent);
    // One read of the node was needed to find that it is not configured, and the request ended
    // there.
    EXPECT_EQ(dpadbl::calls_of(459).size(), 1u);
    EXPECT_TRUE(dpadbl::calls_of(706).empty());
    // Configured: the listing of 3 records from the request's cookie.
    dpadbl::dp().out_any[459] = node_rec();
    auto a = ask(161815, tlv16({{64, bytes{0, 0, 0, 0, 0, 0, 0, 9}}, {0, be16(5)}, {65, be16(3)}}), &sent);
    EXPECT_TRUE(sent);
    auto c = dpadbl::calls_of(706);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 5u);
    // The room asked for depends on the request: a 12-byte head and 106 bytes for each record, so
    // three records need 330.
    EXPECT_EQ(c[0].count, 12u + 3 * 106);
    ASSERT_GE(c[0].in.size(), 12u);
    // The request has the cookie as eight big-endian bytes ending in 9; the data path gets it
    // little-endian, so the 9 moves to byte 0.
    EXPECT_EQ(c[0].in[0], 9u) << "the cookie";
    EXPECT_EQ(c[0].in[8], 3u) << "the count";
    dpadbl::dp().fail[706] = 2;
    ask(161815, tlv16({{64, bytes(8, 0)}, {0, be16(5)}, {65, be16(0)}}), &sent);
    EXPECT_FALSE(sent) << "a refused listing answers nothing";
    // Profile 0: nothing asked.
    ask(161822, tlv16({{185, bytes(8, 0)}, {187, be32b(0)}, {188, be16(3)}}), &sent);
    EXPECT_FALSE(sent);
    EXPECT_TRUE(dpadbl::calls_of(1058).empty());
    ask(161822, tlv16({{185, bytes(8, 0)}, {187, be32b(12)}, {188, be16(3)}}), &sent);
    EXPECT_TRUE(sent);
    c = dpadbl::calls_of(1058);
    ASSERT_EQ(c.size(), 1u);
    // The same rule for profiles: 0 is refused before the listing, and any other id, here 12,
    // becomes its key.
    EXPECT_EQ(c[0].key, 12u);
}

TEST_F(VnsSdpAgent, StatisticsAreReadPerNodeClearedOrNotAnsweredAtAll)
{
    // Nodes 5 and 9 are configured.
    dpadbl::dp().answer = [](const dpadbl::call &k, void *buf, uint32_t, void *, uint32_t, uint32_t *status) {
        // Returning false leaves every other operation to the ordinary canned answers and
        // failures, so the failure of 564 below still works with this hook in place.
        if (k.opcode != 459)
            return false;
        // A record of zeros stands for a node that is not configured, so the scan succeeds in
        // reading it and passes it over.
        bytes r(56, 0);
        if (k.key == 5 || k.key == 9)
            r = node_rec();
        memcpy(buf, r.data(), r.size());
        *status = 0;
        return true;
    };
    bool sent = false;
    // Row 51 asks for a clear instead of a read, row 56 limits a clear to the flow table, and row
    // 0 is the node, where 0 means every node.
    auto a = ask(161813, tlv16({{51, u8(0)}, {56, u8(0)}, {0, be16(0)}}), &sent);
    ASSERT_TRUE(sent);
    EXPECT_EQ(be(*first(a, 47)), 2u) << "every configured node";
    EXPECT_EQ(count_of(a, 0), 2u);
    auto p = dpadbl::calls_of(564);
    ASSERT_EQ(p.size(), 2u);
    // Node 5 comes first because the scan goes up through the indexes. The packet counters take
    // 392 bytes and operation 563 takes 512.
    EXPECT_EQ(p[0].key, 5u);
    EXPECT_EQ(p[0].count, 392u);
    EXPECT_EQ(dpadbl::calls_of(563)[0].count, 512u);
    // Node 9 alone.
    a = ask(161813, tlv16({{51, u8(0)}, {56, u8(0)}, {0, be16(9)}}), &sent);
    EXPECT_EQ(be(*first(a, 47)), 1u);
    a = ask(161813, tlv16({{51, u8(0)}, {56, u8(0)}, {0, be16(7)}}), &sent);
    ASSERT_TRUE(sent);
    EXPECT_EQ(be(*first(a, 47)), 0u) << "a node that does not exist: an empty answer";
    // One node's packet counters unreadable: no answer at all.
    dpadbl::dp().fail[564] = 2;
    ask(161813, tlv16({{51, u8(0)}, {56, u8(0)}, {0, be16(0)}}), &sent);
    // One unreadable node drops the whole answer, so a supervisor does not get totals with a node
    // missing.
    EXPECT_FALSE(sent);
    dpadbl::dp().fail.clear();
    // Clear node 9: packet then flow counters (454 operations 13, 12).
    dpadbl::dp().calls.clear();
    a = ask(161813, tlv16({{51, u8(1)}, {56, u8(0)}, {0, be16(9)}}), &sent);
    ASSERT_TRUE(sent);
    // A clear is answered too, with a node count of 0.
    EXPECT_EQ(be(*first(a, 47)), 0u);
    auto s = dpadbl::calls_of(454);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].key, 13u);
    EXPECT_EQ(s[1].key, 12u);
    EXPECT_EQ(s[0].in, (bytes{9, 0, 0, 0, 0, 0, 0, 0}));
    // Clear with the flow-table flag: the flow table alone (operation 14).
    dpadbl::dp().calls.clear();
    a = ask(161813, tlv16({{51, u8(1)}, {56, u8(1)}, {0, be16(0)}}), &sent);
    ASSERT_TRUE(sent);
    s = dpadbl::calls_of(454);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].key, 14u);
    // The flow table is cleared as a whole, so no node has to be read first.
    EXPECT_TRUE(dpadbl::calls_of(459).empty());
}

TEST_F(VnsSdpAgent, NodeInformationStopsAt64NodesAndTheIpDatabaseAnswerIsWhole)
{
    // Every node 1..255 configured: the answer holds the first 64.
    dpadbl::dp().out_any[459] = node_rec();
    dpadbl::dp().out_any[458] = {1, 0, 0, 0, 0, 0, 0, 0};
    dpadbl::dp().fail[25] = 3;  // no ports
    bool sent = false;
    auto a = ask(161812, tlv16({{44, be32b(0)}}), &sent);
    ASSERT_TRUE(sent);
    EXPECT_EQ(be(*first(a, 46)), 1u) << "the service data path's enable flag";
    EXPECT_EQ(be(*first(a, 47)), 64u);
    EXPECT_EQ(count_of(a, 48), 64u);
    // 64 nodes fill the answer; one more is read before the scan finds that there is no room for
    // it.
    EXPECT_EQ(dpadbl::calls_of(459).size(), 65u) << "the scan stops at the 65th node";

    // No learnt address: 990 zero pairs still go, indexes first.
    dpadbl::dp().fail[433] = 4;
    a = ask(161823, {}, &sent);
    ASSERT_TRUE(sent);
    // 990 indexes and 990 addresses make 1980 records. They come as two blocks, so pair i is made
    // of records i and 990 + i, and the first address is record 990.
    ASSERT_EQ(a.size(), 1980u);
    EXPECT_EQ(count_of(a, 14), 990u);
    EXPECT_EQ(a[0].first, 14u);
    EXPECT_EQ(a[990].first, 3u);
    EXPECT_EQ(be(a[0].second), 0u);
}

TEST_F(VnsSdpAgent, ALearntAddressGoesToEverySupervisorAsNotification161798)
{
    // u32 IPv4, LTL 60, old LTL 0, BD, command 1.
    uint8_t ev[26] = {};
    // The event is in host order: the address at 0, the LTL at 4 and the command at 18. The old
    // LTL between them stays 0, which means that there was no earlier port.
    const uint32_t ip = 0x0a000005, ltl = 60;
    memcpy(ev, &ip, 4);
    memcpy(ev + 4, &ltl, 4);
    ev[18] = 1;
    // Little-endian 0x1c001000, the interface index expected in row 4 of the notification.
    dpadbl::dp().out_any[281] = {0x00, 0x10, 0, 0x1c};
    sends().clear();
    EXPECT_EQ(qk_vns_sdp_agent_ipdb_info(ev), -1) << "no supervisor connected";
    EXPECT_TRUE(sends().empty());
    cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
    ASSERT_EQ(qk_vns_sdp_agent_ipdb_info(ev), 0);
    ASSERT_EQ(sends().size(), 1u);
    const bytes &m = sends()[0].msg;
    EXPECT_EQ(be32(m, 12), 753u);
    EXPECT_EQ(be32(m, 20), 161798u);
    auto a = parse(bytes(m.begin() + 44, m.end()));
    EXPECT_EQ(be(*first(a, 9)), 1u);
    EXPECT_EQ(be(*first(a, 3)), ip);
    EXPECT_EQ(be(*first(a, 4)), 0x1c001000u);
    EXPECT_EQ(be(*first(a, 5)), 0u) << "no old port";
    // There is one lookup for each of the two events, so the first was looked up even though no
    // supervisor was there to receive it.
    EXPECT_EQ(dpadbl::calls_of(281).size(), 2u) << "the old LTL 0 is not looked up";
}

TEST_F(VnsSdpAgent, TheUnwindRunsFromItsStepAndAnUnknownStepDoesNothing)
{
    // Steps 2 and 12 are not steps of the unwind, yet the result is 0 as for a known one; the
    // missing operation 42 shows that nothing ran.
    EXPECT_EQ(qk_vns_sdp_agent_graceful_exit(2), 0);
    EXPECT_EQ(qk_vns_sdp_agent_graceful_exit(12), 0);
    EXPECT_TRUE(dpadbl::calls_of(42).empty());
    dpadbl::dp().out_any[42] = {10, 0, 0, 0};
    dpadbl::dp().out_any[621] = {33, 0};
    // The teardown goes from port to bridge domain: the internal port's native VLAN is read,
    // operation 621 turns it into 33, and 33 becomes the key of operation 5.
    EXPECT_EQ(qk_vns_sdp_agent_graceful_exit(5), 0);
    auto c = dpadbl::calls_of(42);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].key, 6u) << "the internal port";
    auto d = dpadbl::calls_of(5);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].key, 33u);
    EXPECT_TRUE(dpadbl::calls_of(139).empty()) << "step 5 leaves the registrations";
    // Without its native VLAN nothing is destroyed.
    dpadbl::reset();
    dpadbl::dp().fail[42] = 4;
    // The unwind still returns 0 when the VLAN cannot be read; it skips the destruction because it
    // has no bridge domain to name.
    EXPECT_EQ(qk_vns_sdp_agent_graceful_exit(3), 0);
    EXPECT_TRUE(dpadbl::calls_of(5).empty());
    // The fixture's exit still has to run after this, and it should not meet the failure set for
    // this step.
    dpadbl::dp().fail.clear();
}
