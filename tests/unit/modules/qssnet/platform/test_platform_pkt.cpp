// Packet wrappers, with packets whose mapped length is shorter than the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/qk_platform_pkt.h"
#include "platform_test_env.h"

namespace {

std::vector<uint8_t> pattern(uint32_t len, uint8_t seed = 1)
{
    std::vector<uint8_t> v(len);
    for (uint32_t i = 0; i < len; i++)
        v[i] = (uint8_t)(seed + i * 7);
    return v;
}

// A packet holding bytes, of which the first mapped are mapped.
qk_platform_pkt_t make_pkt(const std::vector<uint8_t> &bytes, uint32_t mapped, uint16_t headroom = 0)
{
    vmk_PktHandle *p = nullptr;
    EXPECT_EQ(vmk_PktAllocWithHeadroom((uint32_t)bytes.size(), headroom, &p), VMK_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(vmk_PktCopyBytesIn(p, 0, bytes.data(), (uint32_t)bytes.size()), VMK_OK);
    }
    EXPECT_EQ(hsw_pkt_set_mapped_len(p, mapped), VMK_OK);
    return p;
}

std::vector<uint8_t> frame_of(qk_platform_pkt_t p)
{
    std::vector<uint8_t> v(vmk_PktFrameLenGet(p));
    if (!v.empty()) {
        EXPECT_EQ(vmk_PktCopyBytesOut(v.data(), (uint32_t)v.size(), 0, p), VMK_OK);
    }
    return v;
}

// Makes the header index valid, so a test sees the wrapper invalidate it.
void index_valid(qk_platform_pkt_t p)
{
    vmk_PktHeaderLengthsRecompute(p);
    ASSERT_TRUE(vmk_PktHeaderIndexIsValid(p));
}

struct PktTest : ::testing::Test {
    int64_t outstanding = 0;
    void SetUp() override { outstanding = hsw_pkt_outstanding(); }
    void TearDown() override { EXPECT_EQ(hsw_pkt_outstanding(), outstanding); }
};

}  // namespace

// The whole range must lie within the mapped bytes, not only its length.
TEST_F(PktTest, ContiguousHeaderNeedsOffsetPlusLengthMapped)
{
    auto bytes = pattern(60);
    qk_platform_pkt_t p = make_pkt(bytes, 20);
    uint8_t *base = qk_platform_packet_contents(p);
    EXPECT_EQ(qk_platform_get_contiguous_header(p, 0, 20), base);
    EXPECT_EQ(qk_platform_get_contiguous_header(p, 10, 10), base + 10);
    EXPECT_EQ(qk_platform_get_contiguous_header(p, 10, 11), nullptr);
    EXPECT_EQ(qk_platform_get_contiguous_header(p, 20, 1), nullptr);
    EXPECT_EQ(qk_platform_get_contiguous_header(p, -1, 4), nullptr);
    EXPECT_EQ(qk_platform_get_contiguous_header(p, 0x7fffffff, 0xffffffff), nullptr);
    EXPECT_EQ(qk_platform_get_contiguous_header(nullptr, 0, 0), nullptr);
    qk_platform_packet_free(p);
}

TEST_F(PktTest, AccessorsAndCopyOut)
{
    auto bytes = pattern(60);
    qk_platform_pkt_t p = make_pkt(bytes, 20, 32);
    EXPECT_EQ(qk_platform_packet_length(p), 60u);
    EXPECT_EQ(qk_platform_packet_mapped_length(p), 20u);
    EXPECT_EQ(qk_platform_packet_buffer_length(p), 20u);  // fragment 0 is the mapped part
    EXPECT_EQ(qk_platform_packet_is_writable(p), 1);
    EXPECT_EQ(qk_platform_packet_length(nullptr), 0u);
    EXPECT_EQ(qk_platform_packet_contents(nullptr), nullptr);
    uint8_t out[30];
    ASSERT_EQ(qk_platform_copy_unmapped(out, 30, 10, p), 0);  // across the mapped end
    EXPECT_EQ(memcmp(out, bytes.data() + 10, 30), 0);
    EXPECT_EQ(qk_platform_copy_unmapped(out, 30, 31, p), -1);
    char text[200];
    qk_platform_pkt_info(p, text, sizeof text);
    EXPECT_NE(strstr(text, "len (60), buflen (20), mapped (20)"), nullptr) << text;
    EXPECT_NE(strstr(text, "headroom (32)"), nullptr) << text;
    qk_platform_free_packet(p);
    qk_platform_free_packet(nullptr);  // logged, nothing else
}

TEST_F(PktTest, PullAndPushMoveTheFrameStart)
{
    auto bytes = pattern(40);
    qk_platform_pkt_t p = make_pkt(bytes, 40, 16);
    index_valid(p);
    EXPECT_EQ(qk_platform_packet_pull(p, 17), -1);
    EXPECT_EQ(qk_platform_packet_length(p), 40u);
    EXPECT_TRUE(vmk_PktHeaderIndexIsValid(p));
    EXPECT_EQ(qk_platform_packet_pull(p, 16), 0);
    EXPECT_EQ(qk_platform_packet_length(p), 56u);
    EXPECT_FALSE(vmk_PktHeaderIndexIsValid(p));
    index_valid(p);
    EXPECT_EQ(qk_platform_packet_push(p, 20), 0);
    EXPECT_EQ(qk_platform_packet_length(p), 36u);
    EXPECT_FALSE(vmk_PktHeaderIndexIsValid(p));
    EXPECT_EQ(frame_of(p), std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
    index_valid(p);
    EXPECT_EQ(qk_platform_set_pkt_len(p, 30), 0);
    EXPECT_EQ(qk_platform_packet_length(p), 30u);
    EXPECT_FALSE(vmk_PktHeaderIndexIsValid(p));
    EXPECT_EQ(qk_platform_packet_pull(p, 0), 0);
    EXPECT_EQ(qk_platform_set_pkt_len(nullptr, 1), -1);

    // A clone shares the buffer and is not writable: refused for every n.
    vmk_PktHandle *c = nullptr;
    ASSERT_EQ(vmk_PktClone(p, &c), VMK_OK);
    EXPECT_EQ(qk_platform_packet_is_writable(c), 0);
    EXPECT_EQ(qk_platform_packet_pull(c, 0), -1);
    EXPECT_EQ(qk_platform_packet_push(c, 0), -1);
    EXPECT_EQ(qk_platform_set_pkt_len(c, 10), -1);
    qk_platform_packet_free(c);
    qk_platform_packet_free(p);
}

TEST_F(PktTest, HardwareVlanTag)
{
    qk_platform_pkt_t p = make_pkt(pattern(64), 64);
    uint16_t tci = 0;
    vmk_PktPrioritySet(p, 5);
    EXPECT_EQ(qk_platform_get_hw_vlan_tag(p, &tci), 1);  // VLAN id 0: untagged
    EXPECT_EQ(tci, 0xA000);
    EXPECT_EQ(qk_platform_set_hw_vlan_tag(p, (3 << 13) | 100), 0);
    EXPECT_EQ(qk_platform_get_hw_vlan_tag(p, &tci), 0);
    EXPECT_EQ(tci, (3 << 13) | 100);
    uint32_t status = 99;
    EXPECT_EQ(qk_platform_vlan_decap(p, 0, &tci, &status), p);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(tci, (3 << 13) | 100);
    EXPECT_EQ(vmk_PktVlanIDGet(p), 0);
    EXPECT_EQ(vmk_PktPriorityGet(p), 0);
    EXPECT_EQ(qk_platform_vlan_encap(p, 0, 0xffff0000u | (1 << 13) | 7), p);
    EXPECT_EQ(vmk_PktVlanIDGet(p), 7);
    EXPECT_EQ(vmk_PktPriorityGet(p), 1);
    // The frame bytes are never touched.
    EXPECT_EQ(frame_of(p), pattern(64));
    tci = 0x1234;
    EXPECT_EQ(qk_platform_get_hw_vlan_tag(nullptr, &tci), 1);
    EXPECT_EQ(tci, 0x1234);
    EXPECT_EQ(qk_platform_vlan_decap(nullptr, 0, &tci, &status), nullptr);
    qk_platform_packet_free(p);
}

// An 802.1Q tag behind the addresses is removed, also when the frame is
// mapped only in part.
TEST_F(PktTest, StripInFrameVlanTag)
{
    for (uint32_t mapped : {64u, 14u, 6u}) {
        auto bytes = pattern(64);
        bytes[12] = 0x81;
        bytes[13] = 0x00;
        qk_platform_pkt_t p = make_pkt(bytes, mapped, 0);
        qk_platform_pkt_t r = qk_platform_strip_vlan_encap(p);
        ASSERT_EQ(r, p);
        std::vector<uint8_t> want(bytes.begin(), bytes.begin() + 12);
        want.insert(want.end(), bytes.begin() + 16, bytes.end());
        EXPECT_EQ(frame_of(r), want) << mapped;
        EXPECT_FALSE(vmk_PktHeaderIndexIsValid(r));
        qk_platform_packet_free(r);
    }
    // Too short to hold a tag: released, null.
    qk_platform_pkt_t p = make_pkt(pattern(14), 14);
    EXPECT_EQ(qk_platform_strip_vlan_encap(p), nullptr);
    EXPECT_EQ(qk_platform_strip_vlan_encap(nullptr), nullptr);
}

TEST_F(PktTest, ZtgDecapCopiesANonWritablePacket)
{
    auto bytes = pattern(80);
    qk_platform_pkt_t orig = make_pkt(bytes, 30);
    vmk_PktHandle *clone = nullptr;
    ASSERT_EQ(vmk_PktClone(orig, &clone), VMK_OK);
    int64_t live = hsw_pkt_outstanding();
    uint32_t outcome = 9;
    qk_platform_pkt_t r = qk_platform_ztg_decap(clone, &outcome);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, clone);
    EXPECT_EQ(outcome, 1u);
    EXPECT_EQ(hsw_pkt_outstanding(), live);  // the clone went, the copy came
    std::vector<uint8_t> want(bytes.begin(), bytes.begin() + 12);
    want.insert(want.end(), bytes.begin() + 20, bytes.end());
    EXPECT_EQ(frame_of(r), want);
    EXPECT_EQ(frame_of(orig), bytes);  // the shared buffer was not written
    qk_platform_packet_free(r);

    // A writable packet is used itself.
    outcome = 9;
    EXPECT_EQ(qk_platform_ztg_decap(orig, &outcome), orig);
    EXPECT_EQ(outcome, 1u);
    qk_platform_packet_free(orig);

    outcome = 9;
    EXPECT_EQ(qk_platform_ztg_decap(nullptr, &outcome), nullptr);
    EXPECT_EQ(outcome, 1u);
    qk_platform_pkt_t tiny = make_pkt(pattern(10), 10);
    EXPECT_EQ(qk_platform_ztg_decap(tiny, &outcome), nullptr);  // strip fails: released
    EXPECT_EQ(outcome, 0u);
}

TEST_F(PktTest, ClonesCopyUnmappedBytes)
{
    auto bytes = pattern(200);
    qk_platform_pkt_t p = make_pkt(bytes, 40);
    struct {
        uint32_t length;
        uint32_t want;
    } cases[] = {{0, 96}, {150, 150}, {500, 200}};
    for (const auto &c : cases) {
        qk_platform_pkt_t k = qk_platform_clone_packet(p, c.length, 24);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(qk_platform_packet_length(k), c.want);
        EXPECT_EQ(vmk_PktHeadroomLenGet(k), 24);
        EXPECT_EQ(frame_of(k), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.want));
        EXPECT_FALSE(vmk_PktHeaderIndexIsValid(k));
        qk_platform_packet_free(k);
    }
    qk_platform_pkt_t small = make_pkt(pattern(50), 50);
    qk_platform_pkt_t k = qk_platform_clone_packet(small, 0, 0);
    EXPECT_EQ(qk_platform_packet_length(k), 50u);
    qk_platform_packet_free(k);
    qk_platform_packet_free(small);

    qk_platform_pkt_t h = qk_platform_partial_cp_htroom(p, 120, 8, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(frame_of(h), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 120));
    EXPECT_EQ(vmk_PktHeadroomLenGet(h), 8);
    qk_platform_packet_free(h);
    qk_platform_packet_free(p);
}

// The allocating copy: n bytes of room, then the whole source frame.
TEST_F(PktTest, AllocCopyLeavesHeaderRoom)
{
    auto bytes = pattern(120);
    qk_platform_pkt_t p = make_pkt(bytes, 16);
    vmk_PktSrcPortIDSet(p, 77);
    qk_platform_pkt_t c = qk_platform_packet_alloc_copy(p, 50);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(qk_platform_packet_length(c), 170u);
    auto f = frame_of(c);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 50, f.end()), bytes);
    EXPECT_EQ(vmk_PktSrcPortIDGet(c), 77u);
    EXPECT_EQ(qk_platform_packet_is_writable(c), 1);
    qk_platform_packet_free(c);

    qk_platform_pkt_t d = qk_platform_copy_packet(p, 0);  // the full duplicate
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(frame_of(d), bytes);
    qk_platform_packet_free(d);
    d = qk_platform_copy_packet(p, 8);
    EXPECT_EQ(qk_platform_packet_length(d), 128u);
    qk_platform_packet_free(d);
    EXPECT_EQ(qk_platform_copy_packet(nullptr, 0), nullptr);
    qk_platform_packet_free(p);
}

// The truncated copy takes the frame behind the header room from the whole
// source frame, mapped or not, and is zero past the source's end.
TEST_F(PktTest, TruncCopyIsCompleteOnPartlyMappedPackets)
{
    auto bytes = pattern(100);
    qk_platform_pkt_t p = make_pkt(bytes, 20);
    vmk_PktSrcPortIDSet(p, 0x4000032);

    qk_platform_pkt_t t = qk_platform_packet_alloc_trunc_copy(p, 14, 80);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(qk_platform_packet_length(t), 80u);
    EXPECT_EQ(vmk_PktSrcPortIDGet(t), 0x4000032u);
    auto f = frame_of(t);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 14, f.end()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 66));
    qk_platform_packet_free(t);

    t = qk_platform_packet_alloc_trunc_copy(p, 20, 150);
    ASSERT_NE(t, nullptr);
    f = frame_of(t);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 20, f.begin() + 120), bytes);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 120, f.end()), std::vector<uint8_t>(30, 0));
    qk_platform_packet_free(t);

    t = qk_platform_packet_alloc_trunc_copy(p, 40, 40);  // only header room
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(qk_platform_packet_length(t), 40u);
    qk_platform_packet_free(t);

    EXPECT_EQ(qk_platform_packet_alloc_trunc_copy(p, 41, 40), nullptr);
    EXPECT_EQ(qk_platform_packet_alloc_trunc_copy(nullptr, 0, 40), nullptr);
    qk_platform_packet_free(p);
}

TEST_F(PktTest, MetadataAndDevice)
{
    qk_platform_pkt_t a = make_pkt(pattern(60), 60);
    qk_platform_pkt_t b = make_pkt(pattern(60), 60);
    qk_platform_dev_t dev{0x4000040};
    EXPECT_EQ(qk_platform_set_pkt_dev(a, &dev), 0);
    qk_platform_dev_t none{0};
    EXPECT_EQ(qk_platform_set_pkt_dev(a, &none), -1);
    EXPECT_EQ(qk_platform_set_pkt_dev(a, nullptr), -1);
    qk_platform_set_hw_vlan_tag(a, 42);
    index_valid(b);
    EXPECT_EQ(qk_platform_copy_packet_meta_data(a, b), 0);
    EXPECT_EQ(vmk_PktSrcPortIDGet(b), 0x4000040u);
    EXPECT_EQ(vmk_PktVlanIDGet(b), 42);
    EXPECT_FALSE(vmk_PktHeaderIndexIsValid(b));
    EXPECT_EQ(qk_platform_copy_packet_meta_data(a, nullptr), 1);
    EXPECT_EQ(qk_platform_copy_packet_meta_data(nullptr, b), 1);

    EXPECT_EQ(qk_platform_packet_set_large_tcp(a, 1448), 0);
    EXPECT_EQ(qk_platform_packet_is_large_tcp(a), 1);
    EXPECT_EQ(qk_platform_packet_get_large_tcp_mss(a), 1448u);
    EXPECT_EQ(qk_platform_packet_clear_large_tcp(a), 0);
    EXPECT_EQ(qk_platform_packet_is_large_tcp(a), 0);
    EXPECT_EQ(qk_platform_packet_set_must_csum(a), 0);
    EXPECT_EQ(qk_platform_packet_is_must_csum(a), 1);
    EXPECT_EQ(qk_platform_packet_clear_must_csum(a), 0);
    EXPECT_EQ(qk_platform_packet_is_must_csum(a), 0);
    qk_platform_pkt_mark_vxlan_offload(a);
    EXPECT_TRUE(vmk_PktIsEncapsulated(a));
    qk_platform_pkt_mark_vxlan_offload(nullptr);
    index_valid(a);
    qk_platform_pkt_update_header_info(a);
    EXPECT_TRUE(vmk_PktHeaderIndexIsValid(a));

    // Not writable: the setters refuse.
    vmk_PktHandle *c = nullptr;
    ASSERT_EQ(vmk_PktClone(a, &c), VMK_OK);
    EXPECT_EQ(qk_platform_packet_set_large_tcp(c, 1448), -1);
    EXPECT_EQ(qk_platform_packet_set_must_csum(c), -1);
    EXPECT_EQ(qk_platform_packet_is_large_tcp(nullptr), 0);
    qk_platform_packet_free(c);
    qk_platform_packet_free(a);
    qk_platform_packet_free(b);
}

TEST_F(PktTest, AllocFailure)
{
    hsw_fault_arm("vmk_PktAlloc", 1);
    EXPECT_EQ(qk_platform_packet_alloc(60), nullptr);
    hsw_fault_clear();
    qk_platform_pkt_t p = qk_platform_packet_alloc(60);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qk_platform_packet_length(p), 60u);
    qk_platform_packet_free(p);
}
