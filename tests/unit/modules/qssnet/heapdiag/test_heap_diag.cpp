// The heap and pool diagnostics with the agent usage relay, called through
// their rows in the loaded data path of the in-process host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_capture.h"
#include "heapdiag/qk_heap_diag.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "dp_ops_fixture.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

namespace {

class HeapDiagOps : public DatapathOps {};

TEST_F(HeapDiagOps, HeapAndPoolWalksReturnEachOnceThenNoEntry)
{
    for (uint32_t op : {298u, 299u}) {
        size_t name_at = op == 298 ? 88 : 80, size = op == 298 ? QK_HEAP_INFO_SIZE : QK_MEMPOOL_INFO_SIZE;
        std::vector<std::string> seen;
        std::vector<uint8_t> r(size, 0);
        for (int i = 0; i < 200; i++) {
            uint32_t st = call(op, 0, r.data());
            if (st == 3)
                break;
            ASSERT_EQ(st, 0u);
            // The name comes back terminated within its field.
            ASSERT_EQ(r[name_at + 15], 0);
            seen.emplace_back(reinterpret_cast<const char *>(r.data() + name_at));
        }
        size_t n = 0;
        if (op == 298) {
            for (qk_heap_t *h = qk_heap_find_next(nullptr); h; h = qk_heap_find_next(h))
                n++;
            EXPECT_NE(std::find(seen.begin(), seen.end(), "datapath"), seen.end());
        } else {
            for (qk_mempool_t *p = qk_mempool_find_next(nullptr); p; p = qk_mempool_find_next(p))
                n++;
            EXPECT_NE(std::find(seen.begin(), seen.end(), "packet"), seen.end());
        }
        EXPECT_EQ(seen.size(), n) << op;
    }
    // A name field without its terminating zero is cut at its last byte:
    // the walk goes on after the heap of the 15 characters.
    qk_heap_t *h = qk_heap_create("abcdefghijklmno", 4096, 8192);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> r(QK_HEAP_INFO_SIZE, 0), t(QK_HEAP_INFO_SIZE, 0);
    memcpy(r.data() + 88, "abcdefghijklmnoZ", 16);
    memcpy(t.data() + 88, "abcdefghijklmno", 16);
    uint32_t st = call(298, 0, r.data()), want = call(298, 0, t.data());
    EXPECT_EQ(st, want);
    EXPECT_EQ(memcmp(r.data() + 88, t.data() + 88, 16), 0);
    qk_heap_destroy(h, 0);

    std::vector<uint8_t> chunk(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    EXPECT_EQ(call(831, 0, chunk.data()), 2u);
    memcpy(chunk.data() + QK_HEAP_USAGE_NAME_OFFSET, "datapath", 9);
    EXPECT_EQ(call(831, 0, chunk.data()), 1u);
    uint32_t v = 1;
    EXPECT_EQ(call(1003, 0, &v), 0xFFFFFFFFu);
    EXPECT_EQ(call(1002, 0, &v), 0u);
    EXPECT_EQ(v, 0u);
    v = 0;
    EXPECT_EQ(call(1003, 0, &v), 0u);
}

std::atomic<uint64_t> g_asked_instance{0};
std::atomic<int> g_asked{0};
void heap_usage_listener(const void *payload)
{
    uint64_t inst;
    memcpy(&inst, static_cast<const uint8_t *>(payload) + 8, 8);
    g_asked_instance = inst;
    g_asked++;
}

TEST_F(HeapDiagOps, HeapUsageRelayDeliversTheAgentsAnswerToTheWaitingCall)
{
    ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_DPA_HEAP_USAGE, heap_usage_listener, 0), 0);
    auto answer = [&](uint64_t instance, uint32_t count, uint32_t done) {
        std::vector<uint8_t> a(QK_HEAP_USAGE_CHUNK_SIZE, 0);
        put(a.data(), 0, count);
        put(a.data(), 4, done);
        put(a.data(), 8, instance);
        for (uint32_t i = 0; i < count && i < QK_HEAP_USAGE_RECORDS; i++)
            put<uint32_t>(a.data(), 16 + i * QK_HEAP_USAGE_RECORD_SIZE, 100 + i);
        return call(611, 0, a.data());
    };
    auto wait_asked = [&](int n) {
        for (int i = 0; i < 5000 && g_asked.load() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return g_asked.load() >= n;
    };
    // Nobody waits: 1, and an answer of more records than a chunk holds: 2.
    EXPECT_EQ(answer(0, 1, 0), 1u);
    EXPECT_EQ(answer(0, 26, 0), 2u);

    std::vector<uint8_t> req(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    uint32_t got = 0xdead;
    int asked = g_asked.load();
    std::thread tool([&] { got = call(610, 0, req.data()); });
    if (!wait_asked(asked + 1)) {
        tool.join();
        FAIL() << "not asked; the call answered " << got;
    }
    uint64_t inst = g_asked_instance.load();
    EXPECT_EQ(answer(inst, 2, 0), 0u);
    tool.join();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(at<uint32_t>(req.data(), 0), 2u);
    EXPECT_EQ(at<uint32_t>(req.data(), 16 + QK_HEAP_USAGE_RECORD_SIZE), 101u);

    // During the collection a cursor of 0 asks how many were delivered.
    std::vector<uint8_t> probe(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    EXPECT_EQ(call(610, 0, probe.data()), 3u);
    EXPECT_EQ(at<uint64_t>(probe.data(), 8), 2u);

    // A cursor below what was delivered is refused while the collection
    // runs; one at it asks again. A stale instance ends the collection; the
    // next call starts another.
    put<uint64_t>(probe.data(), 8, 1);
    EXPECT_EQ(call(610, 0, probe.data()), 1u);
    put<uint64_t>(req.data(), 8, 2);
    asked = g_asked.load();
    std::thread again([&] { got = call(610, 0, req.data()); });
    ASSERT_TRUE(wait_asked(asked + 1));
    // The sleeping call still takes the answer that follows; it does not
    // complete the collection, but the stale one has ended it already.
    EXPECT_EQ(answer(inst + 7, 1, 1), 2u);
    EXPECT_EQ(answer(g_asked_instance.load(), 1, 0), 0u);
    again.join();
    EXPECT_EQ(got, 0u);
    asked = g_asked.load();
    memset(probe.data(), 0, probe.size());
    std::thread fresh([&] { got = call(610, 0, probe.data()); });
    if (!wait_asked(asked + 1)) {
        fresh.join();
        FAIL() << "no new collection; the call answered " << got;
    }
    EXPECT_GT(g_asked_instance.load(), inst);
    EXPECT_EQ(answer(g_asked_instance.load(), 0, 1), 0u);
    fresh.join();
    EXPECT_EQ(got, 0u);

    // No answer within 10 seconds: 1, and the collection is over.
    hsw_clock_set_virtual(0);
    asked = g_asked.load();
    memset(probe.data(), 0, probe.size());
    std::thread late([&] { got = call(610, 0, probe.data()); });
    if (wait_asked(asked + 1)) {
        uint64_t late_instance = g_asked_instance.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the call goes to sleep
        hsw_clock_advance(QK_HEAP_USAGE_WAIT_MS * 1000);
        late.join();
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(answer(late_instance, 1, 1), 1u);
    } else {
        late.join();
        ADD_FAILURE() << "not asked";
    }
    hsw_clock_set_real();

    std::vector<uint8_t> big(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    put<uint32_t>(big.data(), 0, 26);
    EXPECT_EQ(call(610, 0, big.data()), 2u);
    qk_dp_unregister_notification(QK_NOTIFY_DPA_HEAP_USAGE, heap_usage_listener);
}

}  // namespace
