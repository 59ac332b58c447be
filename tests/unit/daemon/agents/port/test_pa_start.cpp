// The daemon's agent start with the real agents on an in-process recording
// data path: a failed port-agent start unwinds the three agents started
// before it, and the port agent's own stop is not called.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dpa_call.h"
#include "core/dpa_module.h"
#include "dpfake.h"
#include "agents/port/qk_portagent.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_module.h"

namespace {

bool installed(uint32_t opcode)
{
    qk_agent_handler_t h = nullptr;
    return qk_agent_lookup_handler(opcode, &h) == 0 && h;
}

std::vector<uint32_t> ids_of(uint16_t opcode)
{
    std::vector<uint32_t> ids;
    for (const dpfake_call &c : dpfake_calls_of(opcode)) {
        uint32_t id = 0;
        if (c.in.size() >= 4)
            memcpy(&id, c.in.data(), 4);
        ids.push_back(id);
    }
    return ids;
}

class PaStart : public ::testing::Test {
protected:
    vmk_ModuleID mod = VMK_INVALID_MODULE_ID;
    void SetUp() override
    {
        mod = hsw_module_create("dpfake_pa");
        ASSERT_NE(mod, VMK_INVALID_MODULE_ID);
        ASSERT_EQ(dpfake_register(mod, dpfake_config{}), 0);
        ASSERT_EQ(qk_dpa_api_init(), 0);
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_char_list_init(), 0);
        ASSERT_EQ(qk_agent_init(0), 0);
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_SUPERVISOR);
    }
    void TearDown() override
    {
        qk_dpa_set_cp_type(0);
        qk_agent_exit();
        qk_char_list_exit();
        qk_int32_list_exit();
        qk_mempool_exit(1);
        qk_heap_exit(1);
        qk_dpa_api_exit();
        qk_dpa_call_fd = -1;
        dpfake_unregister();
        hsw_module_destroy(mod);
    }
};

}  // namespace

TEST_F(PaStart, AFailedOpcodeInstallationFailsTheStartAndUnwindsTheAgentsBefore)
{
    // Room in the opcode table for the three agents before the port agent
    // and the port agent's first two opcodes only.
    qk_mempool_t *pool = qk_mempool_find("qk_agent");
    ASSERT_NE(pool, nullptr);
    qk_mempool_free(pool, qk_mempool_alloc(pool));  // its first page
    std::vector<void *> held;
    while (pool->avail_objects > 7)
        held.push_back(qk_mempool_alloc(pool));
    pool->max = pool->total_objects;
    EXPECT_NE(dpa_module_do_init(), 0);
    for (uint32_t op : {9001u, 9040u, 1808u})
        EXPECT_FALSE(installed(op)) << op << ": the agents before the port agent are stopped";
    EXPECT_TRUE(installed(9004)) << "the port agent's own stop is not called";
    EXPECT_TRUE(installed(141336));
    EXPECT_FALSE(installed(141347));
    EXPECT_EQ(qk_heap_find("Att_info"), nullptr);
    EXPECT_TRUE(ids_of(138).empty());
    EXPECT_TRUE(dpfake_calls_of(170).empty()) << "the port-index map never started";
    for (uint32_t op : {9004u, 141336u})
        qk_uninstall_agent_handler(op);
    for (void *o : held)
        qk_mempool_free(pool, o);
}

TEST_F(PaStart, ControlPlaneType3FailsTheStartWithTheTablesMadeAndUnwindsTheAgentsBefore)
{
    qk_dpa_set_cp_type(3);
    EXPECT_NE(dpa_module_do_init(), 0);
    for (uint32_t op : {9001u, 9040u, 1808u})
        EXPECT_FALSE(installed(op)) << op;
    EXPECT_NE(qk_heap_find("Att_info"), nullptr) << "left in place";
    EXPECT_EQ(ids_of(138), (std::vector<uint32_t>{43, 1}));
    // The start's remains, which the daemon would never stop.
    qk_port_agent_exit();
}
