// The infrastructure bring-up with the AIPC transport's start doubled: a
// failed step unwinds the steps before it, the orderly exit all of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dpa_infra.h"
#include "doubles/dpa_core_doubles.h"
#include "qk_heap.h"

namespace {

class DpaInfra : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbl::infra_log.clear();
        dbl::infra_fail.clear();
    }
};

TEST_F(DpaInfra, AFailedStepUnwindsTheStepsBeforeItAndTheOrderlyExitUndoesAll)
{
    struct row {
        const char *fail;
        std::vector<std::string> undone;
    };
    const row rows[] = {
        {"aipc", {}},
        {"upacket", {"aipc_exit"}},
        {"pkt_heap", {"aipc_exit", "upacket_exit"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fail);
        dbl::infra_log.clear();
        dbl::infra_fail = r.fail;
        testing::internal::CaptureStdout();
        EXPECT_EQ(dpa_infra_module_init(), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(dbl::infra_log, r.undone);
        EXPECT_EQ(qk_heap_infra(), nullptr);  // the heaps went too
    }

    // After the failures the whole bring-up works again and an orderly exit
    // undoes all of it, silently.
    dbl::infra_fail.clear();
    dbl::infra_log.clear();
    ASSERT_EQ(dpa_infra_module_init(), 0);
    EXPECT_NE(qk_heap_infra(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dpa_infra_module_do_exit(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // AIPC goes before the frame descriptors and packet buffers that its
    // pending messages hold.
    EXPECT_EQ(dbl::infra_log, (std::vector<std::string>{"aipc_exit", "pkt_heap_exit", "upacket_exit"}));
    EXPECT_EQ(qk_heap_infra(), nullptr);

    // Codes that name no step undo nothing.
    dbl::infra_log.clear();
    EXPECT_EQ(dpa_infra_module_do_exit(4), 1);
    EXPECT_EQ(dpa_infra_module_do_exit(15), 1);
    EXPECT_TRUE(dbl::infra_log.empty());
}

}  // namespace
