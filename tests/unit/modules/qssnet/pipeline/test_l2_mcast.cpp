// The Layer2 stage's multicast look-up in the domains' group tables: link-local
// groups flood, an unknown group takes the default group or is dropped, snooping
// off floods, the card's multicast control byte and card type, and domains
// without a table.
#include <gtest/gtest.h>

#include <vector>

#include "card/card_record.h"
#include "card/qk_card.h"
#include "l2mcast_fixture.h"
#include "pipeline/qk_fwd_features.h"
#include "pipeline/qk_pipeline_ops.h"

namespace {

TEST_F(Igmp, LookupFloodsLinkLocalDropsUnknownWithoutDefaultAndUsesTheDefault)
{
    const uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    ASSERT_EQ(set_group(100, 0xe0000005, {60}), 0u);
    EXPECT_EQ(lookup(0xe0000005, bd), flood);  // 224.0.0.5 is never looked up
    EXPECT_EQ(lookup(G2, bd), 0u);             // no group, no default: dropped
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    EXPECT_EQ(lookup(G2, bd), ltl_of(0));

    // Snooping off for the domain, or globally: everything floods.
    uint32_t off = 0, on = 1;
    EXPECT_EQ(qk_l2mcast_global_config(0, &off), 0u);
    EXPECT_EQ(lookup(G2, bd), flood);
    EXPECT_EQ(qk_l2mcast_global_config(0, &on), 0u);
    EXPECT_EQ(qk_l2mcast_config(10, &off), 0u);
    EXPECT_EQ(lookup(G2, bd), flood);
}

// The card's multicast control byte floods the supervisor channel's UDP
// port 4785 past the default group; the gateway card type does not snoop.
TEST_F(Igmp, TheCardsControlByteFloodsTheSupervisorChannelAndAGatewayCardDoesNotSnoop)
{
    const uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    auto to_4785 = [&](uint32_t group) {
        std::vector<uint8_t> f = udp_to(group);
        put16(f, 14 + 24 + 2, 4785);
        qk_packet_context *c = ctx_of(f, bd);
        c->l3_type = QK_L3_NONE;
        qk_packet_parse_header(c, 0x20);
        return qk_l2mcast_lookup(c);
    };
    const uint32_t def = ltl_of(0);
    EXPECT_EQ(to_4785(G2), def);
    qk_card.mcast = 1;
    EXPECT_EQ(to_4785(G2), flood);
    EXPECT_EQ(lookup(G2, bd), def) << "other UDP ports keep the default group";
    qk_card.mcast = 0;
    const uint32_t type = qk_card.card_type;
    qk_card.card_type = QK_CARD_TYPE_QZU;
    EXPECT_EQ(lookup(G2, bd), flood);
    qk_card.card_type = type;
    EXPECT_EQ(lookup(G2, bd), def);
}

// VXLAN frames (UDP to the VXLAN port) on the VXLAN multicast VLAN flood
// past the default group; other frames of that VLAN and VXLAN frames of
// other VLANs keep it.
TEST_F(Igmp, VxlanFramesOnTheVxlanMulticastVlanFloodPastTheDefaultGroup)
{
    const uint32_t flood = QK_BD_FLOOD_LTL_BASE + bd;
    ASSERT_EQ(set_group(100, 0, {20}), 0u);
    const uint32_t def = ltl_of(0);
    auto saved_vlan = qk_fwd_features.l2lisp_is_mcast_vlan;
    const uint16_t *saved_port = qk_pipeline_ops.vxlan_udp_port;
    static const uint16_t vxlan_port = 4789;
    qk_pipeline_ops.vxlan_udp_port = &vxlan_port;
    auto to_port = [&](uint16_t port) {
        std::vector<uint8_t> f = udp_to(G2);
        put16(f, 14 + 24 + 2, port);
        qk_packet_context *c = ctx_of(f, bd);
        c->l3_type = QK_L3_NONE;
        qk_packet_parse_header(c, 0x20);
        return qk_l2mcast_lookup(c);
    };
    struct {
        bool mcast_vlan;
        uint16_t port;
        uint32_t want;
    } cases[] = {{true, 4789, flood}, {true, 4790, def}, {false, 4789, def}};
    for (const auto &c : cases) {
        qk_fwd_features.l2lisp_is_mcast_vlan = c.mcast_vlan ? [](uint32_t v) -> uint32_t { return v == 10; }
                                                            : [](uint32_t) -> uint32_t { return 0; };
        EXPECT_EQ(to_port(c.port), c.want) << c.mcast_vlan << " " << c.port;
    }
    qk_fwd_features.l2lisp_is_mcast_vlan = saved_vlan;
    qk_pipeline_ops.vxlan_udp_port = saved_port;
}

TEST_F(Igmp, DomainsWithoutATableFloodTheirMulticast)
{
    // The start-up domains are made without IGMP snooping set-up: snooping is
    // on and there is no table; their multicast must still get through.
    uint32_t startup = bt::vlan_bd(1, 1, QK_BD_CREATOR_START);
    ASSERT_NE(startup, 0u);
    EXPECT_EQ(lookup(G1, startup), QK_BD_FLOOD_LTL_BASE + startup);
}

}  // namespace
