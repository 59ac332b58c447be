// QoS configuration sessions committed back to back into lookup tables 1
// and 2, each switched in and the old table cleaned, while four threads
// send frames through the ingress QoS stages of the port the instances
// are on and a fifth reads the instance's statistics. Run under the
// sanitizers, it shows the configuration lock, the policers' locks and
// the table switch hold.
#include <atomic>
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
    for (int n = 0; n < 200; n++) {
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

}  // namespace
