// Frames look a port's VLAN-to-VXLAN maps up on four threads, as the egress
// stage and the packet parser do (one reader section per run, no lock), while
// the agent's thread installs and removes the port's only mapping, so the
// structures are created and released again and again, and its count of
// mappings goes between 0 and 1. ASan and TSan watch the reads.
#include <atomic>
#include <thread>
#include <vector>

#include "addr_fixture.h"
#include "platform/qk_defer.h"
#include "qk_hash.h"

using namespace pa;

TEST_F(PortAddr, FramesLookMapsUpWhileTheyAreReleased)
{
    segment_bd(5000, 7000);
    qk_port_entry_t *e = create(60, QK_PORT_TYPE_VIRT, 1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> hits{0}, runs{0};
    std::vector<std::thread> frames;
    for (int t = 0; t < 4; t++)
        frames.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                qk_dp_read_begin();
                if (auto *h = static_cast<qk_int32hash_tbl_t *>(qk_port_ld(e->vxlan_map_hash)))
                    hits += qk_port_vlan_vxlan_mapping_node_lookup(h, 7000) == 100;
                if (const uint32_t *map = qk_port_ld(e->vlan_swbd_map))
                    (void)__atomic_load_n(&map[100], __ATOMIC_RELAXED);
                // The port lookup's "has mappings" flag.
                EXPECT_LE(qk_port_ld(e->vxlan_map_count), 1u);
                qk_dp_read_end();
                runs++;
            }
        });
    uint8_t rec_add[20] = {60, 0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 0x58, 0x1b, 0, 0, 0, 0, 0, 0};
    uint8_t rec_del[20];
    memcpy(rec_del, rec_add, sizeof(rec_del));
    rec_del[16] = 1;
    for (int round = 0; round < 5; round++) {
        uint32_t len = sizeof(rec_add);
        ASSERT_EQ(qk_create_encap_prof_mappings(0, rec_add, &len), 0u);
        ASSERT_EQ(qk_create_encap_prof_mappings(0, rec_del, &len), 0u);
        sent().clear();
    }
    while (runs.load() < 1000)
        std::this_thread::yield();
    stop = true;
    for (auto &t : frames)
        t.join();
    EXPECT_EQ(e->vxlan_map_hash, nullptr);
    qk_dp_defer_barrier();
    EXPECT_EQ(qk_dp_defer_pending(), 0u);
}
