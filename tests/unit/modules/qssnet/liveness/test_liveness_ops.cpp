// The supervisor liveness and time: the agent's restart counter, the
// heartbeat and the supervisor's clock, called through their rows in the
// loaded data path of the in-process host.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tunnel/qk_stun_glue.h"

#include "dp_ops_fixture.h"
#include "test_host.h"
#include "vmk/vmk_time.h"

namespace {

class CardOps : public DatapathOps {};

TEST_F(CardOps, HeartbeatRestartsAndSupervisorTime)
{
    // The restart counter: 0 first, then 1 (logged).
    uint32_t a = 0xff, b = 0xff;
    uint32_t first = call(687, 0, &a);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(call(687, 0, &b), 0u);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(call(687, 0, nullptr), 0xFFFFFFFFu);

    // Heartbeat present twice, lost twice: the stored byte follows; every
    // report of presence lets the tunnel push its key, a loss once.
    static std::vector<uint32_t> pushes;
    pushes.clear();
    qk_stun_hooks hooks{};
    hooks.send_key_push = [](uint32_t hb) -> uint32_t {
        pushes.push_back(hb);
        return 0;
    };
    switch_cmd_stun_register_hooks(&hooks);
    uint32_t hb = 1, out = 0;
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(193, 0, &out), 0u);
    EXPECT_EQ(out, 1u);
    hb = 0;
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(193, 0, &out), 0u);
    EXPECT_EQ(out, 0u);
    switch_cmd_stun_clear_registered_hooks();
    EXPECT_EQ(pushes, (std::vector<uint32_t>{1, 1, 0}));

    // The supervisor's clock runs on from what it last sent.
    hsw_clock_set_virtual(0);
    uint64_t up = 5000000, start = 1700000000000ull;
    ASSERT_EQ(call(380, 0, &up), 0u);
    ASSERT_EQ(call(673, 0, &start), 0u);
    hsw_clock_advance(2500000);
    uint64_t now = 0;
    ASSERT_EQ(call(381, 0, &now), 0u);
    EXPECT_EQ(now, 5002500u);
    ASSERT_EQ(call(675, 0, &now), 0u);
    EXPECT_EQ(now, start + 5002500u);
    uint64_t split[2] = {};
    EXPECT_EQ(call_count(1012, 0, split, 8), 2u);
    ASSERT_EQ(call_count(1012, 0, split, 16), 0u);
    EXPECT_EQ(split[0], 5002u);
    EXPECT_EQ(split[1], 500u);
    ASSERT_EQ(call_count(1011, 0, split, 16), 0u);
    EXPECT_EQ(split[0] * 1000 + split[1], start + 5002500u);
    hsw_clock_set_real();
}

}  // namespace
