// The packet-log and capture operations, called through their rows in the
// loaded data path of the in-process host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_capture.h"
#include "pipeline/packet_print.h"
#include "heapdiag/qk_heap_diag.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "dp_ops_fixture.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

namespace {

class CaptureOps : public DatapathOps {};

TEST_F(CaptureOps, CaptureFilterSettingsFollowTheirKindAndState)
{
    // "All" with state 1 turns the four points on with the record's LTL and
    // VLAN whatever the kind; AIPC too.
    ASSERT_EQ(set_filter(3, QK_CAPTURE_ALL, 50, 100, QK_CAPTURE_STATE_ON), 0u);
    for (uint16_t id : {1, 2, 8, 11}) {
        filter f = get_filter(id);
        EXPECT_EQ(f.status, 0u);
        EXPECT_EQ(f.state, QK_CAPTURE_STATE_ON) << id;
        EXPECT_EQ(f.ltl, 50) << id;
        EXPECT_EQ(f.vlan, 100) << id;
    }
    EXPECT_EQ(get_filter(10).state, QK_CAPTURE_STATE_ON);
    EXPECT_EQ(get_filter(3).state, QK_CAPTURE_STATE_OFF);

    struct {
        uint32_t kind;
        uint16_t id;
        uint16_t want_ltl, want_vlan;
        uint32_t want_vnid;
    } cases[] = {
        {2, 1, 51, 0, 0}, {3, 1, 0, 200, 0}, {4, 8, 51, 200, 0}, {6, 1, 0, 0, 0},
        {5, 2, 51, 0, 7}, {5, 11, 51, 0, 7}, {4, 9, 0, 0, 0},  {2, 9, 51, 0, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(set_filter(0, QK_CAPTURE_ALL, 0, 0, QK_CAPTURE_STATE_OFF), 0u);
        ASSERT_EQ(set_filter(c.kind, c.id, 51, 200, QK_CAPTURE_STATE_ON, 7), 0u);
        filter f = get_filter(c.id);
        EXPECT_EQ(f.state, QK_CAPTURE_STATE_ON) << c.kind << "/" << c.id;
        EXPECT_EQ(f.ltl, c.want_ltl) << c.kind << "/" << c.id;
        EXPECT_EQ(f.vlan, c.want_vlan) << c.kind << "/" << c.id;
        if (c.id == 2 || c.id == 11) {
            EXPECT_EQ(f.vnid, c.want_vnid) << c.kind << "/" << c.id;
        }
    }
    // State 3 clears the switch and its filters, the VXLAN one too.
    ASSERT_EQ(set_filter(3, 2, 0, 0, QK_CAPTURE_STATE_OFF), 0u);
    filter f = get_filter(2);
    EXPECT_EQ(f.state, QK_CAPTURE_STATE_OFF);
    EXPECT_EQ(f.ltl, 0);
    EXPECT_EQ(f.vnid, 0u);

    EXPECT_EQ(set_filter(2, 0, 0, 0, 1), 2u);
    EXPECT_EQ(set_filter(2, 13, 0, 0, 1), 2u);
    EXPECT_EQ(get_filter(12).status, 2u);
    EXPECT_EQ(get_filter(0).status, 2u);
    EXPECT_EQ(log_cmd(6, 0), 0u);
    EXPECT_EQ(log_cmd(0, 0), 2u);
    EXPECT_EQ(log_cmd(8, 0), 2u);
    uint64_t two = 2;
    EXPECT_EQ(call(267, 0, &two), 2u);
    EXPECT_EQ(call(261, 0, nullptr), 2u);
    EXPECT_EQ(call(265, 0, nullptr), 2u);
    EXPECT_EQ(call_count(263, 0, nullptr, 0), 2u);
    ASSERT_EQ(set_filter(0, QK_CAPTURE_ALL, 0, 0, QK_CAPTURE_STATE_OFF), 0u);
}

// The capture match of the stages: a filter VLAN must match and a filter
// LTL, when set, too; without a filter VLAN an LTL is required.
TEST_F(CaptureOps, CaptureMatchOfTheStages)
{
    EXPECT_TRUE(qk_capture_ltl_match(50, 0, 7, 50, 0));
    EXPECT_TRUE(qk_capture_ltl_match(50, 0, 7, 1040, 50));
    EXPECT_FALSE(qk_capture_ltl_match(0, 0, 7, 50, 0));
    EXPECT_FALSE(qk_capture_ltl_match(51, 0, 7, 50, 0));
    EXPECT_TRUE(qk_capture_ltl_match(0, 7, 7, 50, 0));
    EXPECT_FALSE(qk_capture_ltl_match(0, 8, 7, 50, 0));
    EXPECT_FALSE(qk_capture_ltl_match(51, 7, 7, 50, 0));
}

TEST_F(CaptureOps, PacketLogEntriesAreReadOnlyWhileStoppedAndAsFarAsTheCountAsks)
{
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
    qk_packet_context *ctx = qk_alloc_packet();
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)i;
    frame[12] = 0x08;
    frame[13] = 0x06;
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAlloc((uint32_t)frame.size(), &pkt), VMK_OK);
    ASSERT_EQ(vmk_PktCopyBytesIn(pkt, 0, frame.data(), (uint32_t)frame.size()), VMK_OK);
    qk_packet_set_platform_pkt(ctx, pkt);
    ctx->src_ltl = 50;
    ctx->dest_ltl = 51;
    ctx->bd = 7;
    memcpy(ctx->da, frame.data(), 6);
    memcpy(ctx->sa, frame.data() + 6, 6);
    qk_packet_print(ctx, pkt, nullptr, 1, 2, 0, nullptr);

    std::vector<uint8_t> buf(QK_PKTLOG_ENTRY_HEADER_SIZE + 64, 0xee);
    put<uint64_t>(buf.data(), 8, ~0ull);
    EXPECT_EQ(call_count(262, 0, buf.data(), 10), 1u);
    EXPECT_EQ(buf[0], 0xee);

    // The stop answers whether the log was running, in the value.
    uint64_t was = 0;
    ASSERT_EQ(call(264, 2, &was), 0u);
    EXPECT_EQ(was, 1u);
    uint8_t st[QK_PKTLOG_STATE_SIZE];
    was = 0;
    ASSERT_EQ(call(264, 2, &was), 0u);
    EXPECT_EQ(was, 0u);
    ASSERT_EQ(call(261, 0, st), 0u);
    EXPECT_EQ(at<uint32_t>(st, 4), 88u);
    EXPECT_EQ(at<uint32_t>(st, 8), 0u);
    EXPECT_EQ(at<uint64_t>(st, 16), 1u);
    EXPECT_EQ(at<uint64_t>(st, 48), ~0ull);

    put<uint16_t>(buf.data(), 88, 0x1234);
    ASSERT_EQ(call_count(262, 0, buf.data(), 10), 0u);
    const uint8_t *b = buf.data();
    EXPECT_EQ(at<uint64_t>(b, 8), 0u);
    EXPECT_EQ(at<uint32_t>(b, 16), 2u);
    EXPECT_EQ(at<uint16_t>(b, 20), 1u);
    EXPECT_EQ(at<uint32_t>(b, 24), 64u);
    EXPECT_EQ(at<uint32_t>(b, 28), 64u);  // what the entry holds
    EXPECT_EQ(at<uint32_t>(b, 76), 50u);
    EXPECT_EQ(at<uint32_t>(b, 84), 51u);
    EXPECT_EQ(at<uint16_t>(b, 88), 0x1234);
    EXPECT_EQ(at<uint16_t>(b, 90), 7u);
    EXPECT_EQ(at<uint16_t>(b, 114), 2u);
    EXPECT_EQ(memcmp(b + 100, frame.data() + 6, 6), 0);
    EXPECT_EQ(memcmp(b + 106, frame.data(), 6), 0);
    EXPECT_EQ(memcmp(b + 208, frame.data(), 10), 0);
    EXPECT_EQ(b[208 + 10], 0xee);  // no more than the count asked for
    EXPECT_EQ(call_count(262, 0, buf.data(), 10), 4u);  // nothing newer

    vmk_PktRelease(pkt);
    ctx->platform_pkt = nullptr;
    qk_free_packet(ctx);
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
}

// With a VNID in the pre-ingress filter, a frame of the filtered port that
// is decapsulated from that segment is captured (point 11) and carries the
// segment in its encap_id; one of another segment is not captured.
TEST_F(CaptureOps, ADecapsulatedFrameIsCapturedPreIngressByItsSegment)
{
    ASSERT_EQ(set_filter(5, 11, 50, 0, 1, 0x1388), 0u);
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
    const uint8_t outer[50] = {0x00, 0x50, 0x56, 0xaa, 0x00, 0x12, 0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc, 0x08, 0x00,
                               0x45, 0x00, 0x00, 0x82, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 10,   0,
                               0,    2,    10,   0,    0,    1,    0xc0, 0x00, 0x21, 0x18, 0x00, 0x6e, 0x00, 0x00,
                               0x08, 0x00, 0x00, 0x00, 0x00, 0x13, 0x88, 0x00};
    uint32_t captured = 0;
    for (uint8_t vnid_low : {0x88, 0x89}) {
        std::vector<uint8_t> f(outer, outer + sizeof(outer));
        f[48] = vnid_low;
        f.resize(f.size() + 100, 0x5a);
        qk_packet_context *ctx = qk_alloc_packet();
        ASSERT_NE(ctx, nullptr);
        vmk_PktHandle *pkt = nullptr;
        ASSERT_EQ(vmk_PktAlloc((uint32_t)f.size(), &pkt), VMK_OK);
        ASSERT_EQ(vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size()), VMK_OK);
        qk_packet_set_platform_pkt(ctx, pkt);
        ctx->src_ltl = 50;
        ctx->l3_offset = 14;
        uint32_t vnid = 0, dip = 0;
        qk_platform_pkt_t out = qk_qwpa_vxlan_decap_one_pkt(ctx, pkt, &vnid, &dip);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ctx->encap_id, 0x2000000u | vnid);
        vmk_PktRelease(out);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
        uint8_t st[QK_PKTLOG_STATE_SIZE];
        ASSERT_EQ(call(261, 0, st), 0u);
        if (vnid_low == 0x88)
            captured = (uint32_t)at<uint64_t>(st, 16);
        else
            EXPECT_EQ(at<uint64_t>(st, 16), captured) << "another segment is not captured";
    }
    ASSERT_EQ(log_cmd(2, 0), 0u);
    EXPECT_EQ(captured, 1u);
    std::vector<uint8_t> buf(QK_PKTLOG_ENTRY_HEADER_SIZE + 64, 0);
    put<uint64_t>(buf.data(), 8, ~0ull);
    ASSERT_EQ(call_count(262, 0, buf.data(), 10), 0u);
    EXPECT_EQ(at<uint16_t>(buf.data(), 114), 11u);
    EXPECT_EQ(at<uint32_t>(buf.data(), 76), 50u);
    ASSERT_EQ(set_filter(5, 11, 0, 0, 3), 0u);
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
}

}  // namespace
