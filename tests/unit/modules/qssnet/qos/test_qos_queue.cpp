// Uplink class queues in the loaded data path of the in-process test host:
// a queuing policy committed on the uplink makes the classes' host pools and
// queues, tags its frames and counts them in the pools; statistics, rates,
// pending queues across a table switch, channel members and fair queuing.
#include "dvs/vmk_uplink.h"
#include "hostport/qk_hostport.h"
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
    // 569 drops them with the pools.
    uint32_t pc = 1040;
    ASSERT_EQ(op_buf(569, uplink, &pc), 0u);
    EXPECT_EQ(queue(uplink, 40), nullptr);
    EXPECT_EQ(qk_qos_respool_of(40)->state, 0);
    pc = 1039;
    EXPECT_EQ(op_buf(569, uplink, &pc), 0xFFFFFFFFu);
    pc = 1040;
    EXPECT_EQ(op_buf(569, 50, &pc), 0xFFFFFFFFu);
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
        ASSERT_EQ(qk_qos_tag_packet(pkt, 40), 0u);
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

TEST_F(QosQueue, fair_queuing_moves_shares_from_the_surplus_class_to_the_deficit_class)
{
    // 10 Gbit/s: 1,280,000 KiB/s; A 30 shares, B 70.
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
    qkqos_dq_update_global_class_deficit(u->pgid, 30, (uint32_t)-200000);
    qkqos_dq_update_global_class_deficit(u->pgid, 31, 308000);
    qk_qosq_lock();
    EXPECT_EQ(qkqos_dq_perform_dfq(pg, uplink), 0);
    qk_qosq_unlock();
    EXPECT_EQ(u->dq_pie->shares[31], 54u);
    EXPECT_EQ(u->dq_pie->shares[30], 45u);
    EXPECT_EQ(u->pie->shares[30], 30u);
    EXPECT_EQ(queue(uplink, 31)->bw, 54u);
    EXPECT_EQ(pg->class_list[0]->deficit, 0);
    EXPECT_EQ(pg->class_list[1]->deficit, 0);
    // A one-uplink group is never balanced: a cycle moves nothing.
    EXPECT_EQ(op_key(537, 0), 0u);
    EXPECT_EQ(u->dq_pie->shares[30], 45u);
    // 507 toggles.
    EXPECT_EQ(op_key(507, 0), 1u);
    EXPECT_EQ(op_key(507, 0), 0u);
}

}  // namespace
