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
        ASSERT_TRUE(hsw_netdev_soft_offload(f.data(), (uint32_t)f.size(), {1448, true}, collect, &out));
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
    ASSERT_TRUE(hsw_netdev_soft_offload(udp.data(), (uint32_t)udp.size(), {0, true}, collect, &out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tshark(out, "-e udp.length -e udp.checksum.status"), "108|1\n");
    // A fitting TCP frame with the large mark: one frame, complete.
    const bytes small = frame(1000, true, true);
    out.clear();
    ASSERT_TRUE(hsw_netdev_soft_offload(small.data(), (uint32_t)small.size(), {1448, true}, collect, &out));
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
        EXPECT_TRUE(hsw_netdev_soft_offload(b->data(), (uint32_t)b->size(), {0, true}, collect, &out));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], *b);
        out.clear();
        if (b != &none) {
            EXPECT_FALSE(hsw_netdev_soft_offload(b->data(), (uint32_t)b->size(), {1448, true}, collect, &out));
            EXPECT_TRUE(out.empty());
        }
    }
}

}  // namespace
