/*
 * Sets up the heap that the data path allocates from and serves a single agent call against a
 * simulated user space. A test file calls agent_env_register() while its statics are initialised,
 * and its tests then pass requests to agent_call().
 */
#include "agent_test_env.h"

#include <gtest/gtest.h>

#include "platform_test_env.h"
#include "qk_binheap.h"
#include "agent/qk_dpa_ops.h"
#include "ctlframes/qk_notify_frame.h"
#include "qk_heap.h"
#include "vmk/vmk_user.h"

namespace {

class agent_env : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!qk_datapath_heap)
            qk_datapath_heap = qk_heap_create("datapath", 0x100000, 0x1000000);
        ASSERT_NE(qk_datapath_heap, nullptr);
        // The notifications' way to the agent, as the module's load fills it.
        qk_notify_frame_init();
    }
    void TearDown() override
    {
        qk_heap_destroy(qk_datapath_heap, 1);
        qk_datapath_heap = nullptr;
    }
};

}  // namespace

void agent_env_register(void)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // gtest sets environments up in the order they were added and tears them down in reverse, so
    // the order of these two lines matters.
    test_env_register(true);
    ::testing::AddGlobalTestEnvironment(new agent_env);
}

uint32_t agent_call(qk_dpa_indirect_req &req, std::vector<uint8_t> &buf1, std::vector<uint8_t> &buf2, uint32_t kind)
{
    hsw_user_region regions[3] = {
        {&req, sizeof(req), HSW_UW_INOUT},
        {buf1.data(), (uint32_t)buf1.size(), HSW_UW_INOUT},
        {buf2.data(), (uint32_t)buf2.size(), HSW_UW_INOUT},
    };
    // A pointer already set is kept, so a test can pass its own token and a request can be used
    // twice.
    if (!buf1.empty() && !req.ptr1)
        req.ptr1 = HSW_UW_TOKEN(1);
    if (!buf2.empty() && !req.ptr2)
        req.ptr2 = HSW_UW_TOKEN(2);
    hsw_user_space space = {regions, 3, nullptr, nullptr, nullptr};
    hsw_user_enter(&space);
    uint32_t status = qk_handle_dpa_call(HSW_UW_TOKEN(0), kind);
    hsw_user_leave(&space);
    return status;
}
