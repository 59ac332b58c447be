// Scheduler runs on several CPUs at once, with a control-plane switch-over of
// the Ingress stage in the middle: every frame leaves exactly once and every
// group passes an Ingress function.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "leaf/qk_leaf.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline_doubles.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

namespace {

// Pushes frames through a three-stage pipeline from four threads at once while the main thread
// replaces the card's stages, then compares totals. The stage functions run on the worker threads,
// so what they share is kept in atomic counters. The totals are read only after the workers are
// joined, which is what makes them final.
std::atomic<uint64_t> g_out{0};
std::atomic<uint64_t> g_groups{0};
std::atomic<uint64_t> g_ingress{0};

qk_stage_result ingress_a(qk_packet_context *)
{
    g_ingress++;
    return QK_STAGE_CONTINUE;
}
std::atomic<uint64_t> g_layer2{0};
qk_stage_result layer2(qk_packet_context *c)
{
    g_layer2++;
    c->dest_ltl = 60;
    return QK_STAGE_CONTINUE;
}
qk_stage_result egress_list(qk_packet_context *c)
{
    // The size has to be read before the list is freed. The test frees its frames nowhere else, so
    // this stage is also what brings the live packet count back to zero.
    g_out += qk_platform_pktlist_size(c->pkt_list);
    g_groups++;
    qk_platform_pktlist_free(c->pkt_list);
    c->platform_pkt = nullptr;
    return QK_STAGE_CONTINUE;
}

void reset_counts()
{
    g_out = 0;
    g_groups = 0;
    g_ingress = 0;
    g_layer2 = 0;
}

}  // namespace

TEST(PipelineConcurrency, RunsOnSeveralCpus)
{
    reset_counts();
    doubles::pipeline_up();
    // Empties every slot so that only the three stages registered next can run and be counted.
    for (uint32_t s = 0; s < QK_MAX_STAGES; s++)
        qk_sched_deregister_stage(s, nullptr, nullptr, nullptr);
    qk_sched_register_stage(3, "Ingress", ingress_a, nullptr, nullptr);
    qk_sched_register_stage(12, "Layer2", layer2, nullptr, nullptr);
    qk_sched_register_stage(40, "Egress", nullptr, egress_list, nullptr);
    constexpr int THREADS = 4, RUNS = 300, FRAMES = 16;
    // Each thread gets its own port, 50 to 53, with a mask of exactly the registered slots 3, 12
    // and 40.
    for (int t = 0; t < THREADS; t++)
        doubles::add_port(50 + t, 0, 1, (1ull << 3) | (1ull << 12) | (1ull << 40));

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([t, &go] {
            th::set_cpu((uint32_t)t);
            while (!go.load())
                std::this_thread::yield();
            qk_platform_pktlist_t l = th::new_list();
            for (int r = 0; r < RUNS; r++) {
                for (int i = 0; i < FRAMES; i++)
                    th::push(l, th::packet(frames::udp4(frames::macs(1, (uint8_t)(i % 4)), 1, 2, 3, 4)));
                hsw_cpu_run_begin();
                qk_sched_packet_list(50 + t, l, 0, 0);
                hsw_cpu_run_end();
            }
            th::delete_list(l);
        });
    }
    go = true;
    // The switch-over while frames run.
    qk_sched_register_card_stages(QK_CP_QWPA);
    for (auto &t : threads)
        t.join();

    // 4 threads x 300 runs x 16 frames make 19200; a lost frame lowers the total, one sent twice
    // raises it.
    EXPECT_EQ(g_out.load(), (uint64_t)THREADS * RUNS * FRAMES);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_IN), (uint64_t)THREADS * RUNS * FRAMES);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_PKTS_OUT), (uint64_t)THREADS * RUNS * FRAMES);
    // Every group that reached Layer2 ran an Ingress function first: the
    // old one or the leaf-mode one, never none.
    uint64_t ingress = g_ingress.load() + doubles::core_calls("hswpkt_ingress");
    uint64_t l2 = g_layer2.load() + doubles::core_calls("layer2_qwpa");
    EXPECT_EQ(ingress, l2);
    // Rules out a pass by 0 == 0 in the comparison above.
    EXPECT_GT(l2, 0u);
    doubles::pipeline_down();
    EXPECT_EQ(th::live_packets(), 0);
}
