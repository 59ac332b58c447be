// QoS configuration sessions committed back to back into lookup tables 1
// and 2, each switched in and the old table cleaned, while four threads
// send frames through the ingress QoS stages of the port the instances
// are on and a fifth reads the instance's statistics. Run under the
// sanitizers, it shows the configuration lock, the policers' locks and
// the table switch hold. And a port's policers recomputed over and over
// (operation 303) while their refill timers run.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qos_fixture.h"

namespace {

class QosThreads : public QosOps {};

TEST_F(QosThreads, commits_and_table_switches_under_traffic_on_four_threads)
{
    load_voice(1, policer_node(8000000, 8000000, 20000, 20000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0}, reads{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            hsw_module_scope s(host.qssnet_id());
            while (!stop.load(std::memory_order_relaxed)) {
                // RTP and default-class frames, unicast and broadcast.
                qk_packet_context *c = udp(vm[0], i % 2 ? 20000 : 5000, 0, 200, i >= 2);
                if (!c)
                    continue;
                if (qk_port_ingress_qos(c) == QK_STAGE_CONTINUE && (c->list_stage_mask & (1ull << 11)))
                    qk_port_ingress_qos_list(c);
                release(c);
                frames.fetch_add(1, std::memory_order_relaxed);
            }
        });
    threads.emplace_back([&] {
        hsw_module_scope s(host.qssnet_id());
        while (!stop.load(std::memory_order_relaxed)) {
            bytes rec = pinst_record(0, 0, 1, vm[0]);
            rec.resize(19 + 2 * 160, 0);
            uint32_t len = 2 * 160;
            op_len(240, 3, rec, &len);
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    });
    uint32_t cur = 0;
    // 200 commits, and on until the statistics reader has read beside them.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int n = 0; n < 200 || (reads.load() == 0 && std::chrono::steady_clock::now() < until); n++) {
        uint32_t next = cur == 1 ? 2 : 1;
        ASSERT_EQ(open(1, next), 0u) << n;
        ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u) << n;
        ASSERT_EQ(verify_commit(1), 0u) << n;
        uint32_t old = cur;
        ASSERT_EQ(op_buf(374, next, &old), 0u) << n;
        ASSERT_EQ(op_key(372, cur), 0u) << n;
        EXPECT_EQ(qk_qos_row(cur, vm[0])->in, nullptr) << n;
        cur = next;
        // Traffic between the commits.
        for (uint64_t f = frames.load(); frames.load() < f + 20;)
            std::this_thread::yield();
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(qk_qos_get_lookup_tbl_id(), cur);
    EXPECT_NE(qk_qos_row(cur, vm[0])->in, nullptr);
    EXPECT_GT(reads.load(), 0u);
}

// The refill timer reads the rates and depths under the bucket's lock; a
// recompute (operation 303) must write them under it too. A thread
// recomputes the port's policers over and over while the clock moves the
// timer through ten refills. No traffic: a frame takes the configuration
// lock and then the bucket's, which would order the two writers for
// ThreadSanitizer and hide a recompute outside the bucket lock.
TEST_F(QosThreads, recomputing_a_port_s_policers_while_their_timer_refills)
{
    // 8 Mbit/s, 20,000 bytes a period, bursts of ten periods.
    load_voice(1, policer_node(8000000, 8000000, 200000, 200000, 3, 3, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    dp_pinst *p = qk_qos_row(0, vm[0])->in;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->classmap_cnt, 2u);
    qk_police_bucket *b = &p->policers[1]->bucket;
    ASSERT_NE(b->lock, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> recomputes{0};
    std::thread t([&] {
        hsw_module_scope s(host.qssnet_id());
        while (!stop.load(std::memory_order_relaxed)) {
            EXPECT_EQ(op_key(303, vm[0]), 0u);
            recomputes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // A class policer starts empty: ten refills fill it.
    for (int i = 0; i < 10; i++) {
        for (uint64_t r = recomputes.load(); recomputes.load() < r + 5;)
            std::this_thread::yield();
        hsw_clock_advance(QK_QOS_BUCKET_PERIOD_US);
    }
    stop = true;
    t.join();
    qk_spin_lock(b->lock);
    EXPECT_EQ(b->committed_tokens, 200000u);
    EXPECT_EQ(b->peak_tokens, 200000u);
    qk_spin_unlock(b->lock);
    EXPECT_EQ(b->committed_refill, 20000u);
}
}  // namespace
