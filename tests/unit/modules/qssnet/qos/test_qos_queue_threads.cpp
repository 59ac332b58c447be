// Uplink queue operations as the operator's tools and the agent's timers
// call them (queue statistics, rates and their clear, rate samples, dumps,
// reprogramming, pool reads, pools added and deleted) on four threads while
// queuing policies are committed into tables 1 and 2 in turn, switched in,
// the old table cleaned, and the uplink's channel gains and loses its
// member's queues. Run under the sanitizers it shows the queue lock and the
// configuration lock around the pools.
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "qos/qk_qos_queue_int.h"
#include "qos_fixture.h"
#include "vmk/vmk_hostlog.h"
#include "vmk/vmk_lock.h"

namespace {

class QosQueueThreads : public QosOps {
protected:
    uint32_t uplink = 0;

    void SetUp() override
    {
        QosOps::SetUp();
        for (uint32_t ltl = 18; ltl < 50 && !uplink; ltl++)
            if (qk_get_ltl_port_entry_valid(ltl))
                uplink = ltl;
        ASSERT_NE(uplink, 0u);
    }
    void TearDown() override
    {
        op_key(554, 0);
        QosOps::TearDown();
        EXPECT_EQ(qk_qos_plat_respool_cnt, 0u);
    }
    // Policy pid in table t: classes 30 and 31 (CoS 1 and 2) on the uplink's
    // output queue and on channel 1040's, at a and 100 - a percent.
    static uint32_t load(uint32_t t, uint32_t pid, uint64_t a, uint32_t uplink_ltl)
    {
        uint32_t rc = open(1, t);
        rc = rc ? rc : add_node(1, 30, cos_queue_node(1));
        rc = rc ? rc : add_node(1, 31, cos_queue_node(2));
        rc = rc ? rc
                : add_policy(1, pid, "q" + std::to_string(pid),
                             policy_body({{30, 0xffffffff, {bw_action(a), qlen_action(512)}},
                                          {31, 0xffffffff, {bw_action(100 - a), qlen_action(512)}}}),
                             1);
        rc = rc ? rc : add_inst(1, pid, pinst_record(pid, pid, QK_QOS_USE_EGRESS_Q, uplink_ltl));
        rc = rc ? rc : add_inst(1, pid + 1, pinst_record(pid, pid + 1, QK_QOS_USE_EGRESS_Q, 1040));
        return rc ? rc : verify_commit(1);
    }
};

// The operation-464 record.
struct qstats_rec {
    uint32_t cid = 0, pad = 0;
    uint64_t counters[6] = {};
};
static_assert(sizeof(qstats_rec) == 56);

TEST_F(QosQueueThreads, queue_operations_on_four_threads_beside_commits_switches_and_channel_members)
{
    const uint64_t rank_violations = hsw_lock_rank_violations(), lock_errors = hsw_lock_errors();
    ASSERT_EQ(load(0, 3, 60, uplink), 0u);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            hsw_module_scope s(host.qssnet_id());
            for (uint32_t n = 0; !stop.load(std::memory_order_relaxed); n++) {
                uint32_t cid = 30 + (n + i) % 2;
                switch (i) {
                case 0: {
                    qstats_rec r;
                    r.cid = cid;
                    op_buf(464, uplink, &r);
                    uint8_t rate[33] = {};
                    memcpy(rate, &cid, 4);
                    op_buf(506, uplink, rate);
                    break;
                }
                case 1:
                    op_buf(721, uplink, &cid);
                    op_key(695, 0);
                    op_key(463, uplink);
                    break;
                case 2: {
                    op_key(470, 0);
                    op_key(694, uplink);
                    uint32_t glb[6] = {}, cls[5] = {cid};
                    op_buf(1043, 0, glb);
                    op_buf(1044, 0, cls);
                    break;
                }
                default: {
                    // A pool of a class no policy has, made and deleted.
                    uint32_t w[4] = {0, 0, 0, 90};
                    uint32_t len = sizeof w;
                    bytes b(reinterpret_cast<uint8_t *>(w), reinterpret_cast<uint8_t *>(w) + sizeof w);
                    op_len(461, 0, b, &len);
                    op_key(604, 90);
                    break;
                }
                }
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    uint32_t cur = 0;
    for (uint32_t n = 0; n < 100; n++) {
        uint32_t next = cur == 1 ? 2 : 1;
        ASSERT_EQ(load(next, 3, 10 + n % 80, uplink), 0u) << n;
        uint32_t old = cur;
        ASSERT_EQ(op_buf(374, next, &old), 0u) << n;
        ASSERT_EQ(op_key(372, cur), 0u) << n;
        cur = next;
        // The uplink joins channel 1040 and leaves it.
        bytes req = inst_req(4, pinst_record(3, 4, QK_QOS_USE_EGRESS_Q, 1040));
        req[4] = 1;
        memcpy(req.data() + 8, &uplink, 4);
        op_buf(568, uplink, req.data());
        uint32_t pc = 1040;
        op_buf(569, uplink, &pc);
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_GT(calls.load(), 100u);
    // The last commit's queues stand with its shares; nothing is held.
    const qk_qos_q_uplink *u = qk_qos_ltl_table[uplink];
    ASSERT_NE(u, nullptr);
    ASSERT_NE(u->queue[30], nullptr);
    ASSERT_NE(u->queue[31], nullptr);
    EXPECT_EQ(u->queue[30]->bw, 10u + 99 % 80);
    EXPECT_EQ(u->queue[31]->bw, 100u - (10 + 99 % 80));
    EXPECT_EQ(qk_qosq_rp_hold_count, 0u);
    EXPECT_EQ(qk_qos_respool_of(90), nullptr);
    EXPECT_EQ(hsw_lock_rank_violations(), rank_violations) << [] {
        std::ifstream f(hsw_hostlog_path());
        std::string l;
        while (std::getline(f, l))
            if (l.find("Lock rank violation") != std::string::npos)
                return l;
        return std::string();
    }();
    EXPECT_EQ(hsw_lock_errors(), lock_errors);
}

}  // namespace
