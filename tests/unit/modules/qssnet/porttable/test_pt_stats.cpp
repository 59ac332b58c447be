// Port statistics: the 400-byte record, channels as the sum of their members,
// clearing, and the smoothed rates on a fixed sequence of samples.
#include <cstring>

#include "ft_fixture.h"

using namespace ft;

namespace {

struct words {
    uint64_t w[50];
};

words read(uint32_t ltl)
{
    words r;
    memset(&r, 0xee, sizeof r);
    EXPECT_EQ(qk_get_port_stats(ltl, &r), 0u) << "ltl " << ltl;
    return r;
}

// Counters of a port: every counter the record carries set to base + its word.
void fill(qk_port_entry_t *e, uint64_t base)
{
    qk_port_stats_block_t &b = e->stats;
    uint64_t *rx[] = {&b.rx_pkts,        &b.rx_ucast_pkts, &b.rx_flood_pkts, &b.rx_bcast_pkts,
                      &b.rx_jumbo_pkts,  &b.rx_mcast_pkts, &b.rx_bytes,      &b.rx_flood_bytes,
                      &b.rx_ucast_bytes, &b.rx_mcast_bytes, &b.rx_bcast_bytes, &b.rx_drops};
    for (uint32_t i = 0; i < 12; i++)
        *rx[i] = base + i;
    b.rx_byte_rate = base + 12;
    b.rx_pkt_rate = base + 13;
    b.word14 = 0x77;
    uint64_t *tx[] = {&b.tx_pkts,        &b.tx_ucast_pkts,  &b.tx_bcast_pkts,  &b.tx_jumbo_pkts,
                      &b.tx_mcast_pkts,  &b.tx_bytes,       &b.tx_ucast_bytes, &b.tx_mcast_bytes,
                      &b.tx_bcast_bytes, &b.tx_drops,       &b.tx_flood_pkts};
    for (uint32_t i = 0; i < 11; i++)
        *tx[i] = base + 15 + i;
    b.tx_byte_rate = base + 26;
    b.tx_pkt_rate = base + 27;
    b.bpdu_count = base + 31;
    b.stats_cleared = 1;
    b.stats_carried = 0xabcd;
    for (uint32_t i = 0; i < QK_PORT_DFW_STATS; i++)
        b.dfw[i] = 1000 + i;
}

class Stats : public Features {
  protected:
    // Channel 1040 (entry 0) with members 18 and 19 in sub-group 0.
    void channel()
    {
        port(18, QK_PORT_TYPE_PHYS);
        port(19, QK_PORT_TYPE_PHYS);
        qk_port_entry_t *c = port(1040, QK_PORT_TYPE_PC);
        c->pc_entry_index = 0;
        entry(18)->pc_ltl = 1040;
        entry(19)->pc_ltl = 1040;
        pt::w().members.count[0] = 2;
        pt::w().members.member[0][0] = 18;
        pt::w().members.member[0][1] = 19;
        pt::w().members.member[0][2] = 20;  // beyond the count: not read
    }
};

TEST_F(Stats, RecordCarriesEachCounterInItsWord)
{
    fill(port(60, QK_PORT_TYPE_VIRT), 100);
    words r = read(60);
    for (uint32_t i = 0; i < 50; i++) {
        uint64_t want = 0;
        if (i <= 13 || (i >= 15 && i <= 27) || i == 31)
            want = 100 + i;
        else if (i == 32)
            want = 1 | (0xabcdull << 32);
        else if (i >= 33 && i <= 43)
            want = 1000 + (i - 33);
        else if (i >= 46)
            want = 1000 + 13 + (i - 46);
        EXPECT_EQ(r.w[i], want) << "word " << i;
    }
    EXPECT_EQ(qk_get_port_stats(61, &r), 4u);
    EXPECT_EQ(qk_get_port_stats(60, nullptr), 2u);
}

TEST_F(Stats, ChannelIsTheSumOfItsMembersAndClearingKeepsItsTotals)
{
    channel();
    fill(entry(18), 100);
    fill(entry(19), 200);
    port(20, QK_PORT_TYPE_PHYS);
    fill(entry(20), 5000);
    qk_port_entry_t *c = entry(1040);
    fill(c, 0);
    c->stats.rx_flood_pkts = 7;
    words before = read(1040);
    EXPECT_EQ(before.w[0], 0u + 100 + 200);
    EXPECT_EQ(before.w[2], 7u) << "flood counters are the channel's own";
    EXPECT_EQ(before.w[12], 12u + 112 + 212) << "receive rates are summed";
    EXPECT_EQ(before.w[26], 126u + 226) << "the channel's own transmit rates are not";
    EXPECT_EQ(before.w[31], 31u + 131 + 231);
    EXPECT_EQ(before.w[33], 1000u);

    // Clearing one member: its counts go to zero, the channel's totals stay.
    ASSERT_EQ(qk_clear_port_stats(18, nullptr), 0u);
    words m = read(18);
    EXPECT_EQ(m.w[0], 0u);
    EXPECT_EQ(m.w[12], 112u) << "rates survive a clear";
    EXPECT_EQ(m.w[34], 0u);
    words after = read(1040);
    for (uint32_t i : {0u, 1u, 3u, 5u, 6u, 8u, 9u, 10u, 11u, 15u, 16u, 17u, 19u, 20u, 21u, 22u, 23u, 24u, 25u})
        EXPECT_EQ(after.w[i], before.w[i]) << "word " << i;
    EXPECT_EQ(after.w[4], before.w[4] - 104) << "jumbo counts are not carried";

    // Clearing the channel: it reports 0, its members keep their counts.
    ASSERT_EQ(qk_clear_port_stats(1040, nullptr), 0u);
    words cleared = read(1040);
    for (uint32_t i : {0u, 1u, 3u, 5u, 6u, 8u, 9u, 10u, 11u, 15u, 16u, 17u, 19u, 20u, 21u, 22u, 23u, 24u, 25u})
        EXPECT_EQ(cleared.w[i], 0u) << "word " << i;
    EXPECT_EQ(read(19).w[0], 200u);

    // Clearing every port walks the channels after their members.
    fill(entry(19), 300);
    ASSERT_EQ(qk_clear_all_port_stats(0), 0u);
    for (uint32_t ltl : {18u, 19u, 1040u}) {
        words r = read(ltl);
        for (uint32_t i : {0u, 1u, 3u, 6u, 15u, 20u, 25u, 31u})
            EXPECT_EQ(r.w[i], 0u) << "ltl " << ltl << " word " << i;
    }
}

TEST_F(Stats, RatesFollowTheWeightedAverage)
{
    qk_port_stats_block_t &b = port(60, QK_PORT_TYPE_VIRT)->stats;
    ASSERT_EQ(b.rate_weight, 2u);
    // Samples every five seconds; the expected rates, in hundredths per
    // second, worked out by hand: rate = (2 * 100 * per_second + 98 * rate) / 100.
    struct {
        uint64_t rx_pkts, rx_bytes, tx_pkts;
        bool clear_before;
        uint64_t rx_pkt_rate, rx_byte_rate, tx_pkt_rate;
    } steps[] = {
        {500, 50000, 1000, false, 200, 20000, 400},   // per second 100, 10000, 200
        {1500, 50003, 1000, false, 596, 19600, 392},  // 200, 0 (3 / 5), 0
        {1500, 50003, 1000, false, 584, 19208, 384},  // 0, 0, 0: 58408 / 100 and so on
        {0, 0, 250, true, 572, 18823, 476},           // after a clear: 0, 0, 50 from the cleared counts
    };
    for (auto &s : steps) {
        if (s.clear_before) {
            ASSERT_EQ(qk_clear_port_stats(60, nullptr), 0u);
        }
        b.rx_pkts = s.rx_pkts;
        b.rx_bytes = s.rx_bytes;
        b.tx_pkts = s.tx_pkts;
        ASSERT_EQ(qk_update_rate_eth_veth(60), 0u);
        EXPECT_EQ(b.rx_pkt_rate, s.rx_pkt_rate);
        EXPECT_EQ(b.rx_byte_rate, s.rx_byte_rate);
        EXPECT_EQ(b.tx_pkt_rate, s.tx_pkt_rate);
        EXPECT_EQ(b.tx_byte_rate, 0u);
    }
    // Loaded counters: the next step measures from them (delta 0).
    words rec{};
    rec.w[0] = 90000;
    rec.w[6] = 9000000;
    ASSERT_EQ(qk_set_port_stats(60, reinterpret_cast<qk_port_stats_t *>(&rec)), 0u);
    ASSERT_EQ(qk_update_rate_eth_veth(60), 0u);
    EXPECT_EQ(b.rx_pkt_rate, 560u);
    EXPECT_EQ(b.rx_byte_rate, 18446u);
    // Op 315 stores the four rates only.
    rec.w[12] = 1, rec.w[13] = 2, rec.w[26] = 3, rec.w[27] = 4, rec.w[0] = 5;
    ASSERT_EQ(qk_set_port_rate_stats(60, &rec), 0u);
    EXPECT_EQ(b.rx_byte_rate, 1u);
    EXPECT_EQ(b.rx_pkt_rate, 2u);
    EXPECT_EQ(b.tx_byte_rate, 3u);
    EXPECT_EQ(b.tx_pkt_rate, 4u);
    EXPECT_EQ(b.rx_pkts, 90000u);
    EXPECT_EQ(qk_update_rate_eth_veth(61), 4u);
}

TEST_F(Stats, AllRatesSkipDownPortsChannelsAndSystemPorts)
{
    struct {
        uint32_t ltl, type;
        uint8_t state;
        bool computed;
    } ports[] = {
        {5, QK_PORT_TYPE_VIRT, QK_PORT_STATE_UP, false},     {18, QK_PORT_TYPE_PHYS, QK_PORT_STATE_UP, true},
        {19, QK_PORT_TYPE_PHYS, QK_PORT_STATE_DOWN, false},  {60, QK_PORT_TYPE_VIRT, QK_PORT_STATE_UP, true},
        {1040, QK_PORT_TYPE_PC, QK_PORT_STATE_UP, false},
    };
    for (auto &p : ports) {
        qk_port_entry_t *e = port(p.ltl, p.type);
        e->port_state = p.state;
        e->stats.rx_pkts = 500;
    }
    ASSERT_EQ(qk_update_rate_eth_veth_all(0), 0u);
    for (auto &p : ports)
        EXPECT_EQ(entry(p.ltl)->stats.rx_pkt_rate, p.computed ? 200u : 0u) << "ltl " << p.ltl;
}

TEST_F(Stats, ClearedIndicatorAndBpduCounts)
{
    for (uint32_t ltl : {5u, 18u, 60u})
        port(ltl, ltl == 18 ? QK_PORT_TYPE_PHYS : QK_PORT_TYPE_VIRT)->stats.bpdu_count = 9;
    ASSERT_EQ(qk_set_all_port_stats_clear_ind(0), 0u);
    for (uint32_t ltl : {5u, 18u, 60u})
        EXPECT_EQ(entry(ltl)->stats.stats_cleared, 1u);
    ASSERT_EQ(qk_reset_port_stats_clear_ind(60), 0u);
    EXPECT_EQ(entry(60)->stats.stats_cleared, 0u);
    EXPECT_EQ(qk_reset_port_stats_clear_ind(61), 4u);
    ASSERT_EQ(qk_clear_bpdu_stats(0), 0u);
    EXPECT_EQ(entry(5)->stats.bpdu_count, 9u) << "below LTL 18";
    EXPECT_EQ(entry(18)->stats.bpdu_count, 0u);
    EXPECT_EQ(entry(60)->stats.bpdu_count, 0u);
}

}  // namespace
