// Port counters on the recording call channel: the data path's record into
// the message record, the encoded answer, and the results of the reads and
// clears of ports and channels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "if_index.h"
#include "qk_agent.h"
#include "qk_hzq.h"
#include "tlvu.h"

#include "pa_env.h"

namespace {

// The counter TLVs of an answer in the order they come, with the data
// path's offset of each (rates at x100).
struct counter_row {
    uint16_t type;
    uint32_t dp_offset;
    bool rate;
};
const counter_row ORDER[19] = {
    {5, 0, false},     {21, 8, false},   {14, 40, false},  {15, 24, false},  {22, 32, false},
    {6, 48, false},    {7, 88, false},   {16, 96, true},   {17, 104, true},  {8, 120, false},
    {20, 128, false},  {12, 152, false}, {13, 136, false}, {23, 144, false}, {9, 160, false},
    {10, 192, false},  {11, 200, false}, {18, 208, true},  {19, 216, true},
};

class PaStats : public PaTest {
protected:
    void SetUp() override
    {
        PaTest::SetUp();
        ASSERT_TRUE(start());
        dpadbl::dp().calls.clear();
    }
    // A data-path record whose counter of TLV type t holds 1000 + t (a rate
    // 100 times 1000 + t plus 99 that the division drops).
    static std::vector<uint8_t> record()
    {
        std::vector<uint8_t> r(QK_ATTACH_PORT_STATS_SIZE, 0xEE);
        for (const counter_row &c : ORDER) {
            uint64_t v = c.rate ? (1000 + c.type) * 100 + 99 : 1000 + c.type;
            memcpy(r.data() + c.dp_offset, &v, 8);
        }
        return r;
    }
};

}  // namespace

TEST_F(PaStats, TheRecordIsConvertedAndEncodedInTheAnswersOrder)
{
    std::vector<uint8_t> dp = record();
    qk_stats_port_rsp_t rsp;
    memset(&rsp, 0xAB, sizeof rsp);
    rsp.if_index = 0x1c000000;
    qk_set_stats_cp_from_dp(&rsp.stats, dp.data());
    EXPECT_EQ(rsp.stats.rx_byte_rate, 1016u);
    EXPECT_EQ(rsp.stats.tx_pkt_rate, 1019u);
    EXPECT_EQ(rsp.stats.rx_ucast, 1021u);

    ASSERT_EQ(qk_stats_port_rsp_get_tlv_sz(&rsp), 248u);
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    ASSERT_EQ(qk_stats_port_rsp_to_tlv(&rsp, &out, &room, 0, &len, 0), 0);
    ASSERT_EQ(len, 248u);
    std::vector<uint8_t> want = {0, 0, 0, 2, 0, 3, 0, 4, 0x1c, 0, 0, 0, 0, 4, 0, 232, 0, 0, 0, 19};
    for (const counter_row &c : ORDER) {
        uint64_t v = 1000 + c.type;
        want.insert(want.end(), {(uint8_t)(c.type >> 8), (uint8_t)c.type, 0, 8});
        for (int s = 56; s >= 0; s -= 8)
            want.push_back((uint8_t)(v >> s));
    }
    EXPECT_EQ(std::vector<uint8_t>((uint8_t *)out, (uint8_t *)out + len), want);
    tlvu_free(out);
}

// Reads answer the record of the index's LTL; an unknown port or a refused
// read fails with the output untouched.
TEST_F(PaStats, ReadsOfPorts)
{
    dpadbl::dp().out[{45, 50}] = record();
    qk_stats_port_t s;
    memset(&s, 0x5A, sizeof s);
    ASSERT_EQ(qk_port_get_stats(pat::lveth(0), &s), 0);
    EXPECT_EQ(s.rx_pkts, 1005u);
    EXPECT_EQ(s.tx_flood, 1011u);

    memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(qk_port_get_stats(pat::veth(4097), &s), -1);
    EXPECT_EQ(s.rx_pkts, 0x5A5A5A5A5A5A5A5Aull);

    dpadbl::dp().fail[45] = 1;
    EXPECT_EQ(qk_port_get_stats(pat::lveth(0), &s), -1);
    EXPECT_EQ(s.rx_pkts, 0x5A5A5A5A5A5A5A5Aull) << "a refused port read leaves the output";
}

// A clear the data path refuses is reported as failed; an unknown port fails
// without a call.
TEST_F(PaStats, ARefusedClearIsNotReportedAsDone)
{
    EXPECT_EQ(qk_port_clear_stats(pat::lveth(0)), 0);
    ASSERT_FALSE(dpadbl::dp().calls.empty());
    EXPECT_EQ(dpadbl::dp().calls.back().opcode, 47);
    EXPECT_EQ(dpadbl::dp().calls.back().key, 50u);

    dpadbl::dp().fail[47] = 1;
    EXPECT_EQ(qk_port_clear_stats(pat::lveth(0)), -1);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_clear_stats(pat::veth(4097)), -1);
    for (const dpadbl::call &c : dpadbl::dp().calls)
        EXPECT_NE(c.opcode, 47);
}

// The rate timer has the data path recompute every port's rates (key only);
// a refusal changes nothing else.
TEST_F(PaStats, TheRateTimerRecomputesEveryPortsRates)
{
    EXPECT_EQ(qk_rate_timer_handler(nullptr), 0);
    ASSERT_EQ(dpadbl::dp().calls.size(), 1u);
    EXPECT_EQ(dpadbl::dp().calls[0].opcode, 314);
    EXPECT_EQ(dpadbl::dp().calls[0].flags, QK_DPA_FLAG_KEY_ONLY);
    dpadbl::dp().fail[314] = 3;
    EXPECT_EQ(qk_rate_timer_handler(nullptr), 0);
    EXPECT_EQ(dpadbl::dp().calls.size(), 2u);
}

// Rates handed back go to the port's LTL as the whole record; an unknown
// interface sends nothing.
TEST_F(PaStats, RatesHandedBackGoToThePortsLtl)
{
    std::vector<uint8_t> r = record();
    EXPECT_EQ(qk_port_update_rate_stats(pat::lveth(1), r.data()), 0);
    ASSERT_FALSE(dpadbl::dp().calls.empty());
    const dpadbl::call &c = dpadbl::dp().calls.back();
    EXPECT_EQ(c.opcode, 315);
    EXPECT_EQ(c.key, 51u);
    EXPECT_EQ(c.in, r);
    dpadbl::dp().fail[315] = 2;
    EXPECT_EQ(qk_port_update_rate_stats(pat::lveth(1), r.data()), 2);
    dpadbl::dp().calls.clear();
    EXPECT_EQ(qk_port_update_rate_stats(pat::veth(4097), r.data()), -1);
    for (const dpadbl::call &k : dpadbl::dp().calls)
        EXPECT_NE(k.opcode, 315);
}

namespace {

// A counter request (opcode 9004) through its handler: the answers sent.
using fwt::bytes;

std::vector<bytes> stat_request(uint8_t op, uint32_t if_index)
{
    qk_stats_port_req_t r{};
    r.op = op;
    r.if_index = if_index;
    void *out = nullptr;
    uint32_t room = 0, len = 0;
    EXPECT_EQ(qk_stats_port_req_to_tlv(&r, &out, &room, 0, &len, 0), 0);
    bytes payload((uint8_t *)out, (uint8_t *)out + len);
    tlvu_free(out);
    fwt::sends().clear();
    qk_hzq_req_t req = fwt::req_of(fwt::rx_frame(fwt::hzq(9004, 0x21, payload)));
    EXPECT_EQ(qk_port_stat_req_handler(&req, 9004, payload.data(), (uint32_t)payload.size()), 0);
    qk_dpa_hzq_drop(0, &req);
    std::vector<bytes> answers;
    for (const fwt::sent &m : fwt::sends())
        answers.emplace_back(m.msg.begin() + QK_HZQ_HDR_SIZE, m.msg.end());
    return answers;
}

}  // namespace

// A read is answered with the port's index and its counters; a clear
// clears the port's LTL and is answered empty.
TEST_F(PaStats, TheRequestHandlerAnswersReadsAndClears)
{
    dpadbl::dp().out[{45, 50}] = record();
    std::vector<bytes> a = stat_request(0, pat::lveth(0));
    ASSERT_EQ(a.size(), 1u);
    qk_stats_port_rsp_t *rsp = nullptr;
    ASSERT_EQ(qk_stats_port_rsp_to_struct(&rsp, a[0].data(), (int)a[0].size(), 0), 0);
    EXPECT_EQ(rsp->if_index, pat::lveth(0)) << "the answer names the port asked for";
    EXPECT_EQ(rsp->stats.rx_pkts, 1005u);
    tlvu_free(rsp);

    dpadbl::dp().calls.clear();
    a = stat_request(1, pat::lveth(0));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].empty());
    ASSERT_EQ(dpadbl::calls_of(47).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(47)[0].key, 50u);
}
