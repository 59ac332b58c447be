// Discovery announcements: the frame of operation 1114 against a fixed
// vector, the checksum's odd byte, and the bounds of the record's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ctl_pcap.h"
#include "pt_fixture.h"
#include "hostport/qk_hostport.h"
#include "uplink/qk_knp.h"

namespace {

class Knp : public pt::PortTable {
  protected:
    void SetUp() override
    {
        pt::PortTable::SetUp();
        create(18, QK_PORT_TYPE_PHYS);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x12};
        std::memcpy(qk_get_ltl_port_entry(18)->mac_addr, mac, 6);
        // No host port holds the internal LTL: the injection finds none.
        saved_veth_table = qk_veth_port_table;
        qk_veth_port_table = veth_table.data();
    }
    void TearDown() override
    {
        qk_veth_port_table = saved_veth_table;
        pt::PortTable::TearDown();
    }
    std::vector<qk_veth_port_entry_t> veth_table = std::vector<qk_veth_port_entry_t>(QK_NUM_VETH_PORTS);
    void *saved_veth_table = nullptr;
};

qk_knp_port_info record(const char *name, const char *port)
{
    qk_knp_port_info r{};
    std::strncpy(r.dvs_name, name, sizeof r.dvs_name);
    const uint8_t ip[4] = {10, 1, 2, 3};
    std::memcpy(&r.mgmt_ip, ip, 4);
    std::strncpy(r.port_id, port, sizeof r.port_id);
    r.capabilities = 0x2a;
    return r;
}

TEST_F(Knp, AnnouncementIsTheFixedFrameWithItsTrailer)
{
    qk_knp_port_info r = record("sw1", "vmnic");
    ASSERT_EQ(qk_knp_tx_pdu(18, &r), 0u);
    // Header (802.3 length 53 = 12 + TLVs), device ID, addresses, a 5-byte
    // port ID in a 9-byte TLV, capabilities, then LTL 18 outside the length
    // and the checksum.
    ctl_frame want = ctl_hex(
        "035a3c999999 005056000012 0035 aaaa03 025a3c 2000 02 b4 e2e9"
        "0001 0007 737731"
        "0002 0011 00000001 01 01 cc 0004 0a010203"
        "0003 0009 766d6e6963"
        "0004 0008 0000002a"
        "00000012");
    EXPECT_EQ(ctl_to_hex(ctl_frame(qk_knp_pkt_buf, qk_knp_pkt_buf + want.size())), ctl_to_hex(want));
    EXPECT_EQ(qk_knp_pkt_buf[want.size()], 0);

    // An empty name gives a 4-byte device ID TLV; the next TLV follows it.
    r = record("", "vmnic");
    ASSERT_EQ(qk_knp_tx_pdu(18, &r), 0u);
    EXPECT_EQ(ctl_to_hex(ctl_frame(qk_knp_pkt_buf + 26, qk_knp_pkt_buf + 34)), "0001000400020011");
}

TEST_F(Knp, UplinkWithoutEntryFails)
{
    qk_knp_port_info r = record("sw1", "vmnic");
    EXPECT_EQ(qk_knp_tx_pdu(19, &r), (uint32_t)-1);
    EXPECT_EQ(qk_knp_tx_pdu(18, nullptr), (uint32_t)-1);
}

TEST_F(Knp, UnterminatedTextsStopAtTheirFields)
{
    // Neither text has its NUL: each is taken whole, nothing beyond it.
    qk_knp_port_info r{};
    std::memset(r.dvs_name, 'n', sizeof r.dvs_name);
    r.mgmt_ip = 0x01010101;
    std::memset(r.port_id, 'p', sizeof r.port_id);
    r.capabilities = 0x7fffffff;
    ASSERT_EQ(qk_knp_tx_pdu(18, &r), 0u);
    const uint8_t *f = qk_knp_pkt_buf;
    EXPECT_EQ(f[12] << 8 | f[13], 12 + 304 + 17 + 20 + 8);
    EXPECT_EQ(f[28] << 8 | f[29], 304);
    const uint8_t *port_tlv = f + 26 + 304 + 17;
    EXPECT_EQ(port_tlv[0] << 8 | port_tlv[1], 3);
    EXPECT_EQ(port_tlv[2] << 8 | port_tlv[3], 20);
    EXPECT_EQ(std::string((const char *)port_tlv + 4, 16), std::string(16, 'p'));
    EXPECT_EQ(ctl_to_hex(ctl_frame(port_tlv + 20, port_tlv + 32)), "000400087fffffff00000012");
}

TEST(KnpChecksum, OddLastByteCountsAsASignedByte)
{
    struct {
        std::vector<uint8_t> bytes;
        uint16_t want;
    } cases[] = {
        {{0x02, 0xb4, 0x00, 0x00}, (uint16_t)~0x02b4},
        {{0x02, 0xb4, 0x00, 0x00, 0x40}, (uint16_t)~(0x02b4 + 0x40)},
        // 0x90 is -112: not 0x9000 and not 0x90.
        {{0x02, 0xb4, 0x00, 0x00, 0x90}, (uint16_t)~(0x02b4 - 112)},
        // Carries fold back in.
        {{0xff, 0xff, 0xff, 0xff, 0x00, 0x02}, (uint16_t)~0x0002},
    };
    for (auto &c : cases)
        EXPECT_EQ(qk_knp_checksum(c.bytes.data(), (uint32_t)c.bytes.size()), c.want)
            << ctl_to_hex(ctl_frame(c.bytes));
}

}  // namespace
