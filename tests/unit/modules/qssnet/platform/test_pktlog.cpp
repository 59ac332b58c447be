// The packet log: buffer sizes, capture size, records.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/qk_pktlog.h"
#include "qk_platform_module.h"
#include "platform_test_env.h"

// A packet context, as far as the record takes from it.
struct pktlog_ctx {
    qk_pktlog_ctx_fields_t fields;
};

// The destination's port word stands for the port table's: 0x1000 + LTL.
void pktlog_ctx_fields(void *arg, qk_pktlog_ctx_fields_t *out)
{
    *out = static_cast<pktlog_ctx *>(arg)->fields;
    out->dst_port_word = out->dst_ltl < 1048 ? 0x1000 + out->dst_ltl : 0;
}

namespace {

struct PktlogTest : ::testing::Test {
    uint8_t *start_area = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(qk_pktlog_buffer_size(), QK_PKTLOG_DEFAULT_SIZE);
        start_area = qk_pktlog.buffer;
        qk_pktlog_clear();
        qk_pktlog_start(0);
        qk_pktlog_clear();
    }
    void TearDown() override
    {
        // Back to the start-up state.
        if (qk_pktlog_buffer_size() != QK_PKTLOG_DEFAULT_SIZE) {
            EXPECT_EQ(qk_pktlog_set_buf_size(QK_PKTLOG_DEFAULT_SIZE), QK_PKTLOG_DEFAULT_SIZE);
        }
        if (qk_pktlog.capture_size != QK_PKTLOG_DEFAULT_CAPTURE) {
            EXPECT_EQ(qk_pktlog_set_capture_size(QK_PKTLOG_DEFAULT_CAPTURE), 0u);
        }
        // Shrinking keeps a grown area: put back one of the start-up size,
        // or the next test's growth finds the heap already holding it.
        if (qk_pktlog.buffer != start_area)
            restore_start_area();
        qk_pktlog_start(0);
        hsw_fault_clear();
    }
    static void restore_start_area()
    {
        qk_platform_modules_t *m = qk_get_platform_modules();
        ASSERT_NE(m, nullptr);
        qk_pktlog_suspend();
        qk_pktlog_set_buffer_ptr(nullptr, 0);
        qk_platform_heap_free(m->pktlog_heap, m->pktlog_buffer);
        m->pktlog_buffer = qk_platform_heap_alloc(m->pktlog_heap, QK_LOG_BUFFER_ALLOC);
        ASSERT_NE(m->pktlog_buffer, nullptr);
        qk_pktlog_set_buffer_ptr(m->pktlog_buffer, QK_LOG_BUFFER_AREA);
        EXPECT_EQ(qk_pktlog_init(QK_PKTLOG_DEFAULT_CAPTURE, QK_PKTLOG_DEFAULT_SIZE), 0u);
    }
    static const qk_pktlog_record_t *record(uint64_t *pos)
    {
        uint8_t *slot = qk_cbuf_get_next_entry_ptr(&qk_pktlog.ring, pos);
        return slot ? (const qk_pktlog_record_t *)(slot + QK_CBUF_SLOT_HEADER_SIZE) : nullptr;
    }
    static uint64_t guard_after(uint32_t size)
    {
        uint64_t g;
        memcpy(&g, qk_pktlog.buffer + size, 8);
        return g;
    }
};

}  // namespace

TEST_F(PktlogTest, StartUpState)
{
    EXPECT_EQ(qk_pktlog.initialised, 1u);
    EXPECT_EQ(qk_pktlog.capture_size, 88u);
    EXPECT_EQ(qk_pktlog.ring.element_size, 88u + 208u);
    EXPECT_STREQ(qk_pktlog.ring.name, "packet log");
    EXPECT_EQ(qk_pktlog.ring.running, 1u);
    uint64_t g0;
    memcpy(&g0, qk_pktlog.buffer - 8, 8);
    EXPECT_EQ(g0, 0xF00DBA77F3375510ull);
    EXPECT_EQ(guard_after(QK_PKTLOG_DEFAULT_SIZE), 0x1976D00DCA457791ull);
}

// 5,000,000 rounds to 8 MiB; when only 4 MiB can be had, that is the result.
TEST_F(PktlogTest, GrowFallsBackToHalf)
{
    qk_platform_modules_t *m = qk_get_platform_modules();
    ASSERT_NE(m, nullptr);
    void *old = m->pktlog_buffer;
    hsw_fault_arm("vmk_HeapAlloc", 1);
    EXPECT_EQ(qk_pktlog_set_buf_size(5000000), 4194304u);
    EXPECT_NE(m->pktlog_buffer, old);
    EXPECT_EQ(qk_pktlog_buffer_size(), 4194304u);
    EXPECT_EQ(qk_pktlog.initialised, 1u);
    EXPECT_EQ(qk_pktlog.capture_on, 0u);
    EXPECT_EQ(guard_after(4194304), 0x1976D00DCA457791ull);

    EXPECT_EQ(qk_pktlog_set_buf_size(5000000), 8388608u);
    EXPECT_EQ(qk_pktlog.ring.total, 8388608u / (88u + 208u + 8u));
}

// Growing below 4 MiB is refused: the old buffer stays, the log suspended.
TEST_F(PktlogTest, SmallGrowIsRefused)
{
    EXPECT_EQ(qk_pktlog_set_buf_size(1048576), 1048576u);
    uint8_t *area = qk_pktlog.buffer;
    EXPECT_EQ(guard_after(1048576), 0x1976D00DCA457791ull);
    EXPECT_EQ(qk_pktlog_set_buf_size(2097152), 0xFFFFFFFFu);
    EXPECT_EQ(qk_pktlog.buffer, area);
    EXPECT_EQ(qk_pktlog_buffer_size(), 1048576u);
    EXPECT_EQ(qk_pktlog.ring.running, 0u);
    EXPECT_EQ(guard_after(1048576), 0x1976D00DCA457791ull);
    EXPECT_EQ(qk_pktlog_set_buf_size(1048576), 1048576u);  // the same size: nothing to do
}

// Sizes outside what a ring takes are brought into range, and the log is
// initialised after every size change that reports success.
TEST_F(PktlogTest, SizesAreClampedAndTheLogStaysUsable)
{
    EXPECT_EQ(qk_pktlog_set_buf_size(100), 8192u);
    EXPECT_EQ(qk_pktlog.initialised, 1u);
    EXPECT_EQ(qk_pktlog.ring.running, 1u);
    EXPECT_EQ(qk_pktlog_set_buf_size(200u << 20), 64u << 20);
    EXPECT_EQ(qk_pktlog.initialised, 1u);
    EXPECT_EQ(qk_pktlog_buffer_size(), 64u << 20);
    EXPECT_EQ(qk_pktlog_set_buf_size(0xFFFFFFFFu), 64u << 20);
}

TEST_F(PktlogTest, CaptureSizeEmptiesTheLog)
{
    pktlog_ctx ctx{};
    uint8_t frame[64] = {};
    qk_pktlog_print(2, 1, 64, 64, 64, 1, 0, nullptr, &ctx, pktlog_ctx_fields, frame, nullptr);
    EXPECT_EQ(qk_pktlog.ring.count, 1u);
    EXPECT_EQ(qk_pktlog_set_capture_size(128), 0u);
    EXPECT_EQ(qk_pktlog.ring.element_size, 336u);
    EXPECT_EQ(qk_pktlog.ring.count, 0u);
    EXPECT_EQ(qk_pktlog_capture_size(), 128u);
}

TEST_F(PktlogTest, SuspendedOnlyCountsDropped)
{
    pktlog_ctx ctx{};
    uint8_t frame[64] = {};
    EXPECT_EQ(qk_pktlog_suspend(), 1);
    qk_pktlog_print(2, 1, 64, 64, 64, 1, 0, nullptr, &ctx, pktlog_ctx_fields, frame, nullptr);
    EXPECT_EQ(qk_pktlog.ring.count, 0u);
    EXPECT_EQ(qk_pktlog.ring.dropped, 1u);
    qk_pktlog_resume();
    size_t null_lines = ring_count(0, "QK Packet Pointer NULL");
    qk_pktlog_print(2, 1, 64, 64, 64, 1, 0, nullptr, nullptr, pktlog_ctx_fields, frame, nullptr);  // no context
    EXPECT_EQ(qk_pktlog.ring.count, 0u);
    EXPECT_EQ(ring_count(0, "QK Packet Pointer NULL"), null_lines + 1);
    // Start with 1: the limit counts a marker as the event log's start does,
    // but the marker goes to the event log, so three records get in.
    qk_pktlog_start(1);
    for (int i = 0; i < 5; i++)
        qk_pktlog_print(2, 1, 64, 64, 64, 1, 0, nullptr, &ctx, pktlog_ctx_fields, frame, nullptr);
    EXPECT_EQ(qk_pktlog.ring.count, 3u);
    EXPECT_EQ(qk_pktlog.ring.running, 0u);
}

TEST_F(PktlogTest, RecordLayout)
{
    hsw_clock_set_virtual(1700000000ull * 1000000 + 42);
    pktlog_ctx ctx{};
    ctx.fields.src_ltl2 = 9;
    ctx.fields.src_ltl = 50;
    ctx.fields.dst_ltl = 21;
    ctx.fields.hwbd = 7;
    ctx.fields.vlan = 100;
    ctx.fields.cos = 5;
    memcpy(ctx.fields.smac, "\x00\x50\x56\x00\x00\x01", 6);
    memcpy(ctx.fields.dmac, "\xff\xff\xff\xff\xff\xff", 6);
    ctx.fields.pkt_flags = 1;
    ctx.fields.ip_src = 0x0a000001;
    ctx.fields.ip_dst = 0x0a000002;
    ctx.fields.encap = (2u << 24) | 5000;
    ctx.fields.ip_proto = 17;
    ctx.fields.ipv4_valid = 1;
    ctx.fields.in_sgt = 10;
    ctx.fields.derived_sgt = 20;
    uint8_t frame[200];
    for (int i = 0; i < 200; i++)
        frame[i] = (uint8_t)i;
    uint8_t caller[32];
    memset(caller, 0xcc, sizeof caller);
    char msg[64] = "captured at egress";
    // More asked for than the capture size: only 88 bytes are kept.
    qk_pktlog_print(2, 1, 150, 1514, 60, 14, 0x5a, caller, &ctx, pktlog_ctx_fields, frame, msg);
    uint64_t pos = ~0ull;
    const qk_pktlog_record_t *r = record(&pos);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->seconds, 1700000000u);
    EXPECT_EQ(r->microseconds, 42u);
    EXPECT_EQ(r->module, 2u);
    EXPECT_EQ(r->level, 1u);
    EXPECT_EQ(r->pkt_len, 1514u);
    EXPECT_EQ(r->buf_len, 1514u);
    EXPECT_EQ(r->mapped_len, 60u);
    EXPECT_EQ(r->captured, 88u);
    EXPECT_EQ(memcmp(r->data, frame, 88), 0);
    EXPECT_EQ(memcmp(r->caller, caller, 32), 0);
    EXPECT_STREQ(r->message, msg);
    EXPECT_EQ(r->stage, 14);
    EXPECT_EQ(r->flags, 0x5a);
    EXPECT_EQ(r->src_ltl2, 9u);
    EXPECT_EQ(r->src_ltl, 50u);
    EXPECT_EQ(r->dst_ltl, 21u);
    EXPECT_EQ(r->dst_port_word, 0x1000u + 21);
    EXPECT_EQ(r->hwbd, 7);
    EXPECT_EQ(r->vlan, 100u);
    EXPECT_EQ(r->cos, 5);
    EXPECT_EQ(memcmp(r->smac, ctx.fields.smac, 6), 0);
    EXPECT_EQ(memcmp(r->dmac, ctx.fields.dmac, 6), 0);
    EXPECT_EQ(r->pkt_flags, 1);
    EXPECT_EQ(r->encap, (2u << 24) | 5000);
    EXPECT_EQ(r->ip_proto, 17);
    EXPECT_EQ(r->ipv4_valid, 1);
    EXPECT_EQ(r->in_sgt, 10);
    EXPECT_EQ(r->derived_sgt, 20);
    // Byte offsets of the record as the read-out sees it.
    const uint8_t *b = (const uint8_t *)r;
    uint32_t w;
    memcpy(&w, b + 28, 4);
    EXPECT_EQ(w, 88u);
    memcpy(&w, b + 84, 4);
    EXPECT_EQ(w, 21u);
    EXPECT_EQ(b[204], 0);
    EXPECT_EQ(b[205], 1);

    // Without caller data and message those parts are zero.
    qk_pktlog_print(2, 1, 10, 10, 10, 1, 0, nullptr, &ctx, pktlog_ctx_fields, frame, nullptr);
    r = record(&pos);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->captured, 10u);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(r->caller[i], 0);
    EXPECT_EQ(r->message[0], 0);
    hsw_clock_set_real();
}
