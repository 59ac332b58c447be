// The switch's name as the card reads it and the uplinks' offload answers.
#include <gtest/gtest.h>

#include "qs_tables_fixture.h"
#include "card/qk_card.h"
#include "porttable/qk_port_caps.h"
#include "portev/qk_port_bind.h"

namespace {

TEST_F(QssnetTables, OffloadAnswers)
{
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    mr::st().ports[21].offload = 0x1;
    EXPECT_EQ(qkplatform_vxlan_offload_supported(21), 1u);
    EXPECT_EQ(qkplatform_rss_offload_supported(21), 0u);
    EXPECT_EQ(qkplatform_rss_offload_supported(60), 0u);
    // A port channel whose lookup fails answers 1.
    EXPECT_EQ(qkplatform_vxlan_offload_supported(1043), 1u);
}

TEST_F(QssnetTables, SwitchName)
{
    char buf[48];
    mr::st().alias = "dvs-alias";
    EXPECT_EQ(qk_platform_get_switch_name(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "dvs-alias");
    char tiny[9];
    EXPECT_EQ(qk_platform_get_switch_name(tiny, sizeof(tiny)), -1);
    mr::st().alias = "";
    EXPECT_EQ(qk_platform_get_switch_name(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace
