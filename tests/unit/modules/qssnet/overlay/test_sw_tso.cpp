// Software TCP segmentation of plain IPv4 frames: the segments' lengths,
// identifications, sequence numbers and flags for a fixed large frame, their
// checksums by tshark's checks, the frames that need no cut, the refusals
// (segment size below 1, not TCP) and the behind-an-encapsulation entry,
// which leaves no segment behind on a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "ctl_pcap.h"
#include "overlay/qk_l3.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"

namespace {

using bytes = std::vector<uint8_t>;

uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Ethernet, IPv4 (id), TCP (seq, flags) and a payload counting 0, 1, ...
// behind enc leading bytes of 0x11.
bytes tcp_frame(uint32_t payload, uint16_t id, uint32_t seq, uint8_t flags, uint32_t enc = 0)
{
    bytes f(enc + 54 + payload, 0x11);
    uint8_t *e = f.data() + enc;
    const uint8_t eth[14] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    memcpy(e, eth, 14);
    const uint32_t total = 40 + payload;
    const uint8_t ip[20] = {0x45, 0, (uint8_t)(total >> 8), (uint8_t)total, (uint8_t)(id >> 8), (uint8_t)id, 0x40, 0,
                            64, 6, 0, 0, 10, 231, 0, 1, 10, 231, 0, 2};
    memcpy(e + 14, ip, 20);
    uint8_t *t = e + 34;
    const uint8_t tcp[20] = {0x9c, 0x40, 0x13, 0x89, (uint8_t)(seq >> 24), (uint8_t)(seq >> 16), (uint8_t)(seq >> 8),
                             (uint8_t)seq, 0, 0, 0, 1, 0x50, flags, 0xff, 0xff, 0, 0, 0, 0};
    memcpy(t, tcp, 20);
    for (uint32_t i = 0; i < payload; i++)
        e[54 + i] = (uint8_t)i;
    return f;
}

qk_platform_pkt_t load(const bytes &f, uint32_t mss)
{
    qk_platform_pkt_t p = nullptr;
    if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p) != VMK_OK)
        return nullptr;
    memcpy(qk_platform_packet_contents(p), f.data(), f.size());
    qk_platform_packet_set_large_tcp(p, mss);
    return p;
}

bytes now(qk_platform_pkt_t p)
{
    return bytes(qk_platform_packet_contents(p), qk_platform_packet_contents(p) + qk_platform_packet_length(p));
}

std::vector<bytes> drain(qk_platform_pktlist_t list)
{
    std::vector<bytes> out;
    qk_platform_pkt_t p;
    while ((p = qk_platform_pktlist_dequeue(list, nullptr)) != nullptr) {
        out.push_back(now(p));
        qk_platform_packet_free(p);
    }
    return out;
}

// tshark's fields of every frame, a line each.
std::string tshark(const std::vector<bytes> &frames, const std::string &fields)
{
    std::string path = "/tmp/sw_tso_" + std::to_string(getpid()) + ".pcap";
    EXPECT_TRUE(ctl_write_pcap(path, frames));
    std::string out = ctl_run("tshark -n -r " + path +
                              " -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -T fields -E separator='|' " +
                              fields + " 2>/dev/null");
    unlink(path.c_str());
    return out;
}

struct ctx_holder {
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *get() { return reinterpret_cast<qk_packet_context *>(mem.get()); }
};

class SwTso : public ::testing::Test {
protected:
    ctx_holder holder;
    qk_packet_context *ctx = holder.get();
    alignas(16) uint8_t list_space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t list = reinterpret_cast<qk_platform_pktlist_t>(list_space);
    void SetUp() override { qk_platform_pktlist_clear(list); }
    void TearDown() override
    {
        drain(list);
        qk_platform_pktlist_free(list);
    }
};

TEST_F(SwTso, CutsIntoSegmentsWithConsecutiveIdsAndSequencesAndTheFlagsOnTheLast)
{
    // 14 + 20 + 20 = 54 header bytes, at most 1,400 a frame: 1,346 a segment.
    qk_platform_pkt_t slot = load(tcp_frame(3000, 0xFFFF, 0x01000000, 0x19), 1460);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(qk_sw_tso(ctx, &slot, list, 14, 1400), 3);
    EXPECT_EQ(slot, nullptr);
    qk_platform_pkt_t head = qk_platform_pktlist_head(list);
    EXPECT_FALSE(qk_platform_packet_is_large_tcp(head));
    EXPECT_FALSE(qk_platform_packet_is_must_csum(head));
    const std::vector<bytes> segs = drain(list);
    ASSERT_EQ(segs.size(), 3u);
    const uint32_t payload[3] = {1346, 1346, 308};
    const uint16_t ids[3] = {0xFFFF, 0, 1};
    uint32_t off = 0;
    for (int i = 0; i < 3; i++) {
        const bytes &s = segs[i];
        ASSERT_EQ(s.size(), 54 + payload[i]) << i;
        EXPECT_EQ(be16(&s[16]), 40 + payload[i]) << i;
        EXPECT_EQ(be16(&s[18]), ids[i]) << i;
        EXPECT_EQ(be32(&s[38]), 0x01000000u + off) << i;
        // FIN (with PSH) only on the last; ACK on all.
        EXPECT_EQ(s[47], i == 2 ? 0x19 : 0x18) << i;
        for (uint32_t k = 0; k < payload[i]; k++)
            ASSERT_EQ(s[54 + k], (uint8_t)(off + k)) << i << " " << k;
        off += payload[i];
    }
    if (!ctl_have_tshark())
        GTEST_SKIP() << "tshark not installed: checksums unchecked";
    EXPECT_EQ(tshark(segs, "-e ip.id -e tcp.len -e tcp.flags.fin -e ip.checksum.status -e tcp.checksum.status"),
              "0xffff|1346|0|1|1\n0x0000|1346|0|1|1\n0x0001|308|1|1|1\n");
}

TEST_F(SwTso, FramesThatFitStayAndBadSizesAreRefused)
{
    // A payload equal to the segment size needs no cut.
    qk_platform_pkt_t slot = load(tcp_frame(1346, 7, 1, 0x11), 1460);
    const bytes before = now(slot);
    EXPECT_EQ(qk_sw_tso(ctx, &slot, list, 14, 1400), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(now(slot), before);
    EXPECT_FALSE(qk_platform_packet_is_large_tcp(slot));
    qk_platform_packet_free(slot);

    struct {
        uint32_t mss, max;
        const char *what;
    } bad[] = {{0, 1400, "MSS 0"}, {1460, 54, "no room behind the headers"}, {1460, 20, "maximum below the headers"}};
    for (const auto &b : bad) {
        slot = load(tcp_frame(3000, 7, 1, 0x10), b.mss);
        EXPECT_EQ(qk_sw_tso(ctx, &slot, list, 14, b.max), -1) << b.what;
        ASSERT_NE(slot, nullptr) << b.what;
        EXPECT_EQ(qk_platform_pktlist_size(list), 0u) << b.what;
        qk_platform_packet_free(slot);
    }
    // Not TCP, a truncated frame, a null slot.
    bytes udp = tcp_frame(3000, 7, 1, 0x10);
    udp[23] = 17;
    slot = load(udp, 1460);
    EXPECT_EQ(qk_sw_tso(ctx, &slot, list, 14, 1400), -1);
    ASSERT_NE(slot, nullptr);
    qk_platform_packet_free(slot);
    bytes cut = tcp_frame(3000, 7, 1, 0x10);
    cut.resize(1000);
    slot = load(cut, 1460);
    EXPECT_EQ(qk_sw_tso(ctx, &slot, list, 14, 1400), -1);
    qk_platform_packet_free(slot);
    EXPECT_EQ(qk_sw_tso(ctx, nullptr, list, 14, 1400), -1);
}

TEST_F(SwTso, BehindAnEncapsulationTheSegmentsFollowThePacket)
{
    // 50 bytes of encapsulation, MSS 1000, 2,500 bytes: 1000 + 1000 + 500.
    ctx->encap_type = 1;
    ctx->l3_offset = 14;
    ctx->pkt_list = list;
    qk_platform_pkt_t pkt = load(tcp_frame(2500, 100, 5000, 0x11, 50), 1000);
    qk_platform_pkt_t other = load(tcp_frame(10, 1, 1, 0x10), 0);
    qk_platform_pktlist_enqueue(list, pkt, nullptr);
    qk_platform_pktlist_enqueue(list, other, nullptr);
    uint8_t count = 0;
    ASSERT_EQ(qk_packet_handle_tso(ctx, pkt, 9000, 50, 0, 0, &count), 0);
    EXPECT_EQ(count, 2);
    std::vector<bytes> all = drain(list);
    ASSERT_EQ(all.size(), 4u);
    const uint32_t payload[3] = {1000, 1000, 500};
    for (int i = 0; i < 3; i++) {
        const uint8_t *f = all[i].data() + 50;
        ASSERT_EQ(all[i].size(), 50 + 54 + payload[i]) << i;
        EXPECT_EQ(be16(f + 18), 100 + i) << i;
        EXPECT_EQ(be32(f + 38), 5000u + 1000u * i) << i;
        EXPECT_EQ(f[47] & 0x01, i == 2 ? 1 : 0) << i;
        EXPECT_EQ(all[i][0], 0x11) << i;
    }
    EXPECT_EQ(all[3].size(), 64u);
    if (ctl_have_tshark()) {
        std::vector<bytes> inner;
        for (int i = 0; i < 3; i++)
            inner.emplace_back(all[i].begin() + 50, all[i].end());
        EXPECT_EQ(tshark(inner, "-e tcp.len -e ip.checksum.status -e tcp.checksum.status"),
                  "1000|1|1\n1000|1|1\n500|1|1\n");
    }

    // A frame that fits answers 1; an MSS that leaves no room fails and
    // leaves the list as it was.
    pkt = load(tcp_frame(900, 1, 1, 0x10, 50), 1000);
    qk_platform_pktlist_enqueue(list, pkt, nullptr);
    EXPECT_EQ(qk_packet_handle_tso(ctx, pkt, 9000, 50, 0, 0, &count), 1);
    drain(list);
    pkt = load(tcp_frame(2500, 1, 1, 0x11, 50), 1000);
    qk_platform_pktlist_enqueue(list, pkt, nullptr);
    const bytes before = now(pkt);
    EXPECT_EQ(qk_packet_handle_tso(ctx, pkt, 40, 50, 0, 0, &count), -1);
    EXPECT_EQ(qk_platform_pktlist_size(list), 1u);
    EXPECT_EQ(now(pkt), before);
    // The second segment's packet cannot be had: the first is not left
    // beside the intact packet, which keeps its FIN.
    ASSERT_EQ(hsw_fault_arm_after("vmk_PktAlloc", 1, 1), VMK_OK);
    EXPECT_EQ(qk_packet_handle_tso(ctx, pkt, 9000, 50, 0, 0, &count), -1);
    hsw_fault_clear();
    EXPECT_EQ(qk_platform_pktlist_size(list), 1u);
    EXPECT_EQ(now(pkt), before);
    // So does qk_sw_tso: the slot empty, nothing left in its (output) list.
    drain(list);
    qk_platform_pkt_t slot = load(tcp_frame(3000, 7, 1, 0x11), 1000);
    ASSERT_EQ(hsw_fault_arm_after("vmk_PktAlloc", 1, 1), VMK_OK);
    EXPECT_EQ(qk_sw_tso(ctx, &slot, list, 14, 1400), -1);
    hsw_fault_clear();
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(qk_platform_pktlist_size(list), 0u);
}

// An 802.3 frame (format 2: IPv4 at 17) gets its length field set in every
// segment; in the header-update mode each segment takes the packet's
// metadata but asks the host for neither segmentation nor checksum, and
// its outer headers are written for its own inner length.
TEST_F(SwTso, BehindAnEncapsulationThe8023LengthAndTheOuterHeaders)
{
    ctx->pkt_list = list;
    const uint32_t payload[3] = {1000, 1000, 500};

    // 802.3 with LLC: three bytes behind the MACs and the length.
    bytes llc = tcp_frame(2500, 100, 5000, 0x11, 50);
    const uint8_t sap[3] = {0x06, 0x06, 0x03};
    llc.insert(llc.begin() + 50 + 14, sap, sap + 3);
    ctx->encap_type = 2;
    qk_platform_pkt_t pkt = load(llc, 1000);
    qk_platform_pktlist_enqueue(list, pkt, nullptr);
    uint8_t count = 0;
    ASSERT_EQ(qk_packet_handle_tso(ctx, pkt, 9000, 50, 0, 0, &count), 0);
    EXPECT_EQ(count, 2);
    std::vector<bytes> all = drain(list);
    ASSERT_EQ(all.size(), 3u);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(all[i].size(), 50 + 57 + payload[i]) << i;
        EXPECT_EQ(be16(&all[i][50 + 12]), 57 + payload[i] - 14) << "802.3 length " << i;
        EXPECT_EQ(be16(&all[i][50 + 17 + 2]), 40 + payload[i]) << "IPv4 total length " << i;
    }

    // Header update: outer headers for each segment's inner length.
    ctx->encap_type = 1;
    ctx->l3_offset = 14;
    static const uint8_t dmac[6] = {0x00, 0x50, 0x56, 0x0a, 0x0b, 0x0c};
    memcpy(ctx->lisp.outer_dmac, dmac, 6);
    ctx->lisp.outer_sip = 0x0a430001;
    ctx->lisp.outer_dip = 0x0a430002;
    ctx->lisp.vni = 5000;
    pkt = load(tcp_frame(2500, 100, 5000, 0x11, 50), 1000);
    qk_platform_packet_set_must_csum(pkt);
    qk_platform_set_hw_vlan_tag(pkt, (uint16_t)(3u << 13 | 100));
    qk_platform_pktlist_enqueue(list, pkt, nullptr);
    ASSERT_EQ(qk_packet_handle_tso(ctx, pkt, 9000, 50, 0, 1, &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(qk_platform_pktlist_size(list), 3u);
    int i = 0;
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(list); p; p = qk_platform_pktlist_next(list, p), i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(qk_platform_packet_is_large_tcp(p));
        EXPECT_FALSE(qk_platform_packet_is_must_csum(p));
        uint16_t tci = 0;
        qk_platform_get_hw_vlan_tag(p, &tci);
        EXPECT_EQ(tci, (uint16_t)(3u << 13 | 100)) << "the packet's metadata";
        const uint8_t *f = qk_platform_packet_contents(p);
        EXPECT_EQ(memcmp(f, dmac, 6), 0);
        EXPECT_EQ(be16(f + 14 + 2), 54 + payload[i] + 36) << "outer total length";
        EXPECT_EQ(be16(f + 34 + 4), 54 + payload[i] + 16) << "UDP length";
        EXPECT_EQ(be32(f + 50 + 38), 5000u + 1000u * (uint32_t)i);
    }
}

// A frame whose buffer is shared (a clone) is first copied private; the
// copy's failure leaves the caller's slot empty and nothing in the list.
TEST_F(SwTso, ASharedFrameIsCopiedFirstAndAFailedCopyEmptiesTheSlot)
{
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "copy fails" : "copy made");
        qk_platform_pkt_t orig = load(tcp_frame(3000, 7, 1, 0x19), 1460);
        qk_platform_pkt_t slot = nullptr;
        ASSERT_EQ(vmk_PktClone(orig, &slot), VMK_OK);
        qk_platform_packet_set_large_tcp(slot, 1460);
        ASSERT_FALSE(qk_platform_packet_is_writable(slot));
        if (fail) {
            ASSERT_EQ(hsw_fault_arm_after("vmk_PktPartialCopyWithHeadroom", 0, 1), VMK_OK);
        }
        const int32_t r = qk_sw_tso(ctx, &slot, list, 14, 1400);
        hsw_fault_clear();
        EXPECT_EQ(slot, nullptr);
        if (fail) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(qk_platform_pktlist_size(list), 0u);
        } else {
            EXPECT_EQ(r, 3);
            const std::vector<bytes> segs = drain(list);
            ASSERT_EQ(segs.size(), 3u);
            EXPECT_EQ(segs[0][47], 0x18) << "the copy's flags cleared";
            EXPECT_EQ(segs[2][47], 0x19);
        }
        EXPECT_EQ(now(orig)[47], 0x19) << "the shared buffer untouched";
        qk_platform_packet_free(orig);
    }
}

}  // namespace
