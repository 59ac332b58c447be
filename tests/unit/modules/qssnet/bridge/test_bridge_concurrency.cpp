// Learning, lookups, ageing and the agent's entry operations on several
// threads at once: no race (under ThreadSanitizer), no lost node, and
// counters that agree with the chains afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bridge_env.h"
#include "platform/qk_defer.h"
#include "vmk/vmk_time.h"

namespace {

constexpr uint32_t MACS = 3000;
constexpr uint32_t ROUNDS = 30000;

class BridgeConcurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        bd[0] = bt::vlan_bd(10, 10);
        bd[1] = bt::vlan_bd(11, 11);
        for (uint32_t l = 18; l < 70; l++)
            bt::ports(l).valid = true;
        for (uint32_t l = 60; l < 64; l++)
            bt::ports(l).mode = QK_PORT_MODE_TRUNK;
        bt::ports(64).psec = QK_PSEC_ENABLED | QK_PSEC_AGE_INACTIVITY;
        bt::ports(64).secure_timeout = 2;
        uint32_t aging = 2;
        qk_set_bd_ft_timeout(0, &aging);
    }
    void TearDown() override { bt::down(); }
    uint32_t bd[2] = {};
};

uint32_t next_rand(uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

TEST_F(BridgeConcurrency, LearnLookupAgeAndOperations)
{
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> learners_done{0};
    std::vector<std::thread> threads;

    // Two learners: virtual ports, uplinks, secure port, leaf pins.
    for (uint32_t t = 0; t < 2; t++) {
        threads.emplace_back([&, t] {
            uint32_t s = 0x1234567u + t;
            for (uint32_t i = 0; i < ROUNDS; i++) {
                uint8_t m[6];
                bt::mac_of(next_rand(s) % MACS, m);
                uint32_t pick = next_rand(s) % 5;
                uint16_t b = (uint16_t)(pick == 4 ? 3 : bd[pick & 1]);
                uint32_t r = next_rand(s) % 10;
                if (r < 5)
                    bridge_rtupdate(&ft, m, 0, 0, 60 + (r % 4), nullptr, 0, b);
                else if (r < 8)
                    bridge_rtupdate(&ft, m, 0, r == 7 ? IFBAF_NOLOOPCHECK : 0, 20 + r, nullptr, 0, b);
                else if (r == 8)
                    qk_secure_mac_update(&ft, m, 64, nullptr, b);
                else
                    bridge_insert_update(b, m, 0x01000000u | (i & 0xff), 65);
            }
            learners_done++;
        });
    }
    // Frame lookups.
    threads.emplace_back([&] {
        uint32_t s = 99;
        uint64_t hits = 0;
        while (learners_done.load() < 2) {
            uint8_t m[6];
            bt::mac_of(next_rand(s) % MACS, m);
            uint32_t b = bd[next_rand(s) & 1];
            qk_dp_read_begin();
            hits += bridge_rtlookup(&ft, m, b) < 1048;
            bridge_qwpa_rtlookup(&ft, m, b, 0x01000001);
            qk_dp_read_end();
        }
        EXPECT_GT(hits, 0u);
    });
    // The agent's ageing timer, with the clock moving.
    threads.emplace_back([&] {
        uint32_t unused = 0;
        for (uint32_t i = 0; learners_done.load() < 2; i++) {
            if (i % 4 == 0)
                hsw_clock_advance(1000000);
            qk_age_bd(i % 3 ? 65535 : 1, &unused);
            if (i % 16 == 0)
                qk_emergency_aging(&ft);
        }
    });
    // The agent's entry operations.
    threads.emplace_back([&] {
        uint32_t s = 7;
        std::vector<uint8_t> batch(sizeof(qk_fte_batch_req) + 64 * sizeof(qk_fte));
        auto *req = reinterpret_cast<qk_fte_batch_req *>(batch.data());
        while (learners_done.load() < 2) {
            qk_fte f = {};
            bt::mac_of(next_rand(s) % MACS, f.mac);
            uint32_t b = bd[next_rand(s) & 1];
            switch (next_rand(s) % 8) {
            case 0:
                f.ltl = 64;
                f.flags = QK_FTE_F_SECURE;
                qk_add_bd_ft_entry(b, &f);
                break;
            case 1:
                qk_convert_dynamic_to_static(b, &f);
                break;
            case 2:
                qk_convert_static_to_dynamic(b, &f);
                break;
            case 3:
                f.reason = next_rand(s) % 3;
                qk_remove_bd_ft_entry(b, &f);
                break;
            case 4: {
                memset(req, 0, sizeof(*req));
                uint32_t count = 64 * sizeof(qk_fte);
                do {
                    req->count = 64;
                    if (qk_get_next_bd_ft_entries(b, req, &count) != 0)
                        break;
                } while (!req->complete);
                break;
            }
            case 5: {
                uint8_t mask = QK_FTE_F_DROP;
                qk_flush_bd_ft(b, &mask);
                break;
            }
            case 6: {
                qk_mac_count_filter c = {};
                qk_get_mac_count(0, &c);
                break;
            }
            default: {
                uint8_t cur[6] = {};
                qk_fte out;
                uint32_t n = 0;
                while (n++ < 50 && qk_get_next_bd_ft_entry(b, cur, &out) == 0)
                    memcpy(cur, out.mac, 6);
                break;
            }
            }
        }
    });
    // Domains come and go and ports join and leave while frames use them.
    threads.emplace_back([&] {
        for (uint32_t i = 0; learners_done.load() < 2; i++) {
            uint32_t h = bt::vlan_bd(20, 20);
            uint32_t ltl = 60 + (i % 4);
            qk_add_bd_port(bd[0], &ltl);
            qk_bd_info info;
            qk_get_bd_info(bd[1], &info);
            qk_is_bcast_flood_rx_allowed_on_bd(bd[0], 20);
            uint32_t creator = 0;
            if (h != 0)
                qk_destroy_hwbd(h, &creator);
            qk_remove_bd_port(bd[0], &ltl);
        }
    });
    for (auto &t : threads)
        t.join();

    // Counters agree with the chains.
    uint64_t chained = 0;
    uint32_t per_bd[4] = {};
    for (uint32_t i = 0; i < ft.rt_nslots; i++) {
        uint32_t in_slot = 0;
        for (bridge_rtnode *n = ft.rt_slots[i].head->brt_next; n; n = n->brt_next) {
            in_slot++;
            per_bd[n->bd == bd[0] ? 0 : n->bd == bd[1] ? 1 : n->bd == 3 ? 2 : 3]++;
            if (n->brt_next) {
                ASSERT_EQ(n->brt_next->brt_prev, n);
            }
        }
        ASSERT_EQ(in_slot, ft.rt_slots[i].count) << i;
        chained += in_slot;
    }
    EXPECT_EQ(chained, qk_ft_total_entries(&ft));
    EXPECT_EQ(per_bd[0], qk_bd_entry_count(qk_bd_ptr(bd[0])));
    EXPECT_EQ(per_bd[1], qk_bd_entry_count(qk_bd_ptr(bd[1])));
    EXPECT_EQ(per_bd[2], qk_bd_entry_count(qk_bd_ptr(3)));
    EXPECT_EQ(per_bd[3], 0u);
    // Every node goes back to the pool.
    qk_dp_defer_barrier();
    uint32_t before = qk_rtnode_pool_free_count();
    bridge_rtflush(&ft, 0xff, bd[0]);
    bridge_rtflush(&ft, 0xff, bd[1]);
    bridge_rtflush(&ft, 0xff, 3);
    qk_dp_defer_barrier();
    EXPECT_EQ(qk_rtnode_pool_free_count(), before + chained);
    EXPECT_EQ(qk_ft_total_entries(&ft), 0u);
}

}  // namespace
