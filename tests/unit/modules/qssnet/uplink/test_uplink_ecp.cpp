// ECP frames: the agent's transmit request (with its length bounds), the
// check that a received frame is for this host, and the receive form's
// pieces, on the port-table fixture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "ctl_pcap.h"
#include "pt_fixture.h"
#include "agent/qk_dpa_ops.h"
#include "channel/qk_pc_table.h"
#include "hostport/qk_hostport.h"
#include "uplink/qk_ecp.h"

#include <hsw/qk_dpa_indirect.h>

namespace {

constexpr uint32_t UPLINK = 18;
constexpr uint32_t M1 = 20, M2 = 21;  // channel members
constexpr uint32_t PC = 1041;         // channel index 1

void set_mac(uint32_t ltl, uint8_t last)
{
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, (uint8_t)(ltl >> 8), last};
    std::memcpy(qk_get_ltl_port_entry(ltl)->mac_addr, mac, 6);
}

std::vector<uint8_t> mac_of(uint32_t ltl)
{
    const uint8_t *m = qk_get_ltl_port_entry(ltl)->mac_addr;
    return {m, m + 6};
}

// The transmit form of an ECP frame of len bytes to dst.
std::vector<uint8_t> tx_pdu(uint32_t dst, uint16_t vlan, uint32_t len, uint32_t extra = 0)
{
    std::vector<uint8_t> b(8 + len + extra, 0);
    std::memcpy(b.data(), &dst, 4);
    std::memcpy(b.data() + 4, &vlan, 2);
    uint16_t w = (uint16_t)(len << 1 | 1);
    std::memcpy(b.data() + 6, &w, 2);
    for (uint32_t i = 0; i < len && 8 + i < b.size(); i++)
        b[8 + i] = (uint8_t)(0x40 + i);
    if (len >= 14) {
        b[8 + 12] = 0x89;
        b[8 + 13] = 0x40;
    }
    return b;
}

class Ecp : public pt::PortTable {
  protected:
    void SetUp() override
    {
        pt::PortTable::SetUp();
        for (uint32_t l : {UPLINK, M1, M2}) {
            create(l, QK_PORT_TYPE_PHYS);
            set_mac(l, (uint8_t)l);
        }
        create(PC, QK_PORT_TYPE_PC);
        set_mac(PC, 0x41);
        uint32_t index = 1;
        ASSERT_EQ(qk_set_port_pc_entry_index(PC, &index), 0u);
        ecp_status = 0;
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
    // Members of sub-group s of the channel.
    static void members(uint32_t s, std::vector<uint32_t> ltls)
    {
        qk_channel_members_t m{};
        ASSERT_EQ(qk_get_channel_members(1, &m), 0u);
        for (uint32_t k = 0; k < 8; k++)
            m.member[s][k] = ltls.empty() ? 0 : ltls[k % ltls.size()];
        ASSERT_EQ(qk_set_channel_members(1, &m), 0u);
        qk_pc_pair_t count{s, (uint32_t)ltls.size()};
        ASSERT_EQ(qk_set_num_ports_in_pc(1, &count), 0u);
        for (uint32_t l : ltls) {
            qk_port_entry_t *e = qk_get_ltl_port_entry(l);
            ASSERT_NE(e, nullptr);
            qk_port_st(e->pc_ltl, PC);
        }
    }
};

TEST_F(Ecp, ProtocolStatusIsStored)
{
    EXPECT_EQ(qk_ecp_protocol_status(0, nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
    uint32_t on = 1, off = 0;
    EXPECT_EQ(qk_ecp_protocol_status(0, &on), 0u);
    EXPECT_EQ(ecp_status, 1u);
    EXPECT_EQ(qk_ecp_protocol_status(0, &off), 0u);
    EXPECT_EQ(ecp_status, 0u);
}

TEST_F(Ecp, TransmitRequestsOutsideTheFrameOrToNoPortAreRefusedUntouched)
{
    struct {
        const char *what;
        uint32_t dst, len, extra;
        int count_delta;  // buffer length given minus the true one
        bool writes_trailer;
    } cases[] = {
        {"zero length", UPLINK, 0, 64, 0, false},
        // A length below the headers would put the trailer in front of the frame.
        {"2-byte frame", UPLINK, 2, 64, 0, false},
        {"17-byte frame", UPLINK, 17, 64, 0, false},
        {"1519-byte frame", UPLINK, 1519, 0, 0, false},
        {"frame beyond the buffer", UPLINK, 60, 0, -1, false},
        {"LTL 1048", 1048, 60, 0, 0, true},
        {"no port entry", 30, 60, 0, 0, true},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> b = tx_pdu(c.dst, 7, c.len, c.extra);
        std::vector<uint8_t> before = b;
        uint32_t count = (uint32_t)((int)b.size() + c.count_delta);
        EXPECT_EQ(qk_ecp_tx_pdu(0, b.data(), &count), (uint32_t)QK_DPA_STATUS_INVALID) << c.what;
        if (!c.writes_trailer) {
            EXPECT_EQ(b, before) << c.what;
        }
    }
    uint32_t count = 100;
    EXPECT_EQ(qk_ecp_tx_pdu(0, nullptr, &count), (uint32_t)QK_DPA_STATUS_INVALID);
    std::vector<uint8_t> b = tx_pdu(UPLINK, 7, 60);
    EXPECT_EQ(qk_ecp_tx_pdu(0, b.data(), nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
}

TEST_F(Ecp, TransmitTakesTheSourceMacAndWritesTheTrailer)
{
    struct {
        const char *what;
        uint32_t dst;
        uint32_t len;
        std::vector<std::vector<uint32_t>> sub_groups;  // channel members per sub-group
        uint32_t mac_of;
    } cases[] = {
        {"uplink, shortest frame", UPLINK, 18, {}, UPLINK},
        {"uplink, longest frame", UPLINK, 1518, {}, UPLINK},
        {"channel without members in sub-group 0", PC, 64, {{}, {M1}}, PC},
        {"channel: first valid member", PC, 64, {{M2, M1}}, M2},
        {"channel: invalid member skipped", PC, 64, {{40, M1}}, M1},
    };
    for (auto &c : cases) {
        for (uint32_t s = 0; s < c.sub_groups.size(); s++)
            members(s, c.sub_groups[s]);
        std::vector<uint8_t> b = tx_pdu(c.dst, 0x123, c.len);
        std::vector<uint8_t> want = b;
        std::vector<uint8_t> mac = mac_of(c.mac_of);
        std::memcpy(want.data() + 8 + 6, mac.data(), 6);
        uint16_t trailer[2] = {(uint16_t)c.dst, 0x123};
        std::memcpy(want.data() + 8 + c.len - 4, trailer, 4);
        uint32_t count = (uint32_t)b.size();
        EXPECT_EQ(qk_ecp_tx_pdu(0, b.data(), &count), 0u) << c.what;
        EXPECT_EQ(b, want) << c.what;
    }
}

TEST_F(Ecp, ChannelWithoutAValidMemberIsRefused)
{
    members(0, {40, 41});
    std::vector<uint8_t> b = tx_pdu(PC, 1, 64);
    uint32_t count = (uint32_t)b.size();
    EXPECT_EQ(qk_ecp_tx_pdu(0, b.data(), &count), (uint32_t)QK_DPA_STATUS_INVALID);
}

TEST_F(Ecp, ReceivedFrameIsForThisHostByTheUplinkOrAnyMembersMac)
{
    members(0, {M1});
    members(1, {M2});
    struct {
        const char *what;
        uint32_t ltl, mac_of;
        uint32_t want, want_rx;
    } cases[] = {
        {"uplink's own MAC", UPLINK, UPLINK, 1, UPLINK},
        {"another port's MAC on an uplink", UPLINK, M1, 0, UPLINK},
        {"member's own MAC", M1, M1, 1, PC},
        {"other member's MAC (other sub-group)", M1, M2, 1, PC},
        {"a MAC of no member", M2, UPLINK, 0, PC},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> dmac = mac_of(c.mac_of);
        uint32_t rx = 0xdead;
        EXPECT_EQ(qk_ecp_is_ecp_pdu_for_this_hsw(c.ltl, dmac.data(), &rx), c.want) << c.what;
        EXPECT_EQ(rx, c.want_rx) << c.what;
    }
    std::vector<uint8_t> dmac = mac_of(UPLINK);
    uint32_t rx = 0;
    EXPECT_EQ(qk_ecp_is_ecp_pdu_for_this_hsw(UPLINK, dmac.data(), nullptr), 0u);
    EXPECT_EQ(qk_ecp_is_ecp_pdu_for_this_hsw(30, dmac.data(), &rx), 0u);
    EXPECT_EQ(qk_ecp_is_ecp_pdu_for_this_hsw(1048, dmac.data(), &rx), 0u);
}

std::vector<uint8_t> rx_frame(uint32_t len)
{
    std::vector<uint8_t> f(len);
    for (uint32_t i = 0; i < len; i++)
        f[i] = (uint8_t)(i * 7 + 1);
    f[12] = 0x89;
    f[13] = 0x40;
    f[16] = 0x12;  // sequence number 0x1234
    f[17] = 0x34;
    return f;
}

// The receive-form header: LTL, VLAN, piece length << 1 | end, host order.
std::vector<uint8_t> piece_hdr(uint32_t ltl, uint16_t vlan, uint32_t n, bool last)
{
    std::vector<uint8_t> h(8);
    uint16_t w = (uint16_t)(n << 1 | (last ? 1 : 0));
    std::memcpy(h.data(), &ltl, 4);
    std::memcpy(h.data() + 4, &vlan, 2);
    std::memcpy(h.data() + 6, &w, 2);
    return h;
}

TEST_F(Ecp, ReceivedFramesAreNotifiedInPiecesOfAtMost1024Bytes)
{
    std::vector<uint8_t> out(QK_ECP_NOTIFY_MAX);
    uint16_t seq_host = 0x1234;
    uint8_t seq[2];
    std::memcpy(seq, &seq_host, 2);

    // 1514 bytes: 1015 frame bytes (notified in 1024), then 499 (in 508).
    std::vector<uint8_t> f = rx_frame(1514);
    ASSERT_EQ(qk_ecp_rx_piece(PC, 100, f.data(), 1514, 0, out.data()), 1024u);
    std::vector<uint8_t> want = piece_hdr(PC, 100, 1015, false);
    want.insert(want.end(), f.begin(), f.begin() + 1015);
    want[8 + 12] = want[8 + 13] = 0;
    want[8 + 16] = seq[0];
    want[8 + 17] = seq[1];
    want.push_back(0);
    EXPECT_EQ(out, want);

    ASSERT_EQ(qk_ecp_rx_piece(PC, 100, f.data(), 1514, 1, out.data()), 508u);
    want = piece_hdr(PC, 100, 499, true);
    want.insert(want.end(), f.begin() + 1015, f.end());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 507), want);

    // A frame of at most 1015 bytes is one piece of L + 9.
    for (uint32_t len : {18u, 60u, 1015u}) {
        f = rx_frame(len);
        ASSERT_EQ(qk_ecp_rx_piece(UPLINK, 5, f.data(), len, 0, out.data()), len + 9) << len;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), piece_hdr(UPLINK, 5, len, true)) << len;
        EXPECT_EQ(qk_ecp_rx_piece(UPLINK, 5, f.data(), len, 1, out.data()), 0u) << len;
    }
    f = rx_frame(1516);
    EXPECT_EQ(qk_ecp_rx_piece(UPLINK, 5, f.data(), 1515, 0, out.data()), 0u);
    EXPECT_EQ(qk_ecp_rx_piece(UPLINK, 5, f.data(), 17, 0, out.data()), 0u);
}

std::vector<std::vector<uint8_t>> heard;
void on_ecp(const void *payload)
{
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    uint16_t w;
    std::memcpy(&w, p + 6, 2);
    heard.emplace_back(p, p + 8 + (w >> 1));
}

TEST_F(Ecp, NotificationCarriesThePiecesInOrder)
{
    ASSERT_EQ(qk_notify_init(), 0u);
    ASSERT_EQ(qk_dp_register_notification(QK_DP_NOTIFY_ECP_PDU, on_ecp, 0), 0);
    heard.clear();
    std::vector<uint8_t> f = rx_frame(1200);
    EXPECT_EQ(qk_ecp_notify_rx_frame(M1, 9, f.data(), 1200), 0);
    qk_dp_unregister_notification(QK_DP_NOTIFY_ECP_PDU, on_ecp);
    qk_notify_exit();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(heard[0].begin(), heard[0].begin() + 8), piece_hdr(M1, 9, 1015, false));
    EXPECT_EQ(std::vector<uint8_t>(heard[1].begin(), heard[1].begin() + 8), piece_hdr(M1, 9, 185, true));
    EXPECT_EQ(std::vector<uint8_t>(heard[1].begin() + 8, heard[1].end()),
              std::vector<uint8_t>(f.begin() + 1015, f.end()));
}

}  // namespace

namespace {

TEST_F(Ecp, TsharkDecodesTheTransmittedFrame)
{
    if (!ctl_have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    // An ECP request (version 1, op 0, subtype 1 VDP) with sequence 0x1234.
    std::vector<uint8_t> b = tx_pdu(UPLINK, 0, 64);
    uint8_t *frame = b.data() + 8;
    const uint8_t dmac[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x00};
    std::memcpy(frame, dmac, 6);
    const uint8_t ecp[4] = {0x10, 0x01, 0x12, 0x34};
    std::memcpy(frame + 14, ecp, 4);
    std::memset(frame + 18, 0, 64 - 18);
    uint32_t count = (uint32_t)b.size();
    ASSERT_EQ(qk_ecp_tx_pdu(0, b.data(), &count), 0u);
    std::string path = (std::filesystem::temp_directory_path() / ("ecp-" + std::to_string(getpid()) + ".pcap")).string();
    ASSERT_TRUE(ctl_write_pcap(path, {std::vector<uint8_t>(frame, frame + 64)}));
    auto lines = ctl_tshark_fields(path, {"eth.src", "eth.type", "ecp.ver", "ecp.op", "ecp.subtype", "ecp.seqno"});
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "00:50:56:00:00:12|0x8940|1|0x0000|0x0001|4660");
}

}  // namespace
