// Fault injection: armed counts, statuses, module-bound faults, $HSW_FAULTS.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vmk/vmk_fault.h"
#include "vmk/vmk_module.h"

namespace {

struct Fault : ::testing::Test {
    void TearDown() override { hsw_fault_clear(); }
};

TEST_F(Fault, TheNextNCallsFailWithTheArmedStatus)
{
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_OK);
    ASSERT_EQ(hsw_fault_arm("vmk_X", 2, VMK_NO_MEMORY), VMK_OK);
    EXPECT_EQ(hsw_fault_check("vmk_Y"), VMK_OK);
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_NO_MEMORY);
    EXPECT_EQ(hsw_fault_remaining("vmk_X"), 1u);
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_NO_MEMORY);
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_OK);
    EXPECT_EQ(hsw_fault_fired("vmk_X"), 2u);
    EXPECT_EQ(hsw_fault_armed_count.load(), 0u);

    ASSERT_EQ(hsw_fault_arm("vmk_X", 5), VMK_OK);  // default status, re-armed
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_FAILURE);
    ASSERT_EQ(hsw_fault_arm("vmk_X", 0), VMK_OK);  // disarmed
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_OK);
    EXPECT_EQ(hsw_fault_arm("", 1), VMK_BAD_PARAM);
    EXPECT_EQ(hsw_fault_arm("vmk_X", 1, VMK_OK), VMK_BAD_PARAM);

    // The third call is the first to fail.
    ASSERT_EQ(hsw_fault_arm_after("vmk_X", 2, 1, VMK_NO_PACKETS), VMK_OK);
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_OK);
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_OK);
    EXPECT_EQ(hsw_fault_remaining("vmk_X"), 1u);
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_NO_PACKETS);
    EXPECT_EQ(hsw_fault_check("vmk_X"), VMK_OK);
}

TEST_F(Fault, AModuleBoundFaultFiresOnlyInThatModule)
{
    vmk_ModuleID a = hsw_module_create("fault_a");
    vmk_ModuleID b = hsw_module_create("fault_b");
    ASSERT_EQ(hsw_fault_arm("vmk_Z@fault_b", 1, VMK_BUSY), VMK_OK);
    EXPECT_EQ(hsw_fault_check("vmk_Z"), VMK_OK);
    {
        hsw_module_scope s(a);
        EXPECT_EQ(hsw_fault_check("vmk_Z"), VMK_OK);
    }
    {
        hsw_module_scope s(b);
        EXPECT_EQ(hsw_fault_check("vmk_Z"), VMK_BUSY);
        EXPECT_EQ(hsw_fault_check("vmk_Z"), VMK_OK);
    }
    EXPECT_EQ(hsw_fault_fired("vmk_Z@fault_b"), 1u);
    hsw_module_destroy(a);
    hsw_module_destroy(b);
}

TEST_F(Fault, ParsesTheEnvironmentTextAndRefusesMalformedItems)
{
    ASSERT_EQ(hsw_fault_parse("vmk_A:1:0xbad0005,vmk_B@trq:2,vmk_C:3:195887111"), 0);
    EXPECT_EQ(hsw_fault_remaining("vmk_A"), 1u);
    EXPECT_EQ(hsw_fault_check("vmk_A"), VMK_EXISTS);
    EXPECT_EQ(hsw_fault_remaining("vmk_B@trq"), 2u);
    EXPECT_EQ(hsw_fault_check("vmk_C"), VMK_BAD_PARAM);
    EXPECT_EQ(hsw_fault_parse(""), 0);
    for (const char *bad : {"vmk_A", "vmk_A:", ":1", "vmk_A:x", "vmk_A:1:0", "vmk_A:1:zz", "@m:1", "vmk_A:-1"})
        EXPECT_EQ(hsw_fault_parse(bad), -1) << bad;

    setenv("HSW_FAULTS", "vmk_E:1", 1);
    EXPECT_EQ(hsw_fault_load_env(), 0);
    unsetenv("HSW_FAULTS");
    EXPECT_EQ(hsw_fault_check("vmk_E"), VMK_FAILURE);
}

TEST_F(Fault, ConcurrentCallersUseUpExactlyTheArmedCount)
{
    ASSERT_EQ(hsw_fault_arm("vmk_T", 1000), VMK_OK);
    std::atomic<int> failed{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < 500; i++)
                if (hsw_fault_check("vmk_T") != VMK_OK)
                    failed++;
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(failed.load(), 1000);
    EXPECT_EQ(hsw_fault_remaining("vmk_T"), 0u);
}

}  // namespace
