// The packet-too-big rate limiter in the loaded data path on the virtual
// clock: a pair answers "send" once, then "suppress" until operation 538
// ages its record out more than 15 s later; IPv4 types and IPv6 pairs are
// records of their own.
#include <gtest/gtest.h>

#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "overlay/qk_lisp_ratelimit.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_time.h"

namespace {

class RateLimit : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        age(16);
        ager();  // an empty table for every test
    }
    void TearDown() override { delete scope; }
    static void age(uint32_t seconds)
    {
        for (uint32_t i = 0; i < seconds; i++)
            hsw_clock_advance(1000000);
    }
    static uint32_t ager()
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(538);
        EXPECT_TRUE(o && o->fn_key) << "operation 538 served";
        return o && o->fn_key ? o->fn_key(0) : 0xdead;
    }
};
hsw_test_host RateLimit::host;

TEST_F(RateLimit, APairIsSuppressedUntilTheAgerRemovesItsRecordPast15Seconds)
{
    const uint32_t vm = 0xc0a83201, peer = 0xc0a83202;
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(vm, peer), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(vm, peer), 1u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(peer, vm), 0u) << "the other direction";
    qk_lispdb_rl_entry e{};
    ASSERT_EQ(qk_lispdb_get_rl_ipv4_entry(vm, peer, QK_LISPDB_TYPE_PKTTOOBIG, &e, 0), 1u);
    EXPECT_EQ(qk_lispdb_get_rl_ipv4_entry(vm, peer, QK_LISPDB_TYPE_SMR, nullptr, 0), 0u) << "another type";
    qk_lispdb_add_rl_ipv4_entry(vm, peer, QK_LISPDB_TYPE_SMR);
    EXPECT_EQ(qk_lispdb_get_rl_ipv4_entry(vm, peer, QK_LISPDB_TYPE_SMR, nullptr, 0), 1u);

    age(15);
    EXPECT_EQ(ager(), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(vm, peer), 1u) << "15 s old: kept";
    age(1);
    EXPECT_EQ(ager(), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(vm, peer), 0u) << "aged out";
    EXPECT_EQ(qk_lispdb_get_rl_ipv4_entry(vm, peer, QK_LISPDB_TYPE_SMR, nullptr, 0), 0u);
}

TEST_F(RateLimit, Ipv6PairsDifferingInTheirLastByteAreApart)
{
    uint8_t vm[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, peer[16], other[16];
    memcpy(peer, vm, 16);
    peer[15] = 2;
    memcpy(other, vm, 16);
    other[15] = 3;
    EXPECT_EQ(qk_lisp_db_ratelimit_v6_pkttoobig(vm, peer), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_v6_pkttoobig(vm, peer), 1u);
    EXPECT_EQ(qk_lisp_db_ratelimit_v6_pkttoobig(vm, other), 0u);
    qk_lispdb_add_rl_ipv6_entry(vm, other);
    EXPECT_EQ(qk_lispdb_get_rl_ipv6_entry(vm, other, nullptr, 0), 1u);
    age(16);
    ager();
    EXPECT_EQ(qk_lispdb_get_rl_ipv6_entry(vm, peer, nullptr, 0), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_v6_pkttoobig(vm, peer), 0u);
}

}  // namespace
