// The offloads the host does for a device that does not: a large TCP frame
// with a partial checksum cut into MSS segments (IPv4 and IPv6; lengths,
// identifications, sequence numbers, FIN and PSH on the last only) and a
// partial UDP checksum completed, all checked by tshark; a frame whose
// headers show no checksum to complete goes as it is, a large one is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "ctl_pcap.h"
#include "netdev/netdev.h"

namespace {

using bytes = std::vector<uint8_t>;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// The pseudo-header sum of the L4 data (folded, not complemented).
uint16_t pseudo(const uint8_t *ip, bool ipv6, uint8_t proto, uint32_t l4_len)
{
    uint32_t s = proto + l4_len;
    const uint8_t *a = ipv6 ? ip + 8 : ip + 12;
    for (uint32_t i = 0; i < (ipv6 ? 32u : 8u); i += 2)
        s += (uint32_t)(a[i] << 8 | a[i + 1]);
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return (uint16_t)s;
}

// Ethernet, IPv4 or IPv6, TCP (20 bytes, FIN PSH ACK) or UDP, payload; the
// L4 checksum field holding the pseudo-header sum.
bytes frame(uint32_t payload, bool ipv6, bool tcp)
{
    const uint32_t nh = ipv6 ? 40 : 20, l4h = tcp ? 20 : 8;
    bytes f(14 + nh + l4h + payload, 0);
    uint8_t *e = f.data();
    const uint8_t eth[14] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, (uint8_t)(ipv6 ? 0x86 : 0x08),
                             (uint8_t)(ipv6 ? 0xdd : 0x00)};
    memcpy(e, eth, 14);
    uint8_t *ip = e + 14;
    const uint8_t proto = tcp ? 6 : 17;
    if (ipv6) {
        ip[0] = 0x60;
        put16(ip + 4, l4h + payload);
        ip[6] = proto;
        ip[7] = 64;
        ip[8] = ip[24] = 0xfd;
        ip[23] = 1;
        ip[39] = 2;
    } else {
        const uint8_t h[20] = {0x45, 0, 0, 0, 0x12, 0x34, 0x40, 0, 64, proto, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        memcpy(ip, h, 20);
        put16(ip + 2, 20 + l4h + payload);
        uint32_t s = 0;
        for (int i = 0; i < 20; i += 2)
            s += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        while (s >> 16)
            s = (s & 0xffff) + (s >> 16);
        put16(ip + 10, (uint16_t)~s);
    }
    uint8_t *l4 = ip + nh;
    put16(l4, 40000);
    put16(l4 + 2, 5001);
    if (tcp) {
        l4[4] = 0x10;  // sequence 0x10000000
        l4[12] = 0x50;
        l4[13] = 0x19;
        put16(l4 + 14, 500);
    } else {
        put16(l4 + 4, 8 + payload);
    }
    for (uint32_t i = 0; i < payload; i++)
        l4[l4h + i] = (uint8_t)(i * 13 + 1);
    put16(l4 + (tcp ? 16 : 6), pseudo(ip, ipv6, proto, l4h + payload));
    return f;
}

bool collect(void *arg, const uint8_t *f, uint32_t n)
{
    static_cast<std::vector<bytes> *>(arg)->emplace_back(f, f + n);
    return true;
}

std::string tshark(const std::vector<bytes> &frames, const std::string &fields)
{
    std::string path = "/tmp/netdev_offload_" + std::to_string(getpid()) + ".pcap";
    EXPECT_TRUE(ctl_write_pcap(path, frames));
    std::string out = ctl_run("tshark -n -r " + path +
                              " -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE"
                              " -T fields -E separator='|' " + fields + " 2>/dev/null");
    unlink(path.c_str());
    return out;
}

TEST(NetdevOffload, CutsALargeTcpFrameIntoCompleteSegments)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        const bytes f = frame(4000, ipv6, true);
        std::vector<bytes> out;
        ASSERT_TRUE(hsw_netdev_soft_offload(f.data(), (uint32_t)f.size(), {1448, true, false}, collect, &out));
        ASSERT_EQ(out.size(), 3u);
        const std::string len = ipv6 ? "-e ipv6.plen" : "-e ip.len -e ip.id -e ip.checksum.status";
        const std::string id0 = ipv6 ? "" : "0x1234|1|", id1 = ipv6 ? "" : "0x1235|1|", id2 = ipv6 ? "" : "0x1236|1|";
        const uint32_t hl = ipv6 ? 20 : 40;
        EXPECT_EQ(tshark(out, len + " -e tcp.seq_raw -e tcp.len -e tcp.flags.fin -e tcp.flags.push"
                                    " -e tcp.checksum.status"),
                  std::to_string(hl + 1448) + "|" + id0 + "268435456|1448|0|0|1\n" + std::to_string(hl + 1448) + "|" +
                      id1 + "268436904|1448|0|0|1\n" + std::to_string(hl + 1104) + "|" + id2 +
                      "268438352|1104|1|1|1\n");
        bytes joined;
        const uint32_t h = 14 + (ipv6 ? 40 : 20) + 20;
        for (const bytes &s : out)
            joined.insert(joined.end(), s.begin() + h, s.end());
        EXPECT_EQ(joined, bytes(f.begin() + h, f.end()));
    }
}

TEST(NetdevOffload, CompletesAPartialChecksumAndRefusesWhatItCannotDo)
{
    const bytes udp = frame(100, false, false);
    std::vector<bytes> out;
    ASSERT_TRUE(hsw_netdev_soft_offload(udp.data(), (uint32_t)udp.size(), {0, true, false}, collect, &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tshark(out, "-e udp.length -e udp.checksum.status"), "108|1\n");
    // A fitting TCP frame with the large mark: one frame, complete.
    const bytes small = frame(1000, true, true);
    out.clear();
    ASSERT_TRUE(hsw_netdev_soft_offload(small.data(), (uint32_t)small.size(), {1448, true, false}, collect, &out));
    EXPECT_EQ(tshark(out, "-e tcp.len -e tcp.checksum.status -e tcp.flags.fin"), "1000|1|1\n");
    // Not IP, a length past the frame, an IPv4 fragment, a UDP checksum of
    // 0 (none): a checksum goes as it is, a large frame is refused.
    bytes arp = udp, past = udp, frag = udp, none = udp;
    arp[12] = 0x08;
    arp[13] = 0x06;
    put16(&past[16], 2000);
    put16(&frag[20], 0x2000);
    put16(&none[14 + 20 + 6], 0);
    for (const bytes *b : {&arp, &past, &frag, &none}) {
        out.clear();
        EXPECT_TRUE(hsw_netdev_soft_offload(b->data(), (uint32_t)b->size(), {0, true, false}, collect, &out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], *b);
        out.clear();
        if (b != &none) {
            EXPECT_FALSE(hsw_netdev_soft_offload(b->data(), (uint32_t)b->size(), {1448, true, false}, collect, &out));
            EXPECT_TRUE(out.empty());
        }
    }
}


// inner in a VXLAN header (VNI 5000, to 4789) behind an outer Ethernet and
// IPv4 (identification 0x0100, DF) or IPv6 header; the outer UDP checksum 0
// or, when asked, one over the frame as it is (the inner checksum partial).
bytes vxlan_of(const bytes &inner, bool ipv6, bool udp_csum)
{
    const uint32_t nh = ipv6 ? 40 : 20, udp_len = 8 + 8 + (uint32_t)inner.size();
    bytes f(14 + nh + udp_len, 0);
    const uint8_t eth[14] = {2, 0, 0, 0, 0, 0x20, 2, 0, 0, 0, 0, 0x10, (uint8_t)(ipv6 ? 0x86 : 0x08),
                             (uint8_t)(ipv6 ? 0xdd : 0x00)};
    memcpy(f.data(), eth, 14);
    uint8_t *ip = f.data() + 14;
    if (ipv6) {
        ip[0] = 0x60;
        put16(ip + 4, udp_len);
        ip[6] = 17;
        ip[7] = 64;
        ip[8] = ip[24] = 0xfd;
        ip[23] = 0x10;
        ip[39] = 0x20;
    } else {
        const uint8_t h[20] = {0x45, 0, 0, 0, 0x01, 0x00, 0x40, 0, 64, 17, 0, 0, 10, 67, 0, 1, 10, 67, 0, 2};
        memcpy(ip, h, 20);
        put16(ip + 2, nh + udp_len);
        uint32_t s = 0;
        for (int i = 0; i < 20; i += 2)
            s += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        while (s >> 16)
            s = (s & 0xffff) + (s >> 16);
        put16(ip + 10, (uint16_t)~s);
    }
    uint8_t *udp = ip + nh;
    put16(udp, 61500);
    put16(udp + 2, 4789);
    put16(udp + 4, udp_len);
    udp[8] = 0x08;
    udp[13] = 0x13;  // VNI 5000
    udp[14] = 0x88;
    memcpy(udp + 16, inner.data(), inner.size());
    if (udp_csum) {
        uint32_t s = pseudo(ip, ipv6, 17, udp_len);
        for (uint32_t i = 0; i < udp_len; i += 2)
            s += (uint32_t)(udp[i] << 8 | (i + 1 < udp_len ? udp[i + 1] : 0));
        while (s >> 16)
            s = (s & 0xffff) + (s >> 16);
        put16(udp + 6, (uint16_t)~s ? (uint16_t)~s : 0xffff);
    }
    return f;
}

// An uplink that offloads VXLAN gets the large packet whole: the frame
// behind the VXLAN header is cut, each segment in outer headers of its own
// length (the IPv4 identification counting up, the checksums good, an
// outer UDP checksum computed again when there was one); a frame that needs
// only its inner checksum gets that one completed.
TEST(NetdevOffload, CutsTheFrameInsideAVxlanHeader)
{
    for (bool outer6 : {false, true}) {
        SCOPED_TRACE(outer6 ? "outer IPv6" : "outer IPv4");
        const bytes inner = frame(4000, false, true);
        const bytes f = vxlan_of(inner, outer6, outer6);
        std::vector<bytes> out;
        ASSERT_TRUE(hsw_netdev_soft_offload(f.data(), (uint32_t)f.size(), {1448, true, true}, collect, &out));
        ASSERT_EQ(out.size(), 3u);
        const std::string outer = outer6 ? "-e ipv6.plen -e udp.length -e udp.checksum.status"
                                         : "-e ip.len -e ip.id -e ip.checksum.status -e udp.length";
        const std::string rows = tshark(out, outer + " -e vxlan.vni -e tcp.seq_raw -e tcp.len -e tcp.flags.fin"
                                                     " -e tcp.checksum.status");
        // The outer length, then the inner one (tshark lists both).
        auto row = [&](uint32_t n, int k, uint32_t seq) {
            const uint32_t in_ip = 20 + 20 + n, udp = 8 + 8 + 14 + in_ip;
            const std::string ids[3] = {"0x0100,0x1234", "0x0101,0x1235", "0x0102,0x1236"};
            return (outer6 ? std::to_string(udp) + "|" + std::to_string(udp) + "|1|"
                           : std::to_string(20 + udp) + "," + std::to_string(in_ip) + "|" + ids[k] + "|1,1|" +
                                 std::to_string(udp) + "|") +
                   "5000|" + std::to_string(seq) + "|" + std::to_string(n) + "|" + (k == 2 ? "1" : "0") + "|1\n";
        };
        EXPECT_EQ(rows, row(1448, 0, 268435456) + row(1448, 1, 268436904) + row(1104, 2, 268438352));
        bytes joined;
        const uint32_t h = (uint32_t)(f.size() - inner.size()) + 14 + 20 + 20;
        for (const bytes &s : out)
            joined.insert(joined.end(), s.begin() + h, s.end());
        EXPECT_EQ(joined, bytes(f.begin() + h, f.end()));
    }
    // No cut asked: the inner UDP checksum completed, the outer headers as
    // they were (an outer UDP checksum of 0 is none).
    const bytes f = vxlan_of(frame(100, false, false), false, false);
    std::vector<bytes> out;
    ASSERT_TRUE(hsw_netdev_soft_offload(f.data(), (uint32_t)f.size(), {0, true, true}, collect, &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(bytes(out[0].begin(), out[0].begin() + 50), bytes(f.begin(), f.begin() + 50));
    EXPECT_EQ(tshark(out, "-e ip.len -e udp.length -e udp.checksum.status"), "178,128|158,108|3,1\n");
}

}  // namespace
