// The multi-MAC move cache: duplicates of a pending or recent move are
// dropped, the walk of a copy removes the entries behind the VTEPs the port
// left, the request is forgotten 10 seconds later, and the exit cancels what
// is still armed.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge/qk_mac.h"
#include "bridge_env.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

namespace {

class Mmac : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        vmk_TimerQueueCreateProps p{};
        p.moduleID = qk_platform_get_module_id();
        p.heapID = vmk_ModuleGetHeapID(p.moduleID);
        vmk_NameInitialize(&p.name, QK_PLATFORM_TIMER_QUEUE_NAME);
        ASSERT_EQ(vmk_TimerQueueCreate(&p, &qk_timer_queue), VMK_OK);
        ASSERT_EQ(qk_multi_mac_vmotion_cache_list_init(), 1);
        bd = bt::vlan_bd(10, 100);
    }
    void TearDown() override
    {
        qk_multi_mac_vmotion_cache_list_exit();
        vmk_TimerQueueDestroy(qk_timer_queue);
        qk_timer_queue = VMK_INVALID_TIMER_QUEUE;
        bt::down();
    }
    static qk_multi_mac_vmotion_cache_node *req(uint32_t hwbd, uint32_t module, std::initializer_list<uint32_t> vteps)
    {
        qk_multi_mac_vmotion_cache_node *n = qk_multi_mac_vmotion_cache_node_alloc();
        n->hwbd = hwbd;
        n->module = module;
        n->num_vteps = (uint32_t)vteps.size();
        uint32_t i = 0;
        for (uint32_t v : vteps)
            n->vteps[i++] = v;
        return n;
    }
    // What the walker's queueing does: a known request is dropped.
    static bool record(qk_multi_mac_vmotion_cache_node *n)
    {
        if (qk_get_multi_mac_vmotion_cache_node_state(n) != 0) {
            qk_multi_mac_vmotion_cache_node_free(n);
            return false;
        }
        qk_multi_mac_vmotion_cache_node_insert(n);
        return true;
    }
    // The walker's pass over one list request.
    static void walk(qk_multi_mac_vmotion_cache_node *n)
    {
        qk_multi_mac_clean_macs(qk_multi_mac_vmotion_cache_node_clone(n));
    }
    void remote(uint32_t n, uint32_t ip, uint32_t hwbd)
    {
        uint8_t m[6];
        bt::mac_of(n, m);
        ASSERT_EQ(bridge_rtupdate_with_ip(&ft, m, 0, 0, 20, nullptr, 0, (uint16_t)hwbd, ip), 0);
    }
    static bool has(uint32_t n, uint32_t hwbd)
    {
        uint8_t m[6];
        bt::mac_of(n, m);
        return bridge_rtexist(&ft, m, hwbd);
    }

    uint32_t bd = 0;
};

TEST_F(Mmac, DuplicatesAreDroppedUntilTenSecondsAfterTheWalk)
{
    bt::ports(20).valid = true;
    bt::ports(20).mode = QK_PORT_MODE_TRUNK;
    uint32_t other = bt::vlan_bd(11, 110);
    remote(1, 0x0a000001, bd);
    remote(2, 0x0a000002, bd);
    remote(3, 0x0a000001, other);
    qk_multi_mac_vmotion_cache_node *a = req(bd, 7, {0x0a000001});
    ASSERT_TRUE(record(a));
    EXPECT_FALSE(record(req(bd, 7, {0x0a000001})));
    EXPECT_TRUE(record(req(other, 7, {0x0a000001})));  // other BD: its own request
    EXPECT_TRUE(record(req(bd, 7, {0x0a000002})));     // other VTEPs: another request
    EXPECT_EQ(qk_AtomicRead64(&multi_mac_vmotion_cache.pending), 3u);

    walk(a);
    EXPECT_FALSE(has(1, bd));
    EXPECT_TRUE(has(2, bd));
    EXPECT_TRUE(has(3, other));
    EXPECT_EQ(qk_get_multi_mac_vmotion_cache_node_state(a), (uint32_t)QK_MMAC_NODE_PROCESSED);
    EXPECT_EQ(qk_AtomicRead64(&multi_mac_vmotion_cache.pending), 2u);
    EXPECT_FALSE(record(req(bd, 7, {0x0a000001})));  // walked, not yet forgotten

    qk_multi_mac_vmotion_cache_node probe{};
    probe.hwbd = bd;
    probe.module = 7;
    probe.vteps[0] = 0x0a000001;
    hsw_clock_advance(QK_MMAC_DELETE_AFTER_US - 1000);
    EXPECT_NE(qk_is_multi_mac_vmotion_cache_node_exists(&probe), nullptr);
    hsw_clock_advance(2000);  // the deletion timer fires
    EXPECT_EQ(qk_is_multi_mac_vmotion_cache_node_exists(&probe), nullptr);
    EXPECT_TRUE(record(req(bd, 7, {0x0a000001})));  // a new walk
}

TEST_F(Mmac, ACountAboveFourVtepsIsCutAndTheExitCancelsArmedTimers)
{
    qk_multi_mac_vmotion_cache_node *a = req(bd, 8, {1, 2, 3, 4});
    a->num_vteps = 9;
    ASSERT_TRUE(record(a));
    EXPECT_EQ(a->num_vteps, QK_MMAC_MAX_VTEPS);
    qk_multi_mac_vmotion_cache_node *c = qk_multi_mac_vmotion_cache_node_clone(a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->num_vteps, QK_MMAC_MAX_VTEPS);
    EXPECT_EQ(c->state, (uint32_t)QK_MMAC_NODE_WALKING);
    qk_multi_mac_clean_macs(c);  // arms the 10-second timer
    EXPECT_NE(c->timer, 0u);
    // A walk with no VTEPs removes nothing and still arms its timer.
    qk_multi_mac_vmotion_cache_node *e = req(bd, 9, {});
    ASSERT_TRUE(record(e));
    walk(e);
    EXPECT_EQ(qk_get_multi_mac_vmotion_cache_node_state(e), (uint32_t)QK_MMAC_NODE_PROCESSED);

    qk_multi_mac_vmotion_cache_list_exit();
    bt::clear_log();
    qk_multi_mac_vmotion_cache_list_exit();
    EXPECT_TRUE(bt::log_contains("Cleanup already done. Quitting"));
    hsw_clock_advance(2 * QK_MMAC_DELETE_AFTER_US);  // a cancelled handler never runs
    ASSERT_EQ(qk_multi_mac_vmotion_cache_list_init(), 1);  // for the tear-down
}

}  // namespace
