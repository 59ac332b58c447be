// The utility library's infrastructure as the daemon and the data path bring
// it up (heaps, pools, keyed lists, generic lists), with the log captured.
#pragma once
#include <gtest/gtest.h>

#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "utils_support.h"

class UtilsLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_list_init(), 0);
        ASSERT_EQ(qk_char_list_init(), 0);
        cap.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(qk_char_list_exit(), 0);
        EXPECT_EQ(qk_list_exit(), 0);
        EXPECT_EQ(qk_int32_list_exit(), 0);
        while (qk_mempool_t *mp = qk_mempool_find_next(nullptr))
            qk_mempool_destroy(mp);
        EXPECT_EQ(qk_mempool_exit(0), 0);
        EXPECT_EQ(qk_heap_exit(1), 0);
    }
    utils_capture cap;
};
