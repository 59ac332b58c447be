// The agent's records and tables: its start, new profiles and networks, the
// global configuration and the text helpers of the configuration block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_od.h"
#include "cdm_env.h"
#include "qk_agent.h"

using namespace cdmt;

TEST_F(CdmTest, AStartWhoseNotificationRegistrationFailsKeepsItsHandlersAndTables)
{
    qk_cdm_agent_exit();
    dpadbl::dp().fail[QK_OP_REGISTER_NOTIFICATION] = 0xBAD0001;
    EXPECT_EQ(qk_cdm_agent_init(), -1);
    dpadbl::dp().fail.erase(QK_OP_REGISTER_NOTIFICATION);
    EXPECT_NE(qk_profile_cfg_table, nullptr);
    EXPECT_NE(qk_interface_cfg_table, nullptr);
    EXPECT_NE(qk_network_cfg_table, nullptr);
    EXPECT_NE(qk_nwid_table, nullptr);
    EXPECT_NE(qk_intf_od_table, nullptr);
    EXPECT_NE(qk_od_table, nullptr);
    int more = -1;
    sync(oid(0, 0, 0), 4, &more);
    EXPECT_EQ(more, 0) << "CDM_SYNC is still answered";
    qk_cdm_agent_exit();
    EXPECT_EQ(qk_profile_cfg_table, nullptr);
    EXPECT_EQ(qk_od_table, nullptr);
    ASSERT_EQ(qk_cdm_agent_init(), 0);
}

TEST_F(CdmTest, ANewProfileHoldsTheDefaultsAndThePoolLimitLeavesNothingBehind)
{
    qk_profile_cfg *p = qk_alloc_add_profile(9);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qk_find_prof_by_ppid(9), p);
    EXPECT_EQ(p->pp_id, 9u);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->cfg.mode, QK_PORT_MODE_ACCESS);
    EXPECT_EQ(p->cfg.access_vlan, 1);
    EXPECT_EQ(p->cfg.mtu, 1500u);
    EXPECT_EQ(p->cfg.speed, 1000u);
    EXPECT_EQ(p->cfg.duplex, 2);
    EXPECT_EQ(qk_int32_list_count(&p->port_list), 0u);
    for (uint32_t i = 0; i < QK_CFG_ITEM_COUNT; i++)
        EXPECT_EQ(p->present[i] | p->config_change[i], 0) << "item " << i;

    EXPECT_EQ(qk_profile_mem_pool->max, 32768u);
    EXPECT_EQ(qk_network_mem_pool->max, 16384u);
    // A pool that may not grow refuses the profile after its free nodes.
    uint32_t max = qk_profile_mem_pool->max;
    qk_profile_mem_pool->max = qk_profile_mem_pool->total_objects;
    uint32_t refused = 10;
    while (refused < 100000 && qk_alloc_add_profile(refused))
        refused++;
    ASSERT_LT(refused, 100000u);
    EXPECT_EQ(qk_find_prof_by_ppid(refused), nullptr);
    EXPECT_NE(qk_find_prof_by_ppid(refused - 1), nullptr);
    qk_profile_mem_pool->max = max;
    EXPECT_NE(qk_alloc_add_profile(refused), nullptr);
}

TEST_F(CdmTest, ANewNetworkIsHeldUnderItsIdAndGuidOrNotAtAll)
{
    qk_network_cfg *nw = qk_alloc_add_network("Net-1", 4);
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(nw->access_vlan, 1);
    EXPECT_EQ(nw->swbd, 0u);
    EXPECT_STREQ(nw->guid, "Net-1");
    EXPECT_EQ(qk_find_nw_by_id(4), nw);
    EXPECT_EQ(qk_find_nw_by_guid("net-1"), nw);

    // One node left in the pool the two tables share: the id entry is made,
    // the GUID entry is refused, and the id entry goes again.
    qk_mempool_t *pool = qk_network_mem_pool;
    uint32_t max = pool->max;
    pool->max = pool->total_objects;
    void *spare = pool->avail_objects % 2 ? nullptr : qk_mempool_alloc(pool);
    uint32_t id = 10;
    for (; pool->avail_objects > 1; id++)
        ASSERT_NE(qk_alloc_add_network(("n" + std::to_string(id)).c_str(), id), nullptr);
    ASSERT_EQ(pool->avail_objects, 1u);
    EXPECT_EQ(qk_alloc_add_network("late", id), nullptr);
    EXPECT_EQ(qk_find_nw_by_id(id), nullptr);
    EXPECT_EQ(qk_find_nw_by_guid("late"), nullptr);
    EXPECT_EQ(pool->avail_objects, 1u) << "the id entry's node is back";
    if (spare)
        qk_mempool_free(pool, spare);
    pool->max = max;
}

TEST_F(CdmTest, AFreshAgentsGlobalConfigurationHoldsTheErrdisableDefaults)
{
    global_config.errdis_detect = 0;
    global_config.errdis_interval = 0;
    global_config.errdis_auto_recovery = 0;
    global_config.errdis_recover = 7;
    qk_cdm_agent_exit();
    ASSERT_EQ(qk_cdm_agent_init(), 0);
    qk_global_config copy;
    memset(&copy, 0xEE, sizeof copy);
    EXPECT_EQ(qk_cdm_get_global_config(&copy), sizeof(qk_global_config));
    EXPECT_EQ(copy.errdis_detect, 0x1ffffffu);
    EXPECT_EQ(copy.errdis_recover, 0u);
    EXPECT_EQ(copy.errdis_interval, 300u);
    EXPECT_EQ(copy.errdis_auto_recovery, 1);
    EXPECT_EQ(memcmp(&copy, &global_config, sizeof copy), 0);
}

TEST_F(CdmTest, TheBlocksTextHelpersNameTheirValues)
{
    struct row {
        const char *(*fn)(uint8_t);
        uint8_t v;
        const char *text;  // null: no text
    };
    const row rows[] = {
        {qk_get_mode_string, 0, "Access"},       {qk_get_mode_string, 3, "PVLAN Host"},
        {qk_get_mode_string, 4, nullptr},        {qk_get_admin_string, 0, nullptr},
        {qk_get_admin_string, 1, "no shut"},     {qk_get_admin_string, 2, "shut"},
        {qk_get_admin_string, 3, nullptr},       {qk_get_chan_mode_string, 2, "on"},
        {qk_get_chan_mode_string, 3, "unknown"}, {qk_get_chan_mode_string, 6, "passive"},
        {qk_get_sg_type_string, 4, "mac-pinning-rel"}, {qk_get_sg_type_string, 5, "unknown"},
    };
    for (const row &r : rows) {
        const char *got = r.fn(r.v);
        if (!r.text)
            EXPECT_EQ(got, nullptr) << (int)r.v;
        else
            EXPECT_STREQ(got, r.text) << (int)r.v;
    }
}
