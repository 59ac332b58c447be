// The data path's assertion counter: operations 1125 and 1126.
#include <gtest/gtest.h>

#include <hsw/qk_dpa_indirect.h>

#include "qk_datapath.h"
#include "platform/qk_platform_assert.h"

namespace {

// Checks that an increment counts even without a buffer, so two calls take the count from a to a +
// 2, while a read without one returns QK_DPA_STATUS_INVALID.
TEST(DatapathAssertCount, CountsWithOrWithoutABufferAndReadsOnlyIntoOne)
{
    uint32_t a = 0, b = 0;
    ASSERT_EQ(qk_datapath_get_assert_cnt(0, &a), (uint32_t)QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_datapath_inc_assert_cnt(0, nullptr), (uint32_t)QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_datapath_inc_assert_cnt(0, &b), (uint32_t)QK_DPA_STATUS_OK);
    EXPECT_EQ(b, a + 2);
    EXPECT_EQ(qk_datapath_get_assert_cnt(0, nullptr), (uint32_t)QK_DPA_STATUS_INVALID);
}

}  // namespace
