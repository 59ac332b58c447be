// Link changes on a virtual clock and the recording call channel: vEths
// re-applied when link and status disagree, the uplinks' debounce timer.
#include <gtest/gtest.h>

#include <cstring>

#include "aipc/dpa_timer.h"
#include <hsw/qk_dpa_indirect.h>
#include "cdm_env.h"
#include "agents/port/qk_port_link.h"
#include "agents/port/qk_portagent.h"

namespace {

dpa_time_t vnow;
void vclock(dpa_time_t *t) { *t = vnow; }

dpadbl::bytes port_info(uint32_t ltl, uint16_t status)
{
    dpadbl::bytes b(1148, 0);
    memcpy(b.data(), &ltl, 4);
    memcpy(b.data() + 596, &status, 2);
    return b;
}
void link(uint32_t ltl, uint32_t state, uint32_t speed = 1000)
{
    uint32_t p[4] = {ltl, 2, speed, state};
    process_link_state_update(p);
}
// Ports re-applied: each re-apply asks the data path to apply the port's
// profile (790).
size_t reinits() { return dpadbl::calls_of(790).size(); }
uint32_t pending_interval_us(uint32_t ltl)
{
    uint64_t slot = phy_ltl_db_timer[ltl - 18];
    return slot ? reinterpret_cast<dpa_timer_t *>(slot)->interval_us : 0;
}

}  // namespace

class PortLink : public CdmTest {
protected:
    void SetUp() override
    {
        CdmTest::SetUp();
        vnow = {1000, 0};
        dpa_timer_set_clock(vclock);
        uint32_t pp_id = 7;
        dpadbl::dp().out_any[797] = dpadbl::bytes((uint8_t *)&pp_id, (uint8_t *)&pp_id + 4);
    }
    void TearDown() override
    {
        qk_port_link_timers_stop();
        CdmTest::TearDown();
        while (dpa_timer_t *t = dpa_timer_first())
            dpa_timer_del(t, 1);
        dpa_timer_set_clock(nullptr);
    }
};

// An uplink coming up while its status is down arms one timer of the data
// path's interval; a second link-up only logs; at expiry a port still down
// is re-applied. A stop with a timer pending frees its copy.
TEST_F(PortLink, AnUplinkUpWhileDownIsDebounced)
{
    dpadbl::dp().out[{44, 20}] = port_info(20, 2);
    dpadbl::dp().out[{794, 20}] = {2, 0, 0, 0, 255, 0};
    uint32_t secs = 3;
    dpadbl::dp().out_any[453] = dpadbl::bytes((uint8_t *)&secs, (uint8_t *)&secs + 4);
    link(20, 1);
    EXPECT_NE(phy_ltl_db_timer[2], 0u);
    uint64_t first = phy_ltl_db_timer[2];
    link(20, 1);
    EXPECT_EQ(phy_ltl_db_timer[2], first) << "one timer";
    EXPECT_EQ(find_timer_by_name("port_timer"), 1);
    size_t before = reinits();
    vnow.sec += 3;
    check_dpa_timers();
    EXPECT_EQ(phy_ltl_db_timer[2], 0u);
    EXPECT_GT(reinits(), before) << "still down at expiry: re-applied";
    // Armed again, then stopped with the agent.
    link(20, 1);
    EXPECT_NE(phy_ltl_db_timer[2], 0u);
    qk_port_link_timers_stop();
    EXPECT_EQ(phy_ltl_db_timer[2], 0u);
    EXPECT_EQ(find_timer_by_name("port_timer"), 0);
}

// A vEth is re-applied only when its link and status disagree.
TEST_F(PortLink, AVethIsReappliedWhenLinkAndStatusDisagree)
{
    const struct {
        uint32_t state;
        uint16_t status;
        bool reapplied;
    } cases[] = {{2, 1, true}, {1, 2, true}, {1, 1, false}, {2, 2, false}};
    for (const auto &c : cases) {
        dpadbl::dp().out[{44, 60}] = port_info(60, c.status);
        size_t before = reinits();
        link(60, c.state);
        EXPECT_EQ(reinits(), before + (c.reapplied ? 1 : 0)) << c.state << " " << c.status;
    }
}

// An uplink's link report against its status: re-applied on a link down or
// a link up with speed 0 while up; the NIC settings back to their default
// (duplex kept, speed 0) only on a link down; the speed read (986) only on
// a link up; a link up while down arms the debounce timer instead.
TEST_F(PortLink, AnUplinkLinkReportAgainstItsStatus)
{
    const struct {
        uint32_t state, speed;
        uint16_t status;
        bool reapplied, nic_reset, speed_read, armed;
    } cases[] = {
        {2, 1000, 1, true, true, false, false},   {1, 0, 1, true, false, true, false},
        {1, 1000, 1, false, false, true, false},  {2, 1000, 2, false, true, false, false},
        {1, 1000, 2, false, false, true, true},
    };
    uint32_t duplex = 1;
    dpadbl::dp().out[{37, 21}] = dpadbl::bytes((uint8_t *)&duplex, (uint8_t *)&duplex + 4);
    const uint32_t reset[5] = {0, 1, 0, 0, 0}, params[5] = {0, 1, 1000, 1, 1};
    dpadbl::dp().out[{986, 21}] = dpadbl::bytes((const uint8_t *)params, (const uint8_t *)params + sizeof params);
    for (const auto &c : cases) {
        dpadbl::dp().calls.clear();
        dpadbl::dp().out[{44, 21}] = port_info(21, c.status);
        link(21, c.state, c.speed);
        std::string what = std::to_string(c.state) + "/" + std::to_string(c.speed) + "/" + std::to_string(c.status);
        EXPECT_EQ(reinits(), c.reapplied ? 1u : 0u) << what;
        // The speed handling writes the link parameters it read with 672 too.
        size_t resets = 0;
        for (const dpadbl::call &n : dpadbl::calls_of(672))
            resets += n.in.size() == sizeof reset && memcmp(n.in.data(), reset, sizeof reset) == 0;
        EXPECT_EQ(resets, c.nic_reset ? 1u : 0u) << what;
        EXPECT_EQ(!dpadbl::calls_of(986).empty(), c.speed_read) << what;
        EXPECT_EQ(phy_ltl_db_timer[3] != 0, c.armed) << what;
        qk_port_link_timers_stop();
    }
}

// An unreadable link-up interval gives 5 s; at expiry a port found up is
// left alone, one whose status cannot be read counts as down.
TEST_F(PortLink, TheDebounceFallsBackToFiveSecondsAndAnUnreadableStatusCountsAsDown)
{
    dpadbl::dp().fail[453] = QK_DPA_STATUS_FAIL;
    dpadbl::dp().out[{44, 20}] = port_info(20, 2);
    link(20, 1);
    EXPECT_EQ(pending_interval_us(20), 5000000u);
    dpadbl::dp().out[{794, 20}] = {1, 0, 0, 0, 0, 0};
    size_t before = reinits();
    vnow.sec += 5;
    check_dpa_timers();
    EXPECT_EQ(phy_ltl_db_timer[2], 0u);
    EXPECT_EQ(reinits(), before) << "up at expiry";

    link(20, 1);
    dpadbl::dp().fail[794] = QK_DPA_STATUS_FAIL;
    vnow.sec += 5;
    check_dpa_timers();
    EXPECT_EQ(reinits(), before + 1) << "status unreadable: re-applied";
}

// LTLs that are neither virtual ports nor uplinks are only logged.
TEST_F(PortLink, OtherLtlsAreIgnored)
{
    for (uint32_t ltl : {10u, 1040u}) {
        dpadbl::dp().calls.clear();
        link(ltl, 2);
        EXPECT_TRUE(dpadbl::dp().calls.empty()) << ltl;
    }
    process_link_state_update(nullptr);
    EXPECT_TRUE(dpadbl::dp().calls.empty());
}
