// The agent's start and stop: its tables and pool limits, the defaults it
// writes, and a failed start that leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agents/bd/qk_bd_agent.h"
#include "bd_env.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/bd/bd_cfg.h"
#include "agents/bd/qk_seg.h"
#include "codec/qk_agent_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "platform_uw/qk_platform_uw.h"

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
    EXPECT_EQ(global_config.vxlan_cfg_flags, 9u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[0].state, 0u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[1].state, 1u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[4094].state, 1u);
}

// The start writes the state word of elements 1-4094 and the two segment
// defaults, and nothing else: element 0, the primaries and types, and the
// other global settings keep what they hold.
TEST_F(BdTest, StartWritesOnlyTheAssociationStatesAndTheTwoSegmentDefaults)
{
    qk_bd_agent_exit();
    qk_pvlan_assoc_cfg_tbl[0] = {7, 4, 5};
    qk_pvlan_assoc_cfg_tbl[1] = {100, 4, 0};
    qk_pvlan_assoc_cfg_tbl[4094] = {0, 0, 0};
    global_config.vxlan_udp_port = 1;
    global_config.vxlan_cfg_flags = 0;
    global_config.encap_mode = 1;
    ASSERT_EQ(qk_bd_agent_init(), 0);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[0].pri_vlan, 7);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[0].type, 4);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[0].state, 5u) << "element 0 untouched";
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[1].pri_vlan, 100);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[1].type, 4);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[1].state, 1u);
    EXPECT_EQ(qk_pvlan_assoc_cfg_tbl[4094].state, 1u);
    EXPECT_EQ(global_config.vxlan_udp_port, 4789);
    EXPECT_EQ(global_config.vxlan_cfg_flags, 9u);
    EXPECT_EQ(global_config.encap_mode, 1u);
    global_config.encap_mode = 0;
}

// A pool that cannot be made (its name taken) stops the start: every step
// before it is undone, the step's message is logged at its level (none for
// "vtep list"), and a later start makes the same pools again.
TEST_F(BdTest, AFailedStartUndoesEveryEarlierStep)
{
    qk_bd_agent_exit();
    EXPECT_EQ(qk_mempool_find("VLAN_CFG"), nullptr);
    static std::vector<std::pair<uint16_t, std::string>> lines;
    uint32_t flags = qk_debug_print_qkbdagent, file = qk_debug_log_file;
    qk_debug_print_qkbdagent = 0xFF;
    qk_debug_log_file = 0;
    qk_log_set_forward([](uint32_t, qk_log_entry_t *e) -> uint32_t {
        if (strstr(e->text, "failed"))
            lines.emplace_back(e->level, e->text);
        return 0;
    });
    struct {
        const char *blocker, *text;
        uint16_t level;
    } rows[] = {
        {"BD_CACHE", "BDAGENT_NO_MEMPOOL qk_bd_agent_init: Allocating mempool for BD CACHE failed\n", QKDEBUG_LOG},
        {"vtep list", nullptr, 0},
        {"ENCAP_PROF_CFG", "qk_bd_agent_init: Allocating mempool for Encap Profile failed\n", QKDEBUG_ERROR},
    };
    for (auto &r : rows) {
        const char *blocker = r.blocker;
        lines.clear();
        qk_mempool_t *b = qk_mempool_create(blocker, 16);
        ASSERT_NE(b, nullptr);
        global_config.vxlan_udp_port = 1;
        EXPECT_EQ(qk_bd_agent_init(), -1) << blocker;
        for (const char *made : {"VLAN_CFG", "VXLAN_CFG", "PVLAN_ASSOC"})
            EXPECT_EQ(qk_mempool_find(made), nullptr) << blocker << " left " << made;
        EXPECT_EQ(qk_vlan_cfg_table, nullptr);
        EXPECT_EQ(qk_bd_cache_table, nullptr);
        EXPECT_EQ(global_config.vxlan_udp_port, 1) << "unchanged after a failure";
        if (r.text) {
            ASSERT_EQ(lines.size(), 1u) << blocker;
            EXPECT_EQ(lines[0].second, r.text);
            EXPECT_EQ(lines[0].first, r.level) << blocker;
        } else {
            EXPECT_TRUE(lines.empty()) << blocker << " logs nothing";
        }
        qk_mempool_destroy(b);
    }
    qk_log_set_forward(nullptr);
    qk_debug_print_qkbdagent = flags;
    qk_debug_log_file = file;
    ASSERT_EQ(qk_bd_agent_init(), 0);
}

// Entries of every kind go back to their pools at the stop: no pool is
// destroyed with an object out (the pool's own check reports it), and no
// record stays on the agent heap.
TEST_F(BdTest, StopReturnsEveryEntryToItsPool)
{
    uint32_t heap_before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    for (uint32_t v : {10u, 1034u, 20u})
        ASSERT_NE(qk_alloc_add_vlan_cfg_entry(v), nullptr);
    qk_vlan_cfg *v = qk_find_vlan_cfg(10);
    qk_int32_list_add(&v->pp_list, 5);
    qk_int32_list_add(&v->if_list, 7);
    ASSERT_NE(qk_alloc_add_vxlan_cfg_entry("bd-5000"), nullptr);
    // The association of primary 100 with secondary 101, as its parse
    // function receives it.
    cdmt::bytes assoc = cdmt::tlv16({{7, cdmt::be32(100)}, {8, cdmt::be32(1)}, {9, cdmt::tlv16({{10, cdmt::be32(101)}})}});
    cdm_od_op_t op = {};
    op.cmd = 1;
    op.oid.type = CDM_OID_TYPE_BD;
    op.oid.id.num = 100;
    op.oid.user_type = 1;
    qk_cfg_holder holder = {};
    ASSERT_EQ(qk_parse_pvlan_config(assoc.data(), (uint32_t)assoc.size(), &op, &holder), 0);
    void *assoc_entry = nullptr;
    ASSERT_EQ(qk_int32hash_tbl_read(qk_pvlan_assoc_table, 100, &assoc_entry), 0);
    ASSERT_NE(assoc_entry, nullptr);
    qk_bd_cache_entry *c = qk_alloc_add_bd_cache_entry(5000);
    ASSERT_NE(c, nullptr);
    qk_vtep_cache_entry_t vtep = {0x0a000001, 0, 1, 0};
    ASSERT_EQ(qk_alloc_add_bd_vtep_entry(c, &vtep), 0);
    qk_encap_profile_cfg *e = qk_alloc_add_encap_profile_cfg_entry("ep1");
    ASSERT_NE(e, nullptr);
    ASSERT_NE(qk_alloc_add_encap_profile_mapping(e, 10, 5000), nullptr);
    static int asserts;
    asserts = 0;
    qk_assert_set_counter([](uint32_t *) { asserts++; });
    qk_bd_agent_exit();
    qk_assert_set_counter(nullptr);
    EXPECT_EQ(asserts, 0) << "a pool destroyed with objects out";
    ASSERT_EQ(qk_bd_agent_init(), 0);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_agent_heap), heap_before) << "a record left on the heap";
    qk_bd_agent_exit();
    for (const char *name : {"VLAN_CFG", "VXLAN_CFG", "PVLAN_ASSOC", "BD_CACHE", "vtep list", "ENCAP_PROF_CFG"})
        EXPECT_EQ(qk_mempool_find(name), nullptr) << name;
    ASSERT_EQ(qk_bd_agent_init(), 0);
    qk_mempool_t *pool = qk_mempool_find("VLAN_CFG");
    ASSERT_NE(qk_alloc_add_vlan_cfg_entry(10), nullptr);
    qk_free_all_vlan_entries();
    EXPECT_EQ(pool->avail_objects, pool->total_objects);
    EXPECT_EQ(qk_find_vlan_cfg(10), nullptr);
    EXPECT_NE(qk_alloc_add_vlan_cfg_entry(10), nullptr) << "the table stays usable";
}
