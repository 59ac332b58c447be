// NetFlow under load in the in-process host: four switching threads send
// A's flows while the ager polls and the configuration updates the
// monitor and reads its pages and statistics; the show commands' queries
// and dumps while the configuration makes, applies, removes and deletes
// monitors. Every frame is accounted once, and no lock is taken out of rank.
#include <atomic>
#include <chrono>
#include <thread>

#include "nf_fixture.h"

namespace {

using namespace nf_test;

TEST_F(NetFlow, SwitchingThreadsTheAgerAndConfigurationCallsAtOnce)
{
    ASSERT_EQ(monitor("c1", 51), 0u);
    on_a("c1");
    uint64_t violations = hsw_lock_rank_violations(), errors = hsw_lock_errors();
    constexpr int THREADS = 4, LISTS = 300, PER_LIST = 4;
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; t++)
        senders.emplace_back([t] {
            hsw_module_scope s(host.qssnet_id());
            for (int i = 0; i < LISTS; i++) {
                std::vector<std::vector<uint8_t>> fs;
                for (int k = 0; k < PER_LIST; k++)
                    fs.push_back(flow((uint16_t)(8000 + t * 64 + (i + k) % 64), (uint32_t)k));
                // A switching context: a run on the thread's home CPU.
                hsw_cpu_run_begin();
                inject(fs, A);
                hsw_cpu_run_end();
            }
        });
    uint64_t aged_pkts = 0;
    std::thread ager([&] {
        hsw_module_scope s(host.qssnet_id());
        while (!done.load()) {
            for (auto &[id, rec] : records(age())) {
                uint64_t p = 0;
                for (int i = 0; i < 8; i++)
                    p = p << 8 | rec[52 + i];
                aged_pkts += p;
            }
        }
    });
    std::thread config([&] {
        hsw_module_scope s(host.qssnet_id());
        for (int i = 0; !done.load(); i++) {
            std::vector<uint8_t> page(20 + 4 * 68, 0);
            uint32_t cap = 4, id = 51;
            memcpy(page.data() + 12, &cap, 4);
            memcpy(page.data() + 20, &id, 4);
            call_count(196, 0, page);
            stats(51);
            if (i % 8 == 0) {
                EXPECT_EQ(monitor("c1", 51), 0u);
            }
        }
    });
    for (auto &t : senders)
        t.join();
    done = true;
    ager.join();
    config.join();
    // Whatever is still cached goes at its inactive timeout, a buffer of
    // 240 records at a time.
    advance(16);
    for (bool more = true; more;) {
        auto r = records(age());
        more = !r.empty();
        for (auto &[id, rec] : r) {
            uint64_t p = 0;
            for (int i = 0; i < 8; i++)
                p = p << 8 | rec[52 + i];
            aged_pkts += p;
        }
    }
    EXPECT_EQ(aged_pkts, (uint64_t)THREADS * LISTS * PER_LIST);
    EXPECT_EQ(hsw_lock_rank_violations(), violations);
    EXPECT_EQ(hsw_lock_errors(), errors);
}

// The show commands' queries and dumps (376 with 291 for each monitor, 292,
// 293, 294, 295, 296) on two threads while monitors are made, applied to A,
// given a flow, removed from A and every other one deleted at once.
TEST_F(NetFlow, ShowQueriesAndDumpsBesideConfigurationChanges)
{
    uint64_t violations = hsw_lock_rank_violations(), errors = hsw_lock_errors();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; t++)
        readers.emplace_back([&] {
            hsw_module_scope s(host.qssnet_id());
            while (!done.load()) {
                uint32_t prev = 65535;
                for (int k = 0; k < 8; k++) {
                    uint32_t b = prev;
                    if (call(376, 0, &b) != 0)
                        break;
                    std::vector<uint8_t> m(100, 0);
                    memcpy(m.data() + 4, &b, 4);
                    call(291, 0, m.data());
                    prev = b;
                }
                std::vector<uint8_t> r(156, 0), st(780, 0);
                call(292, A, r.data());
                call(293, 0, st.data());
                call(294, A, nullptr);
                call(296, A, nullptr);
                call(295, 0, nullptr);
                reads.fetch_add(1);
            }
        });
    // 40 rounds, and on until the readers have read beside them (on a busy
    // machine the rounds may end before a reader first runs).
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint32_t i = 0; i < 40 || (reads.load() == 0 && std::chrono::steady_clock::now() < until); i++) {
        uint32_t id = 60 + i % 4;
        std::string name = "s" + std::to_string(id);
        ASSERT_EQ(monitor(name, id), 0u) << i;
        ASSERT_EQ(qk_nf_monitor_install_on_intf(A, 0, 1, name.c_str()), 0u) << i;
        hsw_cpu_run_begin();
        inject(flow((uint16_t)(9000 + i)), A);
        hsw_cpu_run_end();
        ASSERT_EQ(qk_nf_monitor_uninstall_from_intf(A, 0, 1, name.c_str()), 0u) << i;
        if (i % 2)
            call_key(732, id);
    }
    done = true;
    for (auto &t : readers)
        t.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(hsw_lock_rank_violations(), violations);
    EXPECT_EQ(hsw_lock_errors(), errors);
}

}  // namespace
