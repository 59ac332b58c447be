// Circular buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qk_cbuf.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "utils_support.h"

namespace {

// Exercises a ring of fixed-size slots in which appends overwrite the oldest entry and readers
// follow by sequence number. Ring pairs a control block with the memory it writes to; put appends
// a number as payload, and read drains whatever a given position can still reach. A reader's
// position is the number of the last entry it received and belongs to the reader, so several can
// walk one ring independently. Appends count as dropped until qk_cbuf_start is called.
struct Ring {
    qk_cbuf_t cb;
    std::vector<uint8_t> buf;
    explicit Ring(uint32_t entries, uint32_t element = 8, uint32_t size = 8192) : buf(size)
    {
        EXPECT_EQ(qk_cbuf_create(&cb, "ring", entries, element, buf.data(), size), 0);
    }
    void put(uint64_t v)
    {
        // The append is given no length, so the zeroed array must be at least as long as the
        // ring's element size.
        uint8_t e[64] = {};
        memcpy(e, &v, sizeof v);
        qk_cbuf_append(&cb, e);
    }
    // Sequence payloads a reader at pos receives.
    std::vector<uint64_t> read(uint64_t &pos)
    {
        std::vector<uint64_t> out;
        while (uint8_t *slot = qk_cbuf_get_next_entry_ptr(&cb, &pos)) {
            uint64_t v;
            memcpy(&v, slot + QK_CBUF_SLOT_HEADER_SIZE, sizeof v);
            out.push_back(v);
        }
        return out;
    }
};

TEST(Cbuf, SizesAndCreationChecks)
{
    // A slot is an 8-byte header plus the element, rounded up to 4: 144 gives 152, and 5 gives 13,
    // rounded to 16.
    EXPECT_EQ(qk_cbuf_slot_size(144), 152u);
    EXPECT_EQ(qk_cbuf_slot_size(5), 16u);
    EXPECT_EQ(qk_cbuf_slot_size(4), 12u);
    EXPECT_EQ(qk_cbuf_size_needed(10, 144), 1520u);
    Ring fit(0, 144);
    // Zero entries means as many as fit: 8192 / 152 = 53. A request for more, such as 1000, is cut
    // to the same number.
    EXPECT_EQ(fit.cb.total, 53u);
    EXPECT_EQ(fit.cb.slot_size, 152u);
    EXPECT_EQ(fit.cb.running, 0u);
    EXPECT_EQ(fit.cb.stop_at, QK_CBUF_NO_LIMIT);
    Ring ten(10, 144);
    EXPECT_EQ(ten.cb.total, 10u);
    Ring many(1000, 144);
    EXPECT_EQ(many.cb.total, 53u);

    utils_capture cap;
    qk_cbuf_t cb;
    std::vector<uint8_t> buf(8192);
    EXPECT_EQ(qk_cbuf_create(&cb, "small", 0, 8, buf.data(), 8191), -1);
    EXPECT_EQ(cap.asserts().at(0), "qk_cbuf_create: buffer_size >= QK_CBUF_MIN_BUFFER_SIZE");
    EXPECT_EQ(qk_cbuf_create(&cb, "big", 0, 8, buf.data(), QK_CBUF_MAX_BUFFER_SIZE + 1), -1);
    EXPECT_EQ(qk_cbuf_create(&cb, "elem", 0, 3, buf.data(), 8192), -1);
    EXPECT_EQ(qk_cbuf_create(&cb, "sixteen-chars-xx", 0, 8, buf.data(), 8192), -1);
    EXPECT_EQ(qk_cbuf_create(&cb, "nobuf", 0, 8, nullptr, 8192), -1);
    EXPECT_EQ(qk_cbuf_create(nullptr, "null", 0, 8, buf.data(), 8192), -1);
    EXPECT_EQ(qk_cbuf_destroy(nullptr), -1);
    EXPECT_EQ(qk_cbuf_destroy(&fit.cb), 0);
}

// An entry larger than the buffer leaves the ring without slots: appends are
// counted as overflows and never write (the slot size must not wrap).
TEST(Cbuf, EntryLargerThanTheBufferGetsNoSlot)
{
    // 0xFFFFFFFC + 8 would wrap to 4 in 32 bits and make the entry look tiny, so the sizes stop at
    // UINT32_MAX.
    EXPECT_EQ(qk_cbuf_slot_size(0xFFFFFFFCu), UINT32_MAX);
    EXPECT_EQ(qk_cbuf_size_needed(2, 0xFFFFFFFCu), UINT32_MAX);
    EXPECT_EQ(qk_cbuf_size_needed(1u << 30, 144), UINT32_MAX);
    std::vector<uint8_t> buf(8192, 0x5A);
    qk_cbuf_t cb;
    ASSERT_EQ(qk_cbuf_create(&cb, "huge", 0, 0xFFFFFFFCu, buf.data(), 8192), 0);
    EXPECT_EQ(cb.total, 0u);
    qk_cbuf_start(&cb, 0);
    uint8_t entry[16] = {};
    EXPECT_EQ(qk_cbuf_append(&cb, entry), -1);
    EXPECT_EQ(cb.overflows, 1u);
    uint64_t pos = QK_CBUF_POSITION_START;
    EXPECT_EQ(qk_cbuf_get_next_entry_ptr(&cb, &pos), nullptr);
    EXPECT_EQ(buf, std::vector<uint8_t>(8192, 0x5A));
}

TEST(Cbuf, WrapSequenceNumbersAndOvertakenReaders)
{
    Ring r(4);
    qk_cbuf_start(&r.cb, 0);
    for (uint64_t i = 0; i < 6; i++)
        r.put(i);
    // Six appends to four slots: the current lap began with entry 4, and slot 2 is written next,
    // so count = lap_base + index.
    EXPECT_EQ(r.cb.count, 6u);
    EXPECT_EQ(r.cb.lap_base, 4u);
    EXPECT_EQ(r.cb.index, 2u);
    uint64_t pos = QK_CBUF_POSITION_START;
    EXPECT_EQ(r.read(pos), (std::vector<uint64_t>{3, 4, 5}));  // 2 is the next to go
    EXPECT_EQ(pos, 5u);
    r.put(6);
    EXPECT_EQ(r.read(pos), (std::vector<uint64_t>{6}));
    // The ring now holds 3 to 6. A reader that last saw 1 needs 2, which is gone: it gets nothing
    // and its position is not moved ahead.
    uint64_t behind = 1;
    EXPECT_TRUE(r.read(behind).empty());
    EXPECT_EQ(behind, 1u);

    uint8_t slot[16];
    uint64_t p2 = QK_CBUF_POSITION_START;
    ASSERT_EQ(qk_cbuf_get_next_entry(&r.cb, &p2, slot), 0);
    uint64_t v;
    memcpy(&v, slot + 8, sizeof v);
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(qk_cbuf_get_next_entry(nullptr, &p2, slot), -1);

    // A lap base out of step is repaired and the reader gets null once.
    r.cb.lap_base = 100;
    uint64_t p3 = 4;
    EXPECT_EQ(qk_cbuf_get_next_entry_ptr(&r.cb, &p3), nullptr);
    EXPECT_EQ(r.cb.lap_base, 4u);
    EXPECT_EQ(p3, 4u);

    // One slot past the lap is out of bounds too; the repair is logged.
    uint32_t saved = qk_debug_print_qkcbuf;
    qk_debug_print_qkcbuf |= QKDEBUG_DEBUG;
    utils_capture cap;
    // After entry 4 the reader wants 5, and 5 - 1 = 4 is one more than the highest slot, 3. The
    // repair takes the base from count and index: 7 - 3 = 4.
    r.cb.lap_base = 1;
    EXPECT_EQ(qk_cbuf_get_next_entry_ptr(&r.cb, &p3), nullptr);
    // The debug mask is global, so it is put back for the tests that follow.
    qk_debug_print_qkcbuf = saved;
    EXPECT_EQ(r.cb.lap_base, 4u);
    EXPECT_TRUE(cap.logged("qk_cbuf_get_next_entry_ptr: rpos out of bounds rpos 4 total_elements 4"));
    EXPECT_NE(qk_cbuf_get_next_entry_ptr(&r.cb, &p3), nullptr);
}

TEST(Cbuf, StartLimitSuspendAndClear)
{
    Ring r(8);
    r.put(0);
    EXPECT_EQ(r.cb.dropped, 1u);  // not started
    EXPECT_EQ(r.cb.count, 0u);
    qk_cbuf_start(&r.cb, 0);
    for (uint64_t i = 0; i < 10; i++)
        r.put(i);
    qk_cbuf_start(&r.cb, 3);  // lets 10, 11, 12 and 13 in
    for (uint64_t i = 10; i < 20; i++)
        r.put(i);
    // Ten entries plus 10 to 13. The drops are the one before the start and the six from 14 to 19.
    EXPECT_EQ(r.cb.count, 14u);
    EXPECT_EQ(r.cb.running, 0u);
    EXPECT_EQ(r.cb.dropped, 7u);

    EXPECT_EQ(qk_cbuf_stop_after(&r.cb, 5), 0);  // not running: nothing changes
    EXPECT_EQ(r.cb.stop_at, 13u);
    EXPECT_EQ(qk_cbuf_suspend(&r.cb), 0);
    qk_cbuf_resume(&r.cb);
    // The limit is relative to the count: 14 + 1 = 15. The returned 1 says the ring was running,
    // as it does for the suspend below.
    EXPECT_EQ(qk_cbuf_stop_after(&r.cb, 1), 1);
    EXPECT_EQ(r.cb.stop_at, 15u);
    EXPECT_EQ(qk_cbuf_suspend(&r.cb), 1);
    r.put(99);
    EXPECT_EQ(r.cb.count, 14u);
    EXPECT_EQ(qk_cbuf_suspend(nullptr), -1);
    EXPECT_EQ(qk_cbuf_stop_after(nullptr, 1), -1);

    qk_cbuf_start(&r.cb, 5);  // stop_at 19
    qk_cbuf_clear(&r.cb);
    EXPECT_EQ(r.cb.stop_at, 19u);  // a clear keeps the limit
    qk_cbuf_start(&r.cb, 0);
    qk_cbuf_clear(&r.cb);
    EXPECT_EQ(r.cb.running, 1u);
    EXPECT_EQ(r.cb.count, 0u);
    EXPECT_EQ(r.cb.dropped, 0u);
    EXPECT_EQ(r.cb.lap_base, 0u);
    r.put(42);
    uint64_t pos = QK_CBUF_POSITION_START;
    EXPECT_EQ(r.read(pos), (std::vector<uint64_t>{42}));
    EXPECT_EQ(pos, 0u);  // numbers restart at 0

    qk_cbuf_suspend(&r.cb);
    qk_cbuf_clear(&r.cb);
    // Clearing resets the counters but does not restart a suspended ring.
    EXPECT_EQ(r.cb.running, 0u);
}

}  // namespace
