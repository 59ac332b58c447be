// The multi-MAC move walker: recording moves, the pass over every list on
// the walker's own world, duplicates, start failures, a prompt stop, and
// moves recorded from many threads while the walker runs.
#include <set>
#include <thread>

#include "ctl_env.h"
#include "platform/qk_dp_world.h"
#include "qk_heap.h"
#include "vmk/vmk_fault.h"
#include "bridge/qk_mmac_walker.h"
#include "qk_binheap.h"

namespace {

class mmac_walker : public ::testing::Test {
protected:
    uint32_t worlds_before = 0;
    uint32_t heap_objects = 0;
    bool running = false;

    void SetUp() override
    {
        ctl_env_up();
        hsw_clock_set_virtual(0);
        cache_double::reset();
        worlds_before = hsw_world_count();
        heap_objects = qk_datapath_heap->objects;
    }

    void TearDown() override
    {
        if (running) {
            EXPECT_EQ(qk_multi_mac_vmotion_l2walker_thread_exit(), VMK_OK);
        }
        EXPECT_EQ(hsw_world_count(), worlds_before);
        EXPECT_EQ(qk_datapath_heap->objects, heap_objects) << "every node freed";
        hsw_fault_clear();
        hsw_clock_set_real();
    }

    void start()
    {
        ASSERT_EQ(qk_multi_mac_vmotion_l2walker_thread_init(), 0);
        running = true;
    }

    VMK_ReturnStatus stop()
    {
        running = false;
        return qk_multi_mac_vmotion_l2walker_thread_exit();
    }

    static qk_multi_mac_vmotion_cache_node *node(uint32_t hwbd, uint32_t module, uint32_t vtep)
    {
        qk_multi_mac_vmotion_cache_node *n = qk_multi_mac_vmotion_cache_node_alloc();
        n->hwbd = hwbd;
        n->state = QK_MMAC_NODE_UNPROCESSED;
        n->module = module;
        n->num_vteps = 1;
        n->vteps[0] = vtep;
        return n;
    }

    static bool walker_asleep()
    {
        return hsw_world_waiters((vmk_WorldEventID)&mm_l2walker_thread_worldId) == 1;
    }
};

TEST_F(mmac_walker, the_walker_cleans_every_list_on_its_own_world)
{
    start();
    ASSERT_TRUE(ctl_wait_until(walker_asleep, std::chrono::seconds(10), false));
    EXPECT_EQ(std::string(vmk_WorldGetName(mm_l2walker_thread_worldId)), "MulMac_L2Walker_Thread");
    std::set<std::pair<uint32_t, uint32_t>> want;
    for (uint32_t bd : {0u, 1u, 17u, 4650u, 9298u, 9299u})
        for (uint32_t m = 1; m <= 3; m++) {
            EXPECT_EQ(qk_multi_mac_vmotion_cache_node_process(node(bd, m, 0xc0000200 + m)), 0u);
            want.insert({bd, m});
        }
    ASSERT_TRUE(ctl_wait_until([&] { return cache_double::cleaned().size() >= want.size(); },
                               std::chrono::seconds(10), false));
    ASSERT_TRUE(ctl_wait_until(walker_asleep, std::chrono::seconds(10), false));
    std::set<std::pair<uint32_t, uint32_t>> got;
    for (const clean_call &c : cache_double::cleaned()) {
        EXPECT_EQ(c.world, mm_l2walker_thread_worldId) << "cleaned on the walker's world";
        EXPECT_EQ(c.num_vteps, 1u);
        EXPECT_EQ(c.vteps[0], 0xc0000200 + c.module);
        got.insert({c.hwbd, c.module});
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(cache_double::cleaned().size(), want.size()) << "each move once";
    EXPECT_EQ(vmk_AtomicRead64(&multi_mac_vmotion_cache.pending), 0u);
    EXPECT_EQ(multi_mac_cache_lock_flags, 0u);
    EXPECT_EQ(stop(), VMK_OK);
    EXPECT_EQ(cache_double::exits(), 1u);
}

TEST_F(mmac_walker, a_move_already_cached_returns_its_state_and_wakes_nothing)
{
    start();
    ASSERT_TRUE(ctl_wait_until(walker_asleep, std::chrono::seconds(10), false));
    EXPECT_EQ(qk_multi_mac_vmotion_cache_node_process(node(5, 2, 0x0a000001)), 0u);
    ASSERT_TRUE(ctl_wait_until([] { return cache_double::cleaned().size() == 1; }, std::chrono::seconds(10), false));
    ASSERT_TRUE(ctl_wait_until(walker_asleep, std::chrono::seconds(10), false));
    // Equal: same module and endpoints in the same list, whatever the count.
    qk_multi_mac_vmotion_cache_node *dup = node(5, 2, 0x0a000001);
    dup->num_vteps = 3;
    uint32_t objects = qk_datapath_heap->objects;
    EXPECT_EQ(qk_multi_mac_vmotion_cache_node_process(dup), (uint32_t)QK_MMAC_NODE_PROCESSED);
    EXPECT_EQ(qk_datapath_heap->objects, objects - 1) << "the given node is freed";
    EXPECT_TRUE(walker_asleep());
    EXPECT_EQ(cache_double::nodes(), 1u);
    // Another list, another module or other endpoints are new moves.
    EXPECT_EQ(qk_multi_mac_vmotion_cache_node_process(node(6, 2, 0x0a000001)), 0u);
    EXPECT_EQ(qk_multi_mac_vmotion_cache_node_process(node(5, 3, 0x0a000001)), 0u);
    EXPECT_EQ(qk_multi_mac_vmotion_cache_node_process(node(5, 2, 0x0a000002)), 0u);
    ASSERT_TRUE(ctl_wait_until([] { return cache_double::cleaned().size() == 4; }, std::chrono::seconds(10), false));
    EXPECT_EQ(qk_multi_mac_vmotion_cache_node_process(nullptr), 0u);
}

TEST_F(mmac_walker, a_stop_while_the_walker_sleeps_is_prompt)
{
    hsw_clock_set_real();
    start();
    ASSERT_TRUE(ctl_wait_until(walker_asleep, std::chrono::seconds(10), false));
    qk_multi_mac_vmotion_cache_node_process(node(9, 1, 1));
    ASSERT_TRUE(ctl_wait_until([] { return cache_double::cleaned().size() == 1; }, std::chrono::seconds(10), false));
    ASSERT_TRUE(ctl_wait_until(walker_asleep, std::chrono::seconds(10), false));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(stop(), VMK_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "the stop did not wait out its budget";
    EXPECT_EQ(multi_mac_vmotion_cache.walker_running, 0u);
    EXPECT_EQ(cache_double::exits(), 1u);
}

TEST_F(mmac_walker, start_failures_leave_neither_cache_nor_walker)
{
    cache_double::set_fail_init(true);
    EXPECT_EQ(qk_multi_mac_vmotion_l2walker_thread_init(), 1);
    EXPECT_EQ(cache_double::exits(), 0u);
    cache_double::set_fail_init(false);
    hsw_fault_arm("vmk_WorldCreate", 1, VMK_NO_MEMORY);
    EXPECT_EQ(qk_multi_mac_vmotion_l2walker_thread_init(), 1);
    EXPECT_EQ(cache_double::exits(), 1u) << "the cache is torn down again";
    EXPECT_EQ(qk_multi_mac_vmotion_l2walker_thread_exit(), VMK_NOT_FOUND) << "nothing to stop";
}

TEST_F(mmac_walker, moves_recorded_from_many_threads_are_all_cleaned)
{
    hsw_clock_set_real();
    start();
    const uint32_t writers = 4, per_writer = 300;
    // Slow cleanings, so that moves arrive during passes and after them.
    cache_double::set_on_clean([](const clean_call &c) {
        if (c.module % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    std::vector<std::thread> ts;
    for (uint32_t w = 0; w < writers; w++)
        ts.emplace_back([w] {
            for (uint32_t i = 0; i < per_writer; i++) {
                uint32_t bd = (w * 2311 + i * 31) % QK_MMAC_CACHE_LISTS;
                qk_multi_mac_vmotion_cache_node_process(node(bd, w * per_writer + i + 1, w));
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (auto &t : ts)
        t.join();
    ASSERT_TRUE(ctl_wait_until([&] { return cache_double::cleaned().size() >= writers * per_writer; },
                               std::chrono::seconds(20), false))
        << cache_double::cleaned().size() << " cleaned; pending "
        << vmk_AtomicRead64(&multi_mac_vmotion_cache.pending);
    std::set<uint32_t> modules;
    for (const clean_call &c : cache_double::cleaned())
        modules.insert(c.module);
    EXPECT_EQ(modules.size(), (size_t)writers * per_writer);
    EXPECT_EQ(stop(), VMK_OK);
}

}  // namespace
