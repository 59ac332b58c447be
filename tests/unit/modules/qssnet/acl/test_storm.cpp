// Storm control in the loaded data path of the in-process test host: the
// rates of a port, the periodic check over the port's counters (first
// sample, a storm above the threshold blocks, a calm interval releases, the
// threshold itself is calm), the syslog lines of each change, the reset on
// disable, a joining channel member's rates and the counters' operation.
#include <string>
#include <vector>

#include "acl/qk_acl.h"
#include "acl_fixture.h"
#include "vmk/vmk_fault.h"
#include "porttable/qk_porttable.h"

namespace {

struct rate_cfg {
    uint64_t rate;
    uint32_t type, unused;
};
static_assert(sizeof(rate_cfg) == 16);

class Storm : public AclOps {
protected:
    static std::vector<std::string> lines;
    static void on_syslog(const void *p)
    {
        const char *c = static_cast<const char *>(p);
        // The text after the severity and the 50-byte tag.
        lines.emplace_back(c + 54);
    }
    void SetUp() override
    {
        AclOps::SetUp();
        ASSERT_EQ(qk_dp_register_notification(8, on_syslog, 0), 0);
        lines.clear();
        bcast = 0;
        // vEth indexes as the supervisor gives them: Veth1 and Veth2.
        for (uint32_t i = 0; i < 2; i++) {
            uint32_t idx = 0x1C000000u | i << 4;
            ASSERT_EQ(op_buf(283, vm[i], &idx), 0u);
        }
    }
    void TearDown() override
    {
        op_key(892, 0);
        for (uint32_t l : vm)
            qk_reset_storm_control_port(l);
        qk_dp_unregister_notification(8, on_syslog);
        AclOps::TearDown();
    }
    uint64_t bcast = 0;
    // The port's received broadcasts grow by n, then one check runs.
    void interval(uint32_t ltl, uint64_t n)
    {
        bcast += n;
        qk_port_stats_t s = {};
        s.rx_pkts = bcast;
        s.rx_bcast_pkts = bcast;
        s.rx_bcast_bytes = bcast * 100;
        ASSERT_EQ(qk_set_port_stats(ltl, &s), 0u);
        qk_storm_control_periodic_check(0);
    }
    static uint8_t blocked(uint32_t ltl, int k)
    {
        uint8_t st[3] = {9, 9, 9};
        EXPECT_EQ(op_buf(904, ltl, st), 0u);
        return st[k];
    }
    static uint32_t set_rate(uint32_t ltl, uint64_t rate, uint32_t type)
    {
        rate_cfg c = {rate, type, 0};
        return op_buf(897, ltl, &c);
    }
    size_t count(const std::string &text) const
    {
        size_t n = 0;
        for (const std::string &l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
};
std::vector<std::string> Storm::lines;

TEST_F(Storm, a_broadcast_storm_over_the_packet_rate_blocks_from_the_second_check_and_a_calm_one_releases)
{
    ASSERT_EQ(set_rate(vm[0], 1000, 1), 0u);
    uint8_t r[36] = {};
    ASSERT_EQ(op_buf(947, vm[0], r), 0u);
    EXPECT_EQ(r[0] | r[1] << 8, 1000);
    EXPECT_EQ(r[24], 1);
    // The first check only samples, however many frames came.
    interval(vm[0], 5000);
    EXPECT_EQ(blocked(vm[0], 0), 0);
    // Exactly the threshold is calm, one more storms.
    interval(vm[0], 1000);
    EXPECT_EQ(blocked(vm[0], 0), 0);
    interval(vm[0], 1001);
    EXPECT_EQ(blocked(vm[0], 0), 1);
    EXPECT_EQ(count("Broadcast packets Dropped at  Veth1"), 1u);
    interval(vm[0], 5000);
    EXPECT_EQ(count("Dropped at"), 1u) << "one line per change";
    interval(vm[0], 10);
    EXPECT_EQ(blocked(vm[0], 0), 0);
    EXPECT_EQ(count("Broadcast packets Allowed at  Veth1"), 1u) << ::testing::PrintToString(lines);
    // Types that are not a kind's change nothing.
    EXPECT_EQ(set_rate(vm[0], 5, 0), 0u);
    EXPECT_EQ(set_rate(vm[0], 5, 10), 0u);
    ASSERT_EQ(op_buf(947, vm[0], r), 0u);
    EXPECT_EQ(r[0] | r[1] << 8, 1000);
    EXPECT_EQ(set_rate(5000, 5, 1), 1u);
}

TEST_F(Storm, a_bits_rate_compares_bytes_and_disabling_allows_every_blocked_kind)
{
    // On, with a period long enough that only the test's checks run: 80
    // bit/s over 1000 s is 10,000 bytes an interval.
    ASSERT_EQ(op_key(892, 1), 0u);
    ASSERT_EQ(op_key(894, 1000), 0u);
    uint32_t v = 0;
    ASSERT_EQ(op_buf(898, 0, &v), 0u);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(op_buf(899, 0, &v), 0u);
    EXPECT_EQ(v, 1000u);
    ASSERT_EQ(set_rate(vm[1], 80, 2), 0u);
    interval(vm[1], 10);
    interval(vm[1], 100);
    EXPECT_EQ(blocked(vm[1], 0), 0) << "10,000 bytes: calm";
    interval(vm[1], 101);
    EXPECT_EQ(blocked(vm[1], 0), 1);
    lines.clear();
    ASSERT_EQ(op_key(892, 0), 0u);
    EXPECT_EQ(blocked(vm[1], 0), 0);
    EXPECT_EQ(count("Broadcast packets Allowed at  Veth2"), 1u);
    EXPECT_EQ(lines.size(), 1u);
    ASSERT_EQ(op_key(894, 0), 0u);
    ASSERT_EQ(op_buf(899, 0, &v), 0u);
    EXPECT_EQ(v, 1u) << "0 is taken as 1";
}

TEST_F(Storm, a_percent_rate_is_of_the_links_bytes_a_second_and_idle_ports_and_channels_are_not_checked)
{
    uint32_t speed = 0;
    ASSERT_EQ(qk_get_port_speed(vm[0], &speed), 0u);
    ASSERT_GT(speed, 0u);
    // 1 percent of speed x 1,048,576 / 8 bytes a second, over 1 second.
    uint64_t t = ((uint64_t)speed * 1048576 / 8) / 100;
    ASSERT_EQ(set_rate(vm[0], 1, 3), 0u);
    interval(vm[0], 1);
    interval(vm[0], t / 100);
    EXPECT_EQ(blocked(vm[0], 0), 0) << "at most the threshold";
    interval(vm[0], t / 100 + 1);
    EXPECT_EQ(blocked(vm[0], 0), 1);
    interval(vm[0], 1);
    EXPECT_EQ(blocked(vm[0], 0), 0);
    // Broadcasts counted while every traffic counter of the port reads 0:
    // the port is skipped and nothing is decided.
    ASSERT_EQ(set_rate(vm[1], 10, 1), 0u);
    for (uint64_t n : {1u, 1000u}) {
        qk_port_stats_t st = {};
        st.rx_bcast_pkts = n;
        ASSERT_EQ(qk_set_port_stats(vm[1], &st), 0u);
        qk_storm_control_periodic_check(0);
    }
    EXPECT_EQ(blocked(vm[1], 0), 0);
    // A channel LTL is never checked itself (its members are).
    uint32_t type = QK_PORT_TYPE_PC;
    ASSERT_EQ(qk_create_port(1040, &type), 0u);
    ASSERT_EQ(set_rate(1040, 10, 1), 0u);
    for (uint64_t n : {1u, 1000u, 2000u}) {
        qk_port_stats_t st = {};
        st.rx_pkts = st.rx_bcast_pkts = n;
        ASSERT_EQ(qk_set_port_stats(1040, &st), 0u);
        qk_storm_control_periodic_check(0);
    }
    EXPECT_EQ(blocked(1040, 0), 0);
    qk_reset_storm_control_port(1040);
    uint32_t none = 0;
    EXPECT_EQ(qk_destroy_port(1040, &none), 0u);
}

TEST_F(Storm, a_timer_that_cannot_start_leaves_storm_control_on_until_disabled_and_enabled_again)
{
    ASSERT_EQ(hsw_fault_arm("vmk_TimerSchedule", 1), VMK_OK);
    EXPECT_EQ(op_key(892, 1), 1u);
    hsw_fault_clear();
    uint32_t v = 0;
    ASSERT_EQ(op_buf(898, 0, &v), 0u);
    EXPECT_EQ(v, 1u) << "marked on without a check";
    EXPECT_EQ(op_key(892, 1), 0u) << "the same value: nothing to do";
    EXPECT_EQ(op_key(892, 0), 0u);
    EXPECT_EQ(op_key(892, 1), 0u) << "off and on again starts the timer";
    // A timer that does not start at an interval change leaves it on too.
    ASSERT_EQ(hsw_fault_arm("vmk_TimerSchedule", 1), VMK_OK);
    EXPECT_EQ(op_key(894, 500), 1u);
    hsw_fault_clear();
    ASSERT_EQ(op_buf(898, 0, &v), 0u);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(op_buf(899, 0, &v), 0u);
    EXPECT_EQ(v, 500u);
    EXPECT_EQ(op_key(892, 0), 0u);
    EXPECT_EQ(op_key(894, 1), 0u);
}

TEST_F(Storm, a_joining_member_takes_each_limited_kind_of_its_channel_and_a_leaving_one_none)
{
    ASSERT_EQ(set_rate(vm[1], 1000, 1), 0u);
    ASSERT_EQ(set_rate(vm[1], 8000, 5), 0u);
    qk_update_storm_config(vm[0], vm[1], 1);
    uint8_t r[36] = {};
    ASSERT_EQ(op_buf(947, vm[0], r), 0u);
    uint64_t rates[3];
    uint32_t types[3];
    memcpy(rates, r, 24);
    memcpy(types, r + 24, 12);
    EXPECT_EQ(rates[0], 1000u);
    EXPECT_EQ(types[0], 1u);
    EXPECT_EQ(rates[1], 8000u);
    EXPECT_EQ(types[1], 5u);
    EXPECT_EQ(rates[2], 0u);
    qk_update_storm_config(vm[0], vm[1], 2);
    ASSERT_EQ(op_buf(947, vm[0], r), 0u);
    memcpy(rates, r, 24);
    EXPECT_EQ(rates[0] | rates[1] | rates[2], 0u);
    // The counters: drops of the port and its received broadcasts.
    uint64_t st[6] = {};
    ASSERT_EQ(op_buf(895, vm[0], st), 0u);
    EXPECT_EQ(op_buf(895, 5000, st), 1u);
}

}  // namespace
