#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "vmk_test_util.h"

namespace {

struct HelperFixture : ::testing::Test {
    vmk_Helper h = VMK_INVALID_HELPER;
    void make(uint32_t max)
    {
        vmk_HelperProps p{};
        p.name = vmk_test_name("TRQ Helper");
        p.preallocRequests = p.blockingSubmit = p.useCpuReservation = VMK_TRUE;
        p.maxRequests = max;
        p.minWorlds = 1;
        p.maxWorlds = 16;
        ASSERT_EQ(vmk_HelperCreate(&p, &h), VMK_OK);
    }
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(vmk_HelperDestroy(h), VMK_OK);
        }
    }
};

struct journal {
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> concurrent{0}, max_concurrent{0};
};
journal *jr;

struct item {
    int n;
};

void note(void *arg)
{
    auto *it = (item *)arg;
    int c = ++jr->concurrent;
    if (c > jr->max_concurrent)
        jr->max_concurrent = c;
    std::this_thread::yield();
    {
        std::lock_guard<std::mutex> g(jr->mu);
        jr->order.push_back(it->n);
    }
    --jr->concurrent;
    delete it;
}

// Requests from several submitters run one at a time; each submitter's
// requests run in its submission order, and one submitter's all in order.
TEST_F(HelperFixture, OneAtATimeInSubmissionOrder)
{
    make(8192);
    journal j;
    jr = &j;
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(vmk_HelperSubmitRequest(h, note, new item{i}, nullptr), VMK_OK);
    std::vector<std::thread> ts;
    for (int t = 1; t <= 3; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 100; i++)
                ASSERT_EQ(vmk_HelperSubmitRequest(h, note, new item{t * 1000 + i}, nullptr), VMK_OK);
        });
    for (auto &t : ts)
        t.join();
    hsw_helper_drain(h);
    EXPECT_EQ(j.max_concurrent.load(), 1);
    ASSERT_EQ(j.order.size(), 500u);
    for (int i = 0; i < 200; i++)
        EXPECT_EQ(j.order[i], i);
    int last[4] = {0, -1, -1, -1};
    for (int v : j.order)
        if (v >= 1000) {
            EXPECT_EQ(v % 1000, last[v / 1000] + 1);
            last[v / 1000] = v % 1000;
        }
}

std::atomic<bool> gate;
std::atomic<int> ran;

void blocked(void *)
{
    while (!gate.load())
        std::this_thread::yield();
    ran++;
}

void counted(void *)
{
    ran++;
}

TEST_F(HelperFixture, LimitCountAndCancelByKey)
{
    make(4);
    gate = false;
    ran = 0;
    ASSERT_EQ(vmk_HelperSubmitRequest(h, blocked, nullptr, nullptr), VMK_OK);
    while (vmk_HelperCurrentRequestCount(h) != 1)
        std::this_thread::yield();
    vmk_HelperRequestProps rp;
    vmk_HelperRequestPropsInit(&rp);
    EXPECT_EQ(rp.key, 0u);
    EXPECT_FALSE(rp.requestMayBlock);
    rp.key = 7;
    ASSERT_EQ(vmk_HelperSubmitRequest(h, counted, nullptr, &rp), VMK_OK);
    ASSERT_EQ(vmk_HelperSubmitRequest(h, counted, nullptr, nullptr), VMK_OK);
    ASSERT_EQ(vmk_HelperSubmitRequest(h, counted, nullptr, &rp), VMK_OK);
    EXPECT_EQ(vmk_HelperCurrentRequestCount(h), 4u);
    EXPECT_EQ(vmk_HelperSubmitRequest(h, counted, nullptr, nullptr), VMK_LIMIT_EXCEEDED);
    uint32_t n = 99;
    ASSERT_EQ(vmk_HelperCancelRequest(h, 7, &n), VMK_OK);
    EXPECT_EQ(n, 2u);   // the running request is not cancelled
    EXPECT_EQ(vmk_HelperCurrentRequestCount(h), 2u);
    gate = true;
    hsw_helper_drain(h);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(vmk_HelperCurrentRequestCount(h), 0u);
}

vmk_Helper self_helper;
std::atomic<VMK_ReturnStatus> self_destroy;

void destroy_self(void *)
{
    self_destroy = vmk_HelperDestroy(self_helper);
}

TEST_F(HelperFixture, DestroyFromOwnRequestRefused)
{
    make(16);
    self_helper = h;
    ASSERT_EQ(vmk_HelperSubmitRequest(h, destroy_self, nullptr, nullptr), VMK_OK);
    hsw_helper_drain(h);
    EXPECT_EQ(self_destroy.load(), VMK_BUSY);
}

}  // namespace
