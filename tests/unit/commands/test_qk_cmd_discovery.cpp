// The stored-frame decoders of show knp and show lldp on frames that scapy
// builds: LLDP with its own layers, KNP as 802.3/LLC/SNAP with the
// discovery TLVs packed after the 4-byte KNP header.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hsw_rcli.h"
#include "qk_cmd_discovery_decode.h"

namespace {

// The bytes of the frame a scapy expression builds; empty without scapy.
std::vector<uint8_t> scapy_frame(const std::string &expr)
{
    std::string cmd = "/usr/bin/python3 -c \"from scapy.all import *\nfrom scapy.contrib.lldp import *\nimport struct\n"
                      "def tlv(t, v): return struct.pack('>HH', t, len(v) + 4) + v\n"
                      "def knp(tlvs): return bytes(Dot3(dst='03:5a:3c:99:99:99', src='02:00:00:00:00:07') / "
                      "LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0x025a3c, code=0x2000) / "
                      "Raw(bytes([2, 180, 0, 0]) + tlvs))\n"
                      "print(bytes(" +
                      expr + ").hex())\" 2>/dev/null";
    std::vector<uint8_t> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char hex[8192] = "";
    if (fgets(hex, sizeof hex, p))
        for (size_t i = 0; hex[i] && hex[i + 1] && hex[i] != '\n'; i += 2)
            out.push_back((uint8_t)std::stoul(std::string(hex + i, 2), nullptr, 16));
    pclose(p);
    return out;
}

struct Decoded {
    int rc;
    std::string text;
};

// The decoder's output on the frame in a zero-filled buffer of size bytes.
Decoded decode(int (*fn)(const uint8_t *, size_t), std::vector<uint8_t> frame, size_t size)
{
    frame.resize(size, 0);
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    int rc = fn(frame.data(), frame.size());
    std::string text(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    hsw_rcli_buffer_ptr = nullptr;
    return {rc, text};
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (scapy_frame("Ether()").empty())
            GTEST_SKIP() << "/usr/bin/python3 has no scapy";
    }
};

TEST_F(Discovery, LldpChassisAndPortOfAFrameToAnyLldpGroup)
{
    for (const char *dst : {"01:80:c2:00:00:0e", "01:80:c2:00:00:03", "01:80:c2:00:00:00"}) {
        auto f = scapy_frame(std::string("Ether(dst='") + dst +
                             "', src='02:00:00:00:00:01') / LLDPDUChassisID(subtype=4, "
                             "id=b'\\x00\\x1b\\x21\\x01\\x02\\x03') / LLDPDUPortID(subtype=5, id=b'eth7') / "
                             "LLDPDUTimeToLive(ttl=120) / LLDPDUSystemName(system_name=b'peer-host') / "
                             "LLDPDUEndOfLLDPDU()");
        ASSERT_FALSE(f.empty());
        Decoded d = decode(qk_lldp_decode, f, QK_LLDP_FRAME_SIZE);
        EXPECT_EQ(d.rc, 0);
        EXPECT_EQ(d.text, "Chassis Id = 00:1b:21:01:02:03\nPort Id = eth7\nExtras:\nx\n\tpeer-host\n") << dst;
    }
    auto other = scapy_frame("Ether(dst='01:80:c2:00:00:02') / LLDPDUChassisID(subtype=4, id=b'abcdef')");
    EXPECT_EQ(decode(qk_lldp_decode, other, QK_LLDP_FRAME_SIZE).rc, -1);
}

TEST_F(Discovery, KnpPrintsAllSevenTlvsInOrder)
{
    auto f = scapy_frame(
        "knp(tlv(1, b'switch-a') + tlv(2, struct.pack('>I', 2) + bytes([1, 1, 0xcc]) + struct.pack('>H', 4) + "
        "bytes([10, 0, 0, 1]) + bytes([2, 8, 0xaa, 0xaa, 3, 0, 0, 0, 0x80, 0]) + struct.pack('>H', 16) + "
        "bytes.fromhex('20010db8000000000000000000000001')) + tlv(3, b'Eth1/1') + tlv(4, struct.pack('>I', 0x28)) + "
        "tlv(5, b'7.0(3)') + tlv(6, b'N9K-C93180') + tlv(7, bytes([10, 1, 0, 0, 16, 192, 168, 7, 0, 24])))");
    ASSERT_FALSE(f.empty());
    Decoded d = decode(qk_knp_decode, f, QK_KNP_FRAME_SIZE);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, "Device Id : switch-a\n"
                      "Address : 10.0.0.1 Protocol : IP\n"
                      "Address : 20010db8 00000000 00000000 00000001 Protocol : IPv6\n"
                      "Port Id : Eth1/1\n"
                      "Capabilities : Performs level 2 switching. The bridge or switch does not forward IGMP "
                      "Reportpackets on nonrouter ports. \n"
                      "Version : 7.0(3)\n"
                      "Platform : N9K-C93180\n"
                      "IP Prefix: 10.1.0.0/16\n"
                      "IP Prefix: 192.168.7.0/24\n");
}

TEST_F(Discovery, KnpEdgeCases)
{
    const std::pair<const char *, const char *> cases[] = {
        // The data path's own four TLVs: the last, capabilities, ends the
        // 802.3 length's bytes.
        {"knp(tlv(1, b'') + tlv(2, struct.pack('>I', 1) + bytes([1, 1, 0xcc]) + struct.pack('>H', 4) + "
         "bytes([192, 0, 2, 9])) + tlv(3, b'vmnic') + tlv(4, struct.pack('>I', 0)))",
         "Device Id : \nAddress : 192.0.2.9 Protocol : IP\nPort Id : vmnic\nCapabilities : \n"},
        // A first TLV that is the port id: it and what follows.
        {"knp(tlv(3, b'Eth2/3') + tlv(6, b'plat'))", "Port Id : Eth2/3\nPlatform : plat\n"},
        // Out of order: the decoding ends.
        {"knp(tlv(5, b'v1') + tlv(1, b'late'))", "Version : v1\n"},
        // An address count past the value: nothing beyond it is read.
        {"knp(tlv(2, struct.pack('>I', 9) + bytes([1, 1, 0xcc]) + struct.pack('>H', 4) + bytes([10, 0, 0, 2])) + "
         "tlv(3, b'p'))",
         "Address : 10.0.0.2 Protocol : IP\nPort Id : p\n"},
        // A TLV length past the frame ends the decoding.
        {"knp(tlv(1, b'a') + struct.pack('>HH', 3, 400) + b'xx')", "Device Id : a\n"},
    };
    for (const auto &[expr, text] : cases) {
        auto f = scapy_frame(expr);
        ASSERT_FALSE(f.empty()) << expr;
        Decoded d = decode(qk_knp_decode, f, QK_KNP_FRAME_SIZE);
        EXPECT_EQ(d.rc, 0) << expr;
        EXPECT_EQ(d.text, text) << expr;
    }
    // A cleared frame is no KNP frame.
    EXPECT_EQ(decode(qk_knp_decode, {}, QK_KNP_FRAME_SIZE).rc, -1);
}

// Frames built here, byte by byte: the texts' limits.
std::vector<uint8_t> knp_frame(const std::vector<uint8_t> &tlvs)
{
    std::vector<uint8_t> f = {0x03, 0x5a, 0x3c, 0x99, 0x99, 0x99, 0x02, 0, 0, 0, 0, 7};
    const size_t after_header = 12 + tlvs.size();
    f.push_back((uint8_t)(after_header >> 8));
    f.push_back((uint8_t)after_header);
    f.insert(f.end(), {0xaa, 0xaa, 0x03, 0x02, 0x5a, 0x3c, 0x20, 0x00, 2, 180, 0, 0});
    f.insert(f.end(), tlvs.begin(), tlvs.end());
    return f;
}

std::vector<uint8_t> knp_tlv(uint16_t type, const std::vector<uint8_t> &v)
{
    std::vector<uint8_t> t = {(uint8_t)(type >> 8), (uint8_t)type, (uint8_t)((v.size() + 4) >> 8),
                              (uint8_t)(v.size() + 4)};
    t.insert(t.end(), v.begin(), v.end());
    return t;
}

std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// An LLDP frame: a chassis id, a port id (subtypes 4 and 5), then bytes.
std::vector<uint8_t> lldp_frame(const std::vector<uint8_t> &chassis, const std::string &port,
                                const std::string &rest)
{
    std::vector<uint8_t> f = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e, 0x02, 0, 0, 0, 0, 1, 0x88, 0xcc};
    auto tlv = [&](uint16_t type, uint8_t subtype, const std::vector<uint8_t> &v) {
        const uint16_t h = (uint16_t)(type << 9 | (v.size() + 1));
        f.push_back((uint8_t)(h >> 8));
        f.push_back((uint8_t)h);
        f.push_back(subtype);
        f.insert(f.end(), v.begin(), v.end());
    };
    tlv(1, 4, chassis);
    tlv(2, 5, bytes_of(port));
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

TEST(DiscoveryLimits, TextsAreCutAtTheirBuffers)
{
    // A device id of 250 characters: 199 of them. An address of kind 3
    // (protocol byte 0x01) printed as its own bytes: 39 of 50.
    std::vector<uint8_t> addr = {0, 0, 0, 1, 1, 1, 0x01, 0, 50};
    for (int i = 0; i < 50; i++)
        addr.push_back('a');
    std::vector<uint8_t> tlvs = knp_tlv(1, bytes_of(std::string(250, 'd')));
    std::vector<uint8_t> a2 = knp_tlv(2, addr);
    tlvs.insert(tlvs.end(), a2.begin(), a2.end());
    Decoded d = decode(qk_knp_decode, knp_frame(tlvs), QK_KNP_FRAME_SIZE);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, "Device Id : " + std::string(199, 'd') + "\nAddress : " + std::string(39, 'a') +
                          " Protocol : \n");

    // A chassis id of 30 bytes: 26 of them.
    std::vector<uint8_t> chassis;
    std::string pairs;
    for (int i = 0; i < 30; i++) {
        chassis.push_back((uint8_t)(0x10 + i));
        if (i < 26) {
            char h[4];
            snprintf(h, sizeof h, "%s%02x", i ? ":" : "", 0x10 + i);
            pairs += h;
        }
    }
    d = decode(qk_lldp_decode, lldp_frame(chassis, "eth0", "\x01\x02tail"), QK_LLDP_FRAME_SIZE);
    EXPECT_EQ(d.text, "Chassis Id = " + pairs + "\nPort Id = eth0\nExtras:\ntail\n");
    // A port id of 100 characters: 79 of them.
    d = decode(qk_lldp_decode, lldp_frame({7}, std::string(100, 'p'), ""), QK_LLDP_FRAME_SIZE);
    EXPECT_EQ(d.text, "Chassis Id = 07\nPort Id = " + std::string(79, 'p') + "\nExtras:\n\n");
    // Printable extras of 100 characters: 84 of them.
    d = decode(qk_lldp_decode, lldp_frame({7}, "p", std::string(100, 'x')), QK_LLDP_FRAME_SIZE);
    EXPECT_EQ(d.text, "Chassis Id = 07\nPort Id = p\nExtras:\n" + std::string(84, 'x') + "\n");
}

}  // namespace
