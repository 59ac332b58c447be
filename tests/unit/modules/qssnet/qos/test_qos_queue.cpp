// Uplink class queues in the loaded data path of the in-process test host:
// a queuing policy committed on the uplink makes the classes' host pools and
// queues, tags its frames and counts them in the pools; statistics, rates,
// pending queues across a table switch, channel members and fair queuing.
#include <hsw/qk_dp_notify.h>
#include <hsw/qvs_trq_link.h>

#include "dvs/vmk_uplink.h"
#include "vmk/vmk_fault.h"
#include "hostport/qk_hostport.h"
#include "qos/qk_qos.h"
#include "qos/qk_qos_queue_int.h"
#include "channel/qk_pc_table.h"
#include "qos_fixture.h"

namespace {

// The operation-464 record.
struct qstats_rec {
    uint32_t cid = 0, pad = 0;
    uint64_t pkts_in = 0, pkts_out = 0, bytes_in = 0, bytes_out = 0, pkts_drop = 0, bytes_drop = 0;
};
static_assert(sizeof(qstats_rec) == 56);

class QosQueue : public QosOps {
protected:
    static uint32_t uplink;

    void SetUp() override
    {
        QosOps::SetUp();
        uplink = 0;
        for (uint32_t ltl = 18; ltl < 50 && !uplink; ltl++)
            if (qk_get_ltl_port_entry_valid(ltl))
                uplink = ltl;
        ASSERT_NE(uplink, 0u);
    }
    void TearDown() override
    {
        // Every queue and pool goes with the tables' cleanup.
        op_key(554, 0);
        QosOps::TearDown();
        EXPECT_EQ(qk_qos_plat_respool_cnt, 0u);
    }

    // Policy pid on the uplink's output queue in table t: classes c0 and
    // c0+1 for CoS 1 and 2 at the given shares, queue length 512.
    static void load_queuing(uint32_t ses, uint32_t t, uint32_t pid, uint32_t c0, uint64_t a, uint64_t b,
                             uint32_t target)
    {
        ASSERT_EQ(open(ses, t), 0u);
        ASSERT_EQ(add_node(ses, c0, cos_queue_node(1)), 0u);
        ASSERT_EQ(add_node(ses, c0 + 1, cos_queue_node(2)), 0u);
        ASSERT_EQ(add_policy(ses, pid, "q" + std::to_string(pid),
                             policy_body({{c0, 0xffffffff, {bw_action(a), qlen_action(512)}},
                                          {c0 + 1, 0xffffffff, {bw_action(b), qlen_action(512)}}}),
                             1),
                  0u);
        ASSERT_EQ(add_inst(ses, pid, pinst_record(pid, pid, QK_QOS_USE_EGRESS_Q, target)), 0u);
        ASSERT_EQ(verify_commit(ses), 0u);
    }
    static uint32_t respool_glb(uint32_t i)
    {
        uint32_t r[6] = {};
        EXPECT_EQ(op_buf(1043, 0, r), 0u);
        return r[i];
    }
    static const qk_qos_queue *queue(uint32_t ltl, uint32_t c)
    {
        const qk_qos_q_uplink *u = qk_qos_ltl_table[ltl];
        return u ? u->queue[c] : nullptr;
    }
    // n frames of len bytes in the class's host pool out of the uplink.
    static void send_class(uint32_t c, uint32_t n, uint32_t len = 100)
    {
        vmk_SwitchPortID port = qk_phys_ltl_to_port_dev(uplink);
        for (uint32_t i = 0; i < n; i++) {
            vmk_PktHandle *pkt = nullptr;
            ASSERT_EQ(vmk_PktAlloc(len, &pkt), VMK_OK);
            vmk_PktFrameLenSet(pkt, len);
            ASSERT_EQ(qk_qos_tag_packet(c, pkt), 0u);
            vmk_PktList list = nullptr;
            ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
            vmk_PktListAppendPkt(list, pkt);
            EXPECT_EQ(vmk_PortOutput(port, list, VMK_FALSE), VMK_OK);
            vmk_PktListReleaseAllPkts(list);
            vmk_PktListFree(list);
        }
    }
    // Operation 462 {bw, queue length 512, ltl, class}; operation 461 for a class.
    static uint32_t test_add_queue(uint32_t bw, uint32_t ltl, uint32_t c)
    {
        const uint32_t w[4] = {bw, 512, ltl, c};
        bytes b(16);
        memcpy(b.data(), w, 16);
        return op_len(462, 0, b);
    }
    static uint32_t test_add_entry(uint32_t c)
    {
        const uint32_t w[4] = {0, 0, 0, c};
        bytes b(16);
        memcpy(b.data(), w, 16);
        return op_len(461, 0, b);
    }
    // The port's output-queuing instance in the lookup table, or null.
    static dp_pinst *egress_q(uint32_t ltl)
    {
        qk_qos_pinst_t p = {};
        p.use_flags = QK_QOS_USE_EGRESS_Q;
        p.target = ltl;
        return qk_qos_lookup_pinst(&p);
    }
    // A CoS-tagged frame out of the uplink's output queue lookup; the pool
    // tag it leaves with.
    static uint32_t tag_of_cos(uint8_t cos)
    {
        qk_packet_context *ctx = udp(vm[0], 9, 0, 200);
        EXPECT_NE(ctx, nullptr);
        ctx->cos = cos;
        ctx->parsed_mask |= QK_HF_COS;
        ctx->dest_ltl = uplink;
        qk_dp_qos_lookup(ctx, 2);  // the output queuing lookup
        uint32_t tag = vmk_PktResPoolTagGet(static_cast<const vmk_PktHandle *>(ctx->platform_pkt));
        release(ctx);
        return tag;
    }
};
uint32_t QosQueue::uplink;

// An uplink in a channel is governed by the channel's row at egress; an
// output policy that drops the group leaves the output-queuing instance
// unconsulted.
TEST_F(QosQueue, a_channel_members_egress_follows_the_channels_row_and_a_drop_skips_the_queuing_instance)
{
    constexpr uint32_t PC = 1040;
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    ASSERT_EQ(add_node(1, 20, policer_node(8000000, 8000000, 0, 0, 3, 1, 2)), 0u);
    ASSERT_EQ(add_policy(1, 1, "drop", policy_body({{11, 20, {}}})), 0u);
    ASSERT_EQ(add_policy(1, 2, "count", policy_body({{11, 0xffffffff, {}}})), 0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, QK_QOS_USE_OUT, PC)), 0u);
    ASSERT_EQ(add_inst(1, 2, pinst_record(2, 2, QK_QOS_USE_EGRESS_Q, PC)), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    qk_qos_port_row_t *row = qk_qos_row(0, PC);
    ASSERT_TRUE(row && row->out && row->outq);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(uplink);
    ASSERT_NE(e, nullptr);
    uint32_t old_pc = e->pc_ltl;
    auto send = [&] {
        qk_packet_context *c = udp(vm[0], 5000);
        c->dest_ltl = uplink;
        uint32_t r = qk_port_egress_qos_list(c);
        release(c);
        return r;
    };
    EXPECT_EQ(send(), 0u) << "the uplink's own row is empty";
    e->pc_ltl = PC;
    EXPECT_EQ(send(), 1u) << "the channel's output policy drops";
    e->pc_ltl = old_pc;
    EXPECT_EQ(row->out->counters[0].packets, 1u);
    EXPECT_EQ(row->outq->counters[0].packets, 0u) << "the queuing instance is not consulted";
}

// The queuing shares of a policy may add up to 100 percent, no more: the
// instance is refused at verify on an uplink and on a channel.
TEST_F(QosQueue, queuing_shares_above_100_percent_are_refused_at_verify)
{
    struct row {
        uint32_t ltl;
        uint64_t a, b;
        uint32_t rc, code, check;
    } rows[] = {
        {0, 60, 40, 0, 0, 0},
        {0, 60, 41, 1, 1057, 1493},
        {1040, 60, 41, 1, 1057, 1562},
    };
    for (const row &r : rows) {
        uint32_t ltl = r.ltl ? r.ltl : uplink;
        ASSERT_EQ(open(1, 0), 0u);
        ASSERT_EQ(add_node(1, 30, cos_queue_node(1)), 0u);
        ASSERT_EQ(add_node(1, 31, cos_queue_node(2)), 0u);
        ASSERT_EQ(add_policy(1, 3, "q3",
                             policy_body({{30, 0xffffffff, {bw_action(r.a)}}, {31, 0xffffffff, {bw_action(r.b)}}}), 1),
                  0u);
        ASSERT_EQ(add_inst(1, 3, pinst_record(3, 3, QK_QOS_USE_EGRESS_Q, ltl)), 0u);
        qk_qos_dp_status st = {};
        EXPECT_EQ(op_buf(231, 1, &st), r.rc) << ltl << " " << r.b;
        EXPECT_EQ(st.code, r.code) << ltl << " " << r.b;
        EXPECT_EQ(st.check, r.check) << ltl << " " << r.b;
        op_key(208, 1);
    }
}

TEST_F(QosQueue, a_committed_queuing_policy_makes_pools_and_queues_and_frames_are_tagged_and_counted)
{
    EXPECT_EQ(op_key(553, 0), 0u);
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    // Entries and host pools of both classes, named in order.
    const qk_qos_respool *a = qk_qos_respool_of(30), *b = qk_qos_respool_of(31);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->state, 1);
    EXPECT_STREQ(a->name, ("qk_respool." + std::to_string(rp_name_id - 2)).c_str());
    EXPECT_STREQ(b->name, ("qk_respool." + std::to_string(rp_name_id - 1)).c_str());
    EXPECT_EQ(respool_glb(3), 2u);  // host pools
    EXPECT_EQ(respool_glb(2), 2u);  // entries
    uint32_t cls[5] = {30};
    ASSERT_EQ(op_buf(1044, 0, cls), 0u);
    EXPECT_EQ(cls[1], a->pool_id);
    EXPECT_EQ(cls[2], 1u);
    EXPECT_EQ(cls[3], 1u);  // one uplink queue uses it
    // The queues: shares of the uplink with their queue length.
    ASSERT_TRUE(queue(uplink, 30) && queue(uplink, 31));
    EXPECT_EQ(queue(uplink, 30)->bw, 60u);
    EXPECT_EQ(queue(uplink, 30)->queue_depth, 512u);
    const qk_qos_q_uplink *u = qk_qos_ltl_table[uplink];
    // The test host reports no speed: 1000 Mbit/s, (1000 >> 3) << 10 KiB/s.
    EXPECT_EQ(u->speed, 128000u);
    EXPECT_EQ(u->pie->shares[31], 40u);
    EXPECT_EQ(u->pie->bytes[30], (uint64_t)u->speed * 60 / 100);
    EXPECT_EQ(op_key(722, uplink), 3u);
    EXPECT_EQ(op_key(722, 50), 0xFFFFFFFFu);
    // Frames of CoS 1 and 2 carry their class's host pool tag; CoS 3 none.
    uint32_t t1 = tag_of_cos(1), t2 = tag_of_cos(2);
    EXPECT_NE(t1, 0u);
    EXPECT_NE(t2, 0u);
    EXPECT_NE(t1, t2);
    EXPECT_EQ(tag_of_cos(3), 0u);
    // Its classes have host pools: the policy needs none.
    EXPECT_EQ(op_buf(1045, 3, nullptr), 1u);
    EXPECT_EQ(op_buf(1045, 200, nullptr), 0u);
    EXPECT_EQ(op_key(470, 0), 0u);
    EXPECT_EQ(op_key(694, uplink), 0u);
    EXPECT_EQ(op_key(694, 50), 0xFFFFFFFFu);
}

// Operation 1045 against the 55 host pools: a policy fits while the pools
// it still needs and those in use are at most 55 together; refused, it is
// reported to the syslog when asked.
TEST_F(QosQueue, a_policy_fits_the_host_pools_up_to_exactly_55)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    // Policy 6: class 40 has an entry but no host pool, class 41 no entry.
    ASSERT_EQ(open(2, 0), 0u);
    ASSERT_EQ(add_node(2, 40, cos_queue_node(3)), 0u);
    ASSERT_EQ(add_policy(2, 6, "q6", policy_body({{40, 0xffffffff, {bw_action(10)}}}), 1), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    ASSERT_NE(qk_qos_respool_of(40), nullptr);
    ASSERT_EQ(qk_qos_respool_of(40)->state, 0);
    static std::vector<std::string> lines;
    lines.clear();
    auto on_syslog = [](const void *p) {
        const char *rec = static_cast<const char *>(p);
        lines.emplace_back(std::string(rec + QK_SYSLOG_TAG_OFF) + "|" + std::string(rec + QK_SYSLOG_MSG_OFF));
    };
    ASSERT_EQ(qk_dp_register_notification(8, on_syslog, 0), 0);
    const uint32_t in_use = qk_qos_plat_respool_cnt;
    ASSERT_EQ(in_use, 2u);
    uint32_t flag = 1;
    struct row {
        uint32_t pools, policy, fits;
    } rows[] = {
        {54, 6, 1},  // 54 + 1 needed = 55
        {55, 6, 0},  // 55 + 1
        {55, 3, 1},  // every class has its host pool: needs none
    };
    for (const row &r : rows) {
        qk_qosq_lock();
        qk_qos_plat_respool_cnt = r.pools;
        qk_qosq_unlock();
        EXPECT_EQ(op_buf(1045, r.policy, &flag), r.fits) << r.pools << " pools, policy " << r.policy;
    }
    qk_dp_unregister_notification(8, on_syslog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ipqos-hsw|Fail: This policy 6 needs 1 respools, only 0 available\n");
    // With 55 in use a class's first queue cannot make its host pool; with
    // one fewer it can.
    const uint32_t failed = qk_qos_respool_failed;
    qk_qosq_lock();
    EXPECT_EQ(qk_qos_add_queue(40, uplink, 10, 0, 0xFFFFFFFFu, 6, 0), -1);
    EXPECT_EQ(qk_qos_respool_of(40)->state, 0);
    EXPECT_EQ(qk_qos_respool_failed, failed + 1);
    EXPECT_EQ(queue(uplink, 40), nullptr);
    qk_qos_plat_respool_cnt = 54;
    EXPECT_EQ(qk_qos_add_queue(40, uplink, 10, 0, 0xFFFFFFFFu, 6, 0), 0);
    EXPECT_EQ(qk_qos_respool_of(40)->state, 1);
    EXPECT_EQ(qk_qos_plat_respool_cnt, 55u);
    qk_qos_plat_respool_cnt = in_use + 1;
    qk_qosq_unlock();
}

TEST_F(QosQueue, pool_counters_read_from_the_clear_and_rates_come_from_the_second_sample)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    uint32_t tag = tag_of_cos(1);
    ASSERT_NE(tag, 0u);
    vmk_SwitchPortID port = qk_phys_ltl_to_port_dev(uplink);
    auto send = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            vmk_PktHandle *pkt = nullptr;
            ASSERT_EQ(vmk_PktAlloc(100, &pkt), VMK_OK);
            vmk_PktFrameLenSet(pkt, 100);
            vmk_PktResPoolTagSet(pkt, tag);
            vmk_PktList list = nullptr;
            ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
            vmk_PktListAppendPkt(list, pkt);
            EXPECT_EQ(vmk_PortOutput(port, list, VMK_FALSE), VMK_OK);
            vmk_PktListReleaseAllPkts(list);
            vmk_PktListFree(list);
        }
    };
    send(5);
    qstats_rec r;
    r.cid = 30;
    ASSERT_EQ(op_buf(464, uplink, &r), 0u);
    EXPECT_EQ(r.pkts_out, 5u);
    EXPECT_EQ(r.bytes_out, 500u);
    EXPECT_EQ(r.pkts_in, 5u);
    uint32_t cid = 30;
    ASSERT_EQ(op_buf(721, uplink, &cid), 0u);
    r = {};
    r.cid = 30;
    ASSERT_EQ(op_buf(464, uplink, &r), 0u);
    EXPECT_EQ(r.pkts_out, 0u);
    EXPECT_EQ(r.bytes_in, 0u);
    // Refused: past the uplinks, a class without a queue here.
    r = {};
    r.cid = 30;
    EXPECT_EQ(op_buf(464, 50, &r), 0xFFFFFFFFu);
    r = {};
    r.cid = 32;
    EXPECT_EQ(op_buf(464, uplink, &r), 0xFFFFFFFFu);
    // The first sample records, the second gives per-second rates (8 s).
    uint8_t rate[33] = {};
    memcpy(rate, &cid, 4);
    EXPECT_EQ(op_key(695, 0), 0u);
    send(16);
    EXPECT_EQ(op_key(695, 0), 0u);
    ASSERT_EQ(op_buf(506, uplink, rate), 0u);
    uint32_t pkts_out = 0, bytes_out = 0;
    memcpy(&pkts_out, rate + 12, 4);
    memcpy(&bytes_out, rate + 20, 4);
    EXPECT_EQ(pkts_out, 2u);
    EXPECT_EQ(bytes_out, 200u);
    EXPECT_EQ(rate[32], 3);
    // A counter behind the previous sample (the host's pool counters were
    // reset) gives a rate of 0, not the wrapped difference.
    qk_qos_q_rate *qr = qk_qos_ltl_table[uplink]->q_rate[30];
    ASSERT_NE(qr, nullptr);
    qr->prev.pkts_out += 1000;
    qr->prev.bytes_out += 100000;
    send(8);
    EXPECT_EQ(op_key(695, 0), 0u);
    ASSERT_EQ(op_buf(506, uplink, rate), 0u);
    memcpy(&pkts_out, rate + 12, 4);
    memcpy(&bytes_out, rate + 20, 4);
    uint32_t pkts_in = 0;
    memcpy(&pkts_in, rate + 8, 4);
    EXPECT_EQ(pkts_out, 0u);
    EXPECT_EQ(bytes_out, 0u);
    EXPECT_EQ(pkts_in, 1u) << "the counters that went on still give their rates";
    EXPECT_EQ(op_buf(506, 50, rate), 0xFFFFFFFFu);
    EXPECT_EQ(op_key(463, uplink), 0u);
}

TEST_F(QosQueue, a_table_switch_keeps_shared_classes_and_drops_the_old_ones_with_their_pools)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    uint32_t names = rp_name_id;
    // Table 2 (its classes staged again, as the agent fills a table): class
    // 31 again with class 32, class 30 only in the old one.
    ASSERT_EQ(open(2, 2), 0u);
    ASSERT_EQ(add_node(2, 31, cos_queue_node(2)), 0u);
    ASSERT_EQ(add_node(2, 32, cos_queue_node(3)), 0u);
    ASSERT_EQ(add_policy(2, 4, "q4",
                         policy_body({{31, 0xffffffff, {bw_action(50)}}, {32, 0xffffffff, {bw_action(30)}}}), 1),
              0u);
    ASSERT_EQ(add_inst(2, 4, pinst_record(4, 4, QK_QOS_USE_EGRESS_Q, uplink)), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    // Not the lookup table: nothing queued yet.
    EXPECT_EQ(queue(uplink, 32), nullptr);
    EXPECT_EQ(queue(uplink, 31)->bw, 40u);
    uint32_t old = 0;
    ASSERT_EQ(op_buf(374, 2, &old), 0u);
    EXPECT_EQ(queue(uplink, 30), nullptr);
    ASSERT_NE(queue(uplink, 31), nullptr);
    EXPECT_EQ(queue(uplink, 31)->bw, 50u);
    ASSERT_NE(queue(uplink, 32), nullptr);
    // The held entries gave their pools back; each queued class has a new one.
    EXPECT_EQ(qk_qosq_rp_hold_count, 0u);
    EXPECT_EQ(respool_glb(3), 2u);
    EXPECT_GE(rp_name_id, names + 2);
    EXPECT_EQ(op_key(722, uplink), 4u);
    old = 2;
    ASSERT_EQ(op_buf(374, 255, &old), 2u);
}

// A port's queuing policy replaced in the lookup table: the old policy's
// classes that the new one does not queue lose their queues. Removing the
// instance of a table that is not looked up leaves the host's queues. A
// policy needing more host pools than are left is not installed, and the
// port's queues in the lookup table go.
TEST_F(QosQueue, replacing_and_removing_a_ports_queuing_policy_and_a_policy_short_of_pools)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    ASSERT_TRUE(queue(uplink, 30) && queue(uplink, 31));
    ASSERT_EQ(open(2, 0), 0u);
    ASSERT_EQ(add_node(2, 32, cos_queue_node(3)), 0u);
    ASSERT_EQ(add_policy(2, 4, "q4",
                         policy_body({{30, 0xffffffff, {bw_action(70)}}, {32, 0xffffffff, {bw_action(20)}}}), 1),
              0u);
    ASSERT_EQ(add_inst(2, 4, pinst_record(4, 4, QK_QOS_USE_EGRESS_Q, uplink)), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    ASSERT_NE(queue(uplink, 30), nullptr);
    EXPECT_EQ(queue(uplink, 30)->bw, 70u);
    EXPECT_EQ(queue(uplink, 31), nullptr) << "the old policy's class the new one does not queue";
    EXPECT_NE(queue(uplink, 32), nullptr);
    // The same policy in table 1, then removed from it.
    ASSERT_EQ(open(1, 1), 0u);
    ASSERT_EQ(add_inst(1, 6, pinst_record(4, 6, QK_QOS_USE_EGRESS_Q, uplink)), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    bytes rec = pinst_record(4, 6, QK_QOS_USE_EGRESS_Q, uplink);
    EXPECT_EQ(op_buf(206, 1, rec.data()), 0u);
    EXPECT_EQ(qk_qos_row(1, uplink)->outq, nullptr);
    EXPECT_NE(queue(uplink, 30), nullptr) << "the looked-up table's queues stay";
    EXPECT_NE(qk_qos_row(0, uplink)->outq, nullptr);
    // Sixty queuing classes at 1 percent: more pools than the host has.
    ASSERT_EQ(open(2, 0), 0u);
    std::vector<qos_class> many;
    for (uint32_t c = 100; c < 160; c++) {
        ASSERT_EQ(add_node(2, c, cos_queue_node(c % 8)), 0u);
        many.push_back({c, 0xffffffff, {bw_action(1)}});
    }
    ASSERT_EQ(add_policy(2, 5, "q5", policy_body(many), 1), 0u);
    ASSERT_EQ(add_inst(2, 7, pinst_record(5, 7, QK_QOS_USE_EGRESS_Q, uplink)), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    EXPECT_EQ(qk_qos_row(0, uplink)->outq, nullptr) << "not installed, the previous instance dropped";
    EXPECT_EQ(queue(uplink, 30), nullptr) << "the port's queues in the lookup table removed";
    EXPECT_EQ(queue(uplink, 100), nullptr);
}

// Deleting a class node (operation 204) takes its queues from the uplink;
// an abort forgets the pools its queuing class maps asked for.
TEST_F(QosQueue, deleting_a_class_node_takes_its_queues_and_an_abort_forgets_its_pools)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    ASSERT_TRUE(queue(uplink, 30) && queue(uplink, 31));
    ASSERT_EQ(op_key(204, 30), 0u);
    EXPECT_EQ(queue(uplink, 30), nullptr);
    EXPECT_NE(queue(uplink, 31), nullptr);
    EXPECT_EQ(op_key(204, 3072), 2u);
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 40, cos_queue_node(4)), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_respool), 1u);
    EXPECT_EQ(op_key(208, 1), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_respool), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_node), 0u);
}

TEST_F(QosQueue, a_switch_with_more_entries_than_the_hold_list_deletes_the_rest)
{
    // 60 queuing class maps in one commit: 60 entries, no queue.
    ASSERT_EQ(open(1, 0), 0u);
    for (uint32_t c = 100; c < 160; c++)
        ASSERT_EQ(add_node(1, c, cos_queue_node(c % 8)), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    EXPECT_EQ(respool_glb(2), 60u);
    ASSERT_EQ(open(2, 1), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    uint32_t old = 0;
    ASSERT_EQ(op_buf(374, 1, &old), 0u);
    EXPECT_EQ(qk_qosq_rp_hold_count, 0u);
    for (uint32_t c = 100; c < 160; c++)
        EXPECT_EQ(qk_qos_respool_of(c), nullptr) << c;
    old = 1;
    ASSERT_EQ(op_buf(374, 255, &old), 2u);
}

TEST_F(QosQueue, channel_members_get_and_lose_the_channel_queues)
{
    // Queues on a channel of the uplink: 568 adds them on a member.
    load_queuing(1, 0, 5, 40, 70, 30, 1040);
    EXPECT_EQ(queue(uplink, 40), nullptr);
    bytes req = inst_req(5, pinst_record(5, 5, QK_QOS_USE_EGRESS_Q, 1040));
    req[4] = 1;
    memcpy(req.data() + 8, &uplink, 4);
    ASSERT_EQ(op_buf(568, uplink, req.data()), 0u);
    ASSERT_NE(queue(uplink, 40), nullptr);
    EXPECT_EQ(queue(uplink, 40)->pc_ltl, 1040u);
    EXPECT_EQ(qk_qos_ltl_table[uplink]->qref[40].pc_ltl, 1040u);
    EXPECT_EQ(op_key(722, 1040), 5u);
    // 569 drops them with the pools, also when the member list no longer
    // holds the uplink.
    req[4] = 0;
    ASSERT_EQ(op_buf(568, uplink, req.data()), 0u);
    EXPECT_EQ(qk_qos_pc_members(1040)->count, 0u);
    uint32_t pc = 1040;
    ASSERT_EQ(op_buf(569, uplink, &pc), 0u);
    EXPECT_EQ(queue(uplink, 40), nullptr);
    EXPECT_EQ(qk_qos_respool_of(40)->state, 0);
    pc = 1039;
    EXPECT_EQ(op_buf(569, uplink, &pc), 0xFFFFFFFFu);
    pc = 1040;
    EXPECT_EQ(op_buf(569, 50, &pc), 0xFFFFFFFFu);
    // The channel code's member update answers its failing step: a leave
    // the queue step refuses, a join whose channel has no member list.
    EXPECT_NE(qk_update_mbr(50, 1040, 0, 2), 0u);
    EXPECT_NE(qk_update_mbr(uplink, 1040, 99, 1), 0u);
}

// The queue statistics of a channel's queuing classes (operations 240 and
// 260) are the sums over its members, from 0 whatever the request held; a
// channel port without its channel entry is refused.
TEST_F(QosQueue, a_channels_queue_statistics_are_the_sums_over_its_members)
{
    constexpr uint32_t PC = 1040, INDEX = 7;
    load_queuing(1, 0, 5, 40, 70, 30, PC);
    bytes rec = pinst_record(5, 5, QK_QOS_USE_EGRESS_Q, PC);
    auto stats = [&](uint32_t key, uint32_t *rc) {
        bytes buf = rec;
        buf.resize(19 + 2 * sizeof(qk_qos_class_stats), 0xAA);
        uint32_t len = 2 * sizeof(qk_qos_class_stats);
        bytes out;
        *rc = op_len(240, key, buf, &len, &out);
        std::vector<qk_qos_class_stats> cs(2);
        memcpy(cs.data(), out.data() + 19, 2 * sizeof(qk_qos_class_stats));
        return cs;
    };
    uint32_t rc = 0;
    bool created = false;
    if (!qk_get_ltl_port_entry_valid(PC)) {
        uint32_t type = QK_PORT_TYPE_PC;
        ASSERT_EQ(qk_create_port(PC, &type), 0u);
        created = true;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(PC);
    ASSERT_NE(e, nullptr);
    uint32_t old_index = e->pc_entry_index;
    // The filter records of the two match-any classes: queue drops with key 3.
    auto drops = [&](uint32_t *rc) {
        bytes buf = rec;
        buf.resize(19 + 2 * sizeof(qk_qos_filter_stats), 0xAA);
        uint32_t len = 2 * sizeof(qk_qos_filter_stats);
        bytes out;
        *rc = op_len(260, 3, buf, &len, &out);
        std::vector<qk_qos_filter_stats> fs(2);
        memcpy(fs.data(), out.data() + 19, 2 * sizeof(qk_qos_filter_stats));
        return fs;
    };
    if (old_index >= QK_PC_ENTRIES) {
        stats(3, &rc);
        EXPECT_EQ(rc, 1u) << "no channel entry";
        drops(&rc);
        EXPECT_EQ(rc, 1u) << "no channel entry";
    }
    // The uplink as the channel's one member, with the channel's queues.
    const qk_portchannel_entry_t saved = qk_portchannel_table[INDEX];
    uint32_t index = INDEX;
    ASSERT_EQ(qk_set_port_pc_entry_index(PC, &index), 0u);
    qk_portchannel_table[INDEX].sg_pnics[0] = 1;
    qk_portchannel_table[INDEX].sg_members[0][0] = uplink;
    bytes req = inst_req(5, pinst_record(5, 5, QK_QOS_USE_EGRESS_Q, PC));
    req[4] = 1;
    memcpy(req.data() + 8, &uplink, 4);
    ASSERT_EQ(op_buf(568, uplink, req.data()), 0u);
    ASSERT_NE(queue(uplink, 40), nullptr);
    // Three frames of class 40's pool out of the member.
    vmk_SwitchPortID port = qk_phys_ltl_to_port_dev(uplink);
    for (int i = 0; i < 3; i++) {
        vmk_PktHandle *pkt = nullptr;
        ASSERT_EQ(vmk_PktAlloc(100, &pkt), VMK_OK);
        vmk_PktFrameLenSet(pkt, 100);
        ASSERT_EQ(qk_qos_tag_packet(40, pkt), 0u);
        vmk_PktList list = nullptr;
        ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
        vmk_PktListAppendPkt(list, pkt);
        EXPECT_EQ(vmk_PortOutput(port, list, VMK_FALSE), VMK_OK);
        vmk_PktListReleaseAllPkts(list);
        vmk_PktListFree(list);
    }
    std::vector<qk_qos_class_stats> cs = stats(3, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(cs[0].class_id, 40u);
    EXPECT_EQ(cs[0].packets, 3u);
    EXPECT_EQ(cs[0].bytes, 300u);
    EXPECT_EQ(cs[0].drop_packets, 0u);
    EXPECT_EQ(cs[1].packets, 0u) << "from 0, not what the request held";
    EXPECT_EQ(cs[1].rate_out, 0u);
    std::vector<qk_qos_filter_stats> fs = drops(&rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(fs[0].packets, 0u);
    EXPECT_EQ(fs[1].bytes, 0u);
    // Key 5: the class counters instead.
    cs = stats(5, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_NE(cs[0].packets, 3u);
    qk_portchannel_table[INDEX] = saved;
    e->pc_entry_index = (uint8_t)old_index;
    uint32_t pc = PC;
    EXPECT_EQ(op_buf(569, uplink, &pc), 0u);
    if (created)
        qk_destroy_port(PC, nullptr);
}

TEST_F(QosQueue, an_add_refuses_bad_arguments_and_a_second_add_of_a_class_is_hitless)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    // Refused, and nothing changes: bandwidth 0, LTLs 17 and 50, a class
    // without a pool entry.
    struct bad {
        uint32_t bw, ltl, c;
        const char *what;
    } bads[] = {{0, uplink, 30, "bw 0"},
                {10, 17, 30, "ltl 17"},
                {10, 50, 30, "ltl 50"},
                {10, uplink, 45, "no pool entry"}};
    for (const bad &b : bads) {
        EXPECT_EQ(test_add_queue(b.bw, b.ltl, b.c), 0xFFFFFFFFu) << b.what;
        EXPECT_EQ(queue(uplink, 30)->bw, 60u) << b.what;
    }
    EXPECT_EQ(qk_qos_ltl_table[17], nullptr);
    EXPECT_EQ(queue(uplink, 45), nullptr);
    // The same bandwidth and length again: nothing to reprogram, and the
    // counters start again from 0.
    send_class(30, 5);
    qstats_rec r;
    r.cid = 30;
    ASSERT_EQ(op_buf(464, uplink, &r), 0u);
    ASSERT_EQ(r.pkts_out, 5u);
    EXPECT_EQ(test_add_queue(60, uplink, 30), 0u);
    r = {};
    r.cid = 30;
    ASSERT_EQ(op_buf(464, uplink, &r), 0u);
    EXPECT_EQ(r.pkts_out, 0u);
    EXPECT_EQ(queue(uplink, 30)->bw, 60u);
    // Another bandwidth: the queue and the configured pie take it; the
    // programmed pie is fair queuing's.
    EXPECT_EQ(test_add_queue(25, uplink, 30), 0u);
    EXPECT_EQ(queue(uplink, 30)->bw, 25u);
    const qk_qos_q_uplink *u = qk_qos_ltl_table[uplink];
    EXPECT_EQ(u->pie->shares[30], 25u);
    EXPECT_EQ(u->dq_pie->shares[30], 60u);
    // Reprogramming an uplink without queues answers 0.
    uint32_t bare = 18;
    while (bare < 50 && qk_qos_ltl_table[bare])
        bare++;
    ASSERT_LT(bare, 50u);
    EXPECT_EQ(op_key(694, bare), 0u);
}

TEST_F(QosQueue, a_queue_lives_while_its_port_its_channel_or_a_table_refers_to_it)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    qk_qosq_lock();
    // Class 30: referred to by the uplink itself and by channel 1040.
    ASSERT_EQ(qk_qos_add_queue(30, uplink, 60, 512, 1040, 3, 0), 0);
    EXPECT_EQ(qk_qos_ltl_table[uplink]->qref[30].ltl, uplink);
    EXPECT_EQ(qk_qos_ltl_table[uplink]->qref[30].pc_ltl, 1040u);
    qk_qosq_del_class_on_phy_ltl(uplink, 1040, 30);
    EXPECT_NE(queue(uplink, 30), nullptr) << "the uplink still refers to it";
    qk_qosq_del_class_on_phy_ltl(uplink, 0xFFFFFFFFu, 30);
    EXPECT_EQ(queue(uplink, 30), nullptr);
    // Class 31: referred to by tables 0 and 1.
    qk_qos_set_qref(uplink, 31, 0xFFFFFFFFu, 1);
    qk_qosq_unlock();
    EXPECT_EQ(qk_qosq_delete_by_table(0), 0);
    EXPECT_NE(queue(uplink, 31), nullptr) << "table 1 still refers to it";
    EXPECT_EQ(qk_qosq_delete_by_table(1), 0);
    EXPECT_EQ(queue(uplink, 31), nullptr);
    // Each class's last queue took its host pool along; the entries stay.
    EXPECT_EQ(qk_qos_plat_respool_cnt, 0u);
    ASSERT_NE(qk_qos_respool_of(30), nullptr);
    EXPECT_EQ(qk_qos_respool_of(30)->state, 0);
    // The removals refuse what names no table, class or uplink queue.
    EXPECT_EQ(qk_qosq_delete_by_table(4), -1);
    EXPECT_EQ(qk_qosq_delete_by_class(3072), -1);
    EXPECT_EQ(qk_qosq_delete_by_phy_ltl(17, 0xFFFFFFFFu), -1);
    EXPECT_EQ(qk_qosq_delete_by_phy_ltl(uplink == 49 ? 48 : 49, 0xFFFFFFFFu), -1) << "no queue record";
}

TEST_F(QosQueue, cleanup_with_flag_1_keeps_the_pool_entries_and_zeroes_the_pool_counters)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    // 1044 answers 2 for an entry whose class node is no queuing class map.
    ASSERT_EQ(open(2, 0), 0u);
    ASSERT_EQ(add_node(2, 46, classmap_node(QK_QOS_OP_AND, {filter(QK_QOS_MATCH_DSCP, bitmap(64, {46}))})), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    ASSERT_EQ(test_add_entry(46), 0u);
    uint32_t cls[5] = {46};
    EXPECT_EQ(op_buf(1044, 0, cls), 2u);
    EXPECT_EQ(op_key(604, 46), 0u);
    EXPECT_EQ(op_key(604, 3072), 0xFFFFFFFFu);
    EXPECT_EQ(respool_glb(5), 1u);  // bad arguments
    EXPECT_EQ(op_key(554, 1), 0u);
    EXPECT_EQ(qk_qos_ltl_table[uplink], nullptr);
    ASSERT_NE(qk_qos_respool_of(30), nullptr) << "flag 1 keeps the entries";
    EXPECT_EQ(qk_qos_respool_of(30)->state, 0);
    uint32_t r[6] = {};
    ASSERT_EQ(op_buf(1043, 0, r), 0u);
    EXPECT_EQ(r[0], 0u);  // deleted
    EXPECT_EQ(r[1], 0u);  // added
    EXPECT_EQ(r[2], 2u);  // entries: kept
    EXPECT_EQ(r[3], 0u);  // host pools
    EXPECT_EQ(r[4], 0u);  // failed
    EXPECT_EQ(r[5], 0u);  // bad arguments
    EXPECT_EQ(op_key(554, 0), 0u);
    EXPECT_EQ(qk_qos_respool_of(30), nullptr);
    EXPECT_EQ(respool_glb(2), 0u);
}

TEST_F(QosQueue, pool_entries_stop_at_3072_and_take_held_storage_first)
{
    // A full table of entries refuses a new one and counts the failure.
    const uint32_t entries = qk_qos_respool_cnt, failed = qk_qos_respool_failed;
    qk_qosq_lock();
    qk_qos_respool_cnt = 3072;
    qk_qosq_unlock();
    EXPECT_EQ(test_add_entry(500), 0xFFFFFFFFu);
    EXPECT_EQ(qk_qos_respool_of(500), nullptr);
    EXPECT_EQ(qk_qos_respool_failed, failed + 1);
    qk_qosq_lock();
    qk_qos_respool_cnt = 3071;
    qk_qosq_unlock();
    EXPECT_EQ(test_add_entry(500), 0u);
    EXPECT_EQ(test_add_entry(500), 0u) << "made twice: answered 0";
    qk_qosq_lock();
    EXPECT_EQ(qk_qos_respool_cnt, 3072u);
    qk_qos_respool_cnt = entries + 1;
    qk_qosq_unlock();
    // A table switch holds the entries; a new entry takes the last held one.
    ASSERT_EQ(test_add_entry(501), 0u);
    const qk_qos_respool *last = qk_qos_respool_of(501);
    qk_qosq_hold_respools(502);
    EXPECT_EQ(qk_qos_respool_of(500), nullptr);
    ASSERT_EQ(qk_qosq_rp_hold_count, 2u);
    ASSERT_EQ(test_add_entry(600), 0u);
    EXPECT_EQ(qk_qos_respool_of(600), last);
    EXPECT_EQ(qk_qosq_rp_hold_count, 1u);
    qk_qosq_cleanup_rp_hold();
    EXPECT_EQ(qk_qosq_rp_hold_count, 0u);
    EXPECT_EQ(op_key(604, 600), 0u);
}

TEST_F(QosQueue, a_new_queuing_policy_on_the_port_updates_shared_classes_and_drops_the_others)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    const qk_qos_queue *q31 = queue(uplink, 31);
    ASSERT_EQ(open(2, 0), 0u);
    ASSERT_EQ(add_node(2, 32, cos_queue_node(3)), 0u);
    ASSERT_EQ(add_policy(2, 7, "q7",
                         policy_body({{31, 0xffffffff, {bw_action(50)}}, {32, 0xffffffff, {bw_action(30)}}}), 1),
              0u);
    ASSERT_EQ(add_inst(2, 7, pinst_record(7, 7, QK_QOS_USE_EGRESS_Q, uplink)), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    EXPECT_EQ(queue(uplink, 30), nullptr);
    EXPECT_EQ(qk_qos_respool_of(30)->state, 0) << "its host pool went with its last queue";
    EXPECT_EQ(queue(uplink, 31), q31) << "updated, not made again";
    EXPECT_EQ(q31->bw, 50u);
    ASSERT_NE(queue(uplink, 32), nullptr);
    EXPECT_EQ(op_key(722, uplink), 7u);
}

TEST_F(QosQueue, a_channels_member_list_follows_the_requests_and_the_leaving_members)
{
    // No queuing policy on the channel: 568 answers 0 and records the members.
    bytes req = inst_req(6, pinst_record(6, 6, QK_QOS_USE_EGRESS_Q, 1041));
    const uint32_t members[3] = {20, 21, 22};
    req[4] = 3;
    memcpy(req.data() + 8, members, sizeof members);
    ASSERT_EQ(op_buf(568, 20, req.data()), 0u);
    const qk_qos_pc_mbr *m = qk_qos_pc_members(1041);
    ASSERT_EQ(m->count, 3u);
    EXPECT_EQ(queue(20, 0), nullptr);
    // Nine members: refused, the list stays.
    req[4] = 9;
    ASSERT_EQ(op_buf(568, 20, req.data()), 0u);
    EXPECT_EQ(m->count, 3u);
    // The first member leaves: the last takes its place.
    uint32_t pc = 1041;
    EXPECT_EQ(op_buf(569, 20, &pc), 0u);
    ASSERT_EQ(m->count, 2u);
    EXPECT_EQ(m->member[0], 22u);
    EXPECT_EQ(m->member[1], 21u);
    EXPECT_EQ(op_buf(569, 30, &pc), 0u) << "not a member: answered 0";
    EXPECT_EQ(m->count, 2u);
    EXPECT_EQ(op_buf(569, 21, &pc), 0u);
    EXPECT_EQ(op_buf(569, 22, &pc), 0u);
    EXPECT_EQ(m->count, 0u);
}

// A 100 KiB/s uplink (its capacity set so) with class 30 at 30 shares and
// 31 at 70, frames of 3 KiB: n frames between two rate calculations are n
// KiB/s out.
TEST_F(QosQueue, the_cycle_marks_an_uplink_above_85_percent_congested_and_balances_only_groups_of_two)
{
    load_queuing(1, 0, 3, 30, 30, 70, uplink);
    qk_qos_q_uplink *u = qk_qos_ltl_table[uplink];
    u->speed = 100;
    for (uint32_t c : {30u, 31u}) {
        uint32_t sh = u->pie->shares[c];
        qk_qos_q_update_uplink_pie(u->pie, c, 0, u->speed);
        qk_qos_q_update_uplink_pie(u->pie, c, sh, u->speed);
    }
    ASSERT_EQ(u->pie->bytes[31], 70u);
    // The same shares leave the bytes as they are, whatever the capacity.
    qk_qos_q_update_uplink_pie(u->pie, 31, 70, 999999);
    EXPECT_EQ(u->pie->bytes[31], 70u);
    auto calc = [&](uint32_t frames) {
        send_class(30, frames, 3072);
        qk_qosq_lock();
        u->congested = 0;
        EXPECT_EQ(qk_qos_q_calc_uplink_rate(uplink), 0);
        qk_qosq_unlock();
    };
    calc(0);  // the baseline
    // Local deficits: 105 % of the output less the configured bytes.
    u->pie->bytes[30] = 0;
    u->pie->bytes[31] = 1000;
    calc(100);
    EXPECT_EQ(u->rate_out, 100u);
    EXPECT_EQ((int32_t)u->local_deficit[30], 105);
    EXPECT_EQ((int32_t)u->local_deficit[31], -1000);
    u->pie->bytes[30] = 30;
    u->pie->bytes[31] = 70;
    calc(85);
    EXPECT_EQ(u->congested, 0) << "85 % exactly";
    calc(86);
    EXPECT_EQ(u->congested, 1);
    // A cycle on a congested uplink alone in its group moves nothing.
    send_class(30, 100, 3072);
    EXPECT_EQ(op_key(537, 0), 0u);
    EXPECT_EQ(u->congested, 1);
    EXPECT_EQ(u->dq_pie->shares[30], 30u);
    EXPECT_EQ(u->dq_pie->shares[31], 70u);
    // A second registration in the group: not congested, nothing moves.
    qkqos_dq_uplink_pg *pg = uplink_pg_table[u->pgid];
    ASSERT_NE(pg, nullptr);
    EXPECT_EQ(qkqos_dq_init(uplink), (int32_t)u->pgid);
    EXPECT_EQ(pg->num_uplinks, 2u);
    EXPECT_EQ(op_key(537, 0), 0u);
    EXPECT_EQ(u->congested, 0);
    EXPECT_EQ(u->dq_pie->shares[30], 30u);
    // Congested: class 31 (-70) takes from class 30 (105 - 30 = 75) 70 % of
    // its 30 bytes, 21: 30 keeps 9 shares, 31 gets 70 + 21.
    send_class(30, 100, 3072);
    EXPECT_EQ(op_key(537, 0), 0u);
    EXPECT_EQ(u->dq_pie->shares[30], 9u);
    EXPECT_EQ(u->dq_pie->shares[31], 91u);
    EXPECT_EQ(u->pie->shares[31], 70u);
    // 507 toggles and tells the agent: 10 on, 20 off.
    static std::vector<uint32_t> codes;
    codes.clear();
    auto on_dq = [](const void *p) {
        uint32_t c = 0;
        memcpy(&c, p, 4);
        codes.push_back(c);
    };
    ASSERT_EQ(qk_dp_register_notification(21, on_dq, 0), 0);
    EXPECT_EQ(op_key(507, 0), 1u);
    EXPECT_EQ(op_key(507, 0), 0u);
    qk_dp_unregister_notification(21, on_dq);
    EXPECT_EQ(codes, (std::vector<uint32_t>{10, 20}));
}

TEST_F(QosQueue, a_16th_port_group_name_is_taken_and_a_17th_refused)
{
    std::vector<qkqos_dq_uplink_pg> fake(15);
    for (uint32_t i = 0; i < 15; i++) {
        ASSERT_EQ(uplink_pg_table[i], nullptr);
        snprintf(fake[i].name, sizeof fake[i].name, "other-%u", i);
        uplink_pg_table[i] = &fake[i];
    }
    ASSERT_EQ(qkqos_dq_init(uplink), 15);
    // Its group renamed, the uplink's name is a 17th one.
    snprintf(uplink_pg_table[15]->name, sizeof uplink_pg_table[15]->name, "other-15");
    EXPECT_EQ(qkqos_dq_init(uplink), -1);
    for (uint32_t i = 0; i < 15; i++)
        uplink_pg_table[i] = nullptr;
}

// Requests by name and the port events of a queuing instance.
TEST_F(QosQueue, an_uplink_detach_drops_its_queuing_instance_and_names_need_their_kind)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    ASSERT_NE(egress_q(uplink), nullptr);
    // "q3" is a queuing policy map: found only with the queuing flag.
    events.clear();
    EXPECT_EQ(qk_dp_add_qos("q3", 1, uplink, 0), 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(qk_dp_add_qos("q3", 1, uplink, 1), 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].use_flags, 5u);
    EXPECT_EQ(events[0].policy_id, 3u);
    EXPECT_EQ(events[0].operation, 1u);
    // The detach removes the uplink's own instance with its queues and
    // tells nobody.
    events.clear();
    qk_del_pinst_queue(uplink);
    EXPECT_EQ(egress_q(uplink), nullptr);
    EXPECT_EQ(queue(uplink, 30), nullptr);
    EXPECT_TRUE(events.empty());
}

TEST_F(QosQueue, a_ports_teardown_removes_its_queuing_instance_with_a_notification)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    events.clear();
    qk_del_all_pinst(uplink);
    EXPECT_EQ(egress_q(uplink), nullptr);
    EXPECT_EQ(queue(uplink, 31), nullptr);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].use_flags, 5u);
    EXPECT_EQ(events[0].operation, 0u);
}

TEST_F(QosQueue, an_uplink_detach_drops_only_its_share_of_its_channels_queues)
{
    load_queuing(1, 0, 5, 40, 70, 30, 1040);
    bytes req = inst_req(5, pinst_record(5, 5, QK_QOS_USE_EGRESS_Q, 1040));
    req[4] = 1;
    memcpy(req.data() + 8, &uplink, 4);
    ASSERT_EQ(op_buf(568, uplink, req.data()), 0u);
    ASSERT_NE(queue(uplink, 40), nullptr);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(uplink);
    ASSERT_NE(e, nullptr);
    const uint32_t saved = e->pc_ltl;
    e->pc_ltl = 1040;
    events.clear();
    qk_del_pinst_queue(uplink);
    e->pc_ltl = saved;
    EXPECT_EQ(queue(uplink, 40), nullptr);
    EXPECT_NE(egress_q(1040), nullptr) << "the channel keeps its instance";
    EXPECT_TRUE(events.empty());
}

// The host refusing its calls: the queue update's statistics (the add goes
// on over the existing queue), a bandwidth move, the statistics of 464, a
// pool deletion.
TEST_F(QosQueue, what_the_queues_and_pools_do_when_the_host_refuses)
{
    load_queuing(1, 0, 3, 30, 60, 40, uplink);
    const qk_qos_q_uplink *u = qk_qos_ltl_table[uplink];
    qk_qos_queue *q = u->queue[30];
    ASSERT_EQ(q->refcnt, 1u);
    qk_qosq_lock();
    // The same policy id counts one more add; another policy id replaces it.
    ASSERT_EQ(hsw_fault_arm("vmk_PortsetPortGetResPoolStats", 1), VMK_OK);
    EXPECT_EQ(qk_qos_add_queue(30, uplink, 60, 512, 0xFFFFFFFFu, 3, 0), 0);
    EXPECT_EQ(q->refcnt, 2u);
    ASSERT_EQ(hsw_fault_arm("vmk_PortsetPortGetResPoolStats", 1), VMK_OK);
    EXPECT_EQ(qk_qos_add_queue(30, uplink, 60, 512, 0xFFFFFFFFu, 9, 0), 0);
    EXPECT_EQ(q->refcnt, 2u);
    EXPECT_EQ(u->policy_id[30], 9u);
    EXPECT_EQ(u->queue[30], q);
    // A refused bandwidth move answers the host's status and changes nothing;
    // an accepted one changes the programmed pie only.
    ASSERT_EQ(hsw_fault_arm("vmk_PortsetPortApplyResPoolCfg", 1), VMK_OK);
    EXPECT_NE(qk_qos_modify_queue_bw(30, uplink, 20), 0);
    EXPECT_EQ(q->bw, 60u);
    EXPECT_EQ(u->dq_pie->shares[30], 60u);
    EXPECT_EQ(qk_qos_modify_queue_bw(30, uplink, 20), 0);
    EXPECT_EQ(q->bw, 20u);
    EXPECT_EQ(u->dq_pie->shares[30], 20u);
    EXPECT_EQ(u->pie->shares[30], 60u);
    qk_qosq_unlock();
    // 464: -2 when the host refuses the counters.
    ASSERT_EQ(hsw_fault_arm("vmk_PortsetPortGetResPoolStats", 1), VMK_OK);
    qstats_rec r;
    r.cid = 31;
    EXPECT_EQ(op_buf(464, uplink, &r), (uint32_t)-2);
    // A cycle's rate calculation ends at the uplink whose counters are refused.
    qk_qosq_lock();
    ASSERT_EQ(hsw_fault_arm("vmk_PortsetPortGetResPoolStats", 1), VMK_OK);
    EXPECT_EQ(qk_qos_q_calc_uplink_rate(uplink), -2);
    ASSERT_EQ(hsw_fault_arm("vmk_PortsetPortGetResPoolStats", 1), VMK_OK);
    EXPECT_EQ(qk_qos_q_calc_rate(), -1);
    EXPECT_EQ(qk_qos_q_calc_rate(), 0);
    qk_qosq_unlock();
    // An entry with a host pool and no queue: deleted whether or not the host
    // deletes the pool, which is counted only when it does.
    const uint32_t pools = qk_qos_plat_respool_cnt;
    for (bool refuse : {true, false}) {
        ASSERT_EQ(test_add_entry(45), 0u);
        qk_qos_respool *rp = qk_qos_respool_of(45);
        qk_qosq_lock();
        ASSERT_EQ(qk_qos_respool_create_host(rp, 45), 0);
        qk_qosq_unlock();
        const uint32_t pool = rp->pool_id;
        EXPECT_EQ(qk_qos_plat_respool_cnt, pools + 1);
        if (refuse) {
            ASSERT_EQ(hsw_fault_arm("vmk_PortsetRemoveResPool", 1), VMK_OK);
        }
        EXPECT_EQ(op_key(604, 45), 0u);
        EXPECT_EQ(qk_qos_respool_of(45), nullptr);
        EXPECT_EQ(qk_qos_plat_respool_cnt, refuse ? pools + 1 : pools) << refuse;
        if (refuse) {
            EXPECT_EQ(qk_platform_delete_resourcepool(pool), 0);
            qk_qosq_lock();
            qk_qos_plat_respool_cnt = pools;
            qk_qosq_unlock();
        }
    }
    hsw_fault_clear();
}

// One balancing of a 10 Gbit/s uplink (1,280,000 KiB/s) with class A (30)
// at 30 shares (384,000 KiB/s) and B (31) at 70 (896,000 KiB/s), from the
// two classes' global deficits: the shares each is programmed with.
TEST_F(QosQueue, fair_queuing_moves_shares_from_the_surplus_class_to_the_deficit_class)
{
    load_queuing(1, 0, 3, 30, 30, 70, uplink);
    qk_qos_q_uplink *u = qk_qos_ltl_table[uplink];
    u->speed = 1280000;
    for (uint32_t c : {30u, 31u}) {
        uint32_t sh = u->pie->shares[c];
        qk_qos_q_update_uplink_pie(u->pie, c, 0, u->speed);
        qk_qos_q_update_uplink_pie(u->pie, c, sh, u->speed);
    }
    ASSERT_EQ(u->pie->bytes[30], 384000u);
    qkqos_dq_uplink_pg *pg = uplink_pg_table[u->pgid];
    ASSERT_NE(pg, nullptr);
    EXPECT_EQ(pg->num_uplinks, 1u);
    struct row {
        int32_t a, b;          // global deficits
        uint32_t sh_a, sh_b;   // programmed shares after the balancing
        int32_t left_a, left_b;  // the list's entries after it
    } rows[] = {
        // B gives the 200,000 A lacks: 696,000 KiB/s = 54 shares; A 30 + 15.
        {-200000, 308000, 45, 54, 0, 0},
        // Both in deficit: B's negative surplus takes 70 % of its bytes
        // (627,200), B keeps 268,800 = 21 shares, A gets 30 + 49.
        {-200000, -100000, 79, 21, 427200, 0},
        // Nobody lacks anything: nothing moves.
        {0, 100, 30, 70, 0, 100},
    };
    for (const row &r : rows) {
        qk_qosq_lock();
        for (uint32_t c : {30u, 31u}) {
            ASSERT_EQ(qk_qos_modify_queue_bw(c, uplink, u->pie->shares[c]), 0);
            if (pg->global_class_deficit[c])
                *pg->global_class_deficit[c] = {c, 0};
        }
        qk_qosq_unlock();
        qkqos_dq_update_global_class_deficit(u->pgid, 30, (uint32_t)r.a);
        qkqos_dq_update_global_class_deficit(u->pgid, 31, (uint32_t)r.b);
        qk_qosq_lock();
        EXPECT_EQ(qkqos_dq_perform_dfq(pg, uplink), 0);
        qk_qosq_unlock();
        EXPECT_EQ(u->dq_pie->shares[30], r.sh_a) << r.a << "/" << r.b;
        EXPECT_EQ(u->dq_pie->shares[31], r.sh_b) << r.a << "/" << r.b;
        EXPECT_EQ(queue(uplink, 31)->bw, r.sh_b);
        EXPECT_EQ(u->pie->shares[30], 30u) << "the configured pie stays";
        ASSERT_EQ(pg->num_classes, 2u);
        EXPECT_EQ(pg->class_list[0]->classid, r.a <= r.b ? 30u : 31u);
        EXPECT_EQ(pg->class_list[0]->deficit, r.left_a);
        EXPECT_EQ(pg->class_list[1]->deficit, r.left_b);
    }
    // A one-uplink group is never balanced: a cycle moves nothing.
    const uint32_t before = u->dq_pie->shares[30];
    EXPECT_EQ(op_key(537, 0), 0u);
    EXPECT_EQ(u->dq_pie->shares[30], before);
    // 507 toggles.
    EXPECT_EQ(op_key(507, 0), 1u);
    EXPECT_EQ(op_key(507, 0), 0u);
}

}  // namespace
