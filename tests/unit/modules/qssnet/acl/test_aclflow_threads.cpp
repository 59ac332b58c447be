// The flow table under load: four threads count hits into 1,000 flows
// while the agent's side drains, probes with its cookie, lists, flushes and
// changes the limits every 10 ms; every count the probes and drains report
// was counted by a thread, and nothing is read freed (ASan, TSan).
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "acl/qk_aclflow.h"
#include "acl_fixture.h"
#include "pipeline/qk_hdr.h"

namespace {

// Workers only add hits while the main thread plays the agent, so the two sides meet in the flow
// table and its limits. Each round drains before it probes, because a probe passes over flows not
// yet drained. The totals are compared only after the workers have joined.
TEST_F(AclOps, probes_drains_and_flushes_beside_four_threads_of_logged_hits)
{
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> counted{0};
    auto worker = [&](uint32_t seed) {
        auto *c = static_cast<qk_packet_context *>(calloc(1, sizeof(qk_packet_context)));
        uint32_t n = seed;
        while (!stop.load(std::memory_order_relaxed)) {
            memset(c, 0, sizeof *c);
            c->src_ltl = vm[0];
            c->l3_type = QK_L3_IPV4;
            c->parsed_mask = 0xffffffff;
            c->list_count = 1;
            // A step of 7 shares no factor with 1000, so each worker passes through all 1000
            // source addresses.
            c->ip_sa = 0x0a000000 + (n % 1000);
            c->ip_da = 0x0a010001;
            c->ip_proto = 17;
            c->l4_sport = 1000;
            c->l4_dport = 2000;
            // Adding 7 keeps n % 7 fixed until n wraps: the worker seeded 0 logs denies, seeds 1
            // to 3 log permits.
            qk_aclflow_process(c, n % 7 == 0 ? 1 : 0, 0, 1, 0);
            counted++;
            n += 7;
        }
        free(c);
    };
    std::vector<std::thread> t;
    for (uint32_t i = 0; i < 4; i++)
        t.emplace_back(worker, i);
    std::unique_ptr<qk_aclflow_updmsg_t> upd(new qk_aclflow_updmsg_t);
    std::unique_ptr<qk_aclflow_resp_new_t> fresh(new qk_aclflow_resp_new_t);
    uint64_t reported = 0;
    for (int round = 0; round < 40; round++) {
        qk_aclflow_new_req_t nr = {1000, 0};
        ASSERT_EQ(op_two(654, 0, &nr, fresh.get()), 0u);
        for (uint32_t i = 0; i < fresh->count; i++)
            reported += fresh->flows[i].packets;
        qk_aclflow_active_req_t ar = {};
        ar.count = 300;
        do {
            ASSERT_EQ(op_two(653, 0, &ar, upd.get()), 0u);
            for (uint32_t i = 0; i < upd->count; i++)
                reported += upd->flows[i].packets;
            // Resumes the walk where this batch of at most 300 ended.
            ar.cookie = upd->cookie;
        } while (upd->cookie.valid == 1);
        qk_aclflow_detail_req_t dr = {};
        dr.action = 2;
        dr.flow_type = 4;
        dr.count = 3000;
        // Listed packets stay out of the sum, since a listing does not clear them and the next
        // probe would report them again.
        ASSERT_EQ(op_two(652, 0, &dr, upd.get()), 0u);
        std::vector<uint8_t> cfg(QK_ACLLOG_CONFIG_SIZE, 0);
        // Even rounds set 5000, odd rounds 200, below the 1000 addresses in use.
        uint16_t lim = round % 2 ? 200 : 5000;
        memcpy(&cfg[2], &lim, 2);
        memcpy(&cfg[4], &lim, 2);
        ASSERT_EQ(op_buf(666, 0, cfg.data()), 0u);
        qk_aclflow_dbgstats_t d;
        ASSERT_EQ(op_buf(668, 0, &d), 0u);
        // Flushes in rounds 9, 19, 29 and 39.
        if (round % 10 == 9) {
            ASSERT_EQ(op_key(651, 0), 0u);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    for (auto &th : t)
        th.join();
    EXPECT_GT(counted.load(), 0u);
    // Not equality: flushed flows and hits refused at a limit are counted but never reported.
    EXPECT_LE(reported, counted.load());
    ASSERT_EQ(op_key(651, 0), 0u);
    qk_aclflow_stats_t s;
    ASSERT_EQ(op_buf(650, 0, &s), 0u);
    EXPECT_EQ(s.allow_flows + s.deny_flows + s.new_flows, 0u);
    // Round 39 left both limits at 200.
    std::vector<uint8_t> cfg(QK_ACLLOG_CONFIG_SIZE, 0);
    uint16_t lim = 5000;
    memcpy(&cfg[2], &lim, 2);
    memcpy(&cfg[4], &lim, 2);
    ASSERT_EQ(op_buf(666, 0, cfg.data()), 0u);
}

}  // namespace
