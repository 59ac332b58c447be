// The dispatcher on in-process call requests: the request's checks, buffer
// lengths and limits, each calling form, the copy-back and the counters.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "agent_test_env.h"
#include "platform_test_env.h"
#include "agent/qk_dpa_ops.h"
#include "qk_heap.h"
#include <hsw/uw_token.h>
#include "qk_binheap.h"

namespace {

int env = (agent_env_register(), 0);

// What the test handlers saw and what they answer.
struct seen_t {
    int calls = 0;
    uint32_t key = 0;
    void *buf1 = nullptr;
    void *buf2 = nullptr;
    std::vector<uint8_t> in1;     // buffer 1 as the handler got it (first 16 bytes)
    uint32_t count_in = 0;
    uint32_t count_out = 0;       // the count a count handler returns
    uint32_t status = 0;          // the status a handler returns
    uint32_t heap_objects = 0;    // blocks of the data-path heap while the handler runs
} seen;

// Records one handler call. It takes 16 bytes of buffer 1 whatever length the request gave, so a
// test with a shorter buffer compares only the bytes its length covers. A null buffer leaves in1
// empty.
void note(uint32_t key, void *b1, void *b2)
{
    seen.calls++;
    seen.key = key;
    seen.buf1 = b1;
    seen.buf2 = b2;
    // Counted while the handler runs, because a buffer taken from the heap for the call is freed
    // again before the dispatcher returns.
    seen.heap_objects = qk_datapath_heap ? qk_datapath_heap->objects : 0;
    seen.in1.clear();
    if (b1)
        seen.in1.assign((uint8_t *)b1, (uint8_t *)b1 + 16);
}

uint32_t h_key(uint32_t key)
{
    note(key, nullptr, nullptr);
    return seen.status;
}

// Writes 0xA0 + i into the first 16 bytes.
uint32_t h_buf(uint32_t key, void *b1)
{
    // note() runs before the writes, so in1 shows what the dispatcher handed over and not the
    // handler's own bytes.
    note(key, b1, nullptr);
    if (b1)
        for (int i = 0; i < 16; i++)
            ((uint8_t *)b1)[i] = (uint8_t)(0xA0 + i);
    return seen.status;
}

// Adds 1 to each of the first 16 bytes.
uint32_t h_count(uint32_t key, void *b1, uint32_t *count)
{
    note(key, b1, nullptr);
    // Read before the count is overwritten: it arrives as the capacity and leaves as the answer.
    seen.count_in = *count;
    if (b1)
        for (int i = 0; i < 16; i++)
            ((uint8_t *)b1)[i] = (uint8_t)(((uint8_t *)b1)[i] + 1);
    *count = seen.count_out;
    return seen.status;
}

// Answers buffer 1's first byte + 1 in buffer 2 and scribbles on buffer 1.
uint32_t h_buf2(uint32_t key, void *b1, void *b2)
{
    note(key, b1, b2);
    if (b1 && b2) {
        ((uint8_t *)b2)[0] = (uint8_t)(((uint8_t *)b1)[0] + 1);
        // If buffer 1 were copied back, the caller would see these bytes; the test expects its
        // own.
        memset(b1, 0xEE, 4);
    }
    return seen.status;
}

// The last two numbers of a row are the smallest sizes of buffer 1 and buffer 2 that it accepts; 0
// sets no minimum.
#define ROW_BUF(op, name, size) {op, name, nullptr, h_buf, nullptr, nullptr, size, 0}
#define ROW_COUNT(op, name) {op, name, nullptr, nullptr, h_count, nullptr, 0, 0}

// One row per mode, with the names of the table.
const qk_dpa_op_impl rows[] = {
    ROW_BUF(1, "qk_get_port_mtu", 0),             // 1
    ROW_BUF(5, "qk_destroy_hwbd", 0),             // 2
    ROW_BUF(4, "qk_create_bd", 0),                // 3
    ROW_BUF(44, "qk_get_port_info", 32),          // 1, a 32-byte record
    ROW_COUNT(49, "qk_get_card_uuid"),            // 5
    ROW_COUNT(51, "qk_set_card_uuid"),            // 6
    ROW_COUNT(195, "qk_nf_cache_age"),            // 7
    {15, "qk_get_next_bd_ft_entry", nullptr, nullptr, nullptr, h_buf2, 8, 24},  // 11
    {100, "qk_remove_span_data", h_key, nullptr, nullptr, nullptr, 0, 0},       // 16
    ROW_BUF(84, "qk_remove_slot_mac", 4),                                        // 1, reads its record
    ROW_BUF(729, "qk_set_card_pri_l3control_ip", 4),                             // 1, reads its record
};

// Registers the rows afresh for each test and removes them afterwards, so a test can add a row of
// its own without meeting leftovers.
class dispatch : public ::testing::Test {
protected:
    std::vector<uint8_t> b1, b2;
    uint32_t asserts0 = 0;

    void SetUp() override
    {
        ASSERT_EQ(qk_dpa_op_register(rows, std::size(rows)), 0);
        seen = seen_t{};
        asserts0 = doubles().asserts.load();
    }
    void TearDown() override { qk_dpa_op_unregister(rows, std::size(rows)); }

    // flags is a sum: 1 asks for output, 2 for input, 4 brings a count, 8 a second buffer, and 16
    // passes the key alone. So 5 is a counted output, and 11 is 8 + 2 + 1, input in buffer 1 and
    // the answer in buffer 2.
    static qk_dpa_indirect_req req(uint16_t opcode, uint8_t flags, uint32_t key = 7)
    {
        qk_dpa_indirect_req r{};
        r.opcode = opcode;
        r.version = QK_DPA_VERSION;
        r.flags1 = flags;
        r.ident = key;
        // A value no handler here returns, so a status the dispatcher failed to write stands out.
        r.status = 0x5555;
        return r;
    }
    uint32_t call(qk_dpa_indirect_req &r, uint32_t kind = 2) { return agent_call(r, b1, b2, kind); }
};

TEST_F(dispatch, refusals_before_the_handler_leave_the_status_in_the_block)
{
    struct refusal {
        const char *what;
        qk_dpa_indirect_req r;
        uint32_t buf1_len;
        uint32_t status;
    } cases[] = {
        {"empty row", req(3, 1), 0, 2},
        {"opcode 1133", req(1133, 1), 0, 2},
        {"version of the command socket", [] { auto r = req(1, 1); r.version = QK_DPA_API_VERSION; return r; }(), 4,
         6},
        {"mode 2 on a mode-1 row", req(1, 2), 4, 2},
        {"key-only flags on a mode-3 row", req(4, 16), 4, 2},
        {"bsize1 0x40001", [] { auto r = req(1, 1); r.bsize1 = 0x40001; return r; }(), 0, 2},
        {"elements1 x esize1 wraps", [] { auto r = req(4, 3); r.elements1 = 0x10000; r.esize1 = 0x10000;
                                          // 0x10000 x 0x10000 is 2 to the power 32, which is 0 in
                                          // 32 bits; a wrapped size would pass as the 8 bytes of
                                          // bsize1.
                                          r.bsize1 = 8; return r; }(), 8, 2},
        {"bsize2 past the limit", [] { auto r = req(15, 11); r.bsize1 = 8; r.bsize2 = 0x40001; return r; }(), 8, 2},
        {"count without input carries bsize1", [] { auto r = req(49, 5); r.elements1 = 4; r.esize1 = 1;
                                                    r.bsize1 = 4; return r; }(), 8, 2},
        {"elements of 0 bytes", [] { auto r = req(51, 6); r.elements1 = 100; r.esize1 = 0; r.bsize1 = 8;
                                     return r; }(), 8, 2},
        {"buffer shorter than the record", [] { auto r = req(44, 1); r.bsize1 = 31; return r; }(), 31, 2},
        {"buffer 2 shorter than the answer", [] { auto r = req(15, 11); r.bsize1 = 8; r.bsize2 = 23; return r; }(),
         8, 2},
        {"buffer 1 beyond the caller's memory", [] { auto r = req(5, 2); r.bsize1 = 16; return r; }(), 8, 2},
    };
    for (refusal &c : cases) {
        seen = seen_t{};
        b1.assign(c.buf1_len, 0x11);
        b2.assign(64, 0);
        // Buffer 2 is as large as the request says, so a short region is not what causes the
        // refusal; for the size past the limit 16 bytes stand in.
        if (c.r.flags1 & QK_DPA_FLAG_BUF2)
            b2.assign(c.r.bsize2 > 0x40000 ? 16 : c.r.bsize2, 0);
        qk_dpa_indirect_req before = c.r;
        EXPECT_EQ(call(c.r), c.status) << c.what;
        EXPECT_EQ(c.r.status, c.status) << c.what;
        EXPECT_EQ(seen.calls, 0) << c.what;
        // The status is expected to change, and agent_call() itself fills in the pointers, so
        // these are carried over before the two blocks are compared byte by byte.
        before.status = c.status;
        before.ptr1 = c.r.ptr1;
        before.ptr2 = c.r.ptr2;
        EXPECT_EQ(memcmp(&before, &c.r, sizeof(before)), 0) << c.what << ": only the status changes";
        EXPECT_EQ(b1, std::vector<uint8_t>(c.buf1_len, 0x11)) << c.what << ": nothing copied back";
    }
}

TEST_F(dispatch, the_largest_buffer_passes_in_the_heap_and_the_frame)
{
    // 64 is the last size that fits in the frame, 65 the first that comes from the heap, and
    // 0x40000 the largest accepted.
    for (uint32_t len : {1u, 64u, 65u, 0x40000u}) {
        seen = seen_t{};
        b1.assign(len, 0x11);
        auto r = req(1, 1);
        r.bsize1 = len;
        const uint32_t objects = qk_datapath_heap->objects;
        EXPECT_EQ(call(r), 0u) << len;
        ASSERT_EQ(seen.calls, 1) << len;
        EXPECT_EQ(seen.heap_objects, objects + (len > 64 ? 1 : 0)) << len << ": up to 64 bytes in the frame";
        EXPECT_EQ(qk_datapath_heap->objects, objects) << len;
        EXPECT_EQ(seen.key, 7u);
        // Not filled from the caller: the handler's buffer starts zero-filled.
        uint32_t n = len < 16 ? len : 16;
        std::vector<uint8_t> want(16, 0);
        EXPECT_EQ(std::vector<uint8_t>(seen.in1.begin(), seen.in1.begin() + n), std::vector<uint8_t>(want.begin(),
                  want.begin() + n)) << len;
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(b1[i], 0xA0 + i) << len;
        if (len > 16) {
            // The handler wrote 16 bytes, so the last byte is a zero of the dispatcher's buffer
            // that replaced the caller's 0x11.
            EXPECT_EQ(b1[len - 1], 0) << len << ": the whole buffer comes back";
        }
    }
}

TEST_F(dispatch, in_and_out_buffer_comes_back_also_with_a_failure_status)
{
    b1.assign(24, 0x33);
    seen.status = 1;
    auto r = req(4, 3);
    r.bsize1 = 24;
    EXPECT_EQ(call(r), 1u);
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(seen.in1, std::vector<uint8_t>(16, 0x33));
    EXPECT_EQ(b1[0], 0xA0);
    // Byte 23 lies past the 16 the handler writes and returns with the value that was copied in.
    EXPECT_EQ(b1[23], 0x33);
}

TEST_F(dispatch, input_only_buffer_is_read_and_not_written_back)
{
    b1.assign(8, 0x44);
    auto r = req(5, 2);
    r.bsize1 = 8;
    EXPECT_EQ(call(r), 0u);
    EXPECT_EQ(std::vector<uint8_t>(seen.in1.begin(), seen.in1.begin() + 8), std::vector<uint8_t>(8, 0x44));
    // The handler wrote 0xA0 and up into its copy; the caller's bytes stay 0x44.
    EXPECT_EQ(b1, std::vector<uint8_t>(8, 0x44));
}

// The slot remove and the primary L3 control address set are out-only rows
// whose handlers act on the caller's record: it is copied in (other out-only
// rows start from zeros), and buffer 1 comes back as the handler left it.
TEST_F(dispatch, out_only_rows_that_act_on_the_callers_record_get_it)
{
    const struct {
        uint16_t op;
        uint8_t in;
    } cases[] = {{84, 0x5A}, {729, 0x5A}, {1, 0x00}};
    for (const auto &c : cases) {
        seen = seen_t{};
        b1.assign(4, 0x5A);
        auto r = req(c.op, 1);
        r.bsize1 = 4;
        EXPECT_EQ(call(r), 0u) << c.op;
        ASSERT_EQ(seen.calls, 1) << c.op;
        // Opcode 1 is the control case: its handler sees zeros where 84 and 729 see the caller's
        // 0x5A.
        EXPECT_EQ(std::vector<uint8_t>(seen.in1.begin(), seen.in1.begin() + 4), std::vector<uint8_t>(4, c.in))
            << c.op;
        EXPECT_EQ(b1, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3})) << c.op;
    }
}

TEST_F(dispatch, two_buffers_answer_in_buffer_2_only)
{
    b1.assign(8, 0x05);
    b2.assign(24, 0x99);
    auto r = req(15, 11);
    r.bsize1 = 8;
    r.bsize2 = 24;
    EXPECT_EQ(call(r), 0u);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(b2[0], 0x06);
    EXPECT_EQ(b2[1], 0x00) << "buffer 2 is never filled from the caller";
    EXPECT_EQ(b1, std::vector<uint8_t>(8, 0x05)) << "buffer 1 is not written back";
}

TEST_F(dispatch, key_only_handler_gets_the_key)
{
    auto r = req(100, 16, 0xDEADBEEF);
    seen.status = 17;  // a handler's own code passes through
    EXPECT_EQ(call(r), 17u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.key, 0xDEADBEEFu);
}

TEST_F(dispatch, counted_answer_outside_1_to_capacity_is_an_assertion_and_copies_nothing)
{
    // Both values lie just outside the accepted range of 1 to 8, the capacity given by elements1.
    for (uint32_t returned : {0u, 9u}) {
        seen = seen_t{};
        seen.count_out = returned;
        b1.assign(8, 0x22);
        auto r = req(49, 5);
        r.elements1 = 8;
        r.esize1 = 1;
        // The counter and the log may hold entries from earlier tests, so the test compares
        // differences.
        uint32_t a0 = doubles().asserts.load();
        size_t log0 = ring_count(0, "ASSERT  qk_handle_dpa_call:  elements >= 1 && elements <= di->elements1");
        EXPECT_EQ(call(r), 2u) << returned;
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.count_in, 8u);
        EXPECT_EQ(r.elements1, 8u);
        EXPECT_EQ(b1, std::vector<uint8_t>(8, 0x22)) << returned;
        EXPECT_EQ(doubles().asserts.load(), a0 + 1) << returned;
        EXPECT_EQ(ring_count(0, "ASSERT  qk_handle_dpa_call:  elements >= 1 && elements <= di->elements1"), log0 + 1);
    }
}

TEST_F(dispatch, counted_answer_comes_back_for_the_returned_count)
{
    // Mode 5: the count's elements of the (zero-filled) buffer.
    seen.count_out = 3;
    b1.assign(8, 0x22);
    auto r = req(49, 5);
    r.elements1 = 8;
    r.esize1 = 1;
    EXPECT_EQ(call(r), 0u);
    EXPECT_EQ(r.elements1, 3u);
    // Zeros plus 1 give three 1s; the five bytes past 3 x 1 keep the caller's 0x22.
    EXPECT_EQ(b1, (std::vector<uint8_t>{1, 1, 1, 0x22, 0x22, 0x22, 0x22, 0x22}));

    // Mode 7: filled from the caller; returned count x esize1 + bsize1 bytes.
    seen = seen_t{};
    seen.count_out = 1;
    b1.assign(12, 0x10);
    r = req(195, 7);
    r.elements1 = 2;
    r.esize1 = 4;
    r.bsize1 = 4;
    EXPECT_EQ(call(r), 0u);
    EXPECT_EQ(r.elements1, 1u);
    // 12 bytes went in (2 x 4 + 4) and the handler made each 0x11; 8 come back (1 x 4 + 4), so the
    // last four stay 0x10.
    EXPECT_EQ(b1, (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x10, 0x10, 0x10, 0x10}));

    // Mode 6: the count is not tested and nothing comes back.
    seen = seen_t{};
    seen.count_out = 0;
    b1.assign(4, 0x10);
    r = req(51, 6);
    r.elements1 = 4;
    r.esize1 = 1;
    uint32_t a0 = doubles().asserts.load();
    EXPECT_EQ(call(r), 0u);
    // The handler set the count to 0, but the request still holds the 4 it was sent with.
    EXPECT_EQ(r.elements1, 4u);
    EXPECT_EQ(b1, std::vector<uint8_t>(4, 0x10));
    EXPECT_EQ(doubles().asserts.load(), a0);
}

// Writes a 32-byte record and then the count's bytes behind it.
uint32_t h_record_then_bytes(uint32_t, void *b1, uint32_t *count)
{
    // With a count of 100 this fills 132 bytes, 32 more than the caller's buffer has.
    memset(b1, 0x77, 32 + *count);
    return 0;
}

// The row states a 32-byte record, so the dispatcher's copy has to hold 32 + 100 bytes although
// the request names only 100.
TEST_F(dispatch, counted_record_and_bytes_stay_inside_the_copy_of_buffer_1)
{
    // The caller sizes buffer 1 by its elements alone (bsize1 0), below the
    // record and the bytes the handler writes.
    const qk_dpa_op_impl row[] = {{262, "qk_get_packet_entry", nullptr, nullptr, h_record_then_bytes, nullptr, 32, 0}};
    ASSERT_EQ(qk_dpa_op_register(row, 1), 0);
    uint64_t redzone0 = qk_datapath_heap->bad_redzone;
    b1.assign(100, 0);
    auto r = req(262, 7);
    r.elements1 = 100;
    r.esize1 = 1;
    EXPECT_EQ(call(r), 0u);
    // The heap counts damaged guard bytes; no change means the 132 bytes stayed inside the block.
    EXPECT_EQ(qk_datapath_heap->bad_redzone, redzone0);
    EXPECT_EQ(b1, std::vector<uint8_t>(100, 0x77));
    qk_dpa_op_unregister(row, 1);
}

TEST_F(dispatch, out_only_copy_back_never_exceeds_the_buffer)
{
    // Mode 1 sizes buffer 1 by bsize1 alone; elements1 x esize1 must not
    // stretch the copy-back past it.
    b1.assign(16, 0);
    auto r = req(1, 1);
    r.bsize1 = 16;
    r.elements1 = 4;
    r.esize1 = 4;
    // A size of 16 + 4 x 4 = 32 would run past the caller's 16-byte region; the call can succeed
    // only if 16 bytes are copied.
    EXPECT_EQ(call(r), 0u);
    EXPECT_EQ(b1[15], 0xAF);
}

TEST_F(dispatch, kernel_calls_get_no_buffers_and_other_kinds_are_refused)
{
    auto r = req(4, 3);
    r.bsize1 = 8;
    b1.assign(8, 0x33);
    // Kind 1 reaches the handler with a null buffer 1, though the request names 8 bytes, and the
    // caller's bytes stay as they were.
    EXPECT_EQ(call(r, 1), 0u);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.buf1, nullptr);
    EXPECT_EQ(b1, std::vector<uint8_t>(8, 0x33));

    seen = seen_t{};
    r = req(4, 3);
    r.bsize1 = 8;
    // Kind 3 is neither a user call (2) nor a kernel call (1) and is refused before the handler.
    EXPECT_EQ(call(r, 3), 2u);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(dispatch, request_outside_the_callers_memory_is_refused)
{
    // Called directly, without the user space that agent_call() enters, so the token leads to no
    // memory and the request cannot be read.
    EXPECT_EQ(qk_handle_dpa_call(HSW_UW_TOKEN(0), 2), 2u) << "no user space at all";
}

TEST_F(dispatch, op_counters_count_opcode_0_but_not_1133)
{
    ASSERT_EQ(qk_dpa_op_stats_init(), 0u);
    auto r = req(846, 16);
    ASSERT_EQ(call(r), 0u);
    r = req(0, 1);
    // Refused, as opcode 0 has no row, yet it is counted; 1133 lies past the last counter and is
    // not.
    EXPECT_EQ(call(r), 2u);
    r = req(1133, 1);
    EXPECT_EQ(call(r), 2u);
    b1.assign(4, 0);
    b2.assign(4, 0);
    for (uint32_t op : {0u, 1133u, 844u}) {
        memcpy(b1.data(), &op, 4);
        r = req(844, 11);
        r.bsize1 = 4;
        r.bsize2 = 4;
        ASSERT_EQ(call(r), 0u) << op;
        uint32_t got;
        memcpy(&got, b2.data(), 4);
        // The third pass asks for 844 about itself and reads 3, so a call is counted before its
        // handler runs.
        EXPECT_EQ(got, op == 0 ? 1u : op == 844 ? 3u : 0u) << op;
    }
    // All counters, as far as the byte count holds.
    b1.assign(4 * 845 + 2, 0xFF);
    // b1 is now 3382 bytes: 845 counters of 4 bytes, for opcodes 0 to 844, and 2 bytes over.
    r = req(845, 5);
    r.elements1 = (uint32_t)b1.size();
    r.esize1 = 1;
    ASSERT_EQ(call(r), 0u);
    EXPECT_EQ(r.elements1, b1.size());
    uint32_t c0, c844;
    memcpy(&c0, b1.data(), 4);
    memcpy(&c844, b1.data() + 4 * 844, 4);
    EXPECT_EQ(c0, 1u);
    EXPECT_EQ(c844, 3u);
    EXPECT_EQ(b1[4 * 845], 0) << "no part of a counter: the zero-filled buffer";
    qk_dpa_op_stats_exit();
}

}  // namespace
