// Calls from several threads at once while another subsystem's rows come and
// go: the lookup reads each row without a lock, and a row is either served
// whole or refused.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "agent_test_env.h"
#include "agent/qk_dpa_ops.h"

namespace {

// Runs during static initialisation, because gtest needs its environments before RUN_ALL_TESTS
// starts.
int env = (agent_env_register(), 0);

std::atomic<uint32_t> served{0};

uint32_t h_inout(uint32_t, void *b)
{
    // Relaxed order is enough, as the total is read after the callers have been joined.
    served.fetch_add(1, std::memory_order_relaxed);
    static_cast<uint8_t *>(b)[0]++;
    return 0;
}

uint32_t h_key(uint32_t)
{
    return 0;
}

const qk_dpa_op_impl steady[] = {{4, "qk_create_bd", nullptr, h_inout, nullptr, nullptr, 8, 0}};
const qk_dpa_op_impl coming[] = {{100, "qk_remove_span_data", h_key, nullptr, nullptr, nullptr, 0, 0}};

TEST(dispatch_concurrency, calls_run_while_rows_are_registered_and_removed)
{
    ASSERT_EQ(qk_dpa_op_register(steady, 1), 0);
    served = 0;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // The row is absent for part of the time, so a caller can meet it before, during or after
        // a change.
        while (!stop.load()) {
            if (qk_dpa_op_register(coming, 1) == 0)
                qk_dpa_op_unregister(coming, 1);
        }
    });
    constexpr int THREADS = 4, CALLS = 2000;
    std::vector<std::thread> callers;
    std::atomic<int> bad{0};
    for (int t = 0; t < THREADS; t++)
        callers.emplace_back([&] {
            for (int i = 0; i < CALLS; i++) {
                std::vector<uint8_t> b1(8, (uint8_t)i), none;
                qk_dpa_indirect_req r{};
                r.opcode = 4;
                r.version = QK_DPA_VERSION;
                r.flags1 = QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT;
                r.bsize1 = 8;
                // Both sides are cut to a byte: for i = 255 the buffer holds 255, the handler
                // makes it 0, and (uint8_t)256 is 0 too.
                if (agent_call(r, b1, none) != 0 || b1[0] != (uint8_t)(i + 1))
                    bad++;
                qk_dpa_indirect_req k{};
                k.opcode = 100;
                k.version = QK_DPA_VERSION;
                k.flags1 = QK_DPA_FLAG_KEY_ONLY;
                uint32_t s = agent_call(k, none, none);
                // 0 means the row was found, 2 that it was absent at that moment; another status
                // would mean a half-written row was used.
                if (s != 0 && s != 2)
                    bad++;
            }
        });
    for (auto &c : callers)
        c.join();
    // The churn thread is stopped after the callers are done, so rows come and go for the whole
    // length of their run.
    stop = true;
    churn.join();
    qk_dpa_op_unregister(steady, 1);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(served.load(), (uint32_t)(THREADS * CALLS));
}

}  // namespace
