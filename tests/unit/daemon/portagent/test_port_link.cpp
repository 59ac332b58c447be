// Link changes on a virtual clock and the recording call channel: vEths
// re-applied when link and status disagree, the uplinks' debounce timer.
#include <gtest/gtest.h>

#include <cstring>

#include "aipc/dpa_timer.h"
#include "cdm_env.h"
#include "portagent/qk_port_link.h"
#include "portagent/qk_portagent.h"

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
// Ports re-applied: each re-apply starts by reading the port's profile (797).
size_t reinits() { return dpadbl::calls_of(797).size(); }

}  // namespace

class PortLink : public CdmTest {
protected:
    void SetUp() override
    {
        CdmTest::SetUp();
        vnow = {1000, 0};
        dpa_timer_set_clock(vclock);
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
