// Frame builders against fixed byte vectors, and the same frames decoded by
// tshark.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <arpa/inet.h>
#include <unistd.h>

#include "ctl_pcap.h"
#include "ctlframes/qk_ctl_frames.h"

namespace {

const uint8_t MAC_A[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t MAC_B[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const uint8_t VM_MAC[6] = {0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc};
const uint32_t IP_A = 0x0a000001;  // 10.0.0.1
const uint32_t IP_B = 0x0a000002;

const char *const ZERO22 = "00000000000000000000000000000000000000000000";

ctl_frame arp_reply()
{
    uint8_t f[QK_ARP_FRAME_LEN];
    memset(f, 0xee, sizeof f);
    EXPECT_EQ(qk_ctl_build_arp_reply(f, IP_A, IP_B, MAC_A, MAC_B), 64u);
    return ctl_frame(f, f + sizeof f);
}

ctl_frame arp_request(const uint8_t *dmac)
{
    uint8_t f[QK_ARP_FRAME_LEN];
    memset(f, 0xee, sizeof f);
    EXPECT_EQ(qk_ctl_build_arp_request(f, IP_A, IP_B, MAC_A, dmac), 64u);
    return ctl_frame(f, f + sizeof f);
}

ctl_frame mac_move(uint32_t vlan, bool tagged)
{
    uint8_t f[QK_RARP_FRAME_LEN];
    memset(f, 0xee, sizeof f);
    EXPECT_EQ(qk_ctl_build_mac_move(f, VM_MAC, vlan, tagged), 60u);
    return ctl_frame(f, f + sizeof f);
}

ctl_frame clean(uint16_t count)
{
    // The move record's addresses are in network order.
    qk_mmac_move_t move = {7, {htonl(0xc000020a), htonl(0xc000020b), htonl(0xc000020c), htonl(0xc000020d)}, count};
    uint8_t f[QK_MMAC_CLEAN_FRAME_LEN];
    memset(f, 0xee, sizeof f);
    EXPECT_EQ(qk_ctl_build_multi_mac_clean(f, 60, &move), 64u);
    return ctl_frame(f, f + sizeof f);
}

TEST(ctl_frames, arp_reply_and_request_bytes)
{
    EXPECT_EQ(ctl_to_hex(arp_reply()),
              std::string("020000000002") + "020000000001" + "0806" + "0001" + "0800" + "0604" + "0002" +
                  "020000000001" + "0a000001" + "020000000002" + "0a000002" + ZERO22);
    EXPECT_EQ(ctl_to_hex(arp_request(nullptr)),
              std::string("ffffffffffff") + "020000000001" + "0806" + "0001" + "0800" + "0604" + "0001" +
                  "020000000001" + "0a000001" + "000000000000" + "0a000002" + ZERO22);
    EXPECT_EQ(ctl_to_hex(arp_request(MAC_B)).substr(0, 12), "020000000002");
    EXPECT_EQ(ctl_to_hex(arp_request(MAC_B)).substr(64, 12), "000000000000") << "no target MAC in a request";
}

TEST(ctl_frames, mac_move_bytes_untagged_and_tagged)
{
    EXPECT_EQ(ctl_to_hex(mac_move(100, false)),
              std::string("ffffffffffff") + "005056aabbcc" + "8035" + "0001" + "0800" + "0604" + "0003" +
                  "005056aabbcc" + "00000000" + "005056aabbcc" + "00000000" + "000000000000000000000000000000000000");
    EXPECT_EQ(ctl_to_hex(mac_move(100, true)),
              std::string("ffffffffffff") + "005056aabbcc" + "8100" + "0064" + "8035" + "0001" + "0800" + "0604" +
                  "0003" + "005056aabbcc" + "00000000" + "005056aabbcc" + "00000000" + "0000000000000000000000000000");
    // Only the VLAN id goes into the tag (priority 0).
    EXPECT_EQ(ctl_to_hex(mac_move(0xF123, true)).substr(28, 4), "0123");
}

TEST(ctl_frames, multi_mac_clean_bytes_and_endpoint_limit)
{
    std::string head = std::string("0180c200000e") + "010000000000" + "3200" + "aaaa03" + "025a3c" + "0020" +
                       "3c000000" + "07000000";
    EXPECT_EQ(ctl_to_hex(clean(2)), head + "0200" + "0000" + "c000020a" + "c000020b" +
                                        std::string(44, '0'));
    EXPECT_EQ(ctl_to_hex(clean(0)), head + "0000" + "0000" + std::string(60, '0'));
    // More than four endpoints: four are sent and the count says four.
    std::string four = head + "0400" + "0000" + "c000020a" + "c000020b" + "c000020c" + "c000020d" + std::string(28, '0');
    EXPECT_EQ(ctl_to_hex(clean(4)), four);
    EXPECT_EQ(ctl_to_hex(clean(6)), four);
    EXPECT_EQ(ctl_to_hex(clean(0xFFFF)), four);
}

TEST(ctl_frames, bd_inject_header)
{
    auto inner = ctl_hex("020000000099 020000000042 0800 4500001c");
    auto make = [&](uint32_t len) {
        ctl_frame b(len, 0xee);
        memcpy(b.data() + 50, inner.data(), std::min<size_t>(inner.size(), len - 50));
        return b;
    };
    ctl_frame b = make(64);
    ASSERT_EQ(qk_ctl_build_bd_inject(b.data(), 64, 5, false), 0);
    EXPECT_EQ(ctl_to_hex(b).substr(0, 100),
              std::string("020000000099") + "020000000042" + "0800" + "0005" + std::string(68, '0'));
    EXPECT_EQ(ctl_to_hex(b).substr(100), ctl_to_hex(inner).substr(0, 28)) << "inner frame untouched";
    b = make(64);
    ASSERT_EQ(qk_ctl_build_bd_inject(b.data(), 64, 5, true), 0);
    EXPECT_EQ(ctl_to_hex(b).substr(0, 100),
              std::string("020000000099") + "020000000042" + "8100" + "0f84" + "0800" + "0005" + std::string(60, '0'));
    // Shorter than the inner EtherType: refused, nothing written.
    for (uint32_t len : {0u, 50u, 63u}) {
        ctl_frame s(len + 1, 0xee);
        ctl_frame before = s;
        EXPECT_EQ(qk_ctl_build_bd_inject(s.data(), len, 5, false), -1) << len;
        EXPECT_EQ(s, before);
    }
    EXPECT_EQ(qk_ctl_build_bd_inject(nullptr, 100, 5, false), -1);
}

class ctl_frames_tshark : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override
    {
        if (!ctl_have_tshark())
            GTEST_SKIP() << "tshark is not installed";
        path = (std::filesystem::temp_directory_path() / ("ctlframes-" + std::to_string(getpid()) + ".pcap")).string();
    }
    void TearDown() override
    {
        if (!path.empty())
            std::filesystem::remove(path);
    }
};

TEST_F(ctl_frames_tshark, arp_frames_decode)
{
    ASSERT_TRUE(ctl_write_pcap(path, {arp_request(nullptr), arp_reply()}));
    auto lines = ctl_tshark_fields(path, {"eth.dst", "eth.type", "arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4",
                                          "arp.dst.hw_mac", "arp.dst.proto_ipv4"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ff:ff:ff:ff:ff:ff|0x0806|1|02:00:00:00:00:01|10.0.0.1|00:00:00:00:00:00|10.0.0.2");
    EXPECT_EQ(lines[1], "02:00:00:00:00:02|0x0806|2|02:00:00:00:00:01|10.0.0.1|02:00:00:00:00:02|10.0.0.2");
    EXPECT_EQ(ctl_tshark_verbose(path).find("Malformed"), std::string::npos);
}

TEST_F(ctl_frames_tshark, reverse_arp_decodes_with_and_without_tag)
{
    ASSERT_TRUE(ctl_write_pcap(path, {mac_move(100, false), mac_move(100, true)}));
    auto lines = ctl_tshark_fields(path, {"eth.src", "vlan.id", "arp.opcode", "arp.src.hw_mac", "arp.dst.hw_mac",
                                          "arp.src.proto_ipv4", "arp.dst.proto_ipv4"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "00:50:56:aa:bb:cc||3|00:50:56:aa:bb:cc|00:50:56:aa:bb:cc|0.0.0.0|0.0.0.0");
    EXPECT_EQ(lines[1], "00:50:56:aa:bb:cc|100|3|00:50:56:aa:bb:cc|00:50:56:aa:bb:cc|0.0.0.0|0.0.0.0");
    std::string v = ctl_tshark_verbose(path);
    EXPECT_NE(v.find("reverse request"), std::string::npos) << v;
    EXPECT_EQ(v.find("Malformed"), std::string::npos);
}

TEST_F(ctl_frames_tshark, multi_mac_clean_decodes)
{
    ASSERT_TRUE(ctl_write_pcap(path, {clean(2)}));
    // The length word is in host order, so on the wire it reads as the
    // EtherType 0x3200; the rest is data.
    auto lines = ctl_tshark_fields(path, {"eth.dst", "eth.src", "eth.type", "data.data"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "01:80:c2:00:00:0e|01:00:00:00:00:00|0x3200|"
                        "aaaa03025a3c00203c000000070000000200" "0000c000020ac000020b" +
                            std::string(44, '0'));
    EXPECT_EQ(ctl_tshark_verbose(path).find("Malformed"), std::string::npos);
}

}  // namespace
