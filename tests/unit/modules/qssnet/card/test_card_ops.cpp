// The card's operations, called through their rows in the loaded data path
// of the in-process host.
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

class CardOps : public DatapathOps {};

TEST_F(CardOps, CardTextsLimitsAndFacts)
{
    // Names of 47 characters are taken, 48 refused; a read needs room for
    // the terminating zero (the host UUID alone gives up its last character).
    std::string t47(47, 'a'), t48(48, 'b');
    std::vector<char> buf(64, 0);
    EXPECT_EQ(call_count(172, 0, t47.data(), 48), 0u);
    EXPECT_EQ(call_count(172, 0, t48.data(), 49), 2u);
    EXPECT_EQ(call_count(171, 0, buf.data(), 47), 2u);
    EXPECT_EQ(call_count(171, 0, buf.data(), 48), 0u);
    EXPECT_EQ(std::string(buf.data()), t47);
    std::string uuid = "0123";
    EXPECT_EQ(call_count(51, 3, uuid.data(), 5), 0u);
    EXPECT_EQ(call_count(49, 0, buf.data(), 4), 0u);
    EXPECT_EQ(std::string(buf.data()), "012");
    uint32_t w = 0;
    EXPECT_EQ(call(50, 0, &w), 0u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(call_count(284, 2, buf.data(), 3), 0u);
    EXPECT_EQ(call_count(284, 3, buf.data(), 60), 2u);

    // Port limits: key 255 sums them, key 3 is refused.
    uint32_t phys = 0, virt = 0, sum = 0;
    ASSERT_EQ(call(61, 1, &phys), 0u);
    ASSERT_EQ(call(61, 2, &virt), 0u);
    ASSERT_EQ(call(61, 255, &sum), 0u);
    EXPECT_EQ(sum, phys + virt);
    EXPECT_EQ(call(61, 3, &sum), 2u);

    // Host-fact overrides: more than 64 CPUs refused, unknown keys ignored.
    uint64_t v = 8;
    ASSERT_EQ(call(302, 1, &v), 0u);
    v = 65;
    EXPECT_EQ(call(302, 1, &v), 2u);
    EXPECT_EQ(call(302, 5, &v), 0u);
    uint8_t info[16];
    ASSERT_EQ(call(286, 0, info), 0u);
    EXPECT_EQ(at<uint16_t>(info, 0), 8u);
    EXPECT_EQ(at<uint16_t>(info, 4), 1u);
    uint8_t node[476];
    ASSERT_EQ(call(961, 0, node), 0u);
    EXPECT_EQ(at<uint16_t>(node, 456), 8u);
    EXPECT_EQ(node[71], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(node + 24)), "0123");

    // Slot and domain ranges.
    w = 1023;
    EXPECT_EQ(call(55, 0, &w), 0u);
    w = 1024;
    EXPECT_EQ(call(55, 0, &w), 2u);
    w = 4095;
    EXPECT_EQ(call(64, 0, &w), 0u);
    w = 4096;
    EXPECT_EQ(call(64, 0, &w), 2u);
}

TEST_F(CardOps, CardMacsCarrySlotAndDomain)
{
    struct {
        uint32_t slot, domain, index;
        uint8_t want[6];
    } cases[] = {
        {0x305, 0x2a7, 4, {0x02, 0x5A, 0x3D, 0x4e, 0xa7, 0x05}},
        {0x305, 1024, 2, {0x02, 0x5A, 0x3D, 0x24, 0x00, 0x05}},
        {0x3ff, 0xfff, 1, {0x02, 0x5A, 0x3D, 0x1f, 0xff, 0xff}},
    };
    for (const auto &c : cases) {
        uint32_t s = c.slot, d = c.domain;
        ASSERT_EQ(call(55, 0, &s), 0u);
        ASSERT_EQ(call(64, 0, &d), 0u);
        uint8_t m[6];
        ASSERT_EQ(call(75, c.index, m), 0u);
        EXPECT_EQ(memcmp(m, c.want, 6), 0) << c.slot << "/" << c.domain;
    }
    uint8_t m[6];
    ASSERT_EQ(call(465, 0xabcde, m), 0u);
    const uint8_t fixed[6] = {0x02, 0x5A, 0x3D, 0x9a, 0xbc, 0xde};
    EXPECT_EQ(memcmp(m, fixed, 6), 0);
}

}  // namespace
