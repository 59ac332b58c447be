// LACP: the LACPDU codec against a fixed vector and tshark's lacp dissector,
// and the uplinks' records with their operations on the port-table fixture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "ctl_pcap.h"
#include "pt_fixture.h"
#include "uplink/qk_uplink_lacp.h"

#include <hsw/qk_dpa_indirect.h>

namespace {

qk_lacp_pdu_info sample_pdu()
{
    qk_lacp_pdu_info p{};
    p.actor = {0x8000, {0x00, 0x50, 0x56, 0x11, 0x22, 0x33}, 0x0120, 0x00ff, 0x0102, 0x3d, 0};
    p.partner = {0x7fff, {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc}, 0x000e, 0x0080, 0x0007, 0x3c, 0};
    return p;
}

// sample_pdu() as an LACPDU: subtype, version, actor TLV, partner TLV,
// collector TLV (max delay 0), terminator and padding.
const char *SAMPLE_LACPDU =
    "01 01"
    "01 14 8000 005056112233 0120 00ff 0102 3d 000000"
    "02 14 7fff 020000aabbcc 000e 0080 0007 3c 000000"
    "03 10 0000 000000000000000000000000"
    "00 00"
    "00000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000";

ctl_frame lacp_frame(const qk_lacp_pdu_info &p)
{
    ctl_frame f(QK_LACP_FRAME_LEN, 0);
    std::memcpy(f.data(), qk_lacp_dmac, 6);
    const uint8_t src[6] = {0x00, 0x50, 0x56, 0x11, 0x22, 0x44};
    std::memcpy(f.data() + 6, src, 6);
    f[12] = 0x88;
    f[13] = 0x09;
    EXPECT_EQ(qk_lacp_encode_pdu(&p, f.data() + 14, QK_LACP_PDU_LEN), 0);
    return f;
}

TEST(LacpPdu, EncodesTheFixedVectorAndDecodesItBack)
{
    qk_lacp_pdu_info p = sample_pdu();
    ctl_frame f = lacp_frame(p);
    EXPECT_EQ(ctl_to_hex(ctl_frame(f.begin() + 14, f.end())), ctl_to_hex(ctl_hex(SAMPLE_LACPDU)));
    qk_lacp_pdu_info back{};
    ASSERT_EQ(qk_lacp_decode_pdu(18, 0, f.data(), (uint32_t)f.size(), &back), 0);
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);

    uint8_t buf[111];
    EXPECT_EQ(qk_lacp_encode_pdu(&p, buf, 109), -1);
    EXPECT_EQ(qk_lacp_encode_pdu(&p, buf, 111), -1);
}

TEST(LacpPdu, DecodeRefusesWhatIsNoLacpdu)
{
    struct {
        const char *what;
        void (*edit)(ctl_frame &);
    } cases[] = {
        {"123 bytes", [](ctl_frame &f) { f.pop_back(); }},
        {"125 bytes", [](ctl_frame &f) { f.push_back(0); }},
        {"another destination", [](ctl_frame &f) { f[5] = 0x03; }},
        {"another ethertype", [](ctl_frame &f) { f[13] = 0x00; }},
        {"marker response", [](ctl_frame &f) { f[14] = 2; f[16] = 2; }},
        {"marker information", [](ctl_frame &f) { f[14] = 2; f[17] = 16; }},
        {"actor TLV length", [](ctl_frame &f) { f[17] = 19; }},
        {"partner TLV length", [](ctl_frame &f) { f[37] = 21; }},
    };
    for (auto &c : cases) {
        ctl_frame f = lacp_frame(sample_pdu());
        c.edit(f);
        qk_lacp_pdu_info out{};
        EXPECT_NE(qk_lacp_decode_pdu(18, 0, f.data(), (uint32_t)f.size(), &out), 0) << c.what;
    }
}

TEST(LacpPdu, TsharkDecodesOurPdus)
{
    if (!ctl_have_tshark())
        GTEST_SKIP() << "tshark is not installed";
    qk_lacp_pdu_info a = sample_pdu();
    qk_lacp_pdu_info b{};
    b.actor = {1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 0xffff, 0xffff, 0xffff, 0xff, 0};
    std::string path =
        (std::filesystem::temp_directory_path() / ("lacp-" + std::to_string(getpid()) + ".pcap")).string();
    ASSERT_TRUE(ctl_write_pcap(path, {lacp_frame(a), lacp_frame(b)}));
    auto lines = ctl_tshark_fields(
        path, {"slow.subtype", "lacp.version", "lacp.actor.sys_priority", "lacp.actor.sysid", "lacp.actor.key",
               "lacp.actor.port_priority", "lacp.actor.port", "lacp.actor.state", "lacp.partner.sys_priority",
               "lacp.partner.sysid", "lacp.partner.key", "lacp.partner.port_priority", "lacp.partner.port",
               "lacp.partner.state", "lacp.collector.max_delay"});
    std::string verbose = ctl_tshark_verbose(path);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0x01|0x01|32768|00:50:56:11:22:33|288|255|258|0x3d|32767|02:00:00:aa:bb:cc|14|128|7|0x3c|0");
    EXPECT_EQ(lines[1], "0x01|0x01|1|00:00:00:00:00:01|65535|65535|65535|0xff|0|00:00:00:00:00:00|0|0|0|0x00|0");
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos);
    EXPECT_EQ(verbose.find("Expert Info"), std::string::npos) << verbose;
}

class LacpRecords : public pt::PortTable {
  protected:
    void SetUp() override
    {
        pt::PortTable::SetUp();
        qk_lacp_set_db_ptr(table);
        ASSERT_EQ(qk_lacp_table_init(), 0u);
        for (uint32_t l : {18u, 49u})
            create(l, QK_PORT_TYPE_PHYS);
    }
    void TearDown() override
    {
        qk_lacp_table_exit();
        qk_lacp_set_db_ptr(nullptr);
        pt::PortTable::TearDown();
    }
    qk_lacp_port_t table[QK_LACP_NUM_PORTS];
};

TEST_F(LacpRecords, RecordsExistOnlyForValidUplinks)
{
    uint8_t rec[QK_LACP_PORT_RECORD_LEN];
    uint32_t cfg[3] = {1, 1, 100}, knob = 1;
    create(50, QK_PORT_TYPE_VIRT);
    for (uint32_t ltl : {17u, 19u, 50u, 1040u}) {
        EXPECT_EQ(qk_get_lacp_port_info(ltl, rec), (uint32_t)QK_DPA_STATUS_NOPORT) << ltl;
        EXPECT_EQ(qk_lacp_set_host_config(ltl, cfg), (uint32_t)QK_DPA_STATUS_FAIL) << ltl;
        EXPECT_EQ(qk_lacp_get_host_config(ltl, cfg), (uint32_t)QK_DPA_STATUS_NOPORT) << ltl;
        EXPECT_EQ(qk_set_lacp_upgrade_notify(ltl, &knob), (uint32_t)QK_DPA_STATUS_NOPORT) << ltl;
        EXPECT_EQ(qk_get_lacp_upgrade_notify(ltl, &knob), (uint32_t)QK_DPA_STATUS_NOPORT) << ltl;
    }
    EXPECT_EQ(qk_get_lacp_port_info(18, nullptr), (uint32_t)QK_DPA_STATUS_NOPORT);
    EXPECT_EQ(qk_lacp_set_host_config(18, nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_lacp_get_host_config(18, nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_set_lacp_upgrade_notify(18, nullptr), (uint32_t)QK_DPA_STATUS_FAIL);
    EXPECT_EQ(qk_get_lacp_upgrade_notify(18, nullptr), (uint32_t)QK_DPA_STATUS_FAIL);
    EXPECT_EQ(qk_set_lacp_offload_state(0, nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_get_lacp_offload_state(0, nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
}

TEST_F(LacpRecords, PortRecordWidensTheCachedSides)
{
    uint8_t rec[QK_LACP_PORT_RECORD_LEN];
    std::memset(rec, 0xee, sizeof rec);
    ASSERT_EQ(qk_get_lacp_port_info(49, rec), 0u);
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + sizeof rec), std::vector<uint8_t>(sizeof rec, 0));

    qk_lacp_port_t *p = qk_lacp_get_port(18);
    ASSERT_EQ(p, &table[0]);
    qk_lacp_pdu_info s = sample_pdu();
    p->sup_pdu = s;
    p->upstream_pdu.actor = s.partner;
    p->upstream_pdu.partner = s.actor;
    ASSERT_EQ(qk_get_lacp_port_info(18, rec), 0u);
    // Blocks: supervisor actor, supervisor partner, upstream actor, upstream
    // partner; u32 fields in host order, MAC, state byte.
    auto block = [](uint32_t prio, const char *mac, uint32_t key, uint32_t pprio, uint32_t port, uint8_t state) {
        std::vector<uint8_t> b(28, 0);
        std::memcpy(b.data(), &prio, 4);
        ctl_frame m = ctl_hex(mac);
        std::memcpy(b.data() + 4, m.data(), 6);
        std::memcpy(b.data() + 12, &key, 4);
        std::memcpy(b.data() + 16, &pprio, 4);
        std::memcpy(b.data() + 20, &port, 4);
        b[24] = state;
        return b;
    };
    std::vector<uint8_t> actor = block(0x8000, "005056112233", 0x120, 0xff, 0x102, 0x3d);
    std::vector<uint8_t> partner = block(0x7fff, "020000aabbcc", 0xe, 0x80, 7, 0x3c);
    std::vector<uint8_t> want;
    for (auto *b : {&actor, &partner, &partner, &actor})
        want.insert(want.end(), b->begin(), b->end());
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + sizeof rec), want);
}

TEST_F(LacpRecords, HostConfigOffloadAndKnobRoundTrip)
{
    uint32_t cfg[3] = {0, 0, 0};
    ASSERT_EQ(qk_lacp_get_host_config(18, cfg), 0u);
    EXPECT_EQ(cfg[0], QK_LACP_NO_CHANNEL);
    EXPECT_EQ(cfg[1], 0u);

    uint32_t set[3] = {3, 1, 32768};
    EXPECT_EQ(qk_lacp_set_host_config(18, set), 0u);
    EXPECT_EQ(qk_lacp_set_host_config(18, set), 0u);  // unchanged: stored again
    ASSERT_EQ(qk_lacp_get_host_config(18, cfg), 0u);
    EXPECT_EQ(std::vector<uint32_t>(cfg, cfg + 3), std::vector<uint32_t>(set, set + 3));
    // The uplink detach clears the configuration.
    uint32_t detach[3] = {QK_LACP_NO_CHANNEL, 0, 0};
    EXPECT_EQ(qk_lacp_set_host_config(18, detach), 0u);
    ASSERT_EQ(qk_lacp_get_host_config(18, cfg), 0u);
    EXPECT_EQ(std::vector<uint32_t>(cfg, cfg + 3), std::vector<uint32_t>(detach, detach + 3));

    uint32_t flag = 1, out = 0;
    EXPECT_EQ(qk_set_lacp_offload_state(0, &flag), 0u);
    EXPECT_EQ(qk_get_lacp_offload_state(0, &out), 0u);
    EXPECT_EQ(out, 1u);

    // The knob keeps the low byte.
    uint32_t knob = 0x1ff;
    EXPECT_EQ(qk_set_lacp_upgrade_notify(49, &knob), 0u);
    EXPECT_EQ(qk_get_lacp_upgrade_notify(49, &out), 0u);
    EXPECT_EQ(out, 0xffu);

    // The switch's reset clears records and offload.
    qk_lacp_db_init();
    EXPECT_EQ(qk_get_lacp_offload_state(0, &out), 0u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(qk_get_lacp_upgrade_notify(49, &out), 0u);
    EXPECT_EQ(out, 0u);
}

TEST_F(LacpRecords, AgentFrameMustBe124Bytes)
{
    ctl_frame f = lacp_frame(sample_pdu());
    for (uint32_t n : {0u, 123u, 125u}) {
        uint32_t count = n;
        EXPECT_EQ(qk_lacp_tx_pdu(0, f.data(), &count), (uint32_t)QK_DPA_STATUS_INVALID) << n;
    }
    uint32_t count = 124;
    EXPECT_EQ(qk_lacp_tx_pdu(0, nullptr, &count), (uint32_t)QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_lacp_tx_pdu(0, f.data(), nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
}

}  // namespace
