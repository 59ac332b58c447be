// The ICMP builders against fixed bytes and tshark's decoders (checksums
// checked): fragmentation needed with an options header and with a tag,
// the 1280-byte ICMPv6 packet too big with a short and a long quote, and
// time exceeded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ctl_pcap.h"
#include "overlay/qk_icmp_build.h"

namespace {

using bytes = std::vector<uint8_t>;

const uint8_t VTEP_MAC[6] = {0x00, 0x50, 0x56, 0x67, 0x01, 0xfe}, VM_MAC[6] = {0x00, 0x50, 0x56, 0x67, 0x01, 0x01};

// An invoking IPv4 header of ihl words (options of 0x01, NOP) from
// 192.168.50.1 to 192.168.50.2, then its first 8 data bytes.
bytes invoking(uint32_t ihl)
{
    // The total length says 1500 (0x05dc) although far fewer bytes follow, as in a quote cut from
    // a full-size packet. The zero header checksum must come back as zero, since the quote is
    // compared byte for byte.
    bytes b = ctl_hex("4500 05dc 1234 4000 4001 0000 c0a83201 c0a83202");
    b[0] = (uint8_t)(0x40 | ihl);
    // For ihl 5 this changes nothing; for ihl 6 it adds four option bytes, so the result is 24 + 8
    // = 32 bytes.
    b.resize(ihl * 4, 0x01);
    for (uint8_t i = 0; i < 8; i++)
        b.push_back((uint8_t)(0xa0 + i));
    return b;
}

std::string tshark(const bytes &frame, const std::string &fields)
{
    std::string path = "/tmp/icmp_build_" + std::to_string(getpid()) + ".pcap";
    EXPECT_TRUE(ctl_write_pcap(path, {frame}));
    // The quoted header is an IPv4 header too, so occurrence=f keeps only the first value of a
    // field, the outer one. IPv4 checksum checking is switched on explicitly so that the status
    // field gives a verdict, 1 for good.
    std::string out = ctl_run("tshark -n -r " + path +
                              " -o ip.check_checksum:TRUE -T fields -E separator='|' -E occurrence=f " + fields +
                              " 2>/dev/null");
    unlink(path.c_str());
    return out;
}

uint32_t nl(uint32_t host)
{
    // On a little-endian machine 0x0a430001 is then stored as 0a 43 00 01, the order expected from
    // byte 12 of the IPv4 header.
    return __builtin_bswap32(host);
}

TEST(IcmpBuild, FragmentationNeededQuotesTheHeaderWithItsOptionsAnd8Bytes)
{
    for (uint16_t vlan : {0, 10}) {
        SCOPED_TRACE(vlan);
        bytes in = invoking(6);
        // The 0xee filling shows that the zero bytes expected below were written by the builder
        // and not just left over.
        bytes out(QK_ICMP_PKT_TOO_BIG_MAX + 10, 0xee);
        uint32_t len = qk_icmp_build_pkt_too_big(nl(0x0a430001), nl(0xc0a83201), VTEP_MAC, VM_MAC, vlan, 1450,
                                                 in.data(), out.data());
        const uint32_t eth = vlan ? 18 : 14;
        // 20 bytes of IPv4, 8 of ICMP and the 32 quoted bytes make 60 (0x003c); a VLAN tag adds 4
        // bytes to the Ethernet header.
        ASSERT_EQ(len, eth + 60);
        out.resize(len);
        const uint8_t *ip = &out[eth];
        // The comparisons skip the checksums at bytes 10-11 and 22-23; tshark verifies them when
        // it is installed.
        EXPECT_EQ(bytes(ip, ip + 10), ctl_hex("4500 003c 0000 0000 ff01"));
        EXPECT_EQ(bytes(ip + 12, ip + 20), ctl_hex("0a430001 c0a83201"));
        EXPECT_EQ(bytes(ip + 20, ip + 22), ctl_hex("0304"));
        EXPECT_EQ(bytes(ip + 24, ip + 28), ctl_hex("0000 05aa")) << "next-hop MTU";
        EXPECT_EQ(bytes(ip + 28, ip + 60), in);
        if (!ctl_have_tshark())
            continue;
        EXPECT_EQ(tshark(out, "-e eth.dst -e ip.checksum.status -e icmp.type -e icmp.code -e icmp.mtu "
                              "-e icmp.checksum.status"),
                  "00:50:56:67:01:01|1|3|4|1450|1\n");
    }
}

TEST(IcmpBuild, PacketTooBigIsA1280ByteIpv6PacketQuotingAtMost1232Bytes)
{
    const uint8_t src[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 67, 0, 1};
    const uint8_t dst[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    bytes inner(5000);
    inner[0] = 0x60;
    // The invoking packet's source is the error's destination and the reverse, as the error goes
    // back to the sender.
    memcpy(&inner[8], dst, 16);
    memcpy(&inner[24], src, 16);
    for (size_t i = 40; i < inner.size(); i++)
        inner[i] = (uint8_t)i;
    for (uint32_t avail : {100u, 5000u}) {
        SCOPED_TRACE(avail);
        bytes out(QK_ICMPV6_PKT_TOO_BIG_MAX, 0);
        uint32_t len = qk_build_icmpv6_pkt_too_big(src, dst, VTEP_MAC, VM_MAC, 0, 1450, inner.data(), avail,
                                                   out.data());
        // 14 + 1280, whatever the quote's length. The payload length 0x04d8 is 1240: 8 bytes of
        // ICMPv6 and 1232 of quote.
        ASSERT_EQ(len, 1294u);
        out.resize(len);
        EXPECT_EQ(bytes(out.begin() + 14, out.begin() + 22), ctl_hex("6000 0000 04d8 3aff"));
        EXPECT_EQ(bytes(out.begin() + 54, out.begin() + 56), ctl_hex("0200"));
        EXPECT_EQ(bytes(out.begin() + 58, out.begin() + 62), ctl_hex("000005aa"));
        // With 100 bytes available the other 1132 are expected as zeros; with 5000 the quote stops
        // at 1232 and no padding remains.
        const uint32_t n = avail < 1232 ? avail : 1232;
        EXPECT_EQ(bytes(out.begin() + 62, out.begin() + 62 + n), bytes(inner.begin(), inner.begin() + n));
        EXPECT_EQ(bytes(out.begin() + 62 + n, out.end()), bytes(1232 - n, 0));
        if (ctl_have_tshark()) {
            EXPECT_EQ(tshark(out, "-e ipv6.plen -e icmpv6.type -e icmpv6.mtu -e icmpv6.checksum.status"),
                      "1240|2|1450|1\n");
        }
    }
    // The same packet with a tag is 4 bytes longer: 1294 + 4 = 1298.
    bytes tagged(QK_ICMPV6_PKT_TOO_BIG_MAX, 0);
    EXPECT_EQ(qk_build_icmpv6_pkt_too_big(src, dst, VTEP_MAC, VM_MAC, 10, 1450, inner.data(), 100, tagged.data()),
              1298u);
}

TEST(IcmpBuild, TimeExceededSitsBehindItsIpv4Header)
{
    bytes in = invoking(5);
    // 20 bytes of outer IPv4 header, 8 of ICMP and a quote of 20 + 8, together 56 (0x38).
    bytes buf(20 + 36, 0xee);
    EXPECT_EQ(qk_icmp_get_time_exceeded_buffer(buf.data(), 0x0a430001, 0xc0a83201, in.data()), 56u);
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + 10), ctl_hex("4500 0038 0000 0000 ff01"));
    EXPECT_EQ(bytes(buf.begin() + 20, buf.begin() + 22), ctl_hex("0b00"));
    EXPECT_EQ(bytes(buf.begin() + 24, buf.begin() + 28), ctl_hex("00000000"));
    EXPECT_EQ(bytes(buf.begin() + 28, buf.end()), in);
    if (ctl_have_tshark()) {
        // The builder's output starts at the IPv4 header, so an Ethernet header goes in front
        // before tshark can decode it as a frame.
        bytes frame = ctl_hex("005056670101 0050566701fe 0800");
        frame.insert(frame.end(), buf.begin(), buf.end());
        EXPECT_EQ(tshark(frame, "-e ip.checksum.status -e icmp.type -e icmp.checksum.status"), "1|11|1\n");
    }
}

}  // namespace
