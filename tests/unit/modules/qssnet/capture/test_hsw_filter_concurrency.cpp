// Capture points evaluate a stage's filter while the tool replaces it: every
// evaluation sees the old byte code or the new one, whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_hsw_filter.h"
#include "pipeline/packet_parse.h"
#include "pipeline/qk_sched.h"
#include "pipeline_doubles.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"

namespace {

uint32_t set_code(const std::vector<uint8_t> &code)
{
    std::vector<uint8_t> c = code;
    uint32_t n = (uint32_t)c.size();
    return qk_dpa_op_table_lookup(661)->fn_count(1, c.data(), &n);
}

TEST(HswFilterConcurrency, EvaluationsSeeWholeByteCode)
{
    doubles::pipeline_up();
    qk_sched_port *port = &doubles::add_port(50, 0, 1);
    ASSERT_EQ(qk_hsw_filter_init(), 0u);
    char text[1024] = "src host 10.0.0.1";
    uint32_t n = sizeof text;
    ASSERT_EQ(qk_dpa_op_table_lookup(662)->fn_count(1, text, &n), 0u);
    // Source 10.0.0.1 (a match), and a longer code whose first primitive,
    // source 10.0.0.9, does not match.
    const std::vector<uint8_t> match = {0x0a, 0, 0, 1, 0x20, 0};
    const std::vector<uint8_t> miss = {0x0a, 0, 0, 9, 0x20, 0, 0x50, 0, 0x2a, 0, 0x35, 0, 0x2f, 0, 0x2e, 0};

    constexpr int readers = 4;
    std::vector<qk_packet_context *> ctxs;
    frames::addr a = frames::macs(1, 2);
    for (int i = 0; i < readers; i++) {
        qk_packet_context *c = qk_alloc_packet_context();
        qk_packet_setup_context(c, th::packet(frames::udp4(a, 0x0a000001, 0x0a000002, 1, 80), 0xFFFFFFFFu, 0), 50);
        ASSERT_EQ(qk_packet_parse_basic(c, port, 0, 0xFFFFFFFFu), 0);
        ctxs.push_back(c);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> bad{0}, seen_match{0}, seen_miss{0};
    std::vector<std::thread> t;
    for (int i = 0; i < readers; i++)
        t.emplace_back([&, i] {
            while (!stop.load()) {
                int32_t r = prefix_evaluation(1, ctxs[(size_t)i]);
                if (r == 1)
                    seen_match++;
                else if (r == 0)
                    seen_miss++;
                else
                    bad++;
            }
        });
    // Until the readers have evaluated a good many times.
    for (int i = 0; i < 20000 || seen_match.load() + seen_miss.load() + bad.load() < 20000; i++)
        ASSERT_EQ(set_code(i % 2 ? match : miss), 0u);
    stop = true;
    for (auto &x : t)
        x.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(seen_match.load() + seen_miss.load(), 0);

    for (auto *c : ctxs) {
        qk_platform_free_packet(c->platform_pkt);
        qk_free_packet(c);
    }
    qk_hsw_filter_exit();
    doubles::pipeline_down();
}

}  // namespace
