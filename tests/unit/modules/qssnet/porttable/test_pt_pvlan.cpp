// Private VLANs of a port: promiscuous trunk map, promiscuous set, host.
#include "pt_fixture.h"

using namespace pt;

TEST_F(PortTable, PromiscuousTrunkMap)
{
    create(60, QK_PORT_TYPE_VIRT);
    trunk(60);
    w().pvlan[101] = {100, 101, QK_PVLAN_TYPE_COMMUNITY};
    qk_cbl_req_t r{101, 1, 0, QK_PIXM_CBL_PVLAN};
    // Through op 74: the mapping is made, no forwarding state changes.
    EXPECT_EQ(qk_set_port_cbl_state(60, &r), 0u);
    EXPECT_EQ(view(60 | QK_PORT_KEY_ACTUAL, 101), 0);
    EXPECT_EQ(entry(60)->pvlan_type, 3u);
    qk_pvlan_promis_req_t q{0, 101};
    EXPECT_EQ(qk_get_port_pvlan_promiscuous_table(60, &q), 0u);
    EXPECT_EQ(q.mapped_vlan, 100);
    q = {0, 102};
    EXPECT_EQ(qk_get_port_pvlan_promiscuous_table(60, &q), 0u);
    EXPECT_EQ(q.mapped_vlan, 102);
    qk_bmp4096_t list;
    uint32_t len = 516;
    w().vlan_bd = {{101, 1}, {102, 2}};
    EXPECT_EQ(qk_get_port_cp_pvlan_list(60, &list, &len), 0u);
    EXPECT_EQ(qk_bmp_test(&list, 101), 1u);
    EXPECT_EQ(qk_bmp_test(&list, 102), 0u);
    r.state = 0;
    EXPECT_EQ(qk_set_pvlan_config(60, &r), 0u);
    q = {0, 101};
    qk_get_port_pvlan_promiscuous_table(60, &q);
    EXPECT_EQ(q.mapped_vlan, 101);
    // Leaving trunk releases the table.
    uint32_t access = 0;
    qk_set_port_mode(60, &access);
    EXPECT_EQ(entry(60)->pvlan_promis_trunk_table, nullptr);
    EXPECT_EQ(qk_get_port_pvlan_promiscuous_table(60, &q), 4u);
    EXPECT_EQ(qk_get_port_pvlan_promiscuous_table(60 | QK_PORT_KEY_PRIV, &q), 4u);
}

TEST_F(PortTable, PromiscuousAndHostPorts)
{
    w().pvlan[101] = {100, 101, QK_PVLAN_TYPE_COMMUNITY};
    w().pvlan[201] = {200, 201, QK_PVLAN_TYPE_ISOLATED};
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t promisc = 2, host = 3;
    qk_set_port_mode(60, &promisc);
    qk_cbl_req_t add{101, 1, 0, 0};
    EXPECT_EQ(qk_set_pvlan_config(60, &add), 0u);
    ASSERT_NE(entry(60)->pvlan_secondary_bmp, nullptr);
    EXPECT_EQ(qk_bmp_test(entry(60)->pvlan_secondary_bmp, 100), 1u);
    EXPECT_EQ(qk_bmp_test(entry(60)->pvlan_secondary_bmp, 101), 1u);
    qk_cbl_req_t del{101, 0, 0, 0};
    qk_set_pvlan_config(60, &del);
    EXPECT_EQ(qk_bmp_test(entry(60)->pvlan_secondary_bmp, 100), 1u);
    EXPECT_EQ(qk_bmp_test(entry(60)->pvlan_secondary_bmp, 101), 0u);

    create(61, QK_PORT_TYPE_VIRT);
    qk_set_port_mode(61, &host);
    qk_cbl_req_t join{201, 1, 0, 0};
    EXPECT_EQ(qk_set_pvlan_config(61, &join), 0u);
    uint16_t p = 0, s = 0;
    EXPECT_EQ(qk_get_port_pvlan_host_info(61, &p, &s), 0u);
    EXPECT_EQ(p, 200);
    EXPECT_EQ(s, 201);
    EXPECT_EQ(entry(61)->pvlan_type, 4u);
    qk_cbl_req_t leave{201, 0, 0, 0};
    qk_set_pvlan_config(61, &leave);
    EXPECT_EQ(entry(61)->pvlan_type, 0u);
    EXPECT_EQ(qk_get_port_pvlan_host_info(61, &p, &s), 1u);

    uint8_t out[5] = {};
    EXPECT_EQ(qk_get_pvlan_port_mode(61 | QK_PORT_KEY_ACTUAL, out), 0u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(qk_get_pvlan_port_mode(61, nullptr), 2u);
    // Cleanup without force keeps the tables while the supervisor copy is up.
    entry(60)->cp_info.admin_state = 1;
    EXPECT_EQ(qk_pvlan_port_cleanup(60, nullptr), 0u);
    EXPECT_NE(entry(60)->pvlan_secondary_bmp, nullptr);
    uint32_t force = 1;
    EXPECT_EQ(qk_pvlan_port_cleanup(60, &force), 0u);
    EXPECT_EQ(entry(60)->pvlan_secondary_bmp, nullptr);
}
