// The agent's start and stop: its tables and pool limits, the defaults it
// writes, and a failed start that leaves nothing behind.
#include <gtest/gtest.h>

#include "agents/bd/qk_bd_agent.h"
#include "bd_env.h"
#include "agents/bd/qk_bdagent.h"
#include "qk_mempool.h"

TEST_F(BdTest, StartMakesEveryTableWithItsLimitsAndTheDefaults)
{
    ASSERT_NE(qk_vlan_cfg_table, nullptr);
    EXPECT_EQ(qk_vlan_cfg_table->count, 1024u);
    EXPECT_EQ(qk_vxlan_cfg_table->count, 255u);
    EXPECT_EQ(qk_pvlan_assoc_table->count, 100u);
    EXPECT_EQ(qk_bd_cache_table->count, 4096u);
    EXPECT_EQ(qk_encap_profile_cfg_table->count, 64u);
    struct {
        const char *name;
        uint32_t max;
    } pools[] = {{"VLAN_CFG", 4095},  {"VXLAN_CFG", 16384},     {"PVLAN_ASSOC", 1024}, {"BD_CACHE", 20480},
                 {"vtep list", 65536}, {"ENCAP_PROF_CFG", 16384}, {"serv_inst", 0},      {"encap_prof", 0}};
    for (auto &p : pools) {
        qk_mempool_t *m = qk_mempool_find(p.name);
        ASSERT_NE(m, nullptr) << p.name;
        if (p.max) {
            EXPECT_EQ(m->max, p.max) << p.name;
        }
    }
    EXPECT_EQ(global_config.vxlan_udp_port, 4789);
    EXPECT_EQ(global_config.vxlan_flags, 9u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[0].state, 0u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[1].state, 1u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[4094].state, 1u);
}

// A pool that cannot be made (its name taken) stops the start: every step
// before it is undone, and a later start makes the same pools again.
TEST_F(BdTest, AFailedStartUndoesEveryEarlierStep)
{
    qk_bd_agent_exit();
    EXPECT_EQ(qk_mempool_find("VLAN_CFG"), nullptr);
    for (const char *blocker : {"BD_CACHE", "vtep list", "ENCAP_PROF_CFG"}) {
        qk_mempool_t *b = qk_mempool_create(blocker, 16);
        ASSERT_NE(b, nullptr);
        global_config.vxlan_udp_port = 1;
        EXPECT_EQ(qk_bd_agent_init(), -1) << blocker;
        for (const char *made : {"VLAN_CFG", "VXLAN_CFG", "PVLAN_ASSOC"})
            EXPECT_EQ(qk_mempool_find(made), nullptr) << blocker << " left " << made;
        EXPECT_EQ(qk_vlan_cfg_table, nullptr);
        EXPECT_EQ(qk_bd_cache_table, nullptr);
        EXPECT_EQ(global_config.vxlan_udp_port, 1) << "unchanged after a failure";
        qk_mempool_destroy(b);
    }
    ASSERT_EQ(qk_bd_agent_init(), 0);
}

// Entries of every kind go back to their pools at the stop.
TEST_F(BdTest, StopReturnsEveryEntryToItsPool)
{
    for (uint32_t v : {10u, 1034u, 20u})
        ASSERT_NE(qk_alloc_add_vlan_cfg_entry(v), nullptr);
    qk_vlan_cfg *v = qk_find_vlan_cfg(10);
    qk_int32_list_add(&v->pp_list, 5);
    qk_int32_list_add(&v->if_list, 7);
    qk_bd_agent_exit();
    EXPECT_EQ(qk_mempool_find("VLAN_CFG"), nullptr);
    ASSERT_EQ(qk_bd_agent_init(), 0);
    qk_mempool_t *pool = qk_mempool_find("VLAN_CFG");
    ASSERT_NE(qk_alloc_add_vlan_cfg_entry(10), nullptr);
    qk_free_all_vlan_entries();
    EXPECT_EQ(pool->avail_objects, pool->total_objects);
    EXPECT_EQ(qk_find_vlan_cfg(10), nullptr);
    EXPECT_NE(qk_alloc_add_vlan_cfg_entry(10), nullptr) << "the table stays usable";
}
