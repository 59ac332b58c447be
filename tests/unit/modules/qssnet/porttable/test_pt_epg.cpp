// The leaf-mode default uplink of the port table (the endpoint-group table's
// tests are leaf/'s, on the same fixture).
#include "epg_fixture.h"
#include "porttable/qk_porttable.h"

using namespace ft;

namespace {

TEST_F(Epg, DefaultUplink)
{
    port(20, QK_PORT_TYPE_PHYS);
    port(21, QK_PORT_TYPE_PHYS);
    port(1040, QK_PORT_TYPE_PC);
    uint32_t ltl = 99;
    qk_opflex_config_default_uplink_ltl(20);
    qk_opflex_config_default_uplink_ltl(21);
    ASSERT_EQ(qk_opflex_get_default_ltl(0, &ltl), 0u);
    EXPECT_EQ(ltl, 20u) << "a second uplink does not replace the default";
    qk_opflex_config_default_uplink_ltl(1040);
    ASSERT_EQ(qk_opflex_get_default_ltl(0, &ltl), 0u);
    EXPECT_EQ(ltl, 1040u) << "a channel does";
    qk_opflex_unconfig_default_uplink_ltl(21);
    EXPECT_EQ(qk_opflex_default_uplink_ltl, 1040u) << "not the default: no change";
    // Withdrawn with no uplink up: 0.
    qk_opflex_unconfig_default_uplink_ltl(1040);
    EXPECT_EQ(qk_opflex_default_uplink_ltl, 0u);
    // Withdrawn with uplinks up: the first forwarding on VLAN 1, as its channel when it has one.
    qk_opflex_default_uplink_ltl = 20;
    h().link[20] = 1;
    h().link[21] = 1;
    entry(21)->pc_ltl = 1040;
    ASSERT_EQ(cbl(21, 1, QK_CBL_FORWARDING), 0u);
    qk_opflex_unconfig_default_uplink_ltl(20);
    EXPECT_EQ(qk_opflex_default_uplink_ltl, 1040u);
    EXPECT_EQ(qk_opflex_get_default_ltl(0, nullptr), 2u);
}

}  // namespace
