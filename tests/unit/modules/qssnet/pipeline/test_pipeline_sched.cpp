// The packet-list scheduler with test stages: grouping, the per-frame and
// list stages, drops, parked contexts, quick match, ACK suppression,
// persistent contexts and leaf-mode merging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "bridge/qk_mac_memo.h"
#include "pipeline/qk_hdr.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_port_stage_inline.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "pipeline/qk_sched_trace.h"
#include "pipeline/sched_match.h"
#include "pipeline/stage_ingress.h"
#include "pipeline_doubles.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"

namespace {

constexpr uint32_t VPORT = 50;
constexpr uint32_t DEST = 51;

// Test stages: per stage number a call counter and an optional behaviour.
std::function<qk_stage_result(qk_packet_context *)> behave[QK_MAX_STAGES];
std::function<qk_stage_result(qk_packet_context *, qk_ctx_list *)> mid_behave[QK_MAX_STAGES];
uint32_t calls[QK_MAX_STAGES];
uint32_t mid_calls[QK_MAX_STAGES];

struct sent_list {
    uint32_t dest;
    uint32_t frames;
    uint32_t list_count;
    uint16_t vlan;
};
std::vector<sent_list> sent;

template <int N> qk_stage_result stage(qk_packet_context *ctx)
{
    calls[N]++;
    return behave[N] ? behave[N](ctx) : QK_STAGE_CONTINUE;
}

template <int N> qk_stage_result mid(qk_packet_context *ctx, qk_ctx_list *active)
{
    mid_calls[N]++;
    return mid_behave[N] ? mid_behave[N](ctx, active) : QK_STAGE_CONTINUE;
}

// The Egress list stage: records and releases the context's frames.
qk_stage_result egress_list(qk_packet_context *ctx)
{
    sent.push_back({ctx->dest_ltl, qk_platform_pktlist_size(ctx->pkt_list), ctx->list_count, ctx->vlan});
    qk_platform_pktlist_free(ctx->pkt_list);
    ctx->platform_pkt = nullptr;
    return QK_STAGE_CONTINUE;
}

constexpr uint64_t TEST_MASK = (1ull << 3) | (1ull << 12) | (1ull << 40);

class PipelineSched : public ::testing::Test {
protected:
    void SetUp() override
    {
        doubles::pipeline_up();
        th::virtual_clock();
        for (uint32_t s = 0; s < QK_MAX_STAGES; s++) {
            qk_sched_deregister_stage(s, nullptr, nullptr, nullptr);
            behave[s] = nullptr;
            mid_behave[s] = nullptr;
            calls[s] = 0;
            mid_calls[s] = 0;
        }
        sent.clear();
        qk_sched_register_stage(3, "Ingress", stage<3>, nullptr, nullptr);
        qk_sched_register_stage(12, "Layer2", stage<12>, nullptr, nullptr);
        qk_sched_register_stage(40, "Egress", stage<40>, egress_list, nullptr);
        behave[12] = [](qk_packet_context *c) {
            c->dest_ltl = DEST;
            return QK_STAGE_CONTINUE;
        };
        port = &doubles::add_port(VPORT, 0, 1, TEST_MASK);
    }
    void TearDown() override
    {
        doubles::pipeline_down();
        EXPECT_EQ(th::live_packets(), 0);
    }

    // Runs one list of frames from a port.
    void run(const std::vector<std::vector<uint8_t>> &fs, uint32_t src = VPORT, uint32_t thread = 0,
             uint32_t hint = 0, uint16_t tag = 0)
    {
        qk_platform_pktlist_t l = th::new_list();
        for (const auto &f : fs)
            th::push(l, th::packet(f, 0xFFFFFFFFu, tag));
        qk_sched_packet_list(src, l, thread, hint);
        EXPECT_EQ(qk_platform_pktlist_size(l), 0u);
        th::delete_list(l);
    }
    static std::vector<std::vector<uint8_t>> flow(size_t n, uint8_t sa = 2, uint32_t da_ip = 0x0a000002)
    {
        return std::vector<std::vector<uint8_t>>(n, frames::udp4(frames::macs(1, sa), 0x0a000001, da_ip, 1000, 2000));
    }
    static uint64_t stat(uint32_t slot) { return qk_sched_stats_get(slot); }
    static uint64_t frames_sent()
    {
        uint64_t n = 0;
        for (auto &s : sent)
            n += s.frames;
        return n;
    }

    qk_sched_port *port;
};

TEST_F(PipelineSched, SingleFlowListRunsTheStagesOnce)
{
    run(flow(64));
    EXPECT_EQ(calls[3], 1u);
    EXPECT_EQ(calls[12], 1u);
    EXPECT_EQ(calls[40], 1u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frames, 64u);
    EXPECT_EQ(sent[0].list_count, 64u);
    EXPECT_EQ(sent[0].dest, DEST);
    EXPECT_EQ(stat(QK_SS_COMPL_TAIL_MATCH), 63u);
    EXPECT_EQ(stat(QK_SS_PKTS_IN), 64u);
    EXPECT_EQ(stat(QK_SS_PKTS_OUT), 64u);
    EXPECT_EQ(stat(QK_SS_LISTS_OUT), 1u);
    EXPECT_EQ(stat(QK_SS_MAX_LIST_IN), 64u);
    EXPECT_EQ(stat(QK_SS_MAX_LIST_OUT), 64u);
    EXPECT_EQ(stat(QK_SS_ADDED_COMPLETE), 1u);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 12, 0), 1u);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, 40, 0), 1u);
    EXPECT_EQ(stat(QK_SS_STAGE_CALLS), 3u);
    EXPECT_EQ(stat(QK_SS_LIST_STAGE_CALLS), 1u);
}

// The Layer2 stage's destination memo is open while a list runs and empty at
// its start and after its end, whatever the thread kept before.
TEST_F(PipelineSched, TheDestinationMemoLivesForOneRun)
{
    std::vector<std::pair<uint32_t, uint64_t>> seen;  // runs open, key kept
    behave[12] = [&](qk_packet_context *c) {
        seen.push_back({bridge_rtmemo_self.runs, bridge_rtmemo_self.key});
        bridge_rtmemo_self.key = 1;  // as a look-up would keep one
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    bridge_rtmemo_self.key = 1;
    run(flow(2, 2));
    run(flow(2, 3));
    ASSERT_EQ(seen.size(), 2u);
    for (const auto &s : seen) {
        EXPECT_EQ(s.first, 1u);
        EXPECT_EQ(s.second, BRIDGE_RTMEMO_NONE);
    }
    EXPECT_EQ(bridge_rtmemo_self.runs, 0u);
    EXPECT_EQ(bridge_rtmemo_self.key, BRIDGE_RTMEMO_NONE);
}

// A stage that adds stages to the mask (one outside the port's mask, one
// that already ran): every call is in the statistics when the run returns,
// each stage's and the row's totals alike.
TEST_F(PipelineSched, StagesAddedByAStageAreCountedWhenTheRunEnds)
{
    qk_sched_register_stage(30, "Added", stage<30>, nullptr, nullptr);
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        c->stage_mask |= (1ull << 3) | (1ull << 30);
        return QK_STAGE_CONTINUE;
    };
    for (uint32_t round = 1; round <= 2; round++) {
        run(flow(8, (uint8_t)(2 + round)));
        EXPECT_EQ(calls[3], 2u * round);
        EXPECT_EQ(calls[30], round);
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 3, 0), 2u * round);
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 12, 0), round);
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 30, 0), round);
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 40, 0), round);
        EXPECT_EQ(stat(QK_SS_STAGE_CALLS), 5u * round);
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, 40, 0), round);
        EXPECT_EQ(stat(QK_SS_LIST_STAGE_CALLS), round);
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].frames, 8u);
}

TEST_F(PipelineSched, GroupingOffRunsTheStagesPerFrame)
{
    uint64_t off = 0;
    qk_set_sched(3, &off);
    run(flow(64));
    EXPECT_EQ(calls[12], 64u);
    EXPECT_EQ(sent.size(), 64u);
    EXPECT_EQ(frames_sent(), 64u);
    EXPECT_EQ(stat(QK_SS_COMPL_TAIL_MATCH), 0u);
    EXPECT_EQ(stat(QK_SS_LISTS_OUT), 64u);
    // The row's call counts are those of every context's stages.
    EXPECT_EQ(stat(QK_SS_STAGE_CALLS), 3u * 64);
    EXPECT_EQ(stat(QK_SS_LIST_STAGE_CALLS), 64u);
}

TEST_F(PipelineSched, FlowsOnlyGroupWithinTheSearch)
{
    // Two flows alternating: the second flow finds its context at the head of
    // the completion list (search depth 4).
    std::vector<std::vector<uint8_t>> fs;
    for (int i = 0; i < 8; i++)
        fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(2 + i % 2)), 1, 2, 3, 4));
    run(fs);
    EXPECT_EQ(calls[12], 2u);
    EXPECT_EQ(stat(QK_SS_COMPL_TAIL_MATCH) + stat(QK_SS_COMPL_OTHER_MATCH), 6u);
    EXPECT_GT(stat(QK_SS_COMPL_OTHER_MATCH), 0u);

    // With search depth 0 only the tail is tried.
    sent.clear();
    calls[12] = 0;
    uint64_t zero = 0;
    qk_set_sched(6, &zero);
    qk_set_sched(13, &zero);
    run(fs);
    EXPECT_EQ(calls[12], 8u);
}

TEST_F(PipelineSched, TheSearchReachesExactlyItsDepthFromTheHead)
{
    // N flows, then the first N-1 again: flow k's context is the (k+1)th of
    // the completion list, so it is found when the depth is at least k+1; the
    // list's last context (the tail, tried first) is never one of them. Deep
    // searches reach past the first sixteen contexts.
    struct Case {
        int flows;
        uint64_t depth;
    };
    uint64_t off = 0;
    qk_set_sched(13, &off);
    for (Case c : {Case{6, 0}, Case{6, 1}, Case{6, 2}, Case{6, 4}, Case{6, 5}, Case{6, 6}, Case{20, 16},
                   Case{20, 17}, Case{20, 19}, Case{20, 30}}) {
        SCOPED_TRACE(testing::Message() << c.flows << " flows, depth " << c.depth);
        std::vector<std::vector<uint8_t>> fs;
        for (int i = 0; i < 2 * c.flows - 1; i++)
            fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(2 + i % c.flows)), 1, 2, 3, 4));
        calls[12] = 0;
        uint64_t depth = c.depth;
        qk_set_sched(6, &depth);
        run(fs);
        uint64_t found = std::min<uint64_t>(c.depth, (uint64_t)c.flows - 1);
        EXPECT_EQ(calls[12], (uint64_t)(2 * c.flows - 1) - found);
    }
}

// Frames that repeat the one before them wherever the parse reads join as
// their own parse and test would: the counts of one flow are those of the
// same flow whose every other frame has another time to live (a byte no
// decision reads, which ends each repeat), and a frame that joined a
// context other than the last one is not followed into the last.
TEST_F(PipelineSched, RepeatedFramesJoinAsTheirOwnParseAndTestWould)
{
    auto counts = [] {
        std::vector<uint64_t> v;
        for (uint32_t i = 0; i <= QK_SS_DROP_REASON; i++)
            if (i != QK_SS_TOTAL_CYCLES && i != QK_SS_MAX_CYCLES)
                v.push_back(stat(i));
        for (uint32_t b : {3u, 12u, 40u})
            for (uint32_t k = 0; k < 3; k++)
                v.push_back(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, b, k) +
                            (qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, b, k) << 32));
        return v;
    };
    std::vector<std::vector<uint8_t>> same = flow(64), varied = flow(64);
    for (size_t i = 0; i < varied.size(); i += 2)
        varied[i][22] ^= 1;
    // Each run on its own: no persistent context carries into the next.
    uint64_t off = 0;
    ASSERT_EQ(qk_set_sched(13, &off), 0u);
    std::vector<std::vector<uint64_t>> seen;
    for (const auto *fs : {&same, &varied}) {
        qk_sched_stats_clear();
        sent.clear();
        run(*fs);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].frames, 64u);
        EXPECT_EQ(sent[0].list_count, 64u);
        seen.push_back(counts());
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(calls[12], 2u);

    // A decision on the destination address: the fifth frame joins the first
    // context (the search), not the last one, and so does the sixth.
    behave[12] = [](qk_packet_context *c) {
        c->match_mask |= QK_HF_IP_DA;
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    calls[12] = 0;
    sent.clear();
    std::vector<uint8_t> x = frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1000, 2000);
    std::vector<uint8_t> y = frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000003, 1000, 2000);
    run({x, x, x, y, x, x});
    EXPECT_EQ(calls[12], 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].frames, 5u);
    EXPECT_EQ(sent[1].frames, 1u);
}

TEST_F(PipelineSched, DecisionDependsOnlyOnItsMatchMask)
{
    behave[12] = [](qk_packet_context *c) {
        qk_packet_parse_header(c, QK_HF_IP_DA);
        c->match_mask |= QK_HF_IP_DA;
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    std::vector<std::vector<uint8_t>> fs = {
        frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1, 2),
        frames::udp4(frames::macs(1, 2), 0x0a000009, 0x0a000002, 7, 8),  // other source, other ports
        frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000003, 1, 2),  // other destination
    };
    run(fs);
    EXPECT_EQ(calls[12], 2u);
    EXPECT_EQ(sent.size(), 2u);

    // A decision on the protocol alone.
    calls[12] = 0;
    sent.clear();
    behave[12] = [](qk_packet_context *c) {
        c->match_mask |= QK_HF_IP_PROTO;
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    run({frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1, 2),
         frames::udp4(frames::macs(1, 2), 0x0a000009, 0x0a000003, 7, 8),  // other addresses and ports
         frames::tcp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1, 2, 0x10)});  // other protocol
    EXPECT_EQ(calls[12], 2u);
    EXPECT_EQ(sent.size(), 2u);
}

// Flows of one pair of MAC addresses told apart by a decision on IPv4
// addresses and ports: past the completion list's tail each frame joins its
// own flow's context and no other, whether or not the tail's test parsed its
// ports.
TEST_F(PipelineSched, FlowsOfOneAddressPairGroupByTheirDecisionsFields)
{
    behave[12] = [](qk_packet_context *c) {
        qk_packet_parse_header(c, QK_HF_L4);
        c->match_mask |= QK_HF_IP_SA | QK_HF_IP_DA | QK_HF_L4_SPORT | QK_HF_L4_DPORT;
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    const auto a = frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1000, 2000);
    const auto b = frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1001, 2000);  // other source port
    const auto c = frames::udp4(frames::macs(1, 2), 0x0a000003, 0x0a000002, 1000, 2000);  // other source address
    const auto d = frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1000, 2001);  // other destination port
    auto a2 = a;
    a2[60] ^= 0xff;  // payload: outside the decision
    uint64_t off = 0;
    qk_set_sched(14, &off);  // no quick match
    // c stays the tail: the other flows' frames are refused there on their
    // source address, before their ports are parsed.
    run({a, b, d, c, a2, b, d, c, a});
    EXPECT_EQ(calls[12], 4u);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].frames, 3u);
    EXPECT_EQ(sent[1].frames, 2u);
    EXPECT_EQ(sent[2].frames, 2u);
    EXPECT_EQ(sent[3].frames, 2u);
    EXPECT_EQ(stat(QK_SS_COMPL_TAIL_MATCH), 1u);
    EXPECT_EQ(stat(QK_SS_COMPL_OTHER_MATCH), 4u);
}

// Many connections between the same two stations, decided on the IPv4
// source (as the firewall does): past the completion list's tail a frame of
// a connection whose context is among the first joins it, whichever of them
// it is; a frame of a connection with no context there decides anew. A
// decision on Ethernet and IPv4 fields (a SNAP frame's OUI and the source) is
// not shared by a frame that differs in the Ethernet field alone.
TEST_F(PipelineSched, ConnectionsOfOneAddressPairJoinOnlyTheirOwnDecision)
{
    uint32_t mask = 0;
    behave[12] = [&mask](qk_packet_context *c) {
        qk_packet_parse_header(c, QK_HF_L4);
        c->match_mask |= mask;
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    uint64_t off = 0;
    qk_set_sched(14, &off);  // no quick match
    qk_set_sched(13, &off);  // each run on its own
    auto conn = [](uint32_t k) {
        return frames::tcp4(frames::macs(1, 2), 0x0a000100 + k, 0x0a000002, 20000, 80, 0x10);
    };
    struct Case {
        const char *name;
        std::vector<uint32_t> conns;
        uint64_t decisions, tail, other;
    };
    mask = QK_HF_ETHERTYPE | QK_HF_IP_SA | QK_HF_L4_SPORT | QK_HF_L4_DPORT | QK_HF_TCP_SYN;
    for (const Case &c : {Case{"each at the head", {0, 1, 2, 3, 0, 1, 2, 3}, 4, 1, 3},
                          Case{"a new one among them", {0, 1, 2, 3, 4, 1, 0, 4}, 5, 1, 2},
                          Case{"past the search depth", {0, 1, 2, 3, 4, 5, 4, 0}, 7, 0, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> fs;
        for (uint32_t k : c.conns)
            fs.push_back(conn(k));
        qk_sched_stats_clear();
        calls[12] = 0;
        sent.clear();
        run(fs);
        EXPECT_EQ(calls[12], c.decisions);
        EXPECT_EQ(stat(QK_SS_COMPL_TAIL_MATCH), c.tail);
        EXPECT_EQ(stat(QK_SS_COMPL_OTHER_MATCH), c.other);
        EXPECT_EQ(frames_sent(), fs.size());
    }

    // IPv4 in SNAP: the same frame under another OUI.
    auto snap = [](uint8_t oui) {
        std::vector<uint8_t> f = frames::udp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1000, 2000);
        std::vector<uint8_t> s(f.begin(), f.begin() + 12);
        const size_t len = f.size() - 14 + 8;
        const uint8_t llc[10] = {(uint8_t)(len >> 8), (uint8_t)len, 0xaa, 0xaa, 0x03, 0, 0, oui, 0x08, 0x00};
        s.insert(s.end(), llc, llc + 10);
        s.insert(s.end(), f.begin() + 14, f.end());
        return s;
    };
    mask = QK_HF_OUI | QK_HF_IP_SA;
    calls[12] = 0;
    sent.clear();
    run({snap(0), snap(0xf8), snap(0), snap(0xf8), snap(0)});
    EXPECT_EQ(calls[12], 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].frames, 3u);
    EXPECT_EQ(sent[1].frames, 2u);
}

// A decision that looked for IPv4 UDP port 4785 (the L3 control check) in an
// ARP frame, which has no such fields, is not shared by the IPv4 frame that
// follows with the same addresses; ARP frames still share it.
TEST_F(PipelineSched, AnIpv4FrameDoesNotJoinADecisionOnAnArpFramesMissingIpFields)
{
    behave[12] = [](qk_packet_context *c) {
        bool l3_ctrl = qk_packet_require_fields(c, QK_HF_IP_PROTO) && qk_packet_require_fields(c, QK_HF_L4_DPORT) &&
                       c->l3_type == QK_L3_IPV4 && c->ip_proto == 17 && c->l4_dport == 4785;
        c->dest_ltl = l3_ctrl ? 15 : DEST;
        return QK_STAGE_CONTINUE;
    };
    std::vector<uint8_t> arp = frames::eth(frames::macs(1, 2), 0x0806);
    arp.resize(60);
    uint64_t off = 0;
    qk_set_sched(14, &off);  // no quick match
    run({arp, arp, frames::udp4(frames::macs(1, 2), 0x0a000002, 0x0a000001, 4785, 4785)});
    EXPECT_EQ(calls[12], 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dest, DEST);
    EXPECT_EQ(sent[0].frames, 2u);
    EXPECT_EQ(sent[1].dest, 15u);
}

// A decision on an ARP frame's IPv4 groups (its ARP header, as ARP
// inspection asks) is not shared by an ARP frame of the same addresses with
// another ARP header; the same ARP frame again shares it.
TEST_F(PipelineSched, AnArpDecisionIsSharedOnlyByTheSameArpHeader)
{
    behave[12] = [](qk_packet_context *c) {
        qk_packet_require_fields(c, QK_HF_IPV4);
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    auto reply = [](uint32_t target) {
        std::vector<uint8_t> f = frames::eth(frames::macs(1, 2), 0x0806);
        f.resize(60);
        const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 2};
        memcpy(&f[14], head, 8);
        frames::put32(f, 28, 0x0a000001);
        frames::put32(f, 38, target);
        return f;
    };
    uint64_t off = 0;
    qk_set_sched(14, &off);  // no quick match
    run({reply(0x0a000002), reply(0x0a000002), reply(0x7f000001)});
    EXPECT_EQ(calls[12], 2u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].frames, 2u);
    EXPECT_EQ(sent[1].frames, 1u);

    // Past the completion list's tail (a frame of other addresses last, so
    // the tail's test parses nothing of the frames behind it): each joins
    // the decision on its own header.
    calls[12] = 0;
    sent.clear();
    std::vector<uint8_t> other = reply(0x0a000002);
    other[11] = 3;  // another source MAC
    run({reply(0x0a000002), reply(0x7f000001), other, reply(0x0a000002), reply(0x7f000001)});
    EXPECT_EQ(calls[12], 3u);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].frames, 2u);
    EXPECT_EQ(sent[1].frames, 2u);
    EXPECT_EQ(sent[2].frames, 1u);
}

TEST_F(PipelineSched, TcpFinAndRstNeverJoinATransportDecision)
{
    behave[12] = [](qk_packet_context *c) {
        qk_packet_parse_header(c, QK_HF_L4_DPORT);
        c->match_mask |= QK_HF_L4_DPORT;
        c->dest_ltl = DEST;
        return QK_STAGE_CONTINUE;
    };
    auto ack = frames::tcp4(frames::macs(1, 2), 1, 2, 10, 80, 0x10);
    auto fin = frames::tcp4(frames::macs(1, 2), 1, 2, 10, 80, 0x11);
    auto rst = frames::tcp4(frames::macs(1, 2), 1, 2, 10, 80, 0x14);
    uint64_t off = 0;
    qk_set_sched(14, &off);  // no quick match
    run({ack, ack, fin, ack, rst});
    EXPECT_EQ(calls[12], 3u);
}

TEST_F(PipelineSched, NullListsMissingPortsAndDisabledScheduler)
{
    qk_sched_packet_list(VPORT, nullptr, 0, 0);
    EXPECT_EQ(stat(QK_SS_LISTS_IN), 1u);
    EXPECT_EQ(stat(QK_SS_NULL_LISTS_IN), 1u);
    EXPECT_EQ(stat(QK_SS_PKTS_IN), 0u);

    run(flow(3), 1048);
    EXPECT_EQ(stat(QK_SS_NO_SRC_PORT), 1u);
    EXPECT_EQ(stat(QK_SS_DROP_REASON) & 0x4, 0x4u);
    run(flow(3), 60);  // no entry
    // An access port that is not forwarding; a trunk port passes without it.
    port->cbl_state = 0;
    run(flow(3));
    EXPECT_EQ(stat(QK_SS_NO_SRC_PORT), 3u);
    port->mode = 1;
    run(flow(3));
    EXPECT_EQ(stat(QK_SS_NO_SRC_PORT), 3u);
    EXPECT_EQ(calls[12], 1u);

    uint64_t off = 0;
    qk_set_sched(1, &off);
    run(flow(5));
    EXPECT_EQ(stat(QK_SS_LISTS_DISABLED), 1u);
    EXPECT_EQ(stat(QK_SS_PKTS_IN), 17u);
    EXPECT_EQ(calls[12], 1u);
}

// A dropped decision counts every frame that shares it: the frame that ran
// the stages and each one that joined it (at the tail, by the quick match,
// or in a later run through the CPU's persistent context), on the stage's
// drops, the per-port record and the dropping stage's own slot, once for
// the context. The record is the source port's for an ingress stage (0-23)
// and the destination's before the stage for an egress stage (a port, or a
// bridge domain's flood list on the pseudo-port; none for a
// multi-destination list).
TEST_F(PipelineSched, ADroppedDecisionCountsEveryFrameThatSharesIt)
{
    const auto udp = flow(1)[0];
    const auto tcp = frames::tcp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1000, 80, 0x10, 1, 1000);
    auto drop_at = [](int stage, uint32_t dest) {
        for (int s : {3, 40})
            behave[s] = nullptr;
        behave[12] = [dest](qk_packet_context *c) {
            c->dest_ltl = dest;
            return QK_STAGE_CONTINUE;
        };
        behave[stage] = [stage](qk_packet_context *c) {
            qk_sched_drop_slot_inc(c, QK_SS_PORTBLOCK_IN);
            if (stage == 40) {
                c->dest_ltl = 0;  // as the egress stage's drop exit leaves it
                return QK_STAGE_CONTINUE;
            }
            return QK_STAGE_DROP;
        };
    };
    struct Case {
        const char *what;
        int stage;
        uint32_t dest, record;  // record 0: none
        std::vector<uint8_t> frame;
        std::vector<uint32_t> lists;  // frames of each run, 1 ms apart
        bool grouping, persistent;
        uint32_t decisions;
    } cases[] = {
        {"ingress, one list", 3, DEST, VPORT, udp, {20}, true, false, 1},
        {"ingress, quick match", 3, DEST, VPORT, tcp, {16}, true, false, 1},
        {"ingress, carried over", 3, DEST, VPORT, udp, {1, 7, 12}, true, true, 1},
        {"ingress, grouping off", 3, DEST, VPORT, udp, {5}, false, false, 5},
        {"egress, to a port", 40, DEST, DEST, udp, {6, 4}, true, true, 1},
        {"egress, to a flood list", 40, 1048 + 5, QK_SCHED_FLOOD_PSEUDO_PORT, udp, {9}, true, false, 1},
        {"egress, to the last flood list", 40, 10347, QK_SCHED_FLOOD_PSEUDO_PORT, udp, {2}, true, false, 1},
        {"egress, to the first multi-destination list", 40, 10348, 0, udp, {2}, true, false, 1},
        {"egress, to a multi-destination list", 40, 20000, 0, udp, {3}, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qk_sched_stats_clear();
        sent.clear();
        calls[c.stage] = 0;
        uint64_t grouping = c.grouping, persistent = c.persistent;
        qk_set_sched(3, &grouping);
        qk_set_sched(13, &persistent);
        drop_at(c.stage, c.dest);
        uint32_t total = 0;
        for (uint32_t n : c.lists) {
            th::advance_us(1000);
            run(std::vector<std::vector<uint8_t>>(n, c.frame));
            total += n;
        }
        // Decided once (or per frame), every frame still handed to the list
        // stages with destination 0.
        EXPECT_EQ(calls[c.stage], c.decisions);
        EXPECT_EQ(frames_sent(), total);
        for (const auto &l : sent)
            EXPECT_EQ(l.dest, 0u);
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, c.stage, 3), total);
        EXPECT_EQ(stat(QK_SS_PORTBLOCK_IN), total);
        uint64_t on_ports = 0;
        for (const auto &p : qk_sched_port_stats)
            on_ports += p.drops[c.stage];
        EXPECT_EQ(on_ports, c.record ? total : 0u);
        if (c.record) {
            EXPECT_EQ(qk_sched_port_stats[c.record].drops[c.stage], total);
            EXPECT_EQ(qk_sched_port_stats[c.record].has_data, 1u);
        }
        // A drop counts on no other stage.
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, c.stage == 3 ? 40 : 3, 3), 0u);
        // The decision kept by the CPU is let go for the next case.
        th::advance_us(40000);
    }
}

TEST_F(PipelineSched, StageMaskBitsAbove40AreIgnored)
{
    port->stage_mask = TEST_MASK | (1ull << 41) | (1ull << 63);
    behave[3] = [](qk_packet_context *c) {
        c->stage_mask |= 1ull << 50;
        return QK_STAGE_CONTINUE;
    };
    run(flow(2));
    EXPECT_EQ(calls[3], 1u);
    EXPECT_EQ(calls[40], 1u);
    EXPECT_EQ(frames_sent(), 2u);
    EXPECT_EQ(stat(QK_SS_ADDED_ACTIVE), 0u);
}

TEST_F(PipelineSched, HeldContextGoesToItsMiddleStage)
{
    qk_sched_register_stage(20, "Mid", stage<20>, nullptr, mid<20>);
    port->stage_mask = TEST_MASK | (1ull << 20);
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        c->mid_stage_mask |= 1ull << 20;
        return QK_STAGE_HELD;
    };
    // The middle stage owns the context: it finishes it and queues it.
    mid_behave[20] = [](qk_packet_context *c, qk_ctx_list *) {
        c->stage_mask = 0;
        qk_ctx_list_append(c->completion_list, c);
        return QK_STAGE_CONTINUE;
    };
    run(flow(5));
    EXPECT_EQ(calls[12], 1u);
    EXPECT_EQ(mid_calls[20], 1u);
    EXPECT_EQ(calls[20], 0u);
    // The held result is counted for its stage, and the stage calls of the
    // run that stopped there (Ingress and Layer2) are counted.
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 12, 0), 1u);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 12, 2), 1u);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 3, 2), 0u);
    EXPECT_EQ(stat(QK_SS_STAGE_CALLS), 2u);
    EXPECT_EQ(stat(QK_SS_ADDED_ACTIVE), 1u);
    EXPECT_EQ(stat(QK_SS_ACTIVE_TAIL_MATCH), 4u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frames, 5u);
}

// A context marked for the Flood list stage goes to it; when the stage
// refuses it (-1) its frames are freed (the teardown finds none alive) and
// counted as the stage's drops.
TEST_F(PipelineSched, ARefusedFloodListContextHasItsFramesFreedAndCounted)
{
    port->stage_mask = TEST_MASK | (1ull << QK_STAGE_FLOOD);
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = 1048 + 5;
        return QK_STAGE_CONTINUE;
    };
    qk_sched_register_stage(QK_STAGE_FLOOD, "Flood", stage<QK_STAGE_FLOOD>, nullptr, nullptr);
    behave[QK_STAGE_FLOOD] = [](qk_packet_context *c) {
        c->flood_list = 1;
        return QK_STAGE_HELD;
    };
    for (int result : {-1, 1}) {
        SCOPED_TRACE(result);
        doubles::flood_list_result = result;
        uint64_t drops = qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, QK_STAGE_FLOOD, 3);
        run(flow(4));
        EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, QK_STAGE_FLOOD, 3) - drops, result < 0 ? 4u : 0u);
        EXPECT_EQ(frames_sent(), 0u);
        EXPECT_EQ(th::live_packets(), 0);
    }
}

// A frame never joins a parked context whose stages left are the frame's own
// (the port's): the second frame of the flow runs Ingress itself, and joins
// the first frame's context only once that has run its stages.
TEST_F(PipelineSched, AFrameDoesNotJoinAParkedContextWithItsOwnStagesLeft)
{
    static int held;
    held = 2;
    behave[3] = [](qk_packet_context *c) {
        if (held-- <= 0)
            return QK_STAGE_CONTINUE;
        c->stage_mask |= 1ull << 3;  // parked with the port's own stages left
        return QK_STAGE_HELD;
    };
    run(flow(2));
    EXPECT_EQ(calls[3], 3u);
    EXPECT_EQ(calls[12], 1u);
    EXPECT_EQ(stat(QK_SS_ACTIVE_TAIL_MATCH) + stat(QK_SS_ACTIVE_OTHER_MATCH), 0u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frames, 2u);
}

// With contexts parked on the active list, a frame still finds its flow's
// context at the head of the completion list: in the first pass behind a
// parked frame of another station, and in the second pass, where the parked
// frames of two flows are re-run one by one.
TEST_F(PipelineSched, ParkedContextsLeaveTheSearchOfTheCompletionListsHead)
{
    static uint8_t parked_sa;
    static int park;
    behave[3] = [](qk_packet_context *c) {
        if (park <= 0 || (parked_sa && c->sa[5] != parked_sa))
            return QK_STAGE_CONTINUE;
        park--;
        c->stage_mask |= 1ull << 3;
        return QK_STAGE_HELD;
    };
    auto two_flows = [](std::vector<std::vector<uint8_t>> fs) {
        for (int i = 0; i < 4; i++)
            fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(2 + i % 2)), 1, 2, 3, 4));
        return fs;
    };
    struct Case {
        const char *name;
        uint8_t parked_sa;
        int park;
        std::vector<std::vector<uint8_t>> frames;
        uint32_t layer2_calls;
    };
    for (const Case &c : {Case{"first pass", 9, 1, two_flows({frames::udp4(frames::macs(1, 9), 1, 2, 3, 4)}), 3},
                          Case{"second pass", 0, 4, two_flows({}), 2}}) {
        SCOPED_TRACE(c.name);
        qk_sched_stats_clear();
        calls[12] = 0;
        parked_sa = c.parked_sa;
        park = c.park;
        run(c.frames);
        EXPECT_EQ(calls[12], c.layer2_calls);
        EXPECT_EQ(stat(QK_SS_COMPL_OTHER_MATCH), 1u);
        EXPECT_EQ(frames_sent(), c.frames.size());
        sent.clear();
    }
}

// In the second pass a re-run frame joins a parked context of its flow that
// has other stages left, behind the context it is tried against first.
TEST_F(PipelineSched, AReRunFrameJoinsAParkedContextWithOtherStagesLeft)
{
    qk_sched_register_stage(20, "Later", stage<20>, nullptr, nullptr);
    static int seen;
    seen = 0;
    // A's first frame and B's parked with the port's stages left, A's second
    // with stage 20 too.
    behave[3] = [](qk_packet_context *c) {
        if (++seen > 3)
            return QK_STAGE_CONTINUE;
        c->stage_mask |= 1ull << 3;
        if (seen == 2)
            c->stage_mask |= 1ull << 20;
        return QK_STAGE_HELD;
    };
    std::vector<std::vector<uint8_t>> fs = flow(2);
    fs.push_back(frames::udp4(frames::macs(1, 3), 1, 2, 3, 4));
    run(fs);
    EXPECT_EQ(stat(QK_SS_ACTIVE_OTHER_MATCH), 1u);
    EXPECT_EQ(frames_sent(), 3u);
}

TEST_F(PipelineSched, HeldContextWithoutMiddleStageRerunsEachFrame)
{
    qk_sched_register_stage(20, "Per frame", stage<20>, nullptr, nullptr);
    port->stage_mask = TEST_MASK | (1ull << 20);
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        c->mid_stage_mask |= 1ull << 20;
        return QK_STAGE_HELD;
    };
    // Each frame's own run of stage 20 decides by the frame's last byte.
    behave[20] = [](qk_packet_context *c) {
        uint8_t b = qk_platform_packet_mac_header(c->platform_pkt)[c->len - 1];
        c->dest_ltl = 60 + (b & 1);
        c->modified = 1;  // a decision no header field describes
        return QK_STAGE_CONTINUE;
    };
    std::vector<std::vector<uint8_t>> fs = flow(6);
    for (size_t i = 0; i < fs.size(); i++)
        fs[i].back() = (uint8_t)i;
    run(fs);
    EXPECT_EQ(calls[12], 1u);
    EXPECT_EQ(calls[20], 6u);
    EXPECT_EQ(calls[40], 6u);
    EXPECT_TRUE(th::log_contains("SCHED_INVAL_STAGE midstage 20 func not reg'd"));
    uint64_t even = 0, odd = 0;
    for (auto &s : sent)
        (s.dest == 60 ? even : odd) += s.frames;
    EXPECT_EQ(even, 3u);
    EXPECT_EQ(odd, 3u);
}

// A list stage that holds its context (it took the frames) ends the context's
// list stages: the later ones are not called, and the call and the hold are
// counted for that stage.
static qk_stage_result holding_list_stage(qk_packet_context *ctx)
{
    qk_platform_pktlist_free(ctx->pkt_list);
    ctx->platform_pkt = nullptr;
    return QK_STAGE_HELD;
}

TEST_F(PipelineSched, AListStageThatHoldsItsContextEndsItsListStages)
{
    qk_sched_register_stage(30, "Hold", nullptr, holding_list_stage, nullptr);
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        c->list_stage_mask |= 1ull << 30;
        return QK_STAGE_CONTINUE;
    };
    run(flow(4));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, 30, 0), 1u);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, 30, 2), 1u);
    EXPECT_EQ(qk_sched_stage_stat_get(QK_STAGE_STATS_LIST, 40, 0), 0u);
    EXPECT_EQ(stat(QK_SS_LIST_STAGE_CALLS), 1u);
    EXPECT_EQ(stat(QK_SS_LISTS_OUT), 1u);
}

TEST_F(PipelineSched, StageThatTakesTheFrameAndEnqueuedContexts)
{
    // The first frame is taken over by the stage; the second frame makes a
    // copy that joins the run through the enqueue call.
    static std::vector<qk_platform_pkt_t> taken;
    taken.clear();
    behave[3] = [](qk_packet_context *c) {
        if (c->len == 200) {
            taken.push_back(c->platform_pkt);
            c->platform_pkt = nullptr;
            return QK_STAGE_HELD;
        }
        qk_packet_context *copy = qk_alloc_and_copy_packet_context(c);
        qk_packet_set_platform_pkt(copy, qk_platform_copy_packet(c->platform_pkt, 0));
        copy->stage_mask = 0;
        copy->dest_ltl = 70;
        qk_enqueue_packet_context_list(copy);
        return QK_STAGE_CONTINUE;
    };
    run({frames::udp4(frames::macs(1, 2), 1, 2, 3, 4, 200), frames::udp4(frames::macs(1, 3), 1, 2, 3, 4, 100)});
    EXPECT_EQ(stat(QK_SS_STAGE_LOST), 1u);
    ASSERT_EQ(taken.size(), 1u);
    qk_platform_free_packet(taken[0]);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dest, 70u);
    EXPECT_EQ(sent[1].dest, DEST);

    // A context with no run lists is released.
    qk_packet_context *c = qk_alloc_packet_context();
    qk_packet_setup_context(c, th::packet(flow(1)[0]), VPORT);
    c->stage_mask = 0;
    qk_enqueue_packet_context_list(c);
    EXPECT_EQ(stat(QK_SS_CTX_LISTS_UNAVAIL), 1u);
    qk_enqueue_packet_context_list(nullptr);
}

TEST_F(PipelineSched, ControlPortRunsAreNeverGrouped)
{
    doubles::add_port(9, 1, 1, TEST_MASK);
    run(flow(4), 9);
    EXPECT_EQ(calls[12], 4u);
    EXPECT_EQ(stat(QK_SS_PERSIST_ALLOCATED), 0u);
}

TEST_F(PipelineSched, WorkerThreadRunsCountNoPacketsAndUseNoPersistentContext)
{
    run(flow(4));
    th::advance_us(1000);
    port->mode = 1;
    run(flow(4), VPORT, 3, 0x2064);  // thread 3, VLAN 100 priority 1
    EXPECT_EQ(stat(QK_SS_PKTS_IN), 4u);
    EXPECT_EQ(stat(QK_SS_PKTS_OUT), 4u);
    EXPECT_EQ(stat(QK_SS_PERSIST_ALLOCATED), 0u);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].vlan, 100);
}

TEST_F(PipelineSched, PersistentContextCarriesTheDecisionToTheNextRun)
{
    run(flow(4));
    EXPECT_EQ(calls[12], 1u);
    th::advance_us(1000);
    run(flow(4));
    EXPECT_EQ(calls[12], 1u);  // the decision came with the persistent context
    EXPECT_EQ(stat(QK_SS_PERSIST_ALLOCATED), 1u);
    EXPECT_EQ(frames_sent(), 8u);

    // Older than 1/32 s: expired.
    th::advance_us(40000);
    run(flow(4));
    EXPECT_EQ(calls[12], 2u);
    EXPECT_EQ(stat(QK_SS_PERSIST_EXPIRED), 1u);

    // A persistent context keeps its first time stamp while it is re-used.
    for (int i = 0; i < 5; i++) {
        th::advance_us(8000);
        run(flow(2));
    }
    EXPECT_EQ(calls[12], 3u);

    // From another source port: expired.
    doubles::add_port(52, 0, 1, TEST_MASK);
    th::advance_us(1000);
    run(flow(2), 52);
    EXPECT_EQ(stat(QK_SS_PERSIST_EXPIRED), 3u);
}

// Knob 13 turned off after a run: the next run on the CPU decides again
// rather than take the context stored before (counted as expired).
// Each context a run releases becomes the CPU's persistent context in turn,
// so the run's last one is kept: the next run's frames of the last flow find
// their decision in it.
TEST_F(PipelineSched, TheLastContextOfARunIsThePersistentOne)
{
    std::vector<std::vector<uint8_t>> fs;
    for (uint8_t sa : {2, 3, 4})
        fs.push_back(frames::udp4(frames::macs(1, sa), 0x0a000001, 0x0a000002, 1000, 2000));
    run(fs);
    EXPECT_EQ(calls[12], 3u);
    th::advance_us(1000);
    run({fs[2], fs[2]});
    EXPECT_EQ(calls[12], 3u);
    EXPECT_EQ(stat(QK_SS_PERSIST_ALLOCATED), 1u);
}

TEST_F(PipelineSched, NoPersistentContextIsTakenOnceTheKnobIsOff)
{
    run(flow(4));
    uint64_t off = 0;
    ASSERT_EQ(qk_set_sched(13, &off), 0u);
    th::advance_us(1000);
    run(flow(4));
    EXPECT_EQ(calls[3], 2u);
    EXPECT_EQ(calls[12], 2u);
    EXPECT_EQ(stat(QK_SS_PERSIST_ALLOCATED), 0u);
    EXPECT_EQ(stat(QK_SS_PERSIST_EXPIRED), 1u);
    EXPECT_EQ(frames_sent(), 8u);
}

TEST_F(PipelineSched, QuickMatchJoinsTcpFramesWithoutAContext)
{
    auto seg = frames::tcp4(frames::macs(1, 2), 0x0a000001, 0x0a000002, 1000, 80, 0x10, 1, 1000);
    run(std::vector<std::vector<uint8_t>>(16, seg));
    EXPECT_EQ(calls[12], 1u);
    EXPECT_EQ(stat(QK_SS_QUICK_MATCHES), 15u);
    EXPECT_EQ(stat(QK_SS_NEW_CONTEXTS), 1u);
    EXPECT_EQ(frames_sent(), 16u);

    // Over LLC/SNAP the network header is found at offset 22.
    std::vector<uint8_t> snap = frames::eth(frames::macs(1, 7), 0);
    snap.insert(snap.end(), {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
    std::vector<uint8_t> ip(seg.begin() + 14, seg.end());
    snap.insert(snap.end(), ip.begin(), ip.end());
    frames::put16(snap, 12, (uint16_t)(snap.size() - 14));
    sent.clear();
    th::advance_us(1000);
    run(std::vector<std::vector<uint8_t>>(4, snap));
    EXPECT_EQ(stat(QK_SS_QUICK_MATCHES), 18u);
    EXPECT_EQ(frames_sent(), 4u);

    // Leaf mode turns the quick match off.
    qk_sched_register_card_stages(QK_CP_QWPA);
    qk_sched_register_stage(12, "Layer2", stage<12>, nullptr, nullptr);
    th::advance_us(40000);
    run(std::vector<std::vector<uint8_t>>(4, seg));
    EXPECT_EQ(stat(QK_SS_QUICK_MATCHES), 18u);
}

TEST_F(PipelineSched, QuickMatchTakesTheTagAsTheFramesHint)
{
    port->mode = 1;
    auto seg = frames::tcp4(frames::macs(1, 2), 1, 2, 1000, 80, 0x10, 1, 500);
    run(std::vector<std::vector<uint8_t>>(3, seg), VPORT, 0, 0, 0x6064);  // VLAN 100, priority 3
    EXPECT_EQ(calls[12], 1u);
    EXPECT_EQ(stat(QK_SS_QUICK_MATCHES), 2u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].vlan, 100);
}

TEST_F(PipelineSched, AckSuppressionKeepsTheNewestPureAck)
{
    uint64_t on = 1, off = 0;
    qk_set_sched(15, &on);
    qk_set_sched(14, &off);
    qk_set_sched(13, &off);
    // A decision that stays parked (VXLAN encapsulation list stage pending).
    qk_sched_register_stage(20, "VXLAN Encap", nullptr, nullptr, mid<20>);
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        c->list_stage_mask |= 1ull << 20;
        c->mid_stage_mask |= 1ull << 20;
        return QK_STAGE_HELD;
    };
    static std::vector<uint32_t> acks;
    acks.clear();
    mid_behave[20] = [](qk_packet_context *c, qk_ctx_list *) {
        for (qk_platform_pkt_t p = qk_platform_pktlist_head(c->pkt_list); p;
             p = qk_platform_pktlist_next(c->pkt_list, p))
            acks.push_back(qk_get_be32(qk_platform_packet_mac_header(p) + 34 + 8));
        c->stage_mask = 0;
        qk_ctx_list_append(c->completion_list, c);
        return QK_STAGE_CONTINUE;
    };
    // Pure ACKs (IPv4 total length 40) padded to a 60-byte frame.
    auto pure_ack = [](uint32_t ack) {
        std::vector<uint8_t> f = frames::tcp4(frames::macs(1, 2), 1, 2, 1000, 80, 0x10, ack, 0);
        f.resize(60);
        return f;
    };
    std::vector<std::vector<uint8_t>> fs;
    for (uint32_t ack : {100u, 200u, 300u, 250u, 0x80000010u})
        fs.push_back(pure_ack(ack));
    run(fs);
    // 200 and 300 replace the queued ACK; 250 is not newer than 300 and is
    // queued; 0x80000010 is newer than 300 and replaces the oldest (300).
    EXPECT_EQ(stat(QK_SS_ACK_SUPPRESSIONS), 3u);
    EXPECT_EQ(acks, (std::vector<uint32_t>{250u, 0x80000010u}));

    // Sequence-number arithmetic across the wrap.
    sent.clear();
    acks.clear();
    fs.clear();
    for (uint32_t ack : {0xFFFFFFF0u, 0x10u})
        fs.push_back(pure_ack(ack));
    run(fs);
    EXPECT_EQ(acks, (std::vector<uint32_t>{0x10u}));

    // A segment with payload (IPv4 total length 41) is no pure ACK: queued.
    acks.clear();
    fs.clear();
    for (uint32_t ack : {400u, 500u}) {
        std::vector<uint8_t> f = frames::tcp4(frames::macs(1, 2), 1, 2, 1000, 80, 0x18, ack, 1);
        f.resize(60);
        fs.push_back(f);
    }
    uint64_t before = stat(QK_SS_ACK_SUPPRESSIONS);
    run(fs);
    EXPECT_EQ(stat(QK_SS_ACK_SUPPRESSIONS), before);
    EXPECT_EQ(acks, (std::vector<uint32_t>{400u, 500u}));
}

TEST_F(PipelineSched, LeafModeMergesContextsToOneVirtualPort)
{
    qk_sched_register_card_stages(QK_CP_QWPA);
    qk_sched_register_stage(12, "Layer2", stage<12>, nullptr, nullptr);
    std::vector<std::vector<uint8_t>> fs = {frames::udp4(frames::macs(1, 2), 1, 2, 3, 4),
                                            frames::udp4(frames::macs(1, 3), 1, 2, 3, 4),
                                            frames::udp4(frames::macs(1, 4), 1, 2, 3, 4)};
    run(fs);
    EXPECT_EQ(calls[12], 3u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frames, 3u);
    EXPECT_EQ(sent[0].list_count, 3u);

    // A context that needs a tag stays on its own.
    sent.clear();
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        c->tag_needed = c->sa[5] == 3;
        return QK_STAGE_CONTINUE;
    };
    th::advance_us(40000);
    run(fs);
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(PipelineSched, ImmediateListStagesForAipcPorts)
{
    doubles::add_port(8, 1, 1, TEST_MASK);
    uint64_t on = 1;
    qk_set_sched(8, &on);
    qk_set_sched(9, &on);
    run(flow(3), 8);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(frames_sent(), 3u);
    EXPECT_EQ(stat(QK_SS_ADDED_COMPLETE), 0u);
}

TEST_F(PipelineSched, OutOfContextsFreesTheFrame)
{
    uint32_t cpus = qk_platform_cpus() ? qk_platform_cpus() : 1;
    std::vector<qk_packet_context *> all;
    while (qk_packet_context *c = qk_alloc_packet_context())
        all.push_back(c);
    ASSERT_EQ(all.size(), QK_PACKET_POOL_PER_CPU * cpus);
    run(flow(3));
    EXPECT_EQ(frames_sent(), 0u);
    EXPECT_EQ(stat(QK_SS_OUT_OF_CONTEXTS), 4u);  // the loop's last try and one per frame
    for (auto *c : all)
        qk_free_packet(c);
}

// With the cache empty, the first frame's context comes from one batch taken
// from the pool for it and every frame behind it, and the frames after it
// take theirs from that batch.
TEST_F(PipelineSched, OneContextBatchServesTheWholeList)
{
    std::vector<std::vector<uint8_t>> fs;
    for (int i = 0; i < 30; i++)
        fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(10 + i)), 0x0a000001, 0x0a000002, 1000, 2000));
    std::vector<uint32_t> left;
    behave[3] = [&left](qk_packet_context *) {
        left.push_back(qk_ctx_cache[0].spill_count);
        return QK_STAGE_CONTINUE;
    };
    ASSERT_EQ(qk_ctx_cache[0].count, 0u);
    run(fs);
    EXPECT_EQ(frames_sent(), 30u);
    ASSERT_EQ(left.size(), 30u);
    for (uint32_t i = 0; i < 30; i++)
        EXPECT_EQ(left[i], 29u - i) << "frame " << i;
}

// Contexts taken from the pool and not yet given back (cache and persistent
// slots emptied first).
uint32_t contexts_in_use()
{
    qk_cache_cleanup();
    return qk_packet_pool->total_objects - qk_packet_pool->avail_objects;
}

// A run of many flows takes its contexts from the pool in batches and gives
// back, at its end, all but what the cache and the persistent slot keep; with
// fewer contexts left in the pool than flows, the frames beyond them are
// dropped one "Out of contexts" each, and the run still returns the rest.
TEST_F(PipelineSched, ContextsBeyondTheCacheGoBackToThePoolAfterEachRun)
{
    std::vector<std::vector<uint8_t>> fs;
    for (int i = 0; i < 70; i++)
        fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(10 + i)), 0x0a000001, 0x0a000002, 1000, 2000));
    uint32_t before = qk_packet_pool->avail_objects;
    run(fs);
    EXPECT_EQ(frames_sent(), 70u);
    EXPECT_EQ(stat(QK_SS_NEW_CONTEXTS), 70u);
    uint32_t kept = before - qk_packet_pool->avail_objects;
    EXPECT_LE(kept, QK_CTX_CACHE_SIZE + 1);
    EXPECT_EQ(qk_ctx_cache[0].spill_count, 0u);
    run(fs);
    EXPECT_EQ(before - qk_packet_pool->avail_objects, kept);
    EXPECT_EQ(stat(QK_SS_OUT_OF_CONTEXTS), 0u);

    qk_cache_cleanup();
    std::vector<qk_packet_context *> held;
    while (qk_packet_context *c = qk_alloc_packet_context())
        held.push_back(c);
    for (int i = 0; i < 20; i++) {
        qk_free_packet(held.back());
        held.pop_back();
    }
    sent.clear();
    run(fs);
    EXPECT_EQ(frames_sent(), 20u);
    EXPECT_EQ(stat(QK_SS_OUT_OF_CONTEXTS), 1u + 50u);  // the loop's last try and one per frame left
    qk_cache_cleanup();
    EXPECT_EQ(qk_packet_pool->avail_objects, 20u);
    for (auto *c : held)
        qk_free_packet(c);
}

// On a CPU numbered 100 or above a run has no context cache and no
// persistent slot: each frame's context comes from the pool, with its own
// list, and goes back to it when the run ends.
// The re-initialised part of a context as the first stage finds it, for
// each frame of a list of distinct flows whose contexts all come from the
// pool (cache and persistent slot emptied), every pool context filled with
// `dirt` there first. The ACL results and the padding after them are left
// out (read only below acl_count, which the set-up clears), and so are the
// destination entry (read only under its key, which it clears) and the run
// lists' addresses.
std::vector<std::vector<uint8_t>> first_stage_view(uint8_t dirt,
                                                   const std::function<void(const std::vector<std::vector<uint8_t>> &)> &run)
{
    constexpr size_t begin = offsetof(qk_packet_context, chain_next);
    constexpr size_t end = offsetof(qk_packet_context, src_ltl);
    qk_cache_cleanup();
    std::vector<qk_packet_context *> all;
    while (qk_packet_context *c = qk_alloc_packet_context())
        all.push_back(c);
    for (qk_packet_context *c : all) {
        memset(reinterpret_cast<uint8_t *>(c) + begin, dirt, end - begin);
        qk_free_packet(c);
    }
    std::vector<std::vector<uint8_t>> views;
    behave[3] = [&views](qk_packet_context *c) {
        qk_packet_context v = *c;
        memset(reinterpret_cast<uint8_t *>(&v) + offsetof(qk_packet_context, acl_block), 0,
               offsetof(qk_packet_context, src_entry) - offsetof(qk_packet_context, acl_block));
        v.dest_entry = nullptr;
        v.active_list = nullptr;
        v.completion_list = nullptr;
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
        views.emplace_back(b + begin, b + end);
        return QK_STAGE_CONTINUE;
    };
    std::vector<std::vector<uint8_t>> fs;
    for (int i = 0; i < 40; i++)
        fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(10 + i)), 0x0a000001, 0x0a000002, 1000, 2000));
    run(fs);
    behave[3] = nullptr;
    return views;
}

// Whatever an earlier frame left in a context, the stages see the same
// fields: each that the full defaults clear is cleared when the scheduler
// takes the context for a frame.
TEST_F(PipelineSched, AContextFromThePoolReachesTheStagesAsFreshWhateverItHeld)
{
    auto list = [this](const std::vector<std::vector<uint8_t>> &fs) { run(fs); };
    std::vector<std::vector<uint8_t>> a = first_stage_view(0xA5, list);
    std::vector<std::vector<uint8_t>> b = first_stage_view(0x5A, list);
    ASSERT_EQ(a.size(), 40u);
    ASSERT_EQ(b.size(), 40u);
    constexpr size_t begin = offsetof(qk_packet_context, chain_next);
    for (size_t i = 0; i < a.size(); i++)
        for (size_t k = 0; k < a[i].size(); k++)
            if (a[i][k] != b[i][k]) {
                ADD_FAILURE() << "frame " << i << ": byte " << begin + k << " of the context is " << (int)a[i][k]
                              << " or " << (int)b[i][k] << " by what the pool held";
                break;
            }
    EXPECT_EQ(frames_sent(), 80u);
}

// The header fields of the full defaults (qk_packet_header_defaults) as the
// first stage finds them for each frame of a run, every context of the pool
// holding `dirt` in them first.
std::vector<std::vector<uint64_t>> header_view(uint8_t dirt, const std::function<void()> &run)
{
    qk_cache_cleanup();
    std::vector<qk_packet_context *> all;
    while (qk_packet_context *c = qk_alloc_packet_context())
        all.push_back(c);
    for (qk_packet_context *c : all) {
        c->parsed_mask = c->hdr_len = c->rx_type = c->l2_valid = c->l3_type = c->l4_type = dirt;
        c->l3_offset = c->l4_offset = c->mcast = c->ethertype = dirt;
        c->ip_frag = c->ip_frag_word = c->ip_tos = c->ip_proto = dirt;
        c->h.raw = c->nh.raw = reinterpret_cast<uint8_t *>(c) + dirt;
        qk_free_packet(c);
    }
    std::vector<std::vector<uint64_t>> views;
    behave[3] = [&views](qk_packet_context *c) {
        auto base = reinterpret_cast<uintptr_t>(qk_platform_packet_mac_header(c->platform_pkt));
        auto at = [base](const uint8_t *p) { return p ? (uint64_t)(reinterpret_cast<uintptr_t>(p) - base) : ~0ull; };
        views.push_back({c->parsed_mask, c->hdr_len, c->rx_type, c->l2_valid, c->l3_type, c->l4_type, c->l3_offset,
                         c->l4_offset, c->mcast, c->ethertype, c->ip_frag, c->ip_frag_word, c->ip_tos, c->ip_proto,
                         at(c->h.raw), at(c->nh.raw)});
        return QK_STAGE_CONTINUE;
    };
    run();
    behave[3] = nullptr;
    return views;
}

// A frame that the basic parse decodes in full (not IPv4, IPv4 with options,
// a run with a VLAN hint) finds the header defaults of what it does not
// have, whatever an earlier frame left in its context.
TEST_F(PipelineSched, AFrameOffTheCommonDecodeFindsTheHeaderDefaultsWhateverThePoolHeld)
{
    std::vector<uint8_t> arp = frames::eth(frames::macs(1, 10), 0x0806);
    arp.resize(64);
    std::vector<uint8_t> opts = frames::udp4(frames::macs(1, 11), 0x0a000001, 0x0a000002, 1000, 2000);
    opts[14] = 0x46;
    auto plain = [&] { run({arp, opts}); };
    auto hinted = [&] { run({frames::udp4(frames::macs(1, 12), 0x0a000001, 0x0a000002, 1000, 2000)}, VPORT, 0, 1); };
    for (const std::function<void()> &r : {std::function<void()>(plain), std::function<void()>(hinted)}) {
        std::vector<std::vector<uint64_t>> a = header_view(0xA5, r);
        std::vector<std::vector<uint64_t>> b = header_view(0x5A, r);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(frames_sent(), 6u);
}

// The first stage finds the length of the frame that the basic parse
// checked, marked when the frame took the common frame's decode (Ingress
// does not decode it again): a plain IPv4 frame is marked, one decoded in
// full (not IPv4, IPv4 with options, a run with a VLAN hint) is not.
TEST_F(PipelineSched, TheFirstStageFindsTheCheckedLengthMarkedForTheCommonDecode)
{
    std::vector<uint8_t> plain = frames::udp4(frames::macs(1, 10), 0x0a000001, 0x0a000002, 1000, 2000);
    std::vector<uint8_t> arp = frames::eth(frames::macs(1, 11), 0x0806);
    arp.resize(64);
    std::vector<uint8_t> opts = frames::udp4(frames::macs(1, 12), 0x0a000001, 0x0a000002, 1000, 2000);
    opts[14] = 0x46;
    std::vector<uint32_t> seen;
    behave[3] = [&seen](qk_packet_context *c) {
        seen.push_back(c->checked_len);
        return QK_STAGE_CONTINUE;
    };
    run({plain, arp, opts});
    run({frames::udp4(frames::macs(1, 13), 0x0a000001, 0x0a000002, 1000, 2000)}, VPORT, 0, 1);
    behave[3] = nullptr;
    const uint32_t len = (uint32_t)plain.size();
    std::vector<uint32_t> want = {len | QK_CHECKED_COMMON, 64u, (uint32_t)opts.size(), len};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(frames_sent(), 4u);
}

TEST_F(PipelineSched, ARunOnACpuWithoutACacheTakesItsContextsFromThePool)
{
    std::vector<std::vector<uint8_t>> fs;
    for (int i = 0; i < 20; i++)
        fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(10 + i)), 0x0a000001, 0x0a000002, 1000, 2000));
    fs.push_back(fs.back());
    // The host's CPU count changes only with the platform down.
    uint32_t cpus = qk_platform_cpus();
    doubles::pipeline_down();
    th::set_cpus(QK_SCHED_MAX_CPUS + 1);
    SetUp();
    th::set_cpu(QK_SCHED_MAX_CPUS);
    uint32_t seen = 0;
    behave[3] = [&seen](qk_packet_context *) {
        seen = qk_platform_current_cpu();
        return QK_STAGE_CONTINUE;
    };
    uint32_t before = qk_packet_pool->avail_objects;
    run(fs);
    th::set_cpu(0);
    EXPECT_EQ(seen, QK_SCHED_MAX_CPUS);
    EXPECT_EQ(sent.size(), 20u);
    for (auto &s : sent)
        EXPECT_EQ(s.frames, s.list_count);
    EXPECT_EQ(frames_sent(), 21u);
    EXPECT_EQ(qk_packet_pool->avail_objects, before);
    doubles::pipeline_down();
    th::set_cpus(cpus);
    SetUp();
}

// Copies enqueued with per-frame stages left (a mirror's) re-run one by one
// in the second pass: the first runs its stages, the rest join it, and every
// context that re-ran a lone frame goes back to the pool by the run's end.
TEST_F(PipelineSched, LoneCopiesThatJoinInTheSecondPassLeaveNoContextTaken)
{
    static const uint8_t copy_da[6] = {2, 0, 0, 0, 0, 0x70}, copy_sa[6] = {2, 0, 0, 0, 0, 0x71};
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        qk_packet_context *copy = qk_alloc_and_copy_packet_context(c);
        qk_packet_set_platform_pkt(copy, qk_platform_copy_packet(c->platform_pkt, 0));
        memcpy(copy->da, copy_da, 6);
        memcpy(copy->sa, copy_sa, 6);
        copy->stage_mask = 1ull << 40;
        copy->dest_ltl = 70;
        qk_enqueue_packet_context_list(copy);
        return QK_STAGE_CONTINUE;
    };
    std::vector<std::vector<uint8_t>> fs;
    for (int i = 0; i < 40; i++)
        fs.push_back(frames::udp4(frames::macs(1, (uint8_t)(10 + i)), 0x0a000001, 0x0a000002, 1000, 2000));
    for (int round = 0; round < 2; round++) {
        sent.clear();
        run(fs);
        uint64_t copies = 0, lists = 0;
        for (auto &s : sent)
            if (s.dest == 70) {
                copies += s.frames;
                lists++;
            }
        EXPECT_EQ(copies, 40u) << "round " << round;
        EXPECT_EQ(lists, 1u) << "round " << round;
        EXPECT_EQ(frames_sent(), 80u) << "round " << round;
        EXPECT_EQ(qk_ctx_cache[0].spill_count, 0u) << "round " << round;
    }
    EXPECT_EQ(contexts_in_use(), 0u);
}

TEST_F(PipelineSched, PersistentActiveContextThatNoFrameJoinsIsReleased)
{
    // Frames from a port with a segment park on stage 12; the parked decision
    // is kept per CPU for the next run.
    port->seg_id = 5000;
    qk_sched_register_stage(20, "Per frame", stage<20>, nullptr, nullptr);
    port->stage_mask = TEST_MASK | (1ull << 20);
    behave[12] = [](qk_packet_context *c) {
        c->dest_ltl = DEST;
        c->feature_flags |= 0x100;
        c->mid_stage_mask |= 1ull << 20;
        return QK_STAGE_HELD;
    };
    run(flow(2));
    ASSERT_NE(qk_static_active_contexts[0].ctx, nullptr);
    th::advance_us(1000);
    // The next run brings the parked decision along, but its frames belong to
    // another flow and never join it.
    run(flow(2, 9));
    EXPECT_EQ(stat(QK_SS_PERSIST_ALLOCATED), 1u);
    EXPECT_EQ(frames_sent(), 4u);
    EXPECT_EQ(contexts_in_use(), 0u);
}

TEST_F(PipelineSched, DhcpFieldsOfAJoinedFrameDoNotCarryIntoTheNextFrame)
{
    // The decision depends on the UDP port and on the frame being DHCP, so a
    // joining frame has its DHCP header decoded before it joins.
    static std::vector<uint8_t> valid;
    valid.clear();
    behave[3] = [](qk_packet_context *c) {
        qk_packet_parse_header(c, QK_HF_DHCP);
        valid.push_back(c->dhcp_pkt_valid & 1);
        c->match_mask |= QK_HF_L4_DPORT | QK_HF_PAYLOAD_3;
        return QK_STAGE_CONTINUE;
    };
    auto dhcp = frames::udp4(frames::macs(1, 2), 0, 0xffffffff, 68, 67, 42 + 244);
    dhcp[42] = 1;  // BOOTREQUEST
    const uint8_t cookie[4] = {0x63, 0x82, 0x53, 0x63};
    std::copy(cookie, cookie + 4, dhcp.begin() + 42 + 236);
    dhcp[42 + 240] = 255;
    auto other = frames::udp4(frames::macs(1, 2), 0, 0xffffffff, 68, 2000, 42 + 244);
    run({dhcp, dhcp, other});
    EXPECT_EQ(stat(QK_SS_COMPL_TAIL_MATCH), 1u);
    ASSERT_EQ(valid.size(), 2u);
    EXPECT_EQ(valid[0], 1);
    EXPECT_EQ(valid[1], 0);  // not a DHCP frame
    EXPECT_EQ(frames_sent(), 3u);
}

TEST_F(PipelineSched, TraceLogsTheRun)
{
    uint64_t on = 1;
    qk_set_sched_log(0, &on);
    run(flow(2));
    EXPECT_TRUE(th::log_contains("SCHED Enter: pktlist"));
    EXPECT_TRUE(th::log_contains("SCHED Stage: 12 (Layer2) packet"));
    EXPECT_TRUE(th::log_contains("SCHED MatchCompl"));
    EXPECT_TRUE(th::log_contains("SCHED ListStage: 40 (Egress) packet"));
    EXPECT_TRUE(th::log_contains("Headers used"));
    uint64_t off = 0;
    qk_set_sched_log(0, &off);
}

}  // namespace
