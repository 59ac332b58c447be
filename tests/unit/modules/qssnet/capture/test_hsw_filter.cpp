// The packet-capture filter: the stage slots and their operations, and the
// byte code evaluated on frames parsed by the data path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_hsw_filter.h"
#include "pipeline/packet_parse.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_sched.h"
#include "pipeline_doubles.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qkdebug_flags.h"

namespace {

class HswFilter : public ::testing::Test {
protected:
    void SetUp() override
    {
        doubles::pipeline_up();
        port = &doubles::add_port(50, 0, 1);
        ASSERT_EQ(qk_hsw_filter_init(), 0u);
    }
    void TearDown() override
    {
        for (auto *c : ctxs) {
            if (c->platform_pkt)
                qk_platform_free_packet(c->platform_pkt);
            qk_free_packet(c);
        }
        qk_hsw_filter_exit();
        doubles::pipeline_down();
    }
    qk_packet_context *ctx_for(const std::vector<uint8_t> &f)
    {
        qk_packet_context *c = qk_alloc_packet_context();
        qk_packet_setup_context(c, th::packet(f, 0xFFFFFFFFu, 0), 50);
        EXPECT_EQ(qk_packet_parse_basic(c, port, 0, 0xFFFFFFFFu), 0);
        ctxs.push_back(c);
        return c;
    }
    static uint32_t op(uint16_t opcode, uint32_t stage, void *buf, uint32_t count)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(opcode);
        return o ? o->fn_count(stage, buf, &count) : 0xFFu;
    }
    // Installs byte code with a text other than "Unspecified".
    static void install(uint32_t stage, std::vector<uint8_t> code, const char *text = "f")
    {
        ASSERT_EQ(op(661, stage, code.data(), (uint32_t)code.size()), 0u);
        char t[1024] = {};
        strcpy(t, text);
        ASSERT_EQ(op(662, stage, t, sizeof t), 0u);
    }
    static std::string text_of(uint32_t stage, uint32_t size = 1024)
    {
        std::vector<char> t(size + 1, 'z');
        EXPECT_EQ(op(663, stage, t.data(), size), 0u);
        return std::string(t.data());
    }
    std::vector<qk_packet_context *> ctxs;
    qk_sched_port *port;
    frames::addr a = frames::macs(1, 2);
};

TEST_F(HswFilter, SlotsAndTheirOperations)
{
    // Only ingress, egress, drop and pre-ingress have a slot.
    for (uint32_t stage : {1u, 2u, 8u, 11u})
        EXPECT_EQ(text_of(stage), "Unspecified");
    uint8_t b[8] = {};
    for (uint32_t stage : {0u, 3u, 9u, 12u}) {
        EXPECT_EQ(op(661, stage, b, 2), 4u) << stage;
        EXPECT_EQ(op(662, stage, b, 2), 4u) << stage;
        EXPECT_EQ(op(663, stage, b, 2), 4u) << stage;
        EXPECT_EQ(prefix_evaluation(stage, nullptr), 4) << stage;
    }
    // 256 bytes of code are kept; 257 are refused and the slot stays.
    std::vector<uint8_t> code(257, 0);
    EXPECT_EQ(op(661, 1, code.data(), 256), 0u);
    EXPECT_EQ(op(661, 1, code.data(), 257), 2u);
    const qk_dpa_op_impl *set = qk_dpa_op_table_lookup(661);
    EXPECT_EQ(set->fn_count(1, nullptr, nullptr), 2u);
    // A text of 1024 bytes keeps 1023 characters; 1025 is refused.
    std::vector<char> t(1025, 'a');
    EXPECT_EQ(op(662, 2, t.data(), 1025), 2u);
    EXPECT_EQ(text_of(2), "Unspecified");
    EXPECT_EQ(op(662, 2, t.data(), 1024), 0u);
    EXPECT_EQ(text_of(2), std::string(1023, 'a'));
    // A reader's buffer gets its size less one and a terminator.
    EXPECT_EQ(text_of(2, 5), "aaaa");
    qk_clear_all_filters();
    EXPECT_EQ(text_of(2), "Unspecified");
}

TEST_F(HswFilter, EvaluatesTheFirstPrimitiveOnParsedFrames)
{
    auto from = [&](uint32_t sa) { return ctx_for(frames::udp4(a, sa, 0x0a000063, 1234, 80)); };
    std::vector<uint8_t> arp = frames::eth(a, QK_ETH_P_ARP);
    arp.resize(60, 0);

    // "Unspecified" matches everything, whatever code is stored.
    ASSERT_EQ(op(661, 1, (void *)"\x0a\x00\x00\x01\x20\x00", 6), 0u);
    EXPECT_EQ(prefix_evaluation(1, from(0x0a000002)), 1);
    EXPECT_EQ(prefix_evaluation(1, nullptr), 1);

    // 0a 00 00 01 20 00: source address 10.0.0.1.
    install(1, {0x0a, 0x00, 0x00, 0x01, 0x20, 0x00});
    EXPECT_EQ(prefix_evaluation(1, from(0x0a000001)), 1);
    EXPECT_EQ(prefix_evaluation(1, from(0x0a000002)), 0);
    EXPECT_EQ(prefix_evaluation(1, ctx_for(arp)), 0);
    EXPECT_EQ(prefix_evaluation(1, nullptr), 2);
    // The other stages are untouched.
    EXPECT_EQ(prefix_evaluation(2, from(0x0a000002)), 1);

    // 00 10 d2 04 2c 00: source port 1234 to 4096.
    install(2, {0x00, 0x10, 0xd2, 0x04, 0x2c, 0x00});
    for (uint16_t sport : {1233, 1234, 4096, 4097}) {
        qk_packet_context *c = ctx_for(frames::udp4(a, 0x0a000001, 0x0a000002, sport, 53));
        EXPECT_EQ(prefix_evaluation(2, c), sport >= 1234 && sport <= 4096 ? 1 : 0) << sport;
    }

    // Several primitives: the leftmost decides (the last pushed).
    install(8, {0x0a, 0x00, 0x00, 0x01, 0x20, 0x00, 0x50, 0x00, 0x2a, 0x00});
    EXPECT_EQ(prefix_evaluation(8, from(0x0a000001)), 1);
    install(8, {0x0a, 0x00, 0x00, 0x09, 0x20, 0x00, 0x50, 0x00, 0x2a, 0x00});
    EXPECT_EQ(prefix_evaluation(8, from(0x0a000001)), 0);

    // A length token makes the context decide alone.
    install(11, {100, 0, 0, 0, 53, 0});
    qk_packet_context *c = from(0x0a000001);
    c->modified = 0;
    EXPECT_EQ(prefix_evaluation(11, c), 1);
    EXPECT_EQ(c->modified, 1);
}

TEST_F(HswFilter, BrokenByteCode)
{
    qk_packet_context *c = ctx_for(frames::udp4(a, 0x0a000001, 0x0a000002, 1, 2));
    qk_debug_print_qkfilter = 0xff;
    // One byte: no opcode fits.
    install(1, {0x20});
    EXPECT_EQ(prefix_evaluation(1, c), -1);
    // Operands that would start before the code.
    install(1, {0x01, 0x20, 0x00});
    EXPECT_EQ(prefix_evaluation(1, c), -1);
    // Opcode 54 is passed over: nothing is pushed, nothing matches.
    install(1, {54, 0});
    EXPECT_EQ(prefix_evaluation(1, c), 0);
    // An invalid token before a valid one leaves the valid one's answer.
    install(1, {0x0a, 0x00, 0x00, 0x01, 0x20, 0x00, 54, 0});
    EXPECT_EQ(prefix_evaluation(1, c), 1);
    qk_debug_print_qkfilter = 0x87;
}

}  // namespace
