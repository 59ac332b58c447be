// The port agent's start and stop: its opcodes, notifications, heap, tables
// and timer, the failed starts and the host-switch reset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dpa_timer.h"
#include "pa_env.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_mempool.h"

namespace {

// Looked up one by one after both the start and the stop, so the order here does not matter.
const uint32_t OPCODES[] = {9004, 141336, 141347, 141348, 141346, 141338, 141339, 141344, 141351, 141354};

// Takes the first four bytes of each recorded call's input as an id, in call order. A shorter
// input yields 0 instead of being skipped, so the result has one element per call and a malformed
// call still breaks the comparison.
std::vector<uint32_t> ids_of(uint16_t opcode)
{
    std::vector<uint32_t> ids;
    for (const dpadbl::call &c : dpadbl::calls_of(opcode)) {
        uint32_t id = 0;
        if (c.in.size() >= 4)
            memcpy(&id, c.in.data(), 4);
        ids.push_back(id);
    }
    return ids;
}

// Both conditions count: the lookup has to succeed and has to hand back a handler that is not
// null.
bool installed(uint32_t opcode)
{
    qk_agent_handler_t h = nullptr;
    return qk_agent_lookup_handler(opcode, &h) == 0 && h;
}

}  // namespace

TEST_F(PaTest, StartInstallsTheOpcodesNotificationsHeapTablesAndTimerAndStopUndoesThem)
{
    ASSERT_TRUE(start());
    for (uint32_t op : OPCODES)
        EXPECT_TRUE(installed(op)) << op;
    // The comparison covers order as well as content. The stop is expected to send the same five
    // ids in this same order under opcode 139.
    EXPECT_EQ(ids_of(138), (std::vector<uint32_t>{43, 1, 2, 31, 49}));
    EXPECT_EQ(dpadbl::calls_of(170).size(), 1u) << "the data path's global-to-local tables cleared";
    EXPECT_NE(qk_heap_find("Att_info"), nullptr);
    ASSERT_NE(attach_info_table, nullptr);
    EXPECT_EQ(attach_info_table->count, 1024u);
    EXPECT_NE(qk_ppid_table, nullptr);
    EXPECT_NE(rate_timer, 0u);
    EXPECT_EQ(find_timer_by_name("qk_rate_timer"), 1);
    EXPECT_EQ(qk_ppnic_pool, nullptr) << "supervisor mode has no PPNIC pool";

    // A record still queued at the stop is freed with the heap.
    qk_attach_notify_t n = pat::vnic();
    qk_port_queue_attach(qk_create_attach_info(pat::lveth(3), &n, nullptr));
    qk_pixm_agent_exit();
    qk_port_agent_exit();
    // The agents were stopped by hand just above, so the fixture's flag has to be brought in line
    // with that.
    started = false;
    EXPECT_EQ(ids_of(139), (std::vector<uint32_t>{43, 1, 2, 31, 49}));
    for (uint32_t op : OPCODES)
        EXPECT_FALSE(installed(op)) << op;
    EXPECT_EQ(qk_heap_find("Att_info"), nullptr);
    EXPECT_EQ(attach_list.first, nullptr);
    EXPECT_EQ(rate_timer, 0u);
    EXPECT_EQ(find_timer_by_name("qk_rate_timer"), 0) << "the rate timer cancelled";
}

TEST_F(PaTest, PolicyControllerModeRegistersItsAttachHandlerAndMakesThePpnicPool)
{
    // The type is set before the start because the start decides by it whether to create the PPNIC
    // pool.
    qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
    ASSERT_TRUE(start());
    // The ids are the same five as in supervisor mode, so this list does not tell the modes apart;
    // the pool does.
    EXPECT_EQ(ids_of(138), (std::vector<uint32_t>{43, 1, 2, 31, 49}));
    EXPECT_NE(qk_ppnic_pool, nullptr);
    EXPECT_EQ(qk_mempool_find("PPNIC Pool"), qk_ppnic_pool);
    qk_pixm_agent_exit();
    qk_port_agent_exit();
    started = false;
    EXPECT_EQ(qk_ppnic_pool, nullptr);
    EXPECT_EQ(qk_mempool_find("PPNIC Pool"), nullptr) << "destroyed";
    EXPECT_EQ(qk_mempool_find("PORT_ATTACH"), nullptr);
    EXPECT_EQ(qk_mempool_find("ppid"), nullptr);
}

TEST_F(PaTest, ABadControlPlaneTypeFailsTheStartAfterTheTables)
{
    // The init function is called directly because the test needs its return value of -1, with a
    // type it does not accept.
    qk_dpa_set_cp_type(3);
    EXPECT_EQ(qk_port_agent_init(), -1);
    EXPECT_NE(qk_heap_find("Att_info"), nullptr) << "left in place";
    EXPECT_NE(qk_ppid_table, nullptr);
    // Only the first two of the five ids were sent, which places the failure between the second
    // and third registration. The heap and table made earlier are not unwound by the init, hence
    // the explicit exit below.
    EXPECT_EQ(ids_of(138), (std::vector<uint32_t>{43, 1}));
    // What the failed start left, as the daemon would never stop it.
    qk_port_agent_exit();
}

TEST_F(PaTest, AResetFreesEveryRecordAndTellsTheDataPath)
{
    ASSERT_TRUE(start());
    qk_attach_notify_t n = pat::vnic();
    qk_attach_info *a = qk_create_attach_info(pat::lveth(3), &n, nullptr);
    qk_port_queue_attach(a);
    a->flags |= QK_ATT_INFO_FLAG_CPM_ATTACHED;
    qk_attach_info *b = qk_create_attach_info(pat::lveth(3), &n, nullptr);
    b->flags |= QK_ATT_INFO_FLAG_PENDING_ATTACH;
    // The two records point at each other and b is never queued, so the cleanup can reach b only
    // through a. It has to free both, each once, without following the cycle for ever.
    a->pending = b;
    b->pending = a;
    qk_port_queue_attach(qk_create_attach_info(pat::eth(2), nullptr, nullptr));
    // Drops the calls recorded during the start, so that the one counted below can only come from
    // the cleanup.
    dpadbl::dp().calls.clear();
    qk_pa_port_agent_cleanup();
    auto c = dpadbl::calls_of(578);
    ASSERT_EQ(c.size(), 1u);
    // The number 1 as a 32-bit little-endian value.
    EXPECT_EQ(c[0].in, (dpadbl::bytes{1, 0, 0, 0}));
    EXPECT_EQ(attach_list.first, nullptr);
    EXPECT_EQ(attach_list_num, 0u);
    EXPECT_EQ(veth_attach_num, 0u);
    EXPECT_EQ(qk_port_get_attach(pat::lveth(3)), nullptr);
    // Unlike a stop, a reset keeps the heap: it must still be found here, with none of the three
    // records left in it.
    EXPECT_EQ(qk_heap_find("Att_info")->objects, 0u);
}
