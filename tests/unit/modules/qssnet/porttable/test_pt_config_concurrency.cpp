// Frames read a trunk's private-VLAN trunk table (as the egress stage does,
// inside reader sections) on four threads while operation 363 alternately
// gives the trunk private VLANs (the table is made) and takes them all away
// (the table is released).
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "cfg_fixture.h"
#include "platform/qk_defer.h"

using namespace pc22;

TEST_F(PortCfg, PrivateVlanTrunkTableReleasedUnderReadingFrames)
{
    vlan_bd(100);
    qk_pvlan_req sec{100, 101, QK_PVLAN_TYPE_ISOLATED};
    ASSERT_EQ(qk_insert_pvlan_table(0, &sec), 0u);
    ASSERT_EQ(qk_set_pvlan_type(0, &sec), 0u);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT);
    trunk_port(60);
    auto on = record(60), off = record(60);
    on->changed[QK_PCFG_PVLAN_LIST] = off->changed[QK_PCFG_PVLAN_LIST] = 1;
    on->pvlan_list[101] = 1;

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> seen{0};
    std::vector<std::thread> frames;
    for (int t = 0; t < 4; t++)
        frames.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                qk_dp_read_begin();
                if (const uint16_t *table = qk_port_ld(e->pvlan_promis_trunk_table)) {
                    uint16_t v = __atomic_load_n(&table[101], __ATOMIC_RELAXED);
                    EXPECT_TRUE(v == 100 || v == 101);
                    seen.fetch_add(1, std::memory_order_relaxed);
                }
                qk_dp_read_end();
            }
        });
    // At least 400 rounds, and on until the readers have met the table (on a
    // loaded machine they may not run at all during the first rounds).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 400 || (seen.load() == 0 && std::chrono::steady_clock::now() < until); i++) {
        ASSERT_EQ(qk_set_port_config(60, on.get()), 0u);
        ASSERT_NE(e->pvlan_promis_trunk_table, nullptr);
        ASSERT_EQ(qk_set_port_config(60, off.get()), 0u);
        ASSERT_EQ(e->pvlan_promis_trunk_table, nullptr);
    }
    stop = true;
    for (auto &f : frames)
        f.join();
    qk_dp_defer_barrier();
    EXPECT_GT(seen.load(), 0u);
}
