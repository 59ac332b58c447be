// The packet-too-big rate limiter in the loaded data path on the virtual
// clock: a pair answers "send" once, then "suppress" until operation 538
// ages its record out more than 15 s later; IPv4 types and IPv6 pairs are
// records of their own. Solicit-map-requests (notification 15) are sent
// once per pair; a full heap records nothing and suppresses nothing; a heap
// that cannot be made fails the start step.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "overlay/qk_lisp_control.h"
#include "overlay/qk_lisp_ratelimit.h"
#include "overlay/qk_overlay.h"
#include "qk_heap.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_time.h"

namespace {

std::mutex g_mu;
std::vector<qk_lisp_notify_msg_t> g_notes;
void on_note(const void *p)
{
    std::lock_guard<std::mutex> g(g_mu);
    qk_lisp_notify_msg_t m;
    memcpy(&m, p, sizeof m);
    g_notes.push_back(m);
}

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

// The SMR of a pair is sent with all five values and then suppressed until
// the ager removes its record; a packet-too-big record of the same pair is
// another type and suppresses no SMR.
TEST_F(RateLimit, ASolicitMapRequestIsSentOncePerPairUntilAged)
{
    const uint32_t rloc = 0x0a210005, rrloc = 0x0a210009, eid = 0x0a01010a, reid = 0x0a02020a;
    ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_LISP, on_note, 0), 0);
    auto smrs = [] {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<qk_lisp_notify_msg_t> out;
        for (const auto &m : g_notes)
            if (m.msg_type == QK_LISP_MSG_SMR_REMOTE || m.msg_type == QK_LISP_MSG_SMR_LOCAL)
                out.push_back(m);
        return out;
    };
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_notes.clear();
    }
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(eid, rrloc), 0u);
    qk_lisp_db_send_ratelimited_smr(rloc, rrloc, eid, reid, 1);
    ASSERT_EQ(smrs().size(), 1u) << "a packet-too-big record does not hold back an SMR";
    qk_lisp_notify_msg_t m = smrs()[0];
    EXPECT_EQ(m.msg_type, (uint32_t)QK_LISP_MSG_SMR_REMOTE);
    EXPECT_EQ(m.records[0].eid, eid);
    EXPECT_EQ(m.records[0].locator, rloc);
    EXPECT_EQ(m.records[1].eid, reid);
    EXPECT_EQ(m.records[1].locator, rrloc);
    EXPECT_EQ(qk_lispdb_get_rl_ipv4_entry(eid, rrloc, QK_LISPDB_TYPE_SMR, nullptr, 0), 1u);
    qk_lisp_db_send_ratelimited_smr(rloc, rrloc, eid, reid + 1, 0);
    EXPECT_EQ(smrs().size(), 1u) << "suppressed within 15 s";
    qk_lisp_db_send_ratelimited_smr(rloc, rrloc + 1, eid, reid, 0);
    EXPECT_EQ(smrs().size(), 2u) << "another remote RLOC";
    age(16);
    ager();
    qk_lisp_db_send_ratelimited_smr(rloc, rrloc, eid, reid, 0);
    ASSERT_EQ(smrs().size(), 3u) << "aged out";
    EXPECT_EQ(smrs()[2].msg_type, (uint32_t)QK_LISP_MSG_SMR_LOCAL);
    qk_dp_unregister_notification(QK_NOTIFY_LISP, on_note);
}

// Once the "lispdb" heap is at its maximum, new pairs are answered "send"
// every time and leave no record; the ager frees the heap again.
TEST_F(RateLimit, AFullHeapRecordsNothingAndSuppressesNothing)
{
    uint32_t n = 0;
    for (; n < 100000; n++) {
        ASSERT_EQ(qk_lisp_db_ratelimit_pkttoobig(0x0b000000 + n, 0x0c000001), 0u);
        if (!qk_lispdb_get_rl_ipv4_entry(0x0b000000 + n, 0x0c000001, QK_LISPDB_TYPE_PKTTOOBIG, nullptr, 0))
            break;
    }
    ASSERT_LT(n, 100000u) << "the heap has a maximum";
    EXPECT_GT(n, 100u);
    const uint32_t last = 0x0b000000 + n;
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(last, 0x0c000001), 0u) << "not suppressed: nothing recorded";
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(last, 0x0c000001), 0u);
    EXPECT_EQ(qk_lispdb_get_rl_ipv4_entry(last, 0x0c000001, QK_LISPDB_TYPE_PKTTOOBIG, nullptr, 0), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(0x0b000000, 0x0c000001), 1u) << "an old pair is still held";
    age(16);
    ager();
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(last, 0x0c000001), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(last, 0x0c000001), 1u) << "room again";
}

// A heap named "lispdb" that exists already makes the start step fail with
// -1; once it is gone the step succeeds.
TEST_F(RateLimit, TheStartStepFailsWithoutItsHeap)
{
    qk_lispdb_exit();
    qk_heap_t *taken = qk_heap_create("lispdb", 4096, 8192);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(qk_lispdb_init(), (uint32_t)-1);
    EXPECT_EQ(qk_lispdb_heap, nullptr);
    qk_heap_destroy(taken, 1);
    ASSERT_EQ(qk_lispdb_init(), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(1, 2), 0u);
    EXPECT_EQ(qk_lisp_db_ratelimit_pkttoobig(1, 2), 1u);
}

}  // namespace
