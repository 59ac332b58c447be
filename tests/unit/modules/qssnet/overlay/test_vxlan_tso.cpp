// Segmentation of VXLAN-encapsulated TCP in the loaded data path: the late
// decision over a list cuts a large packet into segments in its place
// (lengths, sequence numbers, FIN on the last, checksums by tshark's checks,
// the payload whole), takes the uplink's MTU (1500 when unset or not a
// port), reads the inner header behind a security-group tag, leaves a packet
// that fits, only marks one for an uplink that offloads VXLAN, and drops
// what cannot be cut (counted as reason 14).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "ctl_pcap.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_module.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint32_t UPLINK = 20, VM = 51;
constexpr uint32_t SEQ = 0x10203040;

uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// The payload byte at offset i.
uint8_t pat(uint32_t i)
{
    return (uint8_t)(i * 7 + (i >> 8));
}

struct frame_opts {
    uint32_t payload = 4000;
    bool ipv6 = false;
    bool tag = false;       // an 8-byte security-group tag before the inner IPv4 header
    uint8_t flags = 0x19;   // FIN PSH ACK
    int32_t total_extra = 0;  // added to the inner length field
};

// Outer Ethernet, IPv4, UDP to 4789 and VXLAN (VNI 5000), the inner
// Ethernet header, IPv4 or IPv6, a 32-byte TCP header (timestamps) and the
// payload.
bytes vxlan_frame(const frame_opts &o)
{
    const uint32_t inner_l3 = 64 + (o.tag ? 8 : 0);
    const uint32_t nh = o.ipv6 ? 40 : 20;
    const uint32_t h = inner_l3 + nh + 32;
    bytes f(h + o.payload, 0);
    uint8_t *e = f.data();
    const uint8_t outer[50] = {0x00, 0x50, 0x56, 0x67, 0x02, 0xfe, 0x00, 0x50, 0x56, 0x67, 0x01, 0xfe, 0x08, 0x00,
                               0x45, 0,    0,    0,    0,    0,    0x40, 0,    64,   17,   0,    0,    10,   67,
                               0,    1,    10,   67,   0,    2,    0xf1, 0x23, 0x12, 0xb5, 0,    0,    0,    0,
                               0x08, 0,    0,    0,    0,    0x13, 0x88, 0};
    memcpy(e, outer, 50);
    put16(e + 16, (uint32_t)f.size() - 14);
    put16(e + 38, (uint32_t)f.size() - 34);
    qk_ip_hdr_checksum_set(e + 14);
    const uint8_t ieth[14] = {0x00, 0x50, 0x56, 0x67, 0x02, 0x01, 0x00, 0x50, 0x56, 0x67, 0x01, 0x01,
                              (uint8_t)(o.ipv6 ? 0x86 : 0x08), (uint8_t)(o.ipv6 ? 0xdd : 0x00)};
    memcpy(e + 50, ieth, 14);
    uint8_t *ip = e + inner_l3;
    if (o.ipv6) {
        const uint8_t h6[8] = {0x60, 0, 0, 0, 0, 0, 6, 64};
        memcpy(ip, h6, 8);
        put16(ip + 4, (uint32_t)(32 + o.payload + o.total_extra));
        for (int i = 0; i < 16; i++) {
            ip[8 + i] = (uint8_t)(i == 0 ? 0xfd : i == 15 ? 1 : 0);
            ip[24 + i] = (uint8_t)(i == 0 ? 0xfd : i == 15 ? 2 : 0);
        }
    } else {
        const uint8_t h4[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, 6, 0, 0, 192, 168, 50, 1, 192, 168, 50, 2};
        memcpy(ip, h4, 20);
        put16(ip + 2, (uint32_t)(20 + 32 + o.payload + o.total_extra));
        qk_ip_hdr_checksum_set(ip);
    }
    uint8_t *t = ip + nh;
    const uint8_t tcp[32] = {0x9c, 0x40, 0x13, 0x89, (uint8_t)(SEQ >> 24), (uint8_t)(SEQ >> 16), (uint8_t)(SEQ >> 8),
                             (uint8_t)SEQ, 0, 0, 0, 1, 0x80, o.flags, 0x01, 0xf5, 0, 0, 0, 0,
                             1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 7};
    memcpy(t, tcp, 32);
    for (uint32_t i = 0; i < o.payload; i++)
        t[32 + i] = pat(i);
    return f;
}

qk_platform_pkt_t load(const bytes &f, uint32_t mss)
{
    qk_platform_pkt_t p = nullptr;
    if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p) != VMK_OK)
        return nullptr;
    memcpy(qk_platform_packet_contents(p), f.data(), f.size());
    if (mss) {
        qk_platform_packet_set_large_tcp(p, mss);
        qk_platform_packet_set_must_csum(p);
    }
    return p;
}

bytes now(qk_platform_pkt_t p)
{
    return bytes(qk_platform_packet_contents(p), qk_platform_packet_contents(p) + qk_platform_packet_length(p));
}

// tshark's fields of the frames, a line each.
std::string tshark(const std::vector<bytes> &frames, const std::string &fields)
{
    std::string path = "/tmp/vxlan_tso_" + std::to_string(getpid()) + ".pcap";
    EXPECT_TRUE(ctl_write_pcap(path, frames));
    std::string out = ctl_run("tshark -n -r " + path +
                              " -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -T fields -E separator='|' " +
                              fields + " 2>/dev/null");
    unlink(path.c_str());
    return out;
}

class VxlanTso : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    alignas(16) uint8_t list_space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t list = reinterpret_cast<qk_platform_pktlist_t>(list_space);

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { EXPECT_EQ(host.stop(), 0u); }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        for (uint32_t ltl : {UPLINK, VM}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = ltl == UPLINK ? QK_PORT_TYPE_PHYS : QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u);
            }
        }
        set_mtu(1500);
        qk_port_entry_set_offload_flags(UPLINK, 0);
        qk_platform_pktlist_clear(list);
        ctx->pkt_list = list;
        ctx->dest_ltl = UPLINK;
        ctx->act_src_ltl = VM;
        ctx->l3_type = QK_L3_IPV4;
        ctx->l3_offset = 14;
        ctx->l4_offset = 34;
        ctx->ip_proto = 6;
    }
    void TearDown() override
    {
        qk_platform_pktlist_free(list);
        delete scope;
    }
    static void set_mtu(uint32_t mtu) { qk_port_st(qk_get_ltl_port_entry_valid(UPLINK)->mtu, mtu); }

    // Runs the late decision over [a small frame, the large one, another
    // small one]: the frames of the list after it, the small ones checked
    // in place and left out.
    std::vector<bytes> run(const bytes &large, uint32_t mss)
    {
        const bytes small = vxlan_frame({.payload = 10, .flags = 0x18});
        qk_platform_pktlist_enqueue(list, load(small, 0), nullptr);
        qk_platform_pkt_t p = load(large, mss);
        EXPECT_NE(p, nullptr);
        qk_platform_pktlist_enqueue(list, p, nullptr);
        qk_platform_pktlist_enqueue(list, load(small, 0), nullptr);
        vxlan_late_tso(ctx);
        std::vector<bytes> out;
        qk_platform_pkt_t q;
        while ((q = qk_platform_pktlist_dequeue(list, nullptr)) != nullptr) {
            EXPECT_FALSE(qk_platform_packet_is_large_tcp(q));
            if (qk_platform_packet_length(q) != small.size()) {
                EXPECT_FALSE(qk_platform_packet_is_must_csum(q));
                out.push_back(now(q));
            } else {
                EXPECT_EQ(now(q), small);
                EXPECT_TRUE(out.empty() || qk_platform_pktlist_is_empty(list)) << "a small frame moved";
            }
            qk_platform_packet_free(q);
        }
        return out;
    }

    static qk_l2lisp_stats_t vm_stats()
    {
        qk_l2lisp_stats_t s{};
        EXPECT_EQ(qk_l2lisp_get_port_stats(VM, &s), 0u);
        return s;
    }
};
hsw_test_host VxlanTso::host;

// The payload of segments (behind h header bytes) joined.
bytes joined(const std::vector<bytes> &segs, uint32_t h)
{
    bytes all;
    for (const bytes &s : segs)
        all.insert(all.end(), s.begin() + h, s.end());
    return all;
}

TEST_F(VxlanTso, CutsALargePacketInItsPlaceWithinTheMtu)
{
    // H = 64 + 20 + 32 = 116; MSS 1448 lowered to 1500 - 116 = 1384.
    const bytes large = vxlan_frame({});
    std::vector<bytes> segs = run(large, 1448);
    ASSERT_EQ(segs.size(), 3u);
    const uint32_t want_len[3] = {1500, 1500, 1348};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const bytes &s = segs[(size_t)i];
        ASSERT_EQ(s.size(), want_len[i]);
        EXPECT_EQ(be16(&s[16]), want_len[i] - 14) << "outer total length";
        EXPECT_EQ(be16(&s[38]), want_len[i] - 34) << "UDP length";
        EXPECT_EQ(be16(&s[66]), want_len[i] - 64) << "inner total length";
        EXPECT_EQ(be32(&s[88]), SEQ + 1384u * (uint32_t)i);
        EXPECT_EQ(s[97], i == 2 ? 0x19 : 0x18) << "FIN on the last only";
        EXPECT_EQ(be16(&s[68]), 0x1234) << "inner identification kept";
        EXPECT_TRUE(std::equal(s.begin(), s.begin() + 14 + 2, large.begin())) << "outer header kept";
        EXPECT_TRUE(std::equal(s.begin() + 42, s.begin() + 66, large.begin() + 42)) << "VXLAN and inner Ethernet";
    }
    bytes want(large.begin() + 116, large.end());
    EXPECT_EQ(joined(segs, 116), want);
    EXPECT_EQ(tshark(segs, "-e vxlan.vni -e ip.len -e ip.checksum.status -e udp.length -e tcp.len "
                           "-e tcp.checksum.status -e tcp.flags.fin"),
              "5000|1486,1436|1,1|1466|1384|1|0\n"
              "5000|1486,1436|1,1|1466|1384|1|0\n"
              "5000|1334,1284|1,1|1314|1232|1|1\n");
}

TEST_F(VxlanTso, TakesTheMtuOfAPortThatHasOneElse1500)
{
    struct {
        uint32_t dest, mtu, mss, payload;
        size_t segments;
        uint32_t first_len;
    } cases[] = {
        {UPLINK, 9000, 1448, 4000, 3, 116 + 1448},  // MSS below the MTU's room
        {UPLINK, 1, 1448, 4000, 3, 1500},           // unset: 1500, not 1 - 116
        {UPLINK, 1400, 1448, 4000, 4, 1400},
        {1048, 9000, 1448, 4000, 3, 1500},          // not a port
        {UPLINK, 1500, 1448, 1384, 1, 1500},        // a payload of the segment size fits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("dest " + std::to_string(c.dest) + " mtu " + std::to_string(c.mtu));
        set_mtu(c.mtu);
        ctx->dest_ltl = c.dest;
        const bytes large = vxlan_frame({.payload = c.payload});
        std::vector<bytes> segs = run(large, c.mss);
        ASSERT_EQ(segs.size(), c.segments);
        EXPECT_EQ(segs[0].size(), c.first_len);
        EXPECT_EQ(joined(segs, 116), bytes(large.begin() + 116, large.end()));
        if (c.segments == 1) {
            // Left as it came but for its checksum, now complete; FIN kept.
            bytes want = large;
            want[116 - 32 + 16] = segs[0][116 - 32 + 16];
            want[116 - 32 + 17] = segs[0][116 - 32 + 17];
            EXPECT_EQ(segs[0], want);
            EXPECT_EQ(tshark(segs, "-e tcp.checksum.status -e tcp.flags.fin"), "1|1\n");
        }
    }
}

TEST_F(VxlanTso, ReadsTheInnerHeaderBehindTheTagAndCutsIpv6)
{
    // With the tag the inner IPv4 header is at 72: H = 124, seg 1376.
    ctx->lisp.tag_inserted = 1;
    const bytes tagged = vxlan_frame({.payload = 3000, .tag = true});
    std::vector<bytes> segs = run(tagged, 1448);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].size(), 1500u);
    EXPECT_EQ(be16(&segs[0][74]), 1500u - 72u) << "inner total length";
    EXPECT_EQ(be16(&segs[2][74]), 124u + 248u - 72u);
    EXPECT_EQ(be32(&segs[1][96]), SEQ + 1376u);
    EXPECT_EQ(joined(segs, 124), bytes(tagged.begin() + 124, tagged.end()));

    // IPv6: the TCP header where the parse found it, H = 64 + 40 + 32 = 136.
    ctx->lisp.tag_inserted = 0;
    ctx->l3_type = QK_L3_IPV6;
    ctx->l4_offset = 54;
    const bytes v6 = vxlan_frame({.payload = 3000, .ipv6 = true});
    segs = run(v6, 1448);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(joined(segs, 136), bytes(v6.begin() + 136, v6.end()));
    EXPECT_EQ(tshark(segs, "-e ipv6.plen -e udp.length -e tcp.seq_raw -e tcp.checksum.status -e tcp.flags.fin"),
              "1396|1466|" + std::to_string(SEQ) + "|1|0\n1396|1466|" + std::to_string(SEQ + 1364) +
                  "|1|0\n304|374|" + std::to_string(SEQ + 2728) + "|1|1\n");
}

TEST_F(VxlanTso, AnUplinkThatOffloadsVxlanGetsThePacketMarkedWhole)
{
    qk_port_entry_set_offload_flags(UPLINK, 1);
    const bytes large = vxlan_frame({});
    qk_platform_pkt_t p = load(large, 1448);
    qk_platform_pktlist_enqueue(list, p, nullptr);
    vxlan_late_tso(ctx);
    ASSERT_EQ(qk_platform_pktlist_size(list), 1u);
    EXPECT_EQ(qk_platform_pktlist_head(list), p);
    EXPECT_TRUE(qk_platform_packet_is_large_tcp(p));
    EXPECT_TRUE(vmk_PktIsEncapsulated(p));
    EXPECT_EQ(now(p), large);
}

// With the egress-tagging flag every packet of the list leaves tagged:
// those that need no cut, one marked for an uplink that offloads VXLAN,
// and each segment; the encapsulation VLAN (a leaf-mode channel's) is the
// tag when set, else the frame's VLAN. Without the flag none is tagged.
TEST_F(VxlanTso, EgressTaggingTagsEveryPacketOfTheList)
{
    struct {
        const char *what;
        uint8_t tag_needed;
        uint16_t encap_vlan;
        uint32_t offload;
        size_t packets;
        uint16_t want;
    } cases[] = {
        {"segments and small packets, frame VLAN", 1, 0, 0, 5, (uint16_t)(5u << 13 | 100)},
        {"segments and small packets, encapsulation VLAN", 1, 3000, 0, 5, (uint16_t)(5u << 13 | 3000)},
        {"marked for offload", 1, 0, 1, 3, (uint16_t)(5u << 13 | 100)},
        {"no egress tagging", 0, 0, 0, 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ctx->tag_needed = c.tag_needed;
        ctx->cos = 5;
        ctx->vlan = 100;
        ctx->vlan_word = c.encap_vlan;
        qk_port_entry_set_offload_flags(UPLINK, c.offload);
        const bytes small = vxlan_frame({.payload = 10, .flags = 0x18});
        qk_platform_pktlist_enqueue(list, load(small, 0), nullptr);
        qk_platform_pktlist_enqueue(list, load(vxlan_frame({}), 1448), nullptr);
        qk_platform_pktlist_enqueue(list, load(small, 0), nullptr);
        vxlan_late_tso(ctx);
        ASSERT_EQ(qk_platform_pktlist_size(list), c.packets);
        int i = 0;
        for (qk_platform_pkt_t p = qk_platform_pktlist_head(list); p; p = qk_platform_pktlist_next(list, p), i++) {
            uint16_t tci = 0;
            qk_platform_get_hw_vlan_tag(p, &tci);
            EXPECT_EQ(tci, c.want) << "packet " << i;
        }
        qk_platform_pktlist_free(list);
        qk_platform_pktlist_clear(list);
    }
    ctx->tag_needed = 0;
    ctx->vlan_word = 0;
}

TEST_F(VxlanTso, DropsWhatCannotBeCutAndCountsIt)
{
    struct {
        const char *what;
        uint32_t mss, payload;
        int32_t total_extra;
        uint32_t mtu;
        bool cut;
    } cases[] = {
        {"MSS 1: 4000 segments", 1, 4000, 0, 1500, false},
        {"49 packets", 100, 100 * 48 + 1, 0, 1500, false},
        {"48 packets", 100, 100 * 48, 0, 1500, true},
        {"total length past the frame", 1448, 4000, 1, 1500, false},
        {"MTU leaves no room", 1448, 4000, 0, 100, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_mtu(c.mtu);
        const uint32_t before = vm_stats().drops;
        const bytes large = vxlan_frame({.payload = c.payload, .total_extra = c.total_extra});
        qk_platform_pkt_t p = load(large, c.mss);
        qk_platform_pktlist_enqueue(list, p, nullptr);
        vxlan_late_tso(ctx);
        const qk_l2lisp_stats_t s = vm_stats();
        if (c.cut) {
            EXPECT_EQ(qk_platform_pktlist_size(list), 48u);
            EXPECT_EQ(s.drops, before);
        } else {
            EXPECT_EQ(qk_platform_pktlist_size(list), 0u) << "dropped";
            EXPECT_EQ(s.drops, before + 1);
            EXPECT_TRUE(s.drop_reasons & (1u << QK_VXLAN_DROP_TSO));
        }
        qk_platform_pktlist_free(list);
        qk_platform_pktlist_clear(list);
    }
    // The direct call: a packet that cannot be cut stays for the caller.
    const bytes large = vxlan_frame({});
    qk_platform_pkt_t p = load(large, 1);
    qk_platform_pktlist_enqueue(list, p, nullptr);
    EXPECT_EQ(qk_vxlan_tso(ctx, nullptr, p), -1);
    EXPECT_EQ(qk_platform_pktlist_head(list), p);
    // An inner kind that is neither IPv4 nor IPv6 is left as it is.
    ctx->l3_type = QK_L3_NONE;
    vxlan_late_tso(ctx);
    EXPECT_EQ(qk_platform_pktlist_head(list), p);
    EXPECT_TRUE(qk_platform_packet_is_large_tcp(p));
}

}  // namespace
