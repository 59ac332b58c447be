// SPAN in the loaded data path of the in-process host: the session
// operations through their rows, a port's four slots, the destination
// lists and their counts, the list operations' bounds, and the copies the
// Ingress and Egress stages make of the frames of four access ports of
// VLAN 100 whose list transmit records what leaves them (packet-list and
// per-packet scheduling).
#include "porttable/qk_porttable_ops.h"
#include "span_fixture.h"

namespace {

hsw_test_host Span::host;

TEST_F(Span, SessionNumbersTypesAndDeletes)
{
    EXPECT_EQ(add_session(65), 2u);
    EXPECT_EQ(add_session(64), 0u);
    EXPECT_EQ(add_session(0), 0u);
    EXPECT_EQ(add_session(7, 2), 2u) << "operation 99 takes local sessions only";
    qk_span_ssn_data d{};
    d.ssn_id = 8;
    EXPECT_EQ(call(448, 0, &d), 2u) << "operation 448 takes ERSPAN sessions only";
    d.ssn_type = 2;
    EXPECT_EQ(call(448, 0, &d), 0u);
    ASSERT_NE(qk_span_get_session(8), nullptr);
    EXPECT_EQ(qk_span_get_session(8)->hdrver, 2u) << "header version 0 is type II";
    EXPECT_EQ(call_key(100, 64), 0u);
    EXPECT_EQ(call_key(100, 64), 2u) << "deleted twice";
    EXPECT_EQ(call_key(100, 65), 2u);
    uint32_t vlan = 0;
    EXPECT_EQ(call(105, 0, &vlan), 0u);
    vlan = 33;
    EXPECT_EQ(call(106, 0, &vlan), 0u);
    vlan = 0;
    EXPECT_EQ(call(105, 0, &vlan), 0u);
    EXPECT_EQ(vlan, 33u);
}

// A number in use gets a fresh session; the one it replaces gives its three
// lists back (none is lost however often it happens).
TEST_F(Span, ASessionReplacedUnderItsNumberGivesItsListsBack)
{
    uint32_t before = qk_pixm_dyn_ltls_in_use();
    ASSERT_EQ(add_session(5), 0u);
    ASSERT_EQ(dest(158, 5, D), 0u);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(add_session(5), 0u);
    qk_dp_defer_barrier();
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), before + 3);
    EXPECT_LE(qk_pixm_count_list_entry(qk_span_get_session(5)->dest_lltl, 0), 0) << "a fresh, empty session";
    EXPECT_EQ(call_key(100, 5), 0u);
    qk_dp_defer_barrier();
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), before);
}

// A port's four slots: the highest free first, directions merged and
// split, a fifth session refused, a direction that names none refused with
// the slot kept.
TEST_F(Span, PortSlotsCountDirectionsAndRefuseAFifthSession)
{
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u})
        ASSERT_EQ(add_session(id), 0u);
    qk_port_entry_t *a = entry(A);
    ASSERT_EQ(src(160, 1, A, 1), 0u);
    EXPECT_EQ(a->span_session_id[3], 1u);
    EXPECT_EQ(a->span_session_dir[3], QK_SPAN_DIR_RX);
    EXPECT_EQ(src(160, 1, A, 1), 0u);
    EXPECT_EQ(a->is_spanning_ingress, 1u) << "the same direction again counts nothing";
    EXPECT_EQ(src(160, 1, A, 2), 0u);
    EXPECT_EQ(a->span_session_dir[3], QK_SPAN_DIR_BI);
    EXPECT_EQ(a->is_spanning_ingress, 1u);
    EXPECT_EQ(a->is_spanning_egress, 1u);
    EXPECT_EQ(src(160, 1, A, 7), 2u);
    EXPECT_EQ(a->span_session_dir[3], QK_SPAN_DIR_BI) << "direction 7 keeps the slot";
    EXPECT_EQ(a->is_spanning_ingress, 1u);
    for (uint32_t id : {2u, 3u, 4u})
        ASSERT_EQ(src(160, id, A, 2), 0u);
    EXPECT_EQ(src(160, 5, A, 1), QK_SPAN_SLOTS_FULL);
    EXPECT_EQ(a->is_spanning_egress, 4u);
    EXPECT_EQ(src(161, 5, A, 1), QK_SPAN_NO_SLOT);
    EXPECT_EQ(src(161, 1, A, 3), 0u);
    EXPECT_EQ(a->span_session_dir[3], QK_SPAN_DIR_INVALID);
    EXPECT_EQ(a->is_spanning_ingress, 0u);
    EXPECT_EQ(a->is_spanning_egress, 3u);
    EXPECT_EQ(src(160, 99, A, 1), 2u);
    EXPECT_EQ(src(160, 9, A, 1), 2u) << "no such session";
    EXPECT_EQ(src(160, 5, 2000, 1), 0u) << "an LTL beyond the table reaches only the platform";
}

// A destination is counted once it is in the list: a session whose list
// the pool could not give refuses it and leaves the port's own traffic.
TEST_F(Span, DestinationsAreCountedOnlyOnceInTheList)
{
    ASSERT_EQ(add_session(1), 0u);
    EXPECT_EQ(dest(158, 1, D), 0u);
    EXPECT_EQ(dest(158, 1, D), 0u);
    EXPECT_EQ(entry(D)->is_span_dest, 1u) << "already a destination";
    EXPECT_EQ(dest(159, 1, E), 2u) << "not in the list";
    EXPECT_EQ(entry(E)->is_span_dest, 0u);
    EXPECT_EQ(call_key(671, E), 2u) << "in no list";
    EXPECT_EQ(call_key(671, D), 0u);
    EXPECT_EQ(entry(D)->is_span_dest, 0u) << "the count follows the lists";
    EXPECT_EQ(dest(158, 1, D), 0u);
    EXPECT_EQ(dest(159, 1, D), 0u);
    EXPECT_EQ(entry(D)->is_span_dest, 0u);

    // The dynamic pool exhausted: a session without a destination list.
    std::vector<uint32_t> taken;
    for (uint32_t ltl = 1; ltl;) {
        ltl = 0;
        qk_pixm_list_ltl_alloc(0, &ltl);
        if (ltl)
            taken.push_back(ltl);
    }
    EXPECT_EQ(add_session(2), 0u);
    EXPECT_EQ(qk_span_get_session(2)->dest_lltl, 0u);
    EXPECT_EQ(dest(158, 2, D), 2u);
    EXPECT_EQ(entry(D)->is_span_dest, 0u);
    for (uint32_t ltl : taken)
        qk_pixm_list_ltl_free(ltl, nullptr);
}

// The list operations hold their count to the buffer's size.
TEST_F(Span, ListOperationsRefuseACountBeyondTheirBuffer)
{
    ASSERT_EQ(add_session(3), 0u);
    EXPECT_EQ(call_list(481, 0, {3, 1, 1000, A, B}, 20), 1u);
    EXPECT_EQ(call_list(698, 0, {3, 1, 1000, 100, 200}, 20), 1u);
    EXPECT_EQ(call_list(480, 0, {3, 1000, D, E, 0}, 20), 1u);
    EXPECT_EQ(entry(A)->is_spanning_ingress, 0u);
    EXPECT_EQ(entry(D)->is_span_dest, 0u);
    EXPECT_EQ(call_list(481, 0, {3, 1, 2, A, B}), 0u);
    EXPECT_EQ(call_list(480, 0, {3, 2, D, E}), 0u);
    EXPECT_EQ(entry(A)->is_spanning_ingress + entry(B)->is_spanning_ingress, 2u);
    EXPECT_EQ(entry(E)->is_span_dest, 1u);
    EXPECT_EQ(call_list(481, 0, {3, 1, 0}), 0u) << "count 0";
    EXPECT_EQ(call_list(481, 1, {3, 1, 2, A, B}), 0u);
    EXPECT_EQ(entry(A)->is_spanning_ingress, 0u);
}

struct mirror_case {
    const char *what;
    std::vector<uint32_t> rx_ports, tx_ports, rx_vlans, tx_vlans, filter;
    size_t copies;  // on D of one frame from A to B
};

// The copies on D of one frame from A to B, per configuration, in both
// scheduling modes; each copy is the frame as A sent it, and B gets the
// frame once.
TEST_F(Span, CopiesFollowSourcesDirectionsVlansAndTheFilter)
{
    const mirror_case cases[] = {
        {"no source", {}, {}, {}, {}, {}, 0},
        {"A receive source", {A}, {}, {}, {}, {}, 1},
        {"B transmit source", {}, {B}, {}, {}, {}, 1},
        {"A transmit source only", {}, {A}, {}, {}, {}, 0},
        {"both directions", {A}, {B}, {}, {}, {}, 2},
        {"VLAN 100 receive", {}, {}, {100}, {}, {}, 1},
        {"VLAN 100 transmit only: no receive copy, one transmit copy", {}, {}, {}, {100}, {}, 1},
        {"port and VLAN of the same session: one copy", {A}, {}, {100}, {}, {}, 1},
        {"filter of VLAN 100", {A}, {}, {}, {}, {100}, 1},
        {"filter of VLAN 10 only", {A}, {}, {}, {}, {10}, 0},
        {"VLAN 200 receive", {}, {}, {200}, {}, {}, 0},
    };
    const std::vector<uint8_t> f = frame(MAC_B, MAC_A, 0x5a);
    for (const mirror_case &c : cases) {
        for (bool lists : {true, false}) {
            std::string what = std::string(c.what) + (lists ? " (lists)" : " (per packet)");
            ASSERT_EQ(add_session(5), 0u);
            ASSERT_EQ(dest(158, 5, D), 0u);
            for (uint32_t p : c.rx_ports)
                ASSERT_EQ(src(160, 5, p, 1), 0u);
            for (uint32_t p : c.tx_ports)
                ASSERT_EQ(src(160, 5, p, 2), 0u);
            for (uint32_t v : c.rx_vlans)
                ASSERT_EQ(src(888, 5, v, 1), 0u);
            for (uint32_t v : c.tx_vlans)
                ASSERT_EQ(src(888, 5, v, 2), 0u);
            if (!c.filter.empty()) {
                ASSERT_EQ(filter(5, c.filter), 0u);
            }
            learn_b(lists);
            inject(f, A, lists);
            std::vector<sent> to_d = sent_to(D), to_b = sent_to(B);
            EXPECT_EQ(to_d.size(), c.copies) << what;
            for (const sent &s : to_d)
                EXPECT_EQ(s.bytes, f) << what;
            ASSERT_EQ(to_b.size(), 1u) << what;
            EXPECT_EQ(to_b[0].bytes, f) << what;
            EXPECT_TRUE(sent_to(A).empty()) << what;
            ASSERT_EQ(call_key(246, 0), 0u);
        }
    }
}

// A receive copy of a packet list's frame, which takes the frame's checked
// decode, leaves with the headers' decode of its own bytes, as the Ingress
// parse and check on the SPAN port gives it: for a plain header and one with
// options and another type of service.
TEST_F(Span, AReceiveCopyLeavesWithTheDecodeOfItsOwnBytes)
{
    std::vector<uint8_t> options = frame(MAC_B, MAC_A, 0x5b);
    options.insert(options.begin() + 34, {1, 1, 1, 0});  // four option bytes: no-ops and the end
    options[14] = 0x46;
    options[15] = 0x28;
    options[17] = 54;
    for (const std::vector<uint8_t> &f : {frame(MAC_B, MAC_A, 0x5a), options}) {
        qk_packet_context *ref = qk_alloc_packet_context();
        ASSERT_NE(ref, nullptr);
        qk_packet_set_platform_pkt(ref, packet(f));
        ref->parse_flags = entry(QK_SPAN_LTL)->parse_flags;
        ASSERT_EQ(qk_parse_n_check_packet(ref), 0);
        const decode_view want = decode_of(ref);
        EXPECT_EQ(want.l3_type, QK_L3_IPV4);
        qk_platform_free_packet(ref->platform_pkt);
        qk_free_packet(ref);
        ASSERT_EQ(add_session(5), 0u);
        ASSERT_EQ(dest(158, 5, D), 0u);
        ASSERT_EQ(src(160, 5, A, 1), 0u);
        learn_b(true);
        inject(f, A, true);
        std::vector<sent> to_d = sent_to(D);
        ASSERT_EQ(to_d.size(), 1u);
        EXPECT_EQ(to_d[0].bytes, f);
        EXPECT_TRUE(to_d[0].decode == want);
        ASSERT_EQ(call_key(246, 0), 0u);
    }
}

// A destination port's own frames are dropped on ingress; once it leaves
// the list (operation 671) they flow again and copies end.
TEST_F(Span, ADestinationsOwnTrafficIsDroppedUntilItLeaves)
{
    ASSERT_EQ(add_session(5), 0u);
    ASSERT_EQ(dest(158, 5, D), 0u);
    ASSERT_EQ(src(160, 5, A, 1), 0u);
    learn_b(true);
    uint64_t drops = entry(D)->stats.rx_drops;
    inject(frame(MAC_B, MAC_D, 1), D, true);
    EXPECT_TRUE(sent_to(B).empty());
    EXPECT_EQ(entry(D)->stats.rx_drops, drops + 1);
    ASSERT_EQ(call_key(671, D), 0u);
    EXPECT_EQ(entry(D)->is_span_dest, 0u);
    // Per packet: the list scheduler keeps a port's last decision for a
    // few milliseconds (its persistent context).
    inject(frame(MAC_B, MAC_D, 2), D, false);
    EXPECT_EQ(sent_to(B).size(), 1u);
    clear_sent();
    inject(frame(MAC_B, MAC_A, 3), A, false);
    EXPECT_TRUE(sent_to(D).empty());
    EXPECT_EQ(sent_to(B).size(), 1u);
}

// Stage 4 "Ingress SPAN" (leaf mode): a destination port's regular frames
// are dropped and counted; frames from the SPAN port go on, as do those of
// a port that is no destination.
TEST_F(Span, StageFourDropsADestinationsOwnFramesOnly)
{
    EXPECT_STREQ(qk_stages[QK_STAGE_INGRESS_SPAN].name, "Ingress SPAN") << "registered by SPAN's start";
    EXPECT_EQ(qk_stage_func(QK_STAGE_INGRESS_SPAN), qk_qwpa_span_ingress);
    ASSERT_EQ(add_session(5), 0u);
    ASSERT_EQ(dest(158, 5, D), 0u);
    auto run = [](uint32_t from) {
        qk_packet_context *ctx = qk_alloc_packet();
        EXPECT_NE(ctx, nullptr);
        qk_packet_set_platform_pkt(ctx, packet(frame(MAC_B, MAC_D, 1)));
        ctx->src_ltl = from;
        ctx->vlan = 100;
        qk_dp_read_begin();
        uint32_t r = qk_qwpa_span_ingress(ctx);
        qk_dp_read_end();
        // The stage keeps or drops the frame, the scheduler frees it.
        qk_platform_free_packet(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
        return r;
    };
    uint64_t drops = entry(D)->stats.rx_drops;
    EXPECT_EQ(run(D), (uint32_t)QK_STAGE_DROP);
    EXPECT_EQ(entry(D)->stats.rx_drops, drops + 1);
    EXPECT_EQ(run(B), (uint32_t)QK_STAGE_CONTINUE);
    // The SPAN port counted as a destination still forwards its copies.
    qk_port_entry_t *span = entry(QK_SPAN_LTL);
    ASSERT_NE(span, nullptr);
    uint32_t kept = span->is_span_dest;
    uint64_t span_drops = span->stats.rx_drops;
    span->is_span_dest = 1;
    EXPECT_EQ(run(QK_SPAN_LTL), (uint32_t)QK_STAGE_CONTINUE);
    EXPECT_EQ(span->stats.rx_drops, span_drops);
    span->is_span_dest = kept;
    clear_sent();
}

// Leaf mode: stage 4 runs on a port while it is a destination or a receive
// source, whichever role goes last.
TEST_F(Span, LeafModeStageFourFollowsDestinationsAndReceiveSources)
{
    auto mode = qk_porttable_ops.card_mode;
    qk_porttable_ops.card_mode = [] { return 2u; };
    const uint64_t bit = 1ull << QK_STAGE_INGRESS_SPAN;
    auto on = [&](uint32_t ltl) { return (entry(ltl)->stage_mask & bit) != 0; };
    ASSERT_EQ(add_session(1), 0u);
    ASSERT_EQ(add_session(2), 0u);
    EXPECT_EQ(dest(158, 1, D), 0u);
    EXPECT_EQ(dest(158, 2, D), 0u);
    EXPECT_TRUE(on(D));
    EXPECT_EQ(dest(159, 1, D), 0u);
    EXPECT_TRUE(on(D)) << "still a destination of session 2";
    EXPECT_EQ(src(160, 1, D, QK_SPAN_DIR_RX), 0u);
    EXPECT_EQ(dest(159, 2, D), 0u);
    EXPECT_TRUE(on(D)) << "still a receive source";
    EXPECT_EQ(src(161, 1, D, QK_SPAN_DIR_RX), 0u);
    EXPECT_FALSE(on(D));
    EXPECT_EQ(src(160, 1, A, QK_SPAN_DIR_TX), 0u);
    EXPECT_FALSE(on(A)) << "a transmit source";
    EXPECT_EQ(src(160, 1, A, QK_SPAN_DIR_RX), 0u);
    EXPECT_TRUE(on(A));
    EXPECT_EQ(dest(158, 1, A), 0u);
    EXPECT_EQ(src(161, 1, A, QK_SPAN_DIR_BI), 0u);
    EXPECT_TRUE(on(A)) << "still a destination";
    EXPECT_EQ(dest(159, 1, A), 0u);
    EXPECT_FALSE(on(A));
    qk_porttable_ops.card_mode = mode;
}

// The cleanup clears every port's counts and slots and the VLAN marks.
TEST_F(Span, CleanupClearsThePortsAndTheVlanMap)
{
    ASSERT_EQ(add_session(5), 0u);
    ASSERT_EQ(src(160, 5, A, 3), 0u);
    ASSERT_EQ(dest(158, 5, D), 0u);
    ASSERT_EQ(src(888, 5, 100, 1), 0u);
    EXPECT_EQ(qk_is_vlan_span_src(100), 1u);
    EXPECT_EQ(entry(E)->span_vlan_src, 1u) << "every port asks about the VLAN";
    ASSERT_EQ(call_key(246, 0), 0u);
    EXPECT_EQ(qk_span_get_session(5), nullptr);
    EXPECT_EQ(qk_is_vlan_span_src(100), 0u);
    for (uint32_t ltl : PORTS) {
        qk_port_entry_t *e = entry(ltl);
        EXPECT_EQ(e->is_spanning_ingress + e->is_spanning_egress + e->is_span_dest + e->span_vlan_src, 0) << ltl;
        for (uint32_t d : e->span_session_dir)
            EXPECT_EQ(d, QK_SPAN_DIR_INVALID) << ltl;
    }
}

}  // namespace
