// The debug dumps' texts and the command-API queries of the profile table.
#include <gtest/gtest.h>

#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/cdm/qk_cdm_od.h"
#include "agents/port/qk_portagent.h"
#include "cdm_env.h"
#include "qk_agent_heap.h"
#include "core/dpa_cmd_handlers.h"
#include "core/dpa_hswcmd_ops.h"

using namespace cdmt;

TEST_F(CdmTest, TheDescriptorDumpPrintsEachDigestAsFourWordsWithoutLeadingZeros)
{
    cdm_od_op_t op = {};
    op.oid = {6, 0, 4, 0, 423, {5}};
    for (int i = 0; i < 16; i++)
        op.md5[i] = (uint8_t)i;
    ASSERT_EQ(qk_od_update(&op), 0);
    EXPECT_EQ(fifo(qssdpa_cmd_dump_od), "type 6 flags 0 sap 423 len 4 id 5 sign(1020340506078090a0bc0d0e0f)\n\n");
}

TEST_F(CdmTest, AProfileWithNothingPresentPrintsItsHeadAndAnEmptyPortLine)
{
    ASSERT_NE(qk_alloc_add_profile(5), nullptr);
    EXPECT_EQ(fifo(qssdpa_cmd_dump_profile), "Profile: \n\talias: \n\teppdn: \n\tpp_id 5 flags 0 \n\tPorts: cnt 0\n\t\n");
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    ASSERT_NE(p, nullptr);
    strcpy(p->name, "web");
    p->present[QK_CFG_MTU] = 1;
    p->present[QK_CFG_ALLOWED_VLANS] = 1;
    p->cfg.allowed_vlans = (qk_cfg_vlan_bmp_t *)qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t));
    memset(p->cfg.allowed_vlans, 0, sizeof(qk_cfg_vlan_bmp_t));
    for (int v : {1, 2, 3, 10})
        p->cfg.allowed_vlans->bits[v / 8] |= (uint8_t)(0x80 >> (v % 8));
    qk_int32_list_add(&p->port_list, 60);
    qk_int32_list_add(&p->port_list, 52);
    EXPECT_EQ(fifo(qssdpa_cmd_dump_profile), "Profile: web\n\talias: \n\teppdn: \n\tpp_id 5 flags 0 \n\tmtu 1500 \n"
                                             "\tallowed_vlans: 1-3,10\n\tPorts: cnt 2\n\t52 60 \n");
}

TEST_F(CdmTest, TheProfileDumpPrintsPinningBeforeFloodBlockingAndRegroupsTheTrunkMapping)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    ASSERT_NE(p, nullptr);
    p->cfg.mode = QK_PORT_MODE_TRUNK;
    p->cfg.pinning_id = 3;
    p->cfg.ctrl_pinning_id = 4;
    p->cfg.uufb_disabled = 1;
    p->cfg.pvlan_trunk_map =
        (uint16_t *)qk_heap_alloc(qk_agent_heap, QK_CFG_PVLAN_MAP_ENTRIES * sizeof(uint16_t));
    memset(p->cfg.pvlan_trunk_map, 0, QK_CFG_PVLAN_MAP_ENTRIES * sizeof(uint16_t));
    p->cfg.pvlan_trunk_map[201] = 200;
    p->cfg.pvlan_trunk_map[101] = 100;
    p->cfg.pvlan_trunk_map[102] = 100;
    for (uint32_t item : {QK_CFG_PINNING, QK_CFG_CTRL_PINNING, QK_CFG_UUFB, QK_CFG_PVLAN_TRUNK_MAPPING})
        p->present[item] = 1;
    EXPECT_EQ(fifo(qssdpa_cmd_dump_profile),
              "Profile: \n\talias: \n\teppdn: \n\tpp_id 5 flags 0 \n"
              "\ttrunk_mapping_pvlans: \tprimary vlan: 100\n\t\tsecondary vlan(s): 101-102\n"
              "\tprimary vlan: 200\n\t\tsecondary vlan(s): 201\n"
              "\tpinning id: 3 \n\tCtrl VLAN pinning id: 4\n\tuufb_disabled: true\n\tPorts: cnt 0\n\t\n");
}

TEST_F(CdmTest, AttachDataIsLookedUpByItsDnOnlyWhenItSaysItCarriesOne)
{
    qk_profile_cfg *p = qk_alloc_add_profile(5);
    ASSERT_NE(p, nullptr);
    strcpy(p->alias, "web");
    char alias[] = "web", none[] = "";
    qk_attach_data_t att = {};
    att.alias_type = 2;
    att.profile_alias = alias;
    att.pp_guid = att.network_guid = none;
    strcpy(att.eppdn, "uni/tn-a/ap-b/epg-c");  // a DN left from before: no profile holds it
    qk_profile_cfg *got = nullptr;
    qk_network_cfg *nw = nullptr;
    EXPECT_EQ(qk_find_prof_by_att_data(&att, &got, &nw), 1);
    EXPECT_EQ(got, p) << "by the alias";
    att.use_eppdn = 1;
    EXPECT_EQ(qk_find_prof_by_att_data(&att, &got, &nw), 0);
    EXPECT_EQ(got, nullptr) << "by the DN";
}

TEST_F(CdmTest, TheGlobalDumpShowsTheErrdisableDefaults)
{
    std::string out = fifo(qssdpa_cmd_dump_global_cfg);
    EXPECT_EQ(out.rfind("Global config:\tpc_lb_algo 0, dhcp_snooping 0, uufb 0,mac_aging_timer 0,", 0), 0u) << out;
    EXPECT_NE(out.find("\tVXLAN Mode Multicast \n"), std::string::npos);
    EXPECT_NE(out.find("\tErrDis detect flags 0x1ffffff\n\tErrDis recover flags 0x0\n"
                       "\tErrDis recovery timer interval 300\n\tErrDis auto recovery Enabled\n"),
              std::string::npos)
        << out;
    uint32_t words[32] = {};
    EXPECT_EQ(qk_cdm_get_global_config(words), sizeof(qk_global_config));
}

TEST_F(CdmTest, DumpsOfTablesThatDoNotExistPrintOneLine)
{
    qk_cdm_agent_exit();
    EXPECT_EQ(fifo(qssdpa_cmd_dump_profile), "profile cfg table is NULL\n");
    EXPECT_EQ(fifo(qssdpa_cmd_dump_intf), "intf cfg table is NULL\n");
    EXPECT_EQ(fifo(qssdpa_cmd_dump_nw_cfg), "nw cfg table is NULL\n");
    EXPECT_EQ(fifo(qssdpa_cmd_dump_od), "OD table is NULL\n");
    ASSERT_EQ(qk_cdm_agent_init(), 0);
}

TEST_F(CdmTest, TheNetworkDumpWalksGuidsInSortedOrder)
{
    for (const char *g : {"b-net", "A-net"})
        ASSERT_NE(qk_alloc_add_network(g, ++qk_nwid_maker), nullptr);
    std::string out = fifo(qssdpa_cmd_dump_nw_cfg);
    EXPECT_NE(out.find("NW_GUID: A-net\n\tpp_override: 0\n\tMode: 0 (0-Access/1-Trunk)\n\tPorts: cnt 0\n\t\n"),
              std::string::npos)
        << out;
}

TEST_F(CdmTest, TheProfileQueriesWalkBucketsAndPortsWithinTheirBuffers)
{
    uint32_t w[2] = {0, 0};
    EXPECT_EQ(qk_get_pp_count_per_hash(0, w), 0);
    EXPECT_EQ(w[0], 1024u) << "empty table";
    EXPECT_EQ(w[1], 0u);
    for (uint32_t pp : {1023u, 2047u, 5u})
        ASSERT_NE(qk_alloc_add_profile(pp), nullptr);
    qk_profile_cfg *second = qk_find_prof_by_ppid(2047);
    ASSERT_NE(second, nullptr);
    strcpy(second->name, "second");
    second->present[QK_CFG_ADMIN_STATE] = 1;
    second->cfg.admin_state = 2;
    w[0] = 6;
    EXPECT_EQ(qk_get_pp_count_per_hash(0, w), 0);
    EXPECT_EQ(w[0], 1023u);
    EXPECT_EQ(w[1], 2u);

    // Bucket 1023 into a buffer with room for one record only.
    uint8_t buf[4 + 88 + 88];
    memset(buf, 0xEE, sizeof buf);
    uint32_t bucket = 1023, count = 4 + 88;
    memcpy(buf, &bucket, 4);
    EXPECT_EQ(qk_get_pp_bulk(0, buf, &count), 0);
    uint32_t pp;
    memcpy(&pp, buf + 4, 4);
    EXPECT_EQ(pp, 1023u);
    EXPECT_EQ(buf[4 + 88], 0xEE) << "nothing past the buffer";
    count = sizeof buf;
    EXPECT_EQ(qk_get_pp_bulk(0, buf, &count), 0);
    memcpy(&pp, buf + 4 + 88, 4);
    EXPECT_EQ(pp, 2047u);
    EXPECT_STREQ((const char *)buf + 8 + 88, "second");
    EXPECT_EQ(buf[88 + 88], 2) << "admin state";
    EXPECT_EQ(buf[88], 0xEE) << "left as sent without the item";
    bucket = 1024;
    memcpy(buf, &bucket, 4);
    EXPECT_NE(qk_get_pp_bulk(0, buf, &count), 0) << "a bucket outside the table";

    // 25 ports: 20, then the remaining 5 with the offset left alone.
    qk_profile_cfg *p = qk_find_prof_by_ppid(5);
    for (uint32_t l = 100; l < 125; l++)
        qk_int32_list_add(&p->port_list, l);
    uint32_t a[21] = {};
    EXPECT_EQ(qk_get_next_attach_port(5, a), 0);
    EXPECT_EQ(a[0], 119u);
    EXPECT_EQ(a[1], 100u);
    EXPECT_EQ(a[20], 119u);
    memset(a + 1, 0, 80);
    EXPECT_EQ(qk_get_next_attach_port(5, a), 0);
    EXPECT_EQ(a[0], 119u);
    EXPECT_EQ(a[1], 120u);
    EXPECT_EQ(a[5], 124u);
    EXPECT_EQ(a[6], 0u);
    EXPECT_EQ(qk_get_next_attach_port(77, a), 1);
    EXPECT_EQ(qk_get_next_attach_port(5, nullptr), 2);
}

TEST_F(CdmTest, PortCountsLookAtEachProfilesPorts)
{
    qk_profile_cfg *a = qk_alloc_add_profile(1), *b = qk_alloc_add_profile(2);
    ASSERT_TRUE(a && b);
    qk_int32_list_t l;
    qk_int32_list_create_data(&l, 0, nullptr);
    qk_int32_list_add(&l, 1);
    qk_int32_list_add(&l, 2);
    EXPECT_EQ(qk_are_profiles_with_ports(&l), 0);
    for (uint32_t x : {20u, 60u})
        qk_int32_list_add(&a->port_list, x);
    for (uint32_t x : {60u, 1040u})
        qk_int32_list_add(&b->port_list, x);
    EXPECT_EQ(qk_are_profiles_with_ports(&l), 1);
    EXPECT_EQ(qk_get_port_profile_port_count(&l), 4u);
    EXPECT_EQ(qk_get_port_profile_eth_port_count(&l), 2u) << "only the profile whose lowest port is an uplink";
    qk_int32_list_remove(&a->port_list, 20);
    qk_int32_list_add(&a->port_list, 49);
    EXPECT_EQ(qk_get_port_profile_eth_port_count(&l), 2u) << "49 is the last uplink";
    qk_int32_list_remove(&a->port_list, 49);
    qk_int32_list_add(&a->port_list, 50);
    EXPECT_EQ(qk_get_port_profile_eth_port_count(&l), 0u) << "50 is past the uplinks";
    qk_int32_list_destroy(&l);
    EXPECT_EQ(qk_find_prof_by_alias_type(1, ""), nullptr);
    strcpy(a->alias, "x");
    EXPECT_EQ(qk_find_prof_by_alias_type(2, "x"), a);
    EXPECT_EQ(qk_find_prof_by_alias_type(1, "x"), nullptr);
}
