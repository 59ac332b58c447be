// The encapsulating paths' header helpers and the VXLAN outer header: fixed
// byte vectors, and the written frame read back by tshark's VXLAN decoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/qk_bd.h"
#include "ctl_pcap.h"
#include "overlay/qk_hdr_utils.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "vmk/vmk.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes hex(const char *text)
{
    return ctl_hex(text);
}

struct ctx_holder {
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *get() { return reinterpret_cast<qk_packet_context *>(mem.get()); }
};

TEST(HdrUtils, MasksPrefixesAndEthernetHeaders)
{
    struct {
        uint8_t len;
        uint32_t mask;
    } masks[] = {{0, 0}, {1, 0x80000000u}, {24, 0xFFFFFF00u}, {31, 0xFFFFFFFEu}, {32, 0xFFFFFFFFu}};
    for (auto &m : masks)
        EXPECT_EQ(ip_bits2mask(m.len), m.mask) << (int)m.len;

    qk_ipv4_prefix_t a{0x0a000000u, 24}, b{0x0a000000u, 25}, c{}, d{0x0a000001u, 24};
    EXPECT_EQ(ip_match_prefix(&a, &b), 0u) << "same address, other length";
    EXPECT_EQ(ip_match_prefix(&a, &d), 0u) << "host bits are not masked";
    ip_copy_prefix(&a, &c);
    EXPECT_EQ(ip_match_prefix(&a, &c), 1u);

    const uint8_t smac[6] = {0x00, 0x50, 0x56, 0xc8, 0x00, 0x01}, dmac[6] = {0x02, 0, 0, 0, 0, 0xfa};
    uint8_t h[18];
    memset(h, 0xee, sizeof h);
    qk_encap_ether_hdr(h, smac, dmac, 0x0800);
    EXPECT_EQ(bytes(h, h + 14), hex("0200000000fa 005056c80001 0800"));
    EXPECT_EQ(h[14], 0xee) << "14 bytes written";
    qk_encap_ether_vlan_hdr(h, smac, dmac, 0x1064, 0x86dd);
    EXPECT_EQ(bytes(h, h + 18), hex("0200000000fa 005056c80001 8100 0064 86dd")) << "bits 12-15 of the VLAN dropped";
}

TEST(HdrUtils, AddressTexts)
{
    struct {
        const char *addr;
        int compress;
        const char *text;
    } cases[] = {
        {"20010db8000000000000000000000001", 1, "2001:db8::1"},
        {"00000000000000000000000000000000", 1, "::"},
        {"00010000000000020000000000000003", 1, "1:0:0:2::3"},
        {"00010000000000000000000000000000", 1, "1::"},
        {"00000000000000000000000000000001", 1, "::1"},
        {"20010db8000000000000000000000001", 0, "2001:db8:0:0:0:0:0:1"},
        {"fe800000000000000250 56fffec80001", 1, "fe80::250:56ff:fec8:1"},
    };
    for (auto &c : cases) {
        bytes a = hex(c.addr);
        ASSERT_EQ(a.size(), 16u);
        EXPECT_STREQ(ipv6_print_addr(a.data(), c.compress), c.text) << c.addr;
    }
    EXPECT_STREQ(ipv6_print_addr(nullptr, 1), "0::");
    qk_ipv6_prefix_t p{};
    p.addr[0] = 0x20;
    p.addr[1] = 0x01;
    p.len = 16;
    EXPECT_STREQ(ipv6_print_prefix(&p, 1), "2001::/16");

    qk_ipv4_prefix_t v4{0x0ac80000u, 16};
    EXPECT_STREQ(ip_print_prefix(&v4), "10.200.0.0/16");
    const char *first = ip_print_addr(0xc0a83201u);
    EXPECT_STREQ(first, "192.168.50.1");
    for (int i = 0; i < 7; i++)
        ip_print_addr(0x01010101u);
    EXPECT_STREQ(first, "192.168.50.1") << "eight texts live at once";
    ip_print_addr(0x0a000001u);
    EXPECT_STREQ(first, "10.0.0.1") << "the ninth reuses the first buffer";
}

// The inner frame of the header tests: 00:50:56:c8:00:20 to :30, IPv4 TOS
// 0x28, UDP 192.168.50.1:40000 to 192.168.50.250:5001, four bytes of data.
bytes inner_frame()
{
    return hex("005056c80030 005056c80020 0800"
               "4528 0020 0001 0000 4011 0000 c0a83201 c0a832fa"
               "9c40 1389 000c 0000 deadbeef");
}

void inner_ipv4_udp(qk_packet_context *ctx)
{
    ctx->l3_type = QK_L3_IPV4;
    ctx->l3_offset = 14;
    ctx->l4_type = QK_L4_TCPUDP;
    ctx->ip_proto = 17;
}

TEST(HdrUtils, UdpSourcePortCarriesTheInnerFlow)
{
    ctx_holder h;
    qk_packet_context *ctx = h.get();
    bytes f = inner_frame();
    inner_ipv4_udp(ctx);
    EXPECT_EQ(qk_packet_alloc_udp_sport(ctx, f.data()), 0xfd5d) << "addresses and ports";
    ctx->l4_type = QK_L4_NONE;
    EXPECT_EQ(qk_packet_alloc_udp_sport(ctx, f.data()), 0xfd47) << "transport header not decoded: addresses only";
    ctx->l4_type = QK_L4_TCPUDP;
    ctx->ip_proto = 1;
    EXPECT_EQ(qk_packet_alloc_udp_sport(ctx, f.data()), 0xfd47) << "not TCP or UDP";
    bytes arp = hex("ffffffffffff 005056c80020 0806");
    ctx->l3_type = QK_L3_ARP;
    EXPECT_EQ(qk_packet_alloc_udp_sport(ctx, arp.data()), 0xf1b3) << "the MAC addresses";
    for (uint32_t i = 0; i < 2000; i++) {
        bytes m = arp;
        memcpy(m.data() + 8, &i, 4);
        uint16_t port = qk_packet_alloc_udp_sport(ctx, m.data());
        ASSERT_GE(port, 0xF000);
        ASSERT_LE(port, 0xFFFC);
    }
}

class VxlanHeader : public ::testing::Test {
protected:
    ctx_holder holder;
    qk_packet_context *ctx = holder.get();
    vmk_PktHandle *pkt = nullptr;
    uint16_t saved_port = qk_global_vxlan_udp_port;

    void SetUp() override
    {
        bytes f = inner_frame();
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size() + QK_VXLAN_HDR_LEN, 0, &pkt), VMK_OK);
        uint8_t *c = qk_platform_packet_contents(pkt);
        memset(c, 0xa5, QK_VXLAN_HDR_LEN);  // stale bytes of the buffer
        memcpy(c + QK_VXLAN_HDR_LEN, f.data(), f.size());
        inner_ipv4_udp(ctx);
        const uint8_t dmac[6] = {0x02, 0, 0, 0, 0, 0xfa}, smac[6] = {0x00, 0x50, 0x56, 0xc8, 0x00, 0x01};
        memcpy(ctx->lisp.outer_dmac, dmac, 6);
        memcpy(ctx->lisp.outer_smac, smac, 6);
        ctx->lisp.outer_sip = 0x0ac80001u;
        ctx->lisp.outer_dip = 0x0ac800fau;
        ctx->lisp.vni = 5000;
        qk_global_vxlan_udp_port = 4789;
    }
    void TearDown() override
    {
        if (pkt)
            qk_platform_packet_free(pkt);
        qk_global_vxlan_udp_port = saved_port;
    }
    bytes outer() const
    {
        const uint8_t *c = qk_platform_packet_contents(pkt);
        return bytes(c, c + QK_VXLAN_HDR_LEN);
    }
    bytes frame() const
    {
        const uint8_t *c = qk_platform_packet_contents(pkt);
        return bytes(c, c + qk_platform_packet_length(pkt));
    }
};

TEST_F(VxlanHeader, OuterHeaderBytes)
{
    qk_l2lisp_update_header(ctx, pkt, (uint32_t)inner_frame().size(), 0);
    EXPECT_EQ(outer(), hex("0200000000fa 005056c80001 0800"
                           "4528 0052 0000 4000 4011 23e9 0ac80001 0ac800fa"
                           "fd5d 12b5 003e 0000"
                           "08000000 00138800"));
    EXPECT_EQ(ctx->lisp.hdr, qk_platform_packet_contents(pkt));
    EXPECT_EQ(ctx->lisp.tag_inserted, 0);

    // Another port and VNI; a non-IP inner frame carries TOS 0.
    qk_global_vxlan_udp_port = 8472;
    ctx->lisp.vni = 0xabcdef;
    ctx->l3_type = QK_L3_ARP;
    qk_l2lisp_update_header(ctx, pkt, 46, 0);
    bytes o = outer();
    EXPECT_EQ(o[15], 0) << "TOS";
    EXPECT_EQ(bytes(o.begin() + 36, o.begin() + 38), hex("2118"));
    EXPECT_EQ(bytes(o.begin() + 42, o.end()), hex("08000000 abcdef00"));
}

// The frame as tshark's VXLAN decoder reads it: the VNI, both VTEPs, DF,
// TTL 64, UDP checksum 0, port 4789, the modelled source port and the inner
// frame behind the header.
TEST_F(VxlanHeader, TsharkReadsTheVxlanFrame)
{
    if (!ctl_have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    qk_l2lisp_update_header(ctx, pkt, (uint32_t)inner_frame().size(), 0);
    std::string path = "/tmp/vxlan_hdr_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(ctl_write_pcap(path, {frame()}));
    std::vector<std::string> lines =
        ctl_tshark_fields(path, {"vxlan.vni", "vxlan.flags", "ip.src", "ip.dst", "ip.flags.df", "ip.ttl",
                                 "ip.dsfield", "udp.srcport", "udp.dstport", "udp.checksum", "eth.src"});
    unlink(path.c_str());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "5000|0x0800|10.200.0.1,192.168.50.1|10.200.0.250,192.168.50.250|1,0|64,64|0x28,0x28|"
                        "64861,40000|4789,5001|0x0000,0x0000|00:50:56:c8:00:01,00:50:56:c8:00:20");
}

// The checksum completion sums only what the frame holds.
TEST(L4Checksum, CompletesWithinTheFrameAndRefusesALongerClaim)
{
    // UDP 192.168.50.1:40000 -> 192.168.50.250:5001 with the pseudo-header
    // sum in its field (0xc0a8+0x3201+0xc0a8+0x32fa+0x0011+0x000c folded).
    bytes ip = hex("4500 0020 0001 0000 4011 0000 c0a83201 c0a832fa"
                   "9c40 1389 000c e669 deadbeef");
    bytes f = ip;
    ASSERT_EQ(qk_l4_checksum_complete(f.data(), (uint32_t)f.size()), 0u);
    // The receiver's check: pseudo header + segment sum to 0xffff.
    uint32_t s = 0xc0a8 + 0x3201 + 0xc0a8 + 0x32fa + 0x0011 + 0x000c;
    for (size_t i = 20; i < f.size(); i += 2)
        s += (uint32_t)f[i] << 8 | f[i + 1];
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    EXPECT_EQ(s, 0xffffu);

    bytes longer = ip;
    longer[2] = 0xff;  // total length 65312 in a 32-byte frame
    bytes before = longer;
    EXPECT_EQ(qk_l4_checksum_complete(longer.data(), (uint32_t)longer.size()), QK_L4_CSUM_FAILED);
    EXPECT_EQ(longer, before) << "nothing written";
    bytes icmp = ip;
    icmp[9] = 1;
    EXPECT_EQ(qk_l4_checksum_complete(icmp.data(), (uint32_t)icmp.size()), QK_L4_CSUM_FAILED);

    // A UDP checksum that comes out 0 is sent as 0xffff (0 would say the
    // sender computed none).
    bytes zero = hex("4500 0022 1c46 4000 4011 9c6c c0a80001 c0a800c7"
                     "0400 0035 000e 8238 7a65726f 8caf");
    ASSERT_EQ(qk_l4_checksum_complete(zero.data(), (uint32_t)zero.size()), 0u);
    EXPECT_EQ(zero[26] << 8 | zero[27], 0xffff);

    bytes hdr = hex("4500 0020 0001 4000 4011 ffff c0a83201 c0a832fa");
    qk_ip_hdr_checksum_set(hdr.data());
    EXPECT_EQ(hdr[10] << 8 | hdr[11], 0x5480);
}

}  // namespace
