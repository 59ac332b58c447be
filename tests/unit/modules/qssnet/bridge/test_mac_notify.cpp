// Notifications about MAC entries: secure MAC aged (6), VXLAN MAC aged (39)
// and the batched secure MACs (17), byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_mac_notify.h"
#include "bridge_env.h"

namespace {

std::vector<std::vector<uint8_t>> g_n6, g_n17, g_n39;

void on6(const void *p)
{
    g_n6.emplace_back(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + 16);
}
void on17(const void *p)
{
    g_n17.emplace_back(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + 364);
}
void on39(const void *p)
{
    g_n39.emplace_back(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + 16);
}

uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

class MacNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        bt::up();
        g_n6.clear();
        g_n17.clear();
        g_n39.clear();
        qk_dp_register_notification(6, on6, 0);
        qk_dp_register_notification(17, on17, 0);
        qk_dp_register_notification(39, on39, 0);
        bd = bt::vlan_bd(10, 0x10064);
        for (uint32_t l = 60; l < 63; l++) {
            bt::ports(l).valid = true;
            bt::ports(l).psec = QK_PSEC_ENABLED | QK_PSEC_AGE_ABSOLUTE;
            bt::ports(l).if_index = 0x5000 + l;
        }
    }
    void TearDown() override
    {
        qk_dp_unregister_notification(6, on6);
        qk_dp_unregister_notification(17, on17);
        qk_dp_unregister_notification(39, on39);
        bt::down();
    }
    void secure(uint32_t n, uint32_t ltl, uint32_t svlan = 0)
    {
        uint8_t m[6];
        bt::mac_of(n, m);
        uint8_t flags = IFBAF_SECURE | (svlan ? IFBAF_PVLAN : 0);
        ASSERT_EQ(bridge_rtinsert(&ft, m, flags, ltl, svlan ? &svlan : nullptr, bd), 0);
    }
    uint32_t bd = 0;
};

TEST_F(MacNotify, BatchesOfTenWithTheSecondaryVlanOfHostPorts)
{
    EXPECT_EQ(qk_send_batched_smac_new_learn_notif(), 0u);
    EXPECT_TRUE(g_n17.empty());  // no secure entry: no frame
    bt::ports(62).mode = QK_PORT_MODE_PVLAN_HOST;
    bt::ports(62).pvlan_secondary = 201;
    for (uint32_t i = 0; i < 25; i++)
        secure(0x100 + i, i == 7 ? 62 : 60 + (i & 1));
    qk_request_dynamic_secured_entries = 1;
    EXPECT_EQ(qk_send_batched_smac_new_learn_notif(), 0u);
    EXPECT_EQ(qk_request_dynamic_secured_entries, 0u);
    ASSERT_EQ(g_n17.size(), 3u);
    EXPECT_EQ(rd32(g_n17[0].data()), 10u);
    EXPECT_EQ(rd32(g_n17[1].data()), 10u);
    EXPECT_EQ(rd32(g_n17[2].data()), 5u);
    bool host_seen = false;
    for (const auto &b : g_n17) {
        for (uint32_t k = 0; k < rd32(b.data()); k++) {
            const uint8_t *e = b.data() + 4 + 36 * k;
            uint32_t ltl = rd32(e);
            EXPECT_EQ(rd32(e + 8), 0x5000 + ltl);
            EXPECT_EQ(rd32(e + 4), 0u);
            if (ltl == 62) {
                host_seen = true;
                EXPECT_EQ(rd32(e + 12), (uint32_t)QK_PORT_MODE_PVLAN_HOST);
                EXPECT_EQ(rd32(e + 16), 201u);
                EXPECT_EQ(0, memcmp(e + 28, "\x02\x00\x00\x00\x01\x07", 6));
            } else {
                EXPECT_EQ(rd32(e + 16), 0x64u);  // the low 16 bits of the software BD
            }
        }
        for (uint32_t k = rd32(b.data()); k < 10; k++)
            for (uint32_t i = 0; i < 36; i++)
                ASSERT_EQ(b[4 + 36 * k + i], 0);
    }
    EXPECT_TRUE(host_seen);
}

TEST_F(MacNotify, SecureMacAgedUsesTheSecondaryVlanAndSkipsStickyPorts)
{
    secure(1, 60, 300);
    secure(2, 61);
    bt::ports(61).psec |= QK_PSEC_STICKY;
    bridge_rtable *t = &ft;
    uint8_t m[6];
    for (uint32_t n : {1u, 2u}) {
        bt::mac_of(n, m);
        bridge_rtslot *s = bridge_rt_get_slot(bd, m);
        qk_ft_slot_read_lock(s);
        qk_send_smac_aged_notfn(bridge_rtslot_find(s, m, bd), bd);
        qk_ft_slot_read_unlock(s);
    }
    (void)t;
    ASSERT_EQ(g_n6.size(), 1u);
    const uint8_t want[16] = {60, 0, 0, 0, 0x3c, 0x50, 0, 0, 0x2c, 0x01, 0x02, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(0, memcmp(g_n6[0].data(), want, 16));
}

TEST_F(MacNotify, LearnedMacsOfADistributionSegmentAreToldWhenTheyGo)
{
    uint32_t seg = bt::segment_bd(5000, 0x30077, QK_BD_FEATURE_MACDISTR);
    uint8_t m[6];
    bt::mac_of(9, m);
    ASSERT_EQ(bridge_rtinsert(&ft, m, 0, 60, nullptr, seg), 0);
    bt::mac_of(10, m);
    ASSERT_EQ(bridge_rtinsert(&ft, m, IFBAF_STATIC | IFBAF_SWINSTALL, 60, nullptr, seg), 0);
    bridge_rtflush(&ft, 0xff, seg);
    ASSERT_EQ(g_n39.size(), 1u);  // not for the software-installed one
    EXPECT_EQ(rd32(g_n39[0].data()), 60u);
    EXPECT_EQ(rd32(g_n39[0].data() + 4), 0x503cu);
    EXPECT_EQ(g_n39[0][8] | g_n39[0][9] << 8, 0x0077);
    EXPECT_EQ(0, memcmp(g_n39[0].data() + 10, "\x02\x00\x00\x00\x00\x09", 6));
}

}  // namespace
