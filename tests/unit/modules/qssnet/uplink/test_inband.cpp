// The supervisors' in-band MAC table, the in-band settings and the refusals
// of the agent's forwarded frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostport/qk_hostport.h"
#include "pt_fixture.h"
#include "porttable/qk_porttable.h"
#include "uplink/qk_uplink.h"
#include "uplink/qk_inband.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

namespace {

class Inband : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::memset(qk_inb_mux_mac_tbl, 0, sizeof(qk_inb_mux_mac_tbl));
        inband_capture = 0;
    }
    static qk_inb_mux_mac_t entry(uint8_t last, uint8_t valid, uint8_t version)
    {
        return {{0x00, 0x22, 0xbd, 0x00, 0x00, last}, valid, version};
    }
};

TEST_F(Inband, MuxEntriesAreSetReadAndClearedByMac)
{
    qk_inb_mux_mac_t a = entry(1, 1, 1), b = entry(2, 1, 0), out{};
    EXPECT_EQ(qk_set_inb_mux_mac(0, &a), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_set_inb_mux_mac(1, &b), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_set_inb_mux_mac(2, &a), QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_set_inb_mux_mac(0, nullptr), QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_get_inb_mux_mac(2, &out), QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_inb_mux_is_mac_valid(b.mac), 1u);
    EXPECT_EQ(qk_inb_mux_get_version_from_mac(a.mac), 1);
    uint8_t mac[6];
    EXPECT_EQ(qk_inb_mux_mac_get(1, mac), 0);
    EXPECT_EQ(std::memcmp(mac, b.mac, 6), 0);
    EXPECT_EQ(qk_inb_mux_mac_get(2, mac), -1);

    // An entry that is not valid is read back as it is but matches nothing.
    qk_inb_mux_mac_t c = entry(3, 0, 7);
    EXPECT_EQ(qk_set_inb_mux_mac(1, &c), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_get_inb_mux_mac(1, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(std::memcmp(&out, &c, 8), 0);
    EXPECT_EQ(qk_inb_mux_get_version_from_mac(c.mac), 0);
    EXPECT_EQ(qk_inb_mux_is_mac_valid(c.mac), 0u);
    EXPECT_EQ(qk_inb_mux_mac_get(1, mac), -1);

    // Clearing by a MAC held in both entries clears both; the version stays.
    EXPECT_EQ(qk_set_inb_mux_mac(1, &a), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_clear_inb_mux_mac(0, entry(9, 0, 0).mac), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_inb_mux_is_valid(0), 1);
    EXPECT_EQ(qk_clear_inb_mux_mac(0, a.mac), QK_DPA_STATUS_OK);
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(qk_get_inb_mux_mac(i, &out), QK_DPA_STATUS_OK);
        qk_inb_mux_mac_t want{{}, 0, 1};
        EXPECT_EQ(std::memcmp(&out, &want, 8), 0) << i;
    }
    EXPECT_EQ(qk_clear_inb_mux_mac(0, nullptr), QK_DPA_STATUS_INVALID);
}

TEST_F(Inband, SettingsAndTheCaptureCounter)
{
    uint32_t one = 1, zero = 0, v = 0;
    EXPECT_EQ(qk_set_capture_flag_state(0, &zero), QK_DPA_STATUS_OK);
    EXPECT_EQ(inband_capture, 0u);
    qk_set_capture_flag_state(0, &one);
    qk_set_capture_flag_state(0, &one);
    qk_set_capture_flag_state(0, &zero);
    EXPECT_EQ(inband_capture, 1u);
    uint32_t vlan = 5000;  // stored as given
    EXPECT_EQ(qk_set_inband_vlan(0, &vlan), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_get_inband_vlan(0, &v), QK_DPA_STATUS_OK);
    EXPECT_EQ(v, 5000u);
    const uint8_t z[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(qk_set_zorba_inb_mac(0, (void *)z), QK_DPA_STATUS_OK);
    EXPECT_EQ(std::memcmp(zorba_inb_mac, z, 6), 0);
    for (auto fn : {qk_set_capture_flag_state, qk_set_inband_vlan, qk_get_inband_vlan, qk_set_zorba_inb_mac,
                    qk_get_inb_mac})
        EXPECT_EQ(fn(0, nullptr), QK_DPA_STATUS_INVALID);
}

// The agent's frame needs a frame and a host port for the injection port:
// without either the operation reports the failure. This process has no
// host switch: no control device and no virtual port tables to search.
TEST_F(Inband, ForwardedFrameFailsWithoutAFrameOrAnInjectionPort)
{
    std::vector<uint8_t> f(64, 0xab);
    uint32_t len = 64, zero = 0;
    EXPECT_EQ(qk_forward_inband_packet(0, f.data(), &zero), 1u);
    EXPECT_EQ(qk_forward_inband_packet(0, nullptr, &len), 1u);
    int32_t limit = qk_veth_port_limit;
    qk_veth_port_limit = 0;
    EXPECT_EQ(qk_forward_inband_packet(0, f.data(), &len), 1u);
    qk_veth_port_limit = limit;
}

class AipcPort : public pt::PortTable {};

// The start creates LTL 2 up; the unwinding destroys it for codes 0 and 1
// only, and refuses codes it does not know.
TEST_F(AipcPort, StartAndUnwindingByFailureCode)
{
    ASSERT_EQ(qk_aipcinit_init(), 0u);
    EXPECT_TRUE(qk_port_entry_valid(QK_LTL_AIPC));
    EXPECT_EQ(qk_aipc_do_exit(2), 1u);
    EXPECT_EQ(qk_aipc_do_exit(3), 1u);
    EXPECT_TRUE(qk_port_entry_valid(QK_LTL_AIPC));
    EXPECT_EQ(qk_aipc_do_exit(1), 1u);
    EXPECT_FALSE(qk_port_entry_valid(QK_LTL_AIPC));
    ASSERT_EQ(qk_aipcinit_init(), 0u);
    EXPECT_EQ(qk_aipc_do_exit(0), 0u);
    EXPECT_FALSE(qk_port_entry_valid(QK_LTL_AIPC));
}

}  // namespace
