// QoS: the policer arithmetic and charges, the refused requests, sessions
// and the table switch, classification and marking on real frames, the
// statistics and the attachment by name.
#include "card/qk_card.h"
#include "qos_fixture.h"

namespace {

// ---- Policers ----

TEST(QosPolicer, rates_and_bursts_become_tokens_per_20_ms)
{
    struct {
        uint32_t speed;
        uint64_t rate;
        uint32_t unit;
        uint64_t refill;
    } rates[] = {
        {1000, 10, 1, 250000},            // 10 % of 1 Gbit/s
        {800000, 100, 1, 2000000000ull},  // 100 % of 8 x 100G: no 32-bit wrap
        {1000, 8000000, 3, 20000},        // 8 Mbit/s in bytes
        {1000, 10000, 4, 200},            // 10k packets/s
        {1000, 5, 2, 0},                  // time: no tokens
        {1000, 5, 9, 0},
    };
    for (const auto &r : rates)
        EXPECT_EQ(qk_qos_rate_to_tokens(r.speed, r.rate, r.unit), r.refill) << r.rate << " unit " << r.unit;
    struct {
        uint64_t burst;
        uint32_t unit;
        uint64_t depth;
    } bursts[] = {
        {1500, 1, 1500}, {1500, 2, 1500}, {19999, 3, 20000}, {40000, 3, 40000}, {60000, 3, 60000},
        {10, 4, 250000}, {1500, 0, 0},   {1500, 7, 0},
    };
    for (const auto &b : bursts)
        EXPECT_EQ(qk_qos_size_to_tokens(1000, b.burst, b.unit, 20000), b.depth) << b.burst << " unit " << b.unit;
}

TEST_F(QosOps, a_charge_pays_both_buckets_and_the_shorter_decides_the_verdict)
{
    qk_police_bucket b = {};
    b.flags = QK_POLICE_BYTES;
    b.committed_depth = 1000;
    b.peak_depth = 2000;
    b.committed_refill = 100;
    b.peak_refill = 300;
    qk_police_bucket_start(&b, 20000, "qos_bucket");
    EXPECT_EQ(b.committed_tokens, 1000u);
    // Exactly what both hold conforms and empties the committed bucket.
    EXPECT_EQ(qk_police_charge(&b, 1000, 1000, 1), QK_POLICE_CONFORM);
    EXPECT_EQ(b.committed_tokens, 0u);
    EXPECT_EQ(b.peak_tokens, 1000u);
    // Peak pays, committed cannot: exceed (committed emptied).
    EXPECT_EQ(qk_police_charge(&b, 600, 600, 1), QK_POLICE_EXCEED);
    EXPECT_EQ(b.peak_tokens, 400u);
    // Peak short: violate, and the committed bucket is charged as well.
    b.committed_tokens = 900;
    EXPECT_EQ(qk_police_charge(&b, 500, 500, 2), QK_POLICE_VIOLATE);
    EXPECT_EQ(b.peak_tokens, 0u);
    EXPECT_EQ(b.committed_tokens, 400u);
    // Nothing to pay conforms even with empty buckets.
    EXPECT_EQ(qk_police_charge(&b, 0, 0, 1), QK_POLICE_CONFORM);
    EXPECT_EQ(b.conform_bytes, 1000u);
    EXPECT_EQ(b.conform_packets, 2u);
    EXPECT_EQ(b.exceed_bytes, 600u);
    EXPECT_EQ(b.violate_packets, 2u);
    // A refill adds once and stops at the depth; a lowered depth holds
    // from the next refill on.
    qk_bucket_to(&b);
    EXPECT_EQ(b.committed_tokens, 500u);
    EXPECT_EQ(b.peak_tokens, 300u);
    for (int i = 0; i < 10; i++)
        qk_bucket_to(&b);
    EXPECT_EQ(b.committed_tokens, 1000u);
    EXPECT_EQ(b.peak_tokens, 2000u);
    b.committed_depth = 10;
    EXPECT_EQ(b.committed_tokens, 1000u);
    qk_bucket_to(&b);
    EXPECT_EQ(b.committed_tokens, 10u);
    qk_police_bucket_stop(&b);
}

TEST_F(QosOps, a_bucket_without_depth_violates_and_control_frames_conform_unless_forced)
{
    qk_police_bucket b = {};
    b.flags = QK_POLICE_BYTES;
    qk_police_bucket_start(&b, 20000, "qos_bucket");
    qk_packet_context *data = udp(vm[0], 5000);
    qk_packet_context *ctl = udp(vm[0], 4785);
    EXPECT_EQ(qk_police_list(data, &b, 0), QK_POLICE_VIOLATE);
    EXPECT_EQ(qk_police(data, &b), QK_POLICE_VIOLATE);
    EXPECT_EQ(qk_police_list(ctl, &b, 0), QK_POLICE_CONFORM);
    EXPECT_EQ(qk_police(ctl, &b), QK_POLICE_CONFORM);
    EXPECT_EQ(b.conform_packets, 0u);
    EXPECT_EQ(qk_police_list(ctl, &b, 1), QK_POLICE_VIOLATE);
    // The switch's own SNAP control frames.
    ctl->encap_type = QK_ENCAP_SNAP_OWN;
    ctl->ethertype = 0x0120;
    ctl->l3_type = 0;
    EXPECT_EQ(qk_police_list(ctl, &b, 0), QK_POLICE_CONFORM);
    release(data);
    release(ctl);
    qk_police_bucket_stop(&b);
}

// ---- Requests refused ----

TEST_F(QosOps, malformed_requests_are_refused_and_stage_nothing)
{
    ASSERT_EQ(open(1, 0), 0u);
    uint32_t t4 = 4;
    EXPECT_EQ(op_buf(230, 1, &t4), 2u);
    EXPECT_EQ(open(3, 0), 2u);
    bytes one = policy_body({{10, 0xffffffff, {}}});
    EXPECT_EQ(one.size(), 86u);
    // Policies: no body, a body one byte short, an id from 384, a count
    // whose size overflows 32 bits.
    EXPECT_EQ(add_policy(1, 1, "p", {}), 2u);
    bytes shortb(one.begin(), one.end() - 1);
    EXPECT_EQ(add_policy(1, 1, "p", shortb), 1u);
    EXPECT_EQ(add_policy(1, 384, "p", one), 2u);
    bytes huge = one;
    uint32_t n = 0x031f3832;  // n x 82 + 4 is 8 in 32 bits
    memcpy(huge.data(), &n, 4);
    EXPECT_EQ(add_policy(1, 2, "p", huge), 1u);
    EXPECT_EQ(add_policy(1, 1, "p", one), 0u);
    // Nodes: id 3072, a policer under 73 bytes, a filter whose ranges run
    // past the request, an unknown kind.
    bytes pol = policer_node(8000000, 8000000, 20000, 20000, 3, 1, 2);
    EXPECT_EQ(add_node(1, 3072, pol), 2u);
    // A node id that passes its check raises the highest class id, whatever
    // becomes of the node.
    EXPECT_EQ(add_node(1, 3071, {}), 2u);
    EXPECT_EQ(qk_qos_get_highest_classid(), 3072u);
    EXPECT_EQ(add_node(1, 5, bytes(pol.begin(), pol.end() - 1)), 2u);
    bytes cm = {0, 0, 0, 0, QK_QOS_OP_AND, 0, 1};
    bytes f = range_filter(9, {{1, 2}});
    put32(f, 0);
    memcpy(f.data() + 6, "\x40\x00\x00\x00", 4);  // 64 ranges claimed
    cm.insert(cm.end(), f.begin(), f.end());
    EXPECT_EQ(add_node(1, 6, cm), 2u);
    bytes odd = pol;
    odd[0] = 2;
    EXPECT_EQ(add_node(1, 7, odd), 1u);
    // The first staging of an id wins.
    EXPECT_EQ(add_node(1, 8, pol), 0u);
    EXPECT_EQ(add_node(1, 8, classmap_node(0, {})), 0u);
    qk_qos_policy_node_t *staged = nullptr;
    ASSERT_EQ(qk_int32_list_get_data(&qk_qos_session[1].qos_add_node, 8, &staged), 1);
    EXPECT_EQ(staged->kind, QK_QOS_NODE_POLICER);
    // Instances: a target from 1048, an unusable use, a policy id of 384.
    qk_qos_dp_status st = {};
    EXPECT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, 1048), &st), 2u);
    EXPECT_EQ(add_inst(1, 1, pinst_record(1, 1, 3, vm[0]), &st), 1u);
    EXPECT_EQ(st.code, 1059u);
    EXPECT_EQ(st.check, 1765u);
    EXPECT_EQ(st.minus_one, -1);
    EXPECT_EQ(add_inst(1, 1, pinst_record(384, 1, 1, vm[0]), &st), 1u);
    EXPECT_EQ(st.code, 1060u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_pinst), 0u);
    // Operation 973 with more than 255 records: none staged.
    bytes many;
    put32(many, 256);
    put32(many, 0);
    for (uint32_t i = 1; i <= 256; i++) {
        bytes r = inst_req(i, pinst_record(1, i, 1, vm[0]));
        many.insert(many.end(), r.begin(), r.end());
    }
    EXPECT_EQ(op_buf(973, 1, many.data()), 1u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_pinst), 0u);
    memcpy(many.data(), "\x02\x00\x00\x00", 4);
    EXPECT_EQ(op_buf(973, 1, many.data()), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_pinst), 2u);
    op_key(208, 1);
}

// Operation 973 answers 0 whatever its records became; an instance id
// staged again takes the later record; a staged class map hides an
// installed policer of its id from the session; a walk over a class map's
// filters ends at kind 0; table maps run from 0 to 15.
TEST_F(QosOps, staging_replaces_by_id_and_the_session_sees_its_own_nodes_first)
{
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    bytes two;
    put32(two, 2);
    put32(two, 0);
    for (const bytes &r : {inst_req(1, pinst_record(1, 1, 3, vm[0])), inst_req(2, pinst_record(1, 2, 1, vm[0]))})
        two.insert(two.end(), r.begin(), r.end());
    EXPECT_EQ(op_buf(973, 1, two.data()), 0u) << "the first record is refused";
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_pinst), 1u);
    ASSERT_EQ(add_inst(1, 2, pinst_record(1, 2, 1, vm[1])), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_pinst), 1u);
    ASSERT_EQ(verify_commit(1), 0u);
    EXPECT_EQ(qk_qos_row(0, vm[0])->in, nullptr);
    EXPECT_NE(qk_qos_row(0, vm[1])->in, nullptr) << "the later record of id 2";
    ASSERT_EQ(open(2, 0), 0u);
    ASSERT_EQ(add_node(2, 20, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    EXPECT_EQ(qk_qos_get_policer(2, 20), nullptr) << "the session's class map of id 20";
    EXPECT_NE(qk_qos_get_policer(0, 20), nullptr) << "the installed policer";
    op_key(208, 2);
    bytes cm = classmap_node(QK_QOS_OP_OR, {filter(QK_QOS_MATCH_ANY, {}), filter(QK_QOS_MATCH_QUEUE, bitmap(32, {1}))});
    EXPECT_EQ(qk_qos_is_queue_type(reinterpret_cast<const qk_qos_classmap_t *>(cm.data() + 4)), 0u);
    cm = classmap_node(QK_QOS_OP_OR,
                       {filter(QK_QOS_MATCH_COS, bitmap(32, {1})), filter(QK_QOS_MATCH_QUEUE, bitmap(32, {1}))});
    EXPECT_EQ(qk_qos_is_queue_type(reinterpret_cast<const qk_qos_classmap_t *>(cm.data() + 4)), 1u);
    uint8_t map[72] = {};
    EXPECT_EQ(op_buf(243, 16, map), 2u);
    EXPECT_EQ(op_buf(243, 15, map), 0u);
}

// What verify answers for an instance it cannot build, with the status
// record's code and check; an instance kept without counters does not look
// for its class maps. Staging without a status record or in session 3 is
// refused.
TEST_F(QosOps, verify_reports_why_an_instance_cannot_be_built)
{
    struct row {
        const char *what;
        uint32_t policy;
        uint8_t flags;
        uint32_t rc, code, check;
    } rows[] = {
        {"no such policy", 7, 0, 1, 1052, 1335},
        {"a class map missing", 2, 0, 1, 1054, 1405},
        {"a class map missing, no counters kept", 2, 1, 0, 0, 0},
        {"a policer missing", 3, 0, 1, 1055, 1446},
    };
    for (const row &r : rows) {
        ASSERT_EQ(open(1, 0), 0u);
        ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
        ASSERT_EQ(add_policy(1, 2, "nomap", policy_body({{50, 0xffffffff, {}}})), 0u);
        ASSERT_EQ(add_policy(1, 3, "nopolicer", policy_body({{11, 60, {}}})), 0u);
        ASSERT_EQ(add_inst(1, 1, pinst_record(r.policy, 1, 1, vm[0], 0, r.flags)), 0u) << r.what;
        qk_qos_dp_status st = {};
        EXPECT_EQ(op_buf(231, 1, &st), r.rc) << r.what;
        EXPECT_EQ(st.code, r.code) << r.what;
        EXPECT_EQ(st.check, r.check) << r.what;
        op_key(208, 1);
    }
    bytes req = inst_req(1, pinst_record(2, 1, 1, vm[0]));
    EXPECT_EQ(op_two(205, 1, req.data(), nullptr), 1u) << "no status record";
    qk_qos_dp_status st = {};
    EXPECT_EQ(op_two(205, 3, req.data(), &st), 2u);
    EXPECT_EQ(st.code, 1062u);
    EXPECT_EQ(st.check, 1749u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_pinst), 0u);
}

TEST_F(QosOps, open_frees_what_an_earlier_session_left_staged)
{
    // The name learnt at the first staging stays: measure after it.
    load_voice(1, policer_node(8000000, 8000000, 20000, 20000, 3, 1, 2));
    op_key(208, 1);
    qk_heap_t *heap = qk_heap_find("qos heap");
    ASSERT_NE(heap, nullptr);
    uint32_t before = qk_heap_get_bytes_used_internal(heap);
    load_voice(1, policer_node(8000000, 8000000, 20000, 20000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    qk_qos_dp_status st = {};
    ASSERT_EQ(op_buf(231, 1, &st), 0u);
    EXPECT_GT(qk_heap_get_bytes_used_internal(heap), before);
    // The verified instance's policer runs; a new open frees it.
    ASSERT_EQ(open(1, 0), 0u);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(heap), before);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_pinst), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_node), 0u);
    EXPECT_EQ(qk_int32_list_count(&qk_qos_session[1].qos_add_policy), 0u);
}

// ---- Sessions and the table switch ----

TEST_F(QosOps, a_commit_into_another_table_waits_for_the_switch_and_the_cleanup_frees_the_old)
{
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(vm[0]);
    // The header-parse flags QoS sets with its stage bits.
    const uint32_t parse = port->parse_flags, egress = port->egress_flags;
    port->parse_flags &= ~7u;
    port->egress_flags &= ~7u;
    load_voice(1, policer_node(8000000, 8000000, 20000, 20000, 3, 1, 2), 0);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    EXPECT_TRUE(port->stage_mask & (1ull << 11));
    EXPECT_EQ(port->parse_flags & 7u, 7u);
    // Table 2: installed, no stage change until 374.
    ASSERT_EQ(open(2, 2), 0u);
    ASSERT_EQ(add_inst(2, 1, pinst_record(1, 1, 2, vm[0])), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    EXPECT_FALSE(port->flags & (1ull << 30));
    EXPECT_NE(qk_qos_row(2, vm[0])->out, nullptr);
    uint32_t old = 5;
    EXPECT_EQ(op_buf(374, 2, &old), 2u);
    old = 1;
    EXPECT_EQ(op_buf(374, 255, &old), 2u);
    EXPECT_EQ(qk_qos_get_lookup_tbl_id(), 0u);
    old = 0;
    ASSERT_EQ(op_buf(374, 2, &old), 0u);
    EXPECT_EQ(op_key(566, 0), 2u);
    EXPECT_TRUE(port->flags & (1ull << 30));
    EXPECT_EQ(port->egress_flags & 7u, 7u);
    EXPECT_FALSE(port->stage_mask & (1ull << 11));
    ASSERT_EQ(op_key(372, 0), 0u);
    EXPECT_EQ(qk_qos_row(0, vm[0])->in, nullptr);
    old = 0;
    ASSERT_EQ(op_buf(374, 255, &old), 0u);
    EXPECT_EQ(qk_qos_get_lookup_tbl_id(), 0u);
    // Operation 242 clears every port's QoS stage bits with the instances.
    uint32_t zero = 0;
    ASSERT_EQ(op_buf(242, 0, &zero), 0u);
    EXPECT_FALSE(port->flags & (1ull << 30));
    EXPECT_EQ(qk_qos_row(2, vm[0])->out, nullptr);
    port->parse_flags = parse;
    port->egress_flags = egress;
}

TEST_F(QosOps, getters_report_the_installed_records)
{
    load_voice(1, policer_node(8000000, 8000000, 20000, 20000, 3, 1, 2));
    ASSERT_EQ(add_node(1, 12, classmap_node(QK_QOS_OP_AND, {filter(3, bitmap(64, {46})), filter(3, bitmap(64, {0}))})),
              0u);
    ASSERT_EQ(verify_commit(1), 0u);
    uint32_t sz = 0;
    EXPECT_EQ(op_buf(259, 20, &sz), 0u);
    EXPECT_EQ(sz, 73u);
    EXPECT_EQ(op_buf(259, 12, &sz), 0u);
    EXPECT_EQ(sz, 59u);
    EXPECT_EQ(op_buf(259, 13, &sz), 3u);
    uint32_t len = 58;
    EXPECT_EQ(op_len(249, 12, bytes(100), &len), 2u);
    len = 100;
    EXPECT_EQ(op_len(249, 12, bytes(100), &len), 0u);
    EXPECT_EQ(len, 59u);
    EXPECT_EQ(op_buf(288, 1, &sz), 0u);
    EXPECT_EQ(sz, 2u * 82 + 4);
    // The body, as far as the length reaches.
    len = 50;
    bytes out;
    EXPECT_EQ(op_len(201, 1, bytes(200, 0xEE), &len, &out), 0u);
    EXPECT_EQ(len, 50u);
    EXPECT_EQ(out[50], 0xEE);
    len = 200;
    EXPECT_EQ(op_len(201, 1, bytes(200, 0xEE), &len, &out), 0u);
    EXPECT_EQ(len, 2u * 82 + 4);
    EXPECT_EQ(out[0], 2u);
    qk_qos_dp_status st = {};
    EXPECT_EQ(op_buf(202, 384, &st), 2u);
    EXPECT_EQ(st.code, 1060u);
    EXPECT_EQ(op_buf(202, 383, &st), 0u);
    EXPECT_EQ(op_buf(202, 1, &st), 0u);
    EXPECT_EQ(op_buf(288, 1, &sz), 1u);
    EXPECT_EQ(qk_get_pmap_id_node("voice", 0, 0, &qk_pmap_name_lpolicyid_list), nullptr);
}

// ---- Classification and marking ----

TEST_F(QosOps, the_rtp_class_is_marked_dscp_46_with_a_good_checksum_and_the_default_class_is_policed)
{
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    qk_packet_context *rtp = udp(vm[0], 20000, 0x01);
    EXPECT_EQ(qk_port_ingress_qos(rtp), 0u);
    EXPECT_TRUE(rtp->list_stage_mask & (1ull << 11));
    EXPECT_EQ(qk_port_ingress_qos_list(rtp), 0u);
    bytes ip = ip_of(qk_platform_pktlist_head(rtp->pkt_list));
    EXPECT_EQ(ip[1], 46 * 4 + 1);
    EXPECT_TRUE(checksum_ok(ip));
    release(rtp);
    // The default class's buckets start empty: dropped until a refill.
    qk_packet_context *other = udp(vm[0], 5000, 0, 1000);
    EXPECT_EQ(qk_port_ingress_qos_list(other), 1u);
    EXPECT_EQ(qk_platform_pktlist_size(other->pkt_list), 0u);
    EXPECT_EQ(other->dest_ltl, 0u);
    release(other);
    hsw_clock_advance(20000);
    other = udp(vm[0], 5000, 0, 1000);
    EXPECT_EQ(qk_port_ingress_qos_list(other), 0u);
    EXPECT_EQ(qk_platform_pktlist_size(other->pkt_list), 1u);
    release(other);
    // Counters: both classes counted, the refused one too.
    qk_qos_port_row_t *row = qk_qos_row(0, vm[0]);
    EXPECT_EQ(row->in->counters[0].packets, 1u);
    EXPECT_EQ(row->in->counters[1].packets, 2u);
    EXPECT_EQ(row->in->policers[1]->bucket.violate_packets, 1u);
    EXPECT_EQ(row->in->policers[1]->bucket.conform_packets, 1u);
}

// A default class policed by node 20, one case per policer flag and
// verdict: the drop, the mark-down of exceeding frames through map 13 and of
// violating ones through map 14, the conform drop and the conform action.
TEST_F(QosOps, policer_verdicts_drop_or_mark_down_through_maps_13_and_14)
{
    struct row {
        const char *what;
        uint8_t flags;
        uint64_t bc, be;  // bytes, after one refill of 20,000 bytes
        uint32_t rc;
        uint8_t dscp;  // of the frame kept
    } rows[] = {
        {"exceed, mark down", 1, 0, 100000, 0, 10},
        {"violate, mark down", 1, 0, 0, 0, 20},
        {"violate, mark down and drop: dropped", 3, 0, 0, 1, 0},
        {"exceed, mark down and drop: marked", 3, 0, 100000, 0, 10},
        {"exceed, drop", 2, 0, 100000, 1, 0},
        {"conform, drop conforming", 4, 100000, 100000, 1, 0},
        {"conform, its action", 8, 100000, 100000, 0, 30},
        {"conform, no action", 0, 100000, 100000, 0, 46},
    };
    for (const row &r : rows) {
        uint8_t map[72] = {};
        for (uint32_t m : {13u, 14u}) {
            memset(map, m == 13 ? 10 : 20, 64);
            ASSERT_EQ(op_buf(243, m, map), 0u);
        }
        ASSERT_EQ(open(1, 0), 0u);
        ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
        ASSERT_EQ(add_node(1, 20, policer_node(8000000, 8000000, r.bc, r.be, 3, 1, r.flags, set_action(0, 30))), 0u);
        ASSERT_EQ(add_policy(1, 1, "police", policy_body({{11, 20, {}}})), 0u);
        ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
        ASSERT_EQ(verify_commit(1), 0u);
        hsw_clock_advance(20000);
        qk_packet_context *c = udp(vm[0], 5000, 46 * 4, 100);
        c->dest_ltl = vm[1];
        c->list_stage_mask |= 1ull << 30;
        EXPECT_EQ(qk_port_ingress_qos_list(c), r.rc) << r.what;
        if (r.rc == 1) {
            // A dropped group goes nowhere and sees no egress QoS.
            EXPECT_EQ(qk_platform_pktlist_size(c->pkt_list), 0u) << r.what;
            EXPECT_EQ(c->dest_ltl, 0u) << r.what;
            EXPECT_EQ(c->ctx_kind, QK_CTX_KIND_KEEP) << r.what;
            EXPECT_FALSE(c->list_stage_mask & (1ull << 30)) << r.what;
        }
        if (r.rc == 0) {
            ASSERT_EQ(qk_platform_pktlist_size(c->pkt_list), 1u) << r.what;
            bytes ip = ip_of(qk_platform_pktlist_head(c->pkt_list));
            EXPECT_EQ(ip[1] / 4, r.dscp) << r.what;
            EXPECT_TRUE(checksum_ok(ip)) << r.what;
        }
        release(c);
        uint32_t zero = 0;
        ASSERT_EQ(op_buf(242, 0, &zero), 0u);
    }
}

// Operation 303 recomputes the policers of a port's input and output
// instances from the installed policer node; removing one use of a
// direction keeps the direction's stage bit while the other use remains.
TEST_F(QosOps, a_port_s_policers_follow_their_node_and_a_direction_keeps_its_stage_while_a_use_remains)
{
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(add_inst(1, 2, pinst_record(1, 2, 2, vm[0])), 0u);
    ASSERT_EQ(add_inst(1, 3, pinst_record(1, 3, 4, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    qk_qos_port_row_t *row = qk_qos_row(0, vm[0]);
    ASSERT_TRUE(row && row->in && row->out && row->inq);
    EXPECT_EQ(row->in->policers[1]->bucket.committed_refill, 20000u);
    // Node 20 at half the rate, committed alone: the buckets keep their
    // rates until the port's policers are recomputed.
    ASSERT_EQ(open(2, 0), 0u);
    ASSERT_EQ(add_node(2, 20, policer_node(4000000, 4000000, 3000, 3000, 3, 1, 2)), 0u);
    ASSERT_EQ(verify_commit(2), 0u);
    EXPECT_EQ(row->out->policers[1]->bucket.committed_refill, 20000u);
    EXPECT_EQ(op_key(303, vm[0]), 0u);
    EXPECT_EQ(row->in->policers[1]->bucket.committed_refill, 10000u);
    EXPECT_EQ(row->out->policers[1]->bucket.committed_refill, 10000u);
    EXPECT_EQ(op_key(303, 1048), 1u);
    // The input use goes, the input-queuing use keeps stage 11; then it goes.
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(vm[0]);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->stage_mask & (1ull << 11));
    bytes in = pinst_record(1, 1, 1, vm[0]);
    EXPECT_EQ(op_buf(206, 0, in.data()), 0u);
    EXPECT_TRUE(port->stage_mask & (1ull << 11)) << "the input-queuing use remains";
    EXPECT_EQ(op_buf(206, 0, in.data()), 1u) << "nothing left to remove";
    bytes inq = pinst_record(1, 3, 4, vm[0]);
    EXPECT_EQ(op_buf(206, 0, inq.data()), 0u);
    EXPECT_FALSE(port->stage_mask & (1ull << 11));
    EXPECT_TRUE(port->flags & (1ull << 30));
    // A removal takes the use's instance whatever policy it names.
    bytes out = pinst_record(99, 2, 2, vm[0]);
    EXPECT_EQ(op_buf(206, 0, out.data()), 0u);
    EXPECT_EQ(row->out, nullptr);
    EXPECT_FALSE(port->flags & (1ull << 30));
    EXPECT_EQ(op_buf(206, 3, out.data()), 2u) << "no session 3";
}

// The set actions of a class on a whole list: the context's marks (CoS,
// discard class, QoS group with their flags) and the precedence rewritten in
// the frame, keeping the rest of the type-of-service byte.
TEST_F(QosOps, set_actions_mark_the_context_and_rewrite_the_precedence)
{
    qk_packet_context *c = udp(vm[0], 5000, 0x2d);
    using act = qk_qos_set_action_t;
    for (act a : {act{QK_QOS_SET_COS, {5}}, act{QK_QOS_SET_DISCARD, {6}}, act{QK_QOS_SET_QOS_GRP, {7}},
                  act{QK_QOS_SET_PREC, {5}}})
        qk_qos_list_set(c, &a);
    EXPECT_EQ(c->cos, 5u);
    EXPECT_EQ(c->qos_marks[0], 3u) << "QoS group and discard class set";
    EXPECT_EQ(c->qos_marks[2], 6u);
    EXPECT_EQ(c->qos_marks[1], 7u);
    bytes ip = ip_of(qk_platform_pktlist_head(c->pkt_list));
    EXPECT_EQ(ip[1], 5 * 32 + 0x2d % 32);
    EXPECT_TRUE(checksum_ok(ip));
    release(c);
}

// A policer in packets per second counts packets: 100 packets a second give
// two tokens a period, which a 1000-byte frame does not exceed.
TEST_F(QosOps, a_packets_per_second_policer_counts_packets)
{
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    ASSERT_EQ(add_node(1, 20, policer_node(100, 100, 2, 2, 4, 1, 2)), 0u);
    ASSERT_EQ(add_policy(1, 1, "pps", policy_body({{11, 20, {}}})), 0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    hsw_clock_advance(20000);
    for (uint32_t rc : {0u, 0u, 1u}) {
        qk_packet_context *c = udp(vm[0], 5000, 0, 1000);
        EXPECT_EQ(qk_port_ingress_qos_list(c), rc);
        release(c);
    }
}

// A match-all class without filters is skipped, a default one takes every
// context; a discard class set on the context is what a discard filter
// tests; a cloned input list is marked but neither counted nor policed.
TEST_F(QosOps, classes_without_filters_discard_marks_and_cloned_lists)
{
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 40, classmap_node(QK_QOS_OP_AND, {})), 0u);
    ASSERT_EQ(add_node(1, 41, classmap_node(QK_QOS_OP_AND, {filter(QK_QOS_MATCH_DISCARD, bitmap(64, {5}))})), 0u);
    ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    ASSERT_EQ(add_node(1, 20, policer_node(8000000, 8000000, 0, 0, 3, 1, 2)), 0u);
    ASSERT_EQ(add_policy(1, 1, "nofilters",
                         policy_body({{40, 0xffffffff, {}}, {41, 0xffffffff, {}}, {11, 20, {set_action(0, 46)}}})),
              0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    const qk_qos_policy_t *policy = qk_qos_installed_policy(1);
    ASSERT_NE(policy, nullptr);
    qk_packet_context *c = udp(vm[0], 5000);
    int32_t fi = -1;
    EXPECT_EQ(qk_qos_classify(c, policy, &fi), 2u) << "the filterless match-all class is skipped";
    qk_qos_set_action_t discard = {};
    discard.kind = QK_QOS_SET_DISCARD;
    discard.value[0] = 5;
    qk_qos_set(c, &discard);
    EXPECT_EQ(c->qos_marks[2], 5u);
    EXPECT_EQ(qk_qos_classify(c, policy, &fi), 1u) << "the discard class the context carries";
    release(c);
    // The flood's copy of an input list: marked, not counted, not policed
    // (the policer's empty buckets would drop it).
    c = udp(vm[0], 5000);
    c->flags |= QK_PKT_FLAG_FROM_CPU;
    EXPECT_EQ(qk_port_ingress_qos_list(c), 0u);
    ASSERT_EQ(qk_platform_pktlist_size(c->pkt_list), 1u);
    EXPECT_EQ(ip_of(qk_platform_pktlist_head(c->pkt_list))[1], 46 * 4);
    release(c);
    qk_qos_port_row_t *row = qk_qos_row(0, vm[0]);
    EXPECT_EQ(row->in->counters[2].packets, 0u);
    EXPECT_EQ(row->in->policers[2]->bucket.violate_packets, 0u);
}

// An instance of target kind 2 is verified and never installed; a policer
// whose flags hold 0x10 fails the instance at verify.
TEST_F(QosOps, instances_of_another_target_kind_are_not_installed_and_unusable_policers_fail_verify)
{
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0], 2)), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    EXPECT_EQ(qk_qos_row(0, vm[0])->in, nullptr);
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 0x12));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    qk_qos_dp_status st = {};
    EXPECT_EQ(op_buf(231, 1, &st), 1u);
    EXPECT_EQ(st.code, 1056u);
    EXPECT_EQ(st.check, 1470u);
    op_key(208, 1);
}

// The per-packet ingress function: unicast and broadcasts of a class
// without policer go to the list function; a policed broadcast is handled
// alone and a policer's drop drops it; without a valid lookup table a
// broadcast is left alone.
TEST_F(QosOps, broadcasts_of_policed_classes_are_handled_one_by_one)
{
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 10, classmap_node(QK_QOS_OP_AND, {range_filter(9, {{16384, 32767}})})), 0u);
    ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    ASSERT_EQ(add_node(1, 20, policer_node(8000000, 8000000, 0, 0, 3, 1, 2)), 0u);
    ASSERT_EQ(add_policy(1, 1, "bcast", policy_body({{10, 0xffffffff, {}}, {11, 20, {}}})), 0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    struct row {
        const char *what;
        bool bcast;
        uint16_t dport;
        uint32_t rc;
        bool list, alone;
    } rows[] = {
        {"unicast", false, 5000, 0, true, false},
        {"broadcast of a class without policer", true, 20000, 0, true, false},
        {"broadcast of a policed class, dropped", true, 5000, 1, false, true},
    };
    for (const row &r : rows) {
        qk_packet_context *c = udp(vm[0], r.dport, 0, 100, r.bcast);
        EXPECT_EQ(qk_port_ingress_qos(c), r.rc) << r.what;
        EXPECT_EQ((c->list_stage_mask & (1ull << 11)) != 0, r.list) << r.what;
        EXPECT_EQ(c->modified != 0, r.alone) << r.what;
        release(c);
    }
    qk_qos_port_row_t *rw = qk_qos_row(0, vm[0]);
    EXPECT_EQ(rw->in->counters[1].packets, 1u) << "the policed broadcast counted";
    uint32_t saved = qk_qos_lookup_tbl_id;
    qk_qos_lookup_tbl_id = 4;
    qk_packet_context *c = udp(vm[0], 5000, 0, 100, true);
    EXPECT_EQ(qk_port_ingress_qos(c), 0u);
    EXPECT_FALSE(c->list_stage_mask & (1ull << 11)) << "no valid lookup table";
    release(c);
    qk_qos_lookup_tbl_id = saved;
}

// The supervisor's high halves of a class's class and policer ids are
// carried and not read.
TEST_F(QosOps, class_and_policer_ids_are_read_by_their_low_32_bits)
{
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 10, classmap_node(QK_QOS_OP_AND, {range_filter(9, {{16384, 32767}})})), 0u);
    ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    ASSERT_EQ(add_node(1, 20, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2)), 0u);
    bytes body = policy_body({{10, 0xffffffff, {}}, {11, 20, {}}});
    for (size_t at : {4u + 4, 4u + 82 + 4, 4u + 82 + 8 + 4})
        memset(body.data() + at, 0x5a, 4);
    ASSERT_EQ(add_policy(1, 1, "high", body), 0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    dp_pinst *p = qk_qos_row(0, vm[0])->in;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->policers[1], nullptr);
    EXPECT_EQ(p->policers[1]->policer_id, 20u);
    int32_t fi = -1;
    qk_packet_context *c = udp(vm[0], 20000);
    EXPECT_EQ(qk_qos_classify(c, qk_qos_installed_policy(1), &fi), 0u);
    release(c);
    c = udp(vm[0], 5000);
    EXPECT_EQ(qk_qos_classify(c, qk_qos_installed_policy(1), &fi), 1u);
    release(c);
}

// Two staged instances of one port and use: the higher instance id is
// activated last and stays. A policy-map name is listed once per type.
TEST_F(QosOps, the_higher_instance_id_wins_a_port_and_names_are_listed_per_type)
{
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    ASSERT_EQ(add_policy(1, 2, "voice", policy_body({{11, 0xffffffff, {}}}), 1), 0u);
    ASSERT_EQ(add_inst(1, 7, pinst_record(2, 7, 1, vm[0])), 0u);
    ASSERT_EQ(add_inst(1, 3, pinst_record(1, 3, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    ASSERT_NE(qk_qos_row(0, vm[0])->in, nullptr);
    EXPECT_EQ(qk_qos_row(0, vm[0])->in->policy_id, 2u);
    qk_pmap_name_node_t *qos = qk_get_pmap_id_node("voice", 0, 0, &qk_pmap_name_lpolicyid_list);
    qk_pmap_name_node_t *queuing = qk_get_pmap_id_node("voice", 0, 1, &qk_pmap_name_lpolicyid_list);
    ASSERT_TRUE(qos && queuing);
    EXPECT_EQ(qos->pmap_id, 1u);
    EXPECT_EQ(queuing->pmap_id, 2u);
}

TEST_F(QosOps, a_shared_frame_is_copied_before_its_dscp_is_written)
{
    // Every class policed and marked: broadcasts are handled frame by frame.
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    ASSERT_EQ(add_node(1, 20, policer_node(8000000, 8000000, 20000, 20000, 3, 3, 0)), 0u);
    ASSERT_EQ(add_policy(1, 1, "mark", policy_body({{11, 20, {set_action(0, 46)}}})), 0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    hsw_clock_advance(20000);
    // A broadcast whose frame another port's copy shares.
    qk_packet_context *b = udp(vm[0], 5000, 0, 100, true);
    vmk_PktHandle *orig = b->platform_pkt, *shared = nullptr;
    ASSERT_EQ(vmk_PktClone(orig, &shared), VMK_OK);
    EXPECT_EQ(qk_port_ingress_qos(b), 0u);
    EXPECT_EQ(b->modified, 1);
    EXPECT_FALSE(b->list_stage_mask & (1ull << 11));
    EXPECT_NE(b->platform_pkt, orig);
    EXPECT_EQ(ip_of(b->platform_pkt)[1], 46 * 4);
    EXPECT_TRUE(checksum_ok(ip_of(b->platform_pkt)));
    EXPECT_EQ(ip_of(shared)[1], 0);
    qk_platform_pktlist_clear(b->pkt_list);
    vmk_PktRelease(b->platform_pkt);
    qk_free_packet(b);
    // A list of shared frames: private copies rewritten, the originals
    // untouched.
    qk_packet_context *l = udp(vm[0], 5000);
    vmk_PktHandle *first = l->platform_pkt, *keep = nullptr;
    ASSERT_EQ(vmk_PktClone(first, &keep), VMK_OK);
    EXPECT_EQ(qk_port_ingress_qos_list(l), 0u);
    qk_platform_pkt_t now = qk_platform_pktlist_head(l->pkt_list);
    EXPECT_EQ(l->platform_pkt, now);
    EXPECT_EQ(ip_of(now)[1], 46 * 4);
    EXPECT_TRUE(checksum_ok(ip_of(now)));
    EXPECT_EQ(ip_of(keep)[1], 0);
    release(l);
    vmk_PktRelease(keep);
    vmk_PktRelease(shared);
}

TEST_F(QosOps, filters_match_by_their_kind_and_a_class_map_naming_itself_ends)
{
    ASSERT_EQ(open(1, 0), 0u);
    struct {
        const char *what;
        bytes f;
        uint16_t dport;
        uint8_t tos;
        bool holds;
    } cases[] = {
        {"dscp 46", filter(3, bitmap(64, {46})), 5000, 46 * 4, true},
        {"dscp 45", filter(3, bitmap(64, {46})), 5000, 45 * 4, false},
        {"prec 5", filter(4, bitmap(32, {5})), 5000, 0xa0, true},
        {"cos 0", filter(2, bitmap(32, {0})), 5000, 0, true},
        {"any", filter(0, {}), 5000, 0, false},
        {"not any", filter(0, {}, 1), 5000, 0, true},
        {"rtp 1000..1000", range_filter(9, {{1000, 1000}}), 1000, 0, true},
        {"rtp 1000..1000 / 1001", range_filter(9, {{1000, 1000}}), 1001, 0, false},
        {"pktlen 86", range_filter(8, {{80, 90}}), 5000, 0, true},
        {"qos group unset", filter(6, bitmap(128, {0})), 5000, 0, false},
        {"control protocol", filter(11, {0, 11}), 4785, 0, true},
        {"an access list not installed", filter(1, {0xe7, 0x03}), 5000, 0, false},
    };
    uint32_t id = 100;
    for (auto &c : cases) {
        ASSERT_EQ(add_node(1, id, classmap_node(QK_QOS_OP_AND, {c.f})), 0u) << c.what;
        id++;
    }
    // 200 nests itself; 201 nests 202 which matches DSCP 46.
    bytes self;
    put32(self, 200);
    ASSERT_EQ(add_node(1, 200, classmap_node(QK_QOS_OP_AND, {filter(7, self)})), 0u);
    bytes inner;
    put32(inner, 202);
    ASSERT_EQ(add_node(1, 201, classmap_node(QK_QOS_OP_AND, {filter(7, inner)})), 0u);
    ASSERT_EQ(add_node(1, 202, classmap_node(QK_QOS_OP_OR, {filter(3, bitmap(64, {10})), filter(3, bitmap(64, {46}))})),
              0u);
    // 203 nests the match-all 204 (DSCP 46), whose match answers index 0.
    bytes all;
    put32(all, 204);
    ASSERT_EQ(add_node(1, 203, classmap_node(QK_QOS_OP_AND, {filter(7, all)})), 0u);
    ASSERT_EQ(add_node(1, 204, classmap_node(QK_QOS_OP_AND, {filter(3, bitmap(64, {46}))})), 0u);
    // The host protocols told by the frame's resource-pool tag.
    const std::pair<uint8_t, uint32_t> tags[] = {{14, 6}, {15, 4}, {16, 7}, {17, 5}, {18, 3}};
    for (auto [proto, tag] : tags)
        ASSERT_EQ(add_node(1, 300 + proto, classmap_node(QK_QOS_OP_AND, {filter(12, {0, proto})})), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    id = 100;
    for (auto &c : cases) {
        qk_packet_context *ctx = udp(vm[0], c.dport, c.tos);
        EXPECT_EQ(qk_qos_class_match(ctx, id) >= 0, c.holds) << c.what;
        release(ctx);
        id++;
    }
    for (auto [proto, tag] : tags) {
        qk_packet_context *ctx = udp(vm[0], 5000);
        vmk_PktResPoolTagSet(ctx->platform_pkt, tag);
        EXPECT_GE(qk_qos_class_match(ctx, 300 + proto), 0) << "protocol " << (int)proto;
        vmk_PktResPoolTagSet(ctx->platform_pkt, tag == 3 ? 4 : 3);
        EXPECT_EQ(qk_qos_class_match(ctx, 300 + proto), -1) << "protocol " << (int)proto << ", another tag";
        release(ctx);
    }
    // DSCP and precedence are IPv4's: an IPv6 context does not hold.
    qk_packet_context *v6 = udp(vm[0], 5000, 46 * 4);
    qk_qos_need_fields(v6, QK_HF_IP_TOS);
    v6->l3_type = QK_L3_IPV6;
    EXPECT_EQ(qk_qos_class_match(v6, 100), -1);
    release(v6);
    qk_packet_context *ctx = udp(vm[0], 5000, 46 * 4);
    EXPECT_EQ(qk_qos_class_match(ctx, 200), -1);
    EXPECT_EQ(qk_qos_class_match(ctx, 201), 0);
    EXPECT_EQ(qk_qos_class_match(ctx, 203), 0);
    // Match any answers the index of the first filter that holds.
    EXPECT_EQ(qk_qos_class_match(ctx, 202), 1);
    release(ctx);
}

// The supervisor protocols hold for a frame from the supervisor interface
// they name, told by the LTL it came in on or by its source MAC; the
// management one not for the control port 4785, which the control and
// packet ones take from any source.
TEST_F(QosOps, the_supervisor_protocols_match_its_interfaces_by_ltl_and_mac)
{
    ASSERT_EQ(open(1, 0), 0u);
    for (uint16_t id = 11; id <= 13; id++)
        ASSERT_EQ(add_node(1, 300 + id, classmap_node(QK_QOS_OP_AND, {filter(11, {0, (uint8_t)id})})), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    enum { PRI_CTRL, ACT_PKT, ACT_MGMT, STBY_CTRL, NONE };
    uint32_t (*const set_mac[4])(uint32_t, const uint8_t *) = {
        qk_set_card_pri_cpm_mac, qk_set_card_active_cpm_pkt_mac, qk_set_card_active_cpm_mgmt_mac,
        qk_set_card_stby_cpm_ctrl_mac};
    const uint8_t sa[6] = {0x02, 0x00, 0x00, 0x98, 0x00, 0x01};
    constexpr uint32_t SUP_LTL = 777;
    struct {
        const char *what;
        int iface;
        bool by_ltl;
        uint16_t dport;
        bool control, mgmt, pkt;
    } cases[] = {
        {"primary control MAC", PRI_CTRL, false, 5000, true, false, false},
        {"standby control MAC", STBY_CTRL, false, 5000, true, false, false},
        {"management MAC", ACT_MGMT, false, 5000, false, true, false},
        {"management MAC to 4785", ACT_MGMT, false, 4785, true, false, true},
        {"packet MAC", ACT_PKT, false, 5000, false, false, true},
        {"primary control LTL", PRI_CTRL, true, 5000, true, false, false},
        {"standby control LTL", STBY_CTRL, true, 5000, true, false, false},
        {"management LTL", ACT_MGMT, true, 5000, false, true, false},
        {"packet LTL", ACT_PKT, true, 5000, false, false, true},
        {"no supervisor", NONE, false, 5000, false, false, false},
    };
    for (const auto &c : cases) {
        for (int i = 0; i < 4; i++) {
            const uint8_t m[6] = {0x02, 0x00, 0x00, 0x98, 0x10, (uint8_t)i};
            qk_unset_card_cpm_lveth(m);
            ASSERT_EQ(set_mac[i](0, i == c.iface && !c.by_ltl ? sa : m), 0u);
            if (i == c.iface && c.by_ltl) {
                ASSERT_EQ(qk_set_card_cpm_lveth(m, SUP_LTL), 0u);
            }
        }
        qk_packet_context *ctx = udp(vm[0], c.dport);
        ctx->act_src_ltl = c.by_ltl ? SUP_LTL : vm[0];
        EXPECT_EQ(qk_qos_class_match(ctx, 311) >= 0, c.control) << c.what;
        EXPECT_EQ(qk_qos_class_match(ctx, 312) >= 0, c.mgmt) << c.what;
        EXPECT_EQ(qk_qos_class_match(ctx, 313) >= 0, c.pkt) << c.what;
        release(ctx);
    }
    for (int i = 0; i < 4; i++) {
        const uint8_t m[6] = {0x02, 0x00, 0x00, 0x98, 0x10, (uint8_t)i};
        qk_unset_card_cpm_lveth(m);
    }
    qk_card_clear_card_info();
}

// ---- Statistics ----

TEST_F(QosOps, statistics_report_the_counters_and_the_change_test_consumes_the_mark)
{
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    hsw_clock_advance(20000);
    for (int i = 0; i < 3; i++) {
        qk_packet_context *c = udp(vm[0], i == 0 ? 20000 : 5000, 0, 200);
        qk_port_ingress_qos_list(c);
        release(c);
    }
    uint32_t use = 1;
    qk_qos_stats_nodes nodes = {};
    EXPECT_EQ(op_two(993, vm[0], &use, &nodes), 0u);
    EXPECT_EQ(nodes.num_class_stats, 2u);
    EXPECT_EQ(nodes.num_policers, 1u);
    EXPECT_EQ(op_two(993, vm[0], &use, &nodes), 1u);
    bytes req = pinst_record(0, 0, 1, vm[0]);
    uint8_t prep[8] = {};
    EXPECT_EQ(op_two(239, 0, req.data(), prep), 0u);
    EXPECT_EQ(prep[0], 2u);
    bytes buf = req;
    buf.resize(19 + 320, 0);
    uint32_t len = 319;
    EXPECT_EQ(op_len(240, 3, buf, &len), 1u);
    len = 320;
    bytes out;
    ASSERT_EQ(op_len(240, 3, buf, &len, &out), 0u);
    qk_qos_class_stats cs[2];
    memcpy(cs, out.data() + 19, sizeof cs);
    EXPECT_EQ(cs[0].class_id, 10u);
    EXPECT_EQ(cs[0].packets, 1u);
    EXPECT_EQ(cs[0].bytes, 200u);
    EXPECT_EQ(cs[0].policer_id, 0xFFFFFFFFu);
    EXPECT_EQ(cs[1].packets, 2u);
    EXPECT_EQ(cs[1].policer_id, 20u);
    // Conform + exceed + violate add up to what the class counted.
    EXPECT_EQ(cs[1].bucket[7] + cs[1].bucket[9] + cs[1].bucket[11], 2u);
    // Read and clear, then zeros.
    len = 320;
    ASSERT_EQ(op_len(240, 4, buf, &len), 0u);
    len = 320;
    ASSERT_EQ(op_len(240, 3, buf, &len, &out), 0u);
    memcpy(cs, out.data() + 19, sizeof cs);
    EXPECT_EQ(cs[1].packets, 0u);
    EXPECT_EQ(cs[1].bucket[7] + cs[1].bucket[9] + cs[1].bucket[11], 0u);
}

// Operation 260: one record per filter of a match-any class, in filter
// order, counting what the first matching filter took; key 4 reads and
// clears. An instance kept without counters has no filter records (1) and
// no class records (240 answers 4).
TEST_F(QosOps, match_any_filters_report_their_own_counters_and_key_4_clears_them)
{
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 30,
                       classmap_node(QK_QOS_OP_OR, {filter(QK_QOS_MATCH_DSCP, bitmap(64, {46}), 0, 101),
                                                    filter(QK_QOS_MATCH_DSCP, bitmap(64, {10}), 0, 102),
                                                    filter(QK_QOS_MATCH_DSCP, bitmap(64, {20}), 0, 103)})),
              0u);
    ASSERT_EQ(add_policy(1, 2, "dscps", policy_body({{30, 0xffffffff, {}}})), 0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(2, 1, 1, vm[0])), 0u);
    ASSERT_EQ(add_inst(1, 2, pinst_record(2, 2, 1, vm[1], 0, 1)), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    for (uint8_t tos : {46 * 4, 10 * 4, 46 * 4}) {
        qk_packet_context *c = udp(vm[0], 5000, tos, 120);
        qk_port_ingress_qos_list(c);
        release(c);
    }
    auto filters = [&](uint32_t ltl, uint32_t key, uint32_t *rc) {
        bytes buf = pinst_record(0, 0, 1, ltl);
        buf.resize(19 + 3 * sizeof(qk_qos_filter_stats), 0xAA);
        uint32_t len = 3 * sizeof(qk_qos_filter_stats);
        bytes out;
        *rc = op_len(260, key, buf, &len, &out);
        std::vector<qk_qos_filter_stats> fs(3);
        memcpy(fs.data(), out.data() + 19, 3 * sizeof(qk_qos_filter_stats));
        return fs;
    };
    uint32_t rc = 0;
    std::vector<qk_qos_filter_stats> fs = filters(vm[0], 4, &rc);
    ASSERT_EQ(rc, 0u);
    const uint32_t ids[3] = {101, 102, 103};
    const uint64_t packets[3] = {2, 1, 0};
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(fs[j].filter_id, ids[j]) << j;
        EXPECT_EQ(fs[j].packets, packets[j]) << j;
        EXPECT_EQ(fs[j].bytes, 120 * packets[j]) << j;
    }
    fs = filters(vm[0], 0, &rc);
    ASSERT_EQ(rc, 0u);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(fs[j].filter_id, ids[j]) << j;
        EXPECT_EQ(fs[j].packets + fs[j].bytes, 0u) << "cleared by key 4: " << j;
    }
    filters(vm[1], 0, &rc);
    EXPECT_EQ(rc, 1u) << "an instance without counters";
    bytes buf = pinst_record(0, 0, 1, vm[1]);
    buf.resize(19 + 160, 0);
    uint32_t len = 160;
    EXPECT_EQ(op_len(240, 3, buf, &len), 4u) << "an instance without counters";
}

// Operation 240's records: a match-any class's filter count; a queuing class
// on a port without queues keeps what the request held unless key 5 asks for
// the class counters. A class map or a policy gone from under an instance:
// each statistics operation answers its status.
TEST_F(QosOps, statistics_records_and_the_answers_for_a_missing_class_map_or_policy)
{
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_node(1, 12,
                       classmap_node(QK_QOS_OP_OR, {filter(QK_QOS_MATCH_DSCP, bitmap(64, {46}), 0, 1),
                                                    filter(QK_QOS_MATCH_DSCP, bitmap(64, {10}), 0, 2)})),
              0u);
    ASSERT_EQ(add_node(1, 13, cos_queue_node(1)), 0u);
    ASSERT_EQ(add_node(1, 11, classmap_node(QK_QOS_OP_DEFAULT, {})), 0u);
    ASSERT_EQ(add_policy(1, 1, "three",
                         policy_body({{12, 0xffffffff, {}}, {13, 0xffffffff, {}}, {11, 0xffffffff, {}}})),
              0u);
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    bytes req = pinst_record(0, 0, 1, vm[0]);
    auto stats = [&](uint32_t key, uint32_t *rc) {
        bytes buf = req;
        buf.resize(19 + 3 * sizeof(qk_qos_class_stats), 0xAA);
        uint32_t len = 3 * sizeof(qk_qos_class_stats);
        bytes out;
        *rc = op_len(240, key, buf, &len, &out);
        std::vector<qk_qos_class_stats> cs(3);
        memcpy(cs.data(), out.data() + 19, 3 * sizeof(qk_qos_class_stats));
        return cs;
    };
    uint32_t rc = 0;
    std::vector<qk_qos_class_stats> cs = stats(3, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(cs[0].filter_count, 2u);
    EXPECT_EQ(cs[1].filter_count, 1u) << "the queuing class map matches any of its one filter";
    EXPECT_EQ(cs[2].filter_count, 0u) << "not match-any";
    EXPECT_EQ(cs[1].packets, 0xAAAAAAAAAAAAAAAAull) << "no queue on a vNIC: as the request held";
    EXPECT_EQ(cs[2].packets, 0u);
    cs = stats(5, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(cs[1].packets, 0u) << "key 5: the class counters";
    // Class map 13 deleted.
    ASSERT_EQ(op_key(204, 13), 0u);
    uint32_t v = 1, use = 1;
    ASSERT_EQ(op_buf(1122, 2, &v), 0u);
    qk_qos_stats_nodes nodes = {};
    EXPECT_EQ(op_two(993, vm[0], &use, &nodes), 2u);
    uint8_t prep[4] = {};
    EXPECT_EQ(op_two(239, 0, req.data(), prep), 2u);
    stats(3, &rc);
    EXPECT_EQ(rc, 1u);
    bytes fbuf = req;
    fbuf.resize(19 + 40, 0);
    uint32_t flen = 40;
    EXPECT_EQ(op_len(260, 0, fbuf, &flen), 2u);
    // Policy 1 deleted.
    qk_qos_dp_status st = {};
    ASSERT_EQ(op_buf(202, 1, &st), 0u);
    EXPECT_EQ(op_two(993, vm[0], &use, &nodes), 1u);
    EXPECT_EQ(op_two(239, 0, req.data(), prep), 2u);
    stats(3, &rc);
    EXPECT_EQ(rc, 1u);
    flen = 40;
    EXPECT_EQ(op_len(260, 0, fbuf, &flen), 1u);
    v = 0;
    ASSERT_EQ(op_buf(1122, 2, &v), 0u);
}

// Full statistics export (operation 1122, operation 2) answers every
// installed instance without consuming the touched mark; operation 1 sets
// the switch operation 1123 reads back. Operation 992 consumes the mark like
// 993. The debug counters count opens, their failures and what failed, and
// operation 717 clears them.
TEST_F(QosOps, statistics_export_switches_and_the_debug_counters)
{
    EXPECT_EQ(op_key(717, 0), 0u);
    uint32_t t4 = 4;
    EXPECT_EQ(op_buf(230, 1, &t4), 2u);
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    uint32_t ses[13] = {}, fail[14] = {}, cfg[18] = {};
    ASSERT_EQ(op_buf(712, 0, ses), 0u);
    ASSERT_EQ(op_buf(713, 0, fail), 0u);
    ASSERT_EQ(op_buf(718, 0, cfg), 0u);
    EXPECT_EQ(ses[0], 2u) << "opens";
    EXPECT_EQ(ses[4], 3u) << "nodes";
    EXPECT_EQ(ses[1], 1u) << "policies";
    EXPECT_EQ(ses[7], 1u) << "instances";
    EXPECT_EQ(ses[10], 1u) << "verifies";
    EXPECT_EQ(ses[11], 1u) << "commits";
    EXPECT_EQ(fail[1], 1u) << "failed opens";
    EXPECT_EQ(cfg[0], 1u) << "bad open arguments";
    EXPECT_EQ(op_key(717, 0), 0u);
    ASSERT_EQ(op_buf(712, 0, ses), 0u);
    ASSERT_EQ(op_buf(713, 0, fail), 0u);
    EXPECT_EQ(ses[0] + ses[11] + fail[1], 0u);
    EXPECT_EQ(op_buf(712, 0, nullptr), 2u);

    uint32_t use = 1, v = 1;
    qk_qos_stats_nodes nodes = {};
    op_buf(992, vm[0], &use);  // a mark an earlier instance of the row left
    EXPECT_EQ(op_two(993, vm[0], &use, &nodes), 1u) << "no frame since";
    EXPECT_EQ(op_buf(992, vm[0], &use), 1u);
    ASSERT_EQ(op_buf(1122, 2, &v), 0u);
    EXPECT_EQ(op_two(993, vm[0], &use, &nodes), 0u) << "full export";
    EXPECT_EQ(op_two(993, vm[0], &use, &nodes), 0u) << "full export";
    EXPECT_EQ(op_buf(992, vm[0], &use), 0u);
    v = 0;
    ASSERT_EQ(op_buf(1122, 2, &v), 0u);
    EXPECT_EQ(op_buf(992, vm[0], &use), 1u);
    qk_packet_context *c = udp(vm[0], 20000);
    qk_port_ingress_qos_list(c);
    release(c);
    EXPECT_EQ(op_buf(992, vm[0], &use), 0u) << "touched";
    EXPECT_EQ(op_buf(992, vm[0], &use), 1u) << "the mark consumed";

    // Operation 475 toggles the queuing switch, 0 from the start, and
    // answers what it was (twice: as it was).
    EXPECT_EQ(op_key(475, 0), 0u);
    EXPECT_EQ(op_key(475, 0), 1u);
    uint32_t state = 7;
    v = 5;
    ASSERT_EQ(op_buf(1122, 1, &v), 0u);
    ASSERT_EQ(op_buf(1123, 0, &state), 0u);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(op_buf(1122, 3, &v), 2u);
    EXPECT_EQ(op_buf(1122, 1, nullptr), 2u);
    v = 0;
    ASSERT_EQ(op_buf(1122, 1, &v), 0u);
    ASSERT_EQ(op_buf(1123, 0, &state), 0u);
    EXPECT_EQ(state, 0u);
}

// ---- Attachment by name ----

TEST_F(QosOps, names_notify_the_agent_and_removals_happen_before_the_notification)
{
    load_voice(1, policer_node(8000000, 8000000, 3000, 3000, 3, 1, 2));
    ASSERT_EQ(add_inst(1, 1, pinst_record(1, 1, 1, vm[0])), 0u);
    ASSERT_EQ(add_inst(1, 2, pinst_record(1, 2, 2, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    EXPECT_EQ(qk_dp_add_qos("nosuch", 2, vm[1], 0), 1u);
    EXPECT_EQ(qk_dp_add_qos("voice", 2, vm[1], 1), 1u);  // queuing input: refused
    EXPECT_EQ(qk_dp_add_qos("voice", 3, vm[1], 0), 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(qk_dp_add_qos("voice", 1, vm[1], 0), 0u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].lltl, vm[1]);
    EXPECT_EQ(events[0].policy_id, 1u);
    EXPECT_EQ(events[0].type, 1u);
    EXPECT_EQ(events[0].use_flags, 2u);
    EXPECT_EQ(events[0].operation, 1u);
    // 900 removes the input instance at once, then notifies.
    events.clear();
    qk_qos_detach_req d = {};
    strcpy(d.pmap_name, "nosuch");
    d.direction = 2;
    d.ltl = vm[0];
    EXPECT_EQ(op_buf(900, 0, &d), 1u);
    strcpy(d.pmap_name, "voice");
    EXPECT_EQ(op_buf(900, 0, &d), 0u);
    EXPECT_EQ(qk_qos_row(0, vm[0])->in, nullptr);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].operation, 0u);
    EXPECT_EQ(events[0].use_flags, 1u);
    // Port teardown: one notification per instance.
    ASSERT_EQ(open(1, 0), 0u);
    ASSERT_EQ(add_inst(1, 3, pinst_record(1, 3, 1, vm[0])), 0u);
    ASSERT_EQ(verify_commit(1), 0u);
    events.clear();
    qk_del_all_pinst(vm[0]);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].use_flags, 1u);
    EXPECT_EQ(events[1].use_flags, 2u);
    EXPECT_EQ(qk_qos_row(0, vm[0])->out, nullptr);
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(vm[0]);
    EXPECT_FALSE(port->stage_mask & (1ull << 11));
    EXPECT_FALSE(port->flags & (1ull << 30));
}

}  // namespace
