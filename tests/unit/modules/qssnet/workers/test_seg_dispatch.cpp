// The dispatch to the segment threads: the weights seeded for each thread
// count, their rotation, the thread a frame's source port and address pick,
// which frames the first pass and leaf mode's software RSS divert, and
// operation 680's switches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "workers/qk_seg_worker.h"

// Calls the dispatch code directly on a hand-built packet context and starts no worker thread. The
// weights, thread count and switches live in the global qk_vxlan_thr_state and the port in
// qk_global_vxlan_udp_port, so the fixture copies both before a test and puts them back after it.
// udp_from prepares a frame, the test sets the state it depends on, and the effect is read from
// the return value, the context or the state itself. A diverted frame ends up bound for
// QK_LTL_VNRESCHED with the Egress list stage as the one stage left to run.
extern uint16_t qk_global_vxlan_udp_port;

namespace {

class SegDispatch : public ::testing::Test {
protected:
    qk_vxlan_thr_state_t saved = qk_vxlan_thr_state;
    uint16_t saved_port = qk_global_vxlan_udp_port;
    // mem must stay declared before ctx, which points into it: members are initialised in
    // declaration order. The trailing () zeroes the buffer.
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());

    void TearDown() override
    {
        qk_vxlan_thr_state = saved;
        qk_global_vxlan_udp_port = saved_port;
    }
    // A UDP frame to dport from src, its fields already parsed.
    void udp_from(uint32_t src, uint16_t dport, uint8_t proto = 17)
    {
        // Wiping the whole context clears thread_hint, vxlan_pass and dest_ltl from the case
        // before; a leftover hint would decide the next pick.
        memset(mem.get(), 0, sizeof(qk_packet_context));
        ctx->src_ltl = src;
        ctx->parsed_mask = QK_HF_IP_PROTO | QK_HF_L4_DPORT | QK_HF_L4_SPORT;
        ctx->l3_type = QK_L3_IPV4;
        ctx->ip_proto = proto;
        ctx->l4_dport = dport;
        // Stage bits start out set so that a diversion, which clears them, shows in the checks.
        ctx->stage_mask = 0xffff;
        ctx->list_stage_mask = 0xffff;
    }
};

TEST_F(SegDispatch, SeedsByThreadCountAndTheRotation)
{
    // p0, p2, p3, a0 and a3 are fixed for each thread count n; p1, a1 and a2 depend on s and u and
    // are worked out in the loop.
    struct {
        uint32_t n, p0, p2, p3, a0, a3;
    } seeds[] = {{17, 13, 16, 8, 7, 4}, {13, 11, 12, 6, 5, 3}, {11, 7, 10, 5, 5, 2}, {7, 5, 6, 3, 3, 1},
                 {5, 3, 4, 2, 2, 1},    {3, 2, 2, 1, 1, 1},    {2, 1, 1, 1, 1, 1}};
    const uint32_t s = 1000003, u = 777;
    for (auto &w : seeds) {
        qk_vxlan_thr_seed(w.n, s, u);
        const qk_vxlan_thr_state_t &t = qk_vxlan_thr_state;
        // A remainder of 0 is raised to 1, since a zero weight would drop its nibble or byte from
        // the sum. With n = 7, u = 777 = 7 * 111 leaves 0, so p[1] must be 1; with n = 17, s and u
        // both leave 12 and their sum leaves 7.
        auto nz = [](uint32_t v) { return v == 0 ? 1u : v; };
        EXPECT_EQ(t.threads, w.n);
        EXPECT_EQ(t.p[0], w.p0) << w.n;
        EXPECT_EQ(t.p[1], nz(u % w.n)) << w.n;
        EXPECT_EQ(t.p[2], w.p2) << w.n;
        EXPECT_EQ(t.p[3], w.p3) << w.n;
        EXPECT_EQ(t.a[0], w.a0) << w.n;
        EXPECT_EQ(t.a[1], nz(s % w.n)) << w.n;
        EXPECT_EQ(t.a[2], nz((s + u) % w.n)) << w.n;
        EXPECT_EQ(t.a[3], w.a3) << w.n;
    }

    qk_vxlan_thr_state.rehashes = 0;
    const uint32_t start[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The weights rotate as one ring of eight, p first and then a; 16 bytes are four 32-bit
    // weights.
    memcpy(qk_vxlan_thr_state.p, start, 16);
    memcpy(qk_vxlan_thr_state.a, start + 4, 16);
    qk_vxlan_thr_state.threads = 17;
    vxlan_thread_rehash();
    const uint32_t one[8] = {2, 3, 4, 5, 6, 7, 8, 1};
    EXPECT_EQ(memcmp(qk_vxlan_thr_state.p, one, 16), 0) << "p0 takes p1 ... a3 takes p0";
    EXPECT_EQ(memcmp(qk_vxlan_thr_state.a, one + 4, 16), 0);
    for (int i = 0; i < 7; i++)
        vxlan_thread_rehash();
    // Eight rotations of eight weights restore the starting order, so without the swap the same
    // sequence would repeat from here.
    const uint32_t eight[8] = {1, 3, 2, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(qk_vxlan_thr_state.p, eight, 16), 0) << "eight rotations, then p1 and p2 swapped";
    EXPECT_EQ(memcmp(qk_vxlan_thr_state.a, eight + 4, 16), 0);
    EXPECT_EQ(qk_vxlan_thr_state.rehashes, 8u);
}

TEST_F(SegDispatch, ThreadPickWeighsTheSourcePortNibblesAndAddressBytes)
{
    qk_vxlan_thr_state_t &t = qk_vxlan_thr_state;
    const uint32_t p[4] = {1, 2, 3, 4}, a[4] = {5, 6, 7, 8};
    memcpy(t.p, p, 16);
    memcpy(t.a, a, 16);
    t.threads = 13;
    udp_from(18, 4789);
    // The lowest nibble goes first: D, C, B, A meet p[0] to p[3], then the address bytes 9, 0,
    // 200, 10 meet a[0] to a[3].
    ctx->l4_sport = 0xABCD;
    ctx->ip_sa = 0x0ac80009;  // 10.200.0.9
    // 1*13 + 2*12 + 3*11 + 4*10 + 5*9 + 6*0 + 7*200 + 8*10 = 1635; mod 13 = 10.
    EXPECT_EQ(qk_vxlan_get_thread(ctx), 10u);
    // A thread count of 0 must not reach the modulo, which would divide by zero; the pick falls
    // back to thread 0.
    t.threads = 0;
    EXPECT_EQ(qk_vxlan_get_thread(ctx), 0u);
}

TEST_F(SegDispatch, FirstPassDivertsUdpToTheVxlanPortFromPortsThatAreNotVms)
{
    qk_vxlan_thr_state.enabled = 1;
    qk_vxlan_thr_state.vteps = 1;
    qk_global_vxlan_udp_port = 4789;
    // Each row that is not diverted differs from the first in a single field. Source ports 50 and
    // 1039 are both ends of the excluded range, and 1040, just past it, is diverted again.
    struct {
        uint32_t src;
        uint16_t dport;
        uint8_t proto;
        uint32_t diverted;
        const char *what;
    } cases[] = {
        {18, 4789, 17, 1, "an uplink"},      {1040, 4789, 17, 1, "a port channel"},
        {8, 4789, 17, 1, "an internal port"}, {50, 4789, 17, 0, "the first VM port"},
        {1039, 4789, 17, 0, "the last VM port"}, {18, 8472, 17, 0, "another port"},
        {18, 4789, 6, 0, "TCP"},
    };
    for (auto &c : cases) {
        udp_from(c.src, c.dport, c.proto);
        EXPECT_EQ(qk_vxlan_first_pass(ctx), c.diverted) << c.what;
        if (c.diverted) {
            EXPECT_EQ(ctx->dest_ltl, QK_LTL_VNRESCHED) << c.what;
            EXPECT_EQ(ctx->vxlan_pass, QK_VXLAN_PASS_QUEUED) << c.what;
            EXPECT_EQ(ctx->list_stage_mask, 1ull << QK_STAGE_EGRESS) << "only the Egress list stage";
            EXPECT_EQ(ctx->stage_mask, 0u);
            EXPECT_EQ(ctx->match_mask, (uint32_t)(QK_HF_IP_PROTO | QK_HF_L4_DPORT | QK_HF_L4_SPORT));
        } else {
            EXPECT_EQ(ctx->dest_ltl, 0u) << c.what;
            EXPECT_EQ(ctx->vxlan_pass, 0u) << c.what;
        }
    }
    // Back to a frame that would be diverted, so that only the changed switch can explain a 0.
    udp_from(18, 4789);
    qk_vxlan_thr_state.vteps = 0;
    EXPECT_EQ(qk_vxlan_first_pass(ctx), 0u) << "no active VTEP";
    qk_vxlan_thr_state.vteps = 1;
    qk_vxlan_thr_state.enabled = 0;
    EXPECT_EQ(qk_vxlan_first_pass(ctx), 0u) << "disabled";
}

// Leaf mode's pick before decapsulation: from the outer source port's two
// wire bytes, kept as the hint that the thread pick then returns unhashed.
// A worker's own pass and disabled threads leave the frame alone.
TEST_F(SegDispatch, LeafSoftwareRssPicksFromTheOuterSourcePortAndTheHintWins)
{
    qk_vxlan_thr_state_t &t = qk_vxlan_thr_state;
    t.enabled = 1;
    t.threads = 17;
    const uint32_t p[4] = {1, 2, 3, 4}, a[4] = {5, 6, 7, 8};
    memcpy(t.p, p, 16);
    memcpy(t.a, a, 16);
    // The first byte is XORed with 0x20, shifted left by 4 and XORed with the second, then taken
    // modulo the threads. 0x1234 gives 0x320 ^ 0x34 = 0x314 = 788, and 788 mod 17 = 6; 0xffff
    // gives 0xd0f = 3343, thread 11.
    struct {
        uint16_t sport;  // first wire byte high
        uint32_t thread;
    } cases[] = {{0x1234, 6}, {0x2000, 0}, {0xffff, (((0xff ^ 0x20) << 4) ^ 0xff) % 17}};
    for (auto &c : cases) {
        udp_from(18, 8472);
        EXPECT_EQ(vovad_sw_rss(ctx, c.sport, 0), 1u) << c.sport;
        // Kept as thread plus one so that 0 can mean no hint: thread 0, picked for 0x2000, is
        // stored as 1.
        EXPECT_EQ(ctx->thread_hint, c.thread + 1) << c.sport;
        EXPECT_EQ(ctx->dest_ltl, QK_LTL_VNRESCHED);
        EXPECT_EQ(ctx->vxlan_pass, QK_VXLAN_PASS_QUEUED);
        EXPECT_EQ(ctx->list_stage_mask, 1ull << QK_STAGE_EGRESS);
        EXPECT_EQ(ctx->stage_mask, 0u);
        // With these fields the weighted sum is 1635, and 1635 mod 17 = 3, which is none of the
        // expected threads, so a pick that ignored the hint would fail.
        ctx->l4_sport = 0xABCD;
        ctx->ip_sa = 0x0ac80009;
        EXPECT_EQ(qk_vxlan_get_thread(ctx), c.thread) << "the hint, not the hash";
    }

    udp_from(18, 8472);
    // The threads are still enabled here, so the pass mark alone has to stop the pick.
    ctx->vxlan_pass = QK_VXLAN_PASS_QUEUED;
    EXPECT_EQ(vovad_sw_rss(ctx, 0x1234, 0), 0u) << "the worker's own pass";
    EXPECT_EQ(ctx->thread_hint, 0u);
    udp_from(18, 8472);
    t.enabled = 0;
    EXPECT_EQ(vovad_sw_rss(ctx, 0x1234, 0), 0u) << "disabled";
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(ctx->thread_hint, 0u);
}

TEST_F(SegDispatch, Operation680Switches)
{
    qk_vxlan_thr_state.initialised = 0;
    qk_vxlan_thr_state.enabled = 0;
    EXPECT_EQ(qk_vxlan_thr_set(4), 0u);
    EXPECT_EQ(qk_vxlan_thr_state.enabled, 0u) << "not initialised: only logged";
    qk_vxlan_thr_state.initialised = 1;
    EXPECT_EQ(qk_vxlan_thr_set(4), 0u);
    EXPECT_EQ(qk_vxlan_thr_state.enabled, 1u);
    // A value that is no known switch still returns 0 and leaves the state as it was.
    EXPECT_EQ(qk_vxlan_thr_set(7), 0u);
    EXPECT_EQ(qk_vxlan_thr_state.enabled, 1u);
    EXPECT_EQ(qk_vxlan_thr_set(3), 0u);
    EXPECT_EQ(qk_vxlan_thr_state.enabled, 0u);
    // Compared as a difference, because the counter carries on from earlier rehashes.
    uint32_t before = qk_vxlan_thr_state.rehashes;
    EXPECT_EQ(qk_vxlan_thr_set(2), 0u);
    EXPECT_EQ(qk_vxlan_thr_state.rehashes, before + 1);
}

}  // namespace
