// Free lists, heaps and timer wheels: the identifiers handed out and taken
// back, the heap's order and refusals, and the wheels' spokes, capacity and
// ticks on the virtual clock of the in-process test host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "service/aid_timer.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_time.h"

namespace {

// Both callbacks ignore their context pointer. The blocks come from malloc, so test_release, or a
// plain free in a test, gives them back.
void *test_alloc(uint32_t size, void *)
{
    return malloc(size);
}
void test_release(void *block, void *)
{
    free(block);
}

TEST(AidFreeList, HandsOutOneToNMinusOneAndTakesBackInItsModesOrder)
{
    for (uint32_t mode : {1u, 2u}) {
        aid_fl_t *fl = aid_fl_create(5, "fl", mode, test_alloc, nullptr, test_release, nullptr);
        ASSERT_NE(fl, nullptr);
        for (uint32_t id = 1; id <= 4; id++)
            EXPECT_EQ(aid_fl_alloc(fl), id);
        EXPECT_EQ(aid_fl_alloc(fl), AID_NONE);
        // Identifiers outside 1 to 4 answer -1, which keeps them apart from a second free of a
        // valid one, -2.
        EXPECT_EQ(aid_fl_free(fl, 0), -1);
        EXPECT_EQ(aid_fl_free(fl, 5), -1);
        // All four identifiers are out, so 2 is the sole free one when it is freed twice; 3 then
        // joins behind or ahead of it, depending on the mode.
        EXPECT_EQ(aid_fl_free(fl, 2), 0);
        EXPECT_EQ(aid_fl_free(fl, 2), -2) << "the tail, twice";
        EXPECT_EQ(aid_fl_free(fl, 3), 0);
        EXPECT_EQ(aid_fl_free(fl, 3), -2);
        // Mode 2 hands the last freed out first; others the first freed.
        EXPECT_EQ(aid_fl_alloc(fl), mode == 2 ? 3u : 2u) << mode;
        free(fl);
    }
}

// The heap maintains position, and 0 means the element is in no heap. The comparison ignores seq,
// which only lets the test tell equal keys apart.
struct elem {
    uint32_t position;
    uint32_t key;
    uint32_t seq;
};
// Positive means a belongs above b, the reverse of strcmp's sense: keys 10 and 20 give 1.
// Comparing instead of subtracting avoids unsigned wrap-around.
int32_t min_first(void *a, void *b)
{
    const uint32_t ka = static_cast<elem *>(a)->key, kb = static_cast<elem *>(b)->key;
    return ka < kb ? 1 : ka > kb ? -1 : 0;
}

TEST(AidHeap, KeepsTheSmallestOnTopAndRefusesWhatItCannotHold)
{
    aid_heap_t h{};
    // Without a comparison function the heap is refused, and the same structure can then be
    // initialised properly.
    EXPECT_EQ(aid_heap_init(&h, 4, 0, nullptr, nullptr, "h", test_alloc, nullptr, test_release, nullptr), 8u);
    ASSERT_EQ(aid_heap_init(&h, 4, 0, min_first, nullptr, "h", test_alloc, nullptr, test_release, nullptr), 0u);
    EXPECT_EQ(aid_heap_extract(&h), nullptr);
    elem e[5] = {{0, 30, 0}, {0, 10, 1}, {0, 20, 2}, {0, 10, 3}, {0, 5, 4}};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(aid_heap_insert(&h, &e[i]), 0u);
    // Key 5 would be the new smallest, but a full heap refuses it rather than pushing out another
    // element.
    EXPECT_EQ(aid_heap_insert(&h, &e[4]), 10u) << "full";
    EXPECT_EQ(aid_heap_insert(&h, nullptr), 10u);
    EXPECT_EQ(aid_heap_occupancy(&h), 4);
    // Equal keys keep their insertion order: the first 10 is on top.
    EXPECT_EQ(static_cast<elem *>(aid_heap_get(&h))->seq, 1u);
    // Key 20 is removed from among the others, and the heap must still yield 10, 10, 30 below.
    EXPECT_EQ(aid_heap_delete(&h, &e[2]), 0u);
    EXPECT_EQ(e[2].position, 0u);
    EXPECT_EQ(aid_heap_delete(&h, &e[2]), 8u) << "in no heap";
    std::vector<uint32_t> order;
    while (auto *x = static_cast<elem *>(aid_heap_extract(&h))) {
        EXPECT_EQ(x->position, 0u);
        order.push_back(x->key);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 10, 30}));
    // Position is 0 here too, yet the answer is 3 and not 8: emptiness is reported ahead of the
    // element's own state.
    EXPECT_EQ(aid_heap_delete(&h, &e[0]), 3u) << "empty";
    aid_heap_destroy(&h);
}

// The tests share one host and one virtual clock, which keeps its time from test to test; each
// gets its own module scope and an empty list of fired cookies.
class AidTimer : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    static std::vector<uint64_t> fired;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        // From here time moves only by hsw_clock_advance, so ticks happen exactly where a test
        // asks for them.
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }
    void SetUp() override
    {
        scope = new hsw_module_scope(host.qssnet_id());
        fired.clear();
    }
    void TearDown() override { delete scope; }
    static void on_fire(aid_timer_entry_t *e, uint64_t cookie)
    {
        // An armed entry is refused by aid_timer_add, so clearing the bit first is what leaves the
        // entry free to be added again.
        EXPECT_FALSE(e->flags & AID_TIMER_ARMED_BIT) << "disarmed before the handler";
        fired.push_back(cookie);
    }
    static aid_timer_t *wheel(uint32_t max, uint32_t spokes)
    {
        return aid_timer_create(0, "test-wheel", max, spokes, on_fire, test_alloc, nullptr, test_release, nullptr);
    }
};
hsw_test_host AidTimer::host;
std::vector<uint64_t> AidTimer::fired;

TEST_F(AidTimer, SpokesAreThePowerOfTwoOfTheLowFourBits)
{
    // The request is cut to its low four bits and rounded down to a power of two, with 0 raised to
    // 1: 15 gives 8, 6 gives 4, and 16 has no low bits left and gives 1.
    struct {
        uint32_t requested, spokes;
    } cases[] = {{0, 1}, {1, 1}, {4, 4}, {8, 8}, {15, 8}, {16, 1}, {6, 4}};
    for (auto c : cases) {
        aid_timer_t *w = wheel(1024, c.requested);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->num_spokes, c.spokes) << c.requested;
        // With a power of two, masking by one less selects a spoke as a remainder would; the
        // capacity is shared out evenly, 128 a spoke for 8 spokes.
        EXPECT_EQ(w->spokemask, c.spokes - 1);
        EXPECT_EQ(w->max, 1024 / c.spokes);
        aid_timer_destroy(w);
    }
    EXPECT_EQ(aid_timer_create(0, nullptr, 8, 1, on_fire, test_alloc, nullptr, test_release, nullptr), nullptr);
    EXPECT_EQ(aid_timer_destroy(nullptr), 8u);
}

TEST_F(AidTimer, EntriesFireOnTheirTickAndZeroTicksTakeATurn)
{
    aid_timer_t *w = wheel(64, 8);  // 125 ms ticks
    ASSERT_NE(w, nullptr);
    aid_timer_entry_t three{}, zero{};
    ASSERT_EQ(aid_timer_add(w, &three, 3, 3), 0u);
    EXPECT_EQ(aid_timer_add(w, &three, 5, 3), 9u) << "armed";
    EXPECT_EQ(three.expiry, 3u) << "unchanged by the refused add";
    // Zero ticks names the current spoke, which comes round again only after all 8 ticks, one
    // second.
    ASSERT_EQ(aid_timer_add(w, &zero, 0, 100), 0u);
    // Two ticks pass, one short of the entry's three.
    hsw_clock_advance(250000);
    EXPECT_TRUE(fired.empty());
    hsw_clock_advance(125000);
    EXPECT_EQ(fired, (std::vector<uint64_t>{3})) << "375 ms";
    EXPECT_EQ(aid_timer_del(w, &three), 9u) << "no longer armed";
    // This brings the clock to tick 7 of the wheel; the step after it completes the turn.
    hsw_clock_advance(500000);
    EXPECT_EQ(fired.size(), 1u);
    hsw_clock_advance(125000);
    EXPECT_EQ(fired, (std::vector<uint64_t>{3, 100})) << "one turn, one second";
    // A deleted entry never fires.
    ASSERT_EQ(aid_timer_add(w, &three, 1, 4), 0u);
    EXPECT_EQ(aid_timer_del(w, &three), 0u);
    // A whole turn visits every spoke, so an entry left behind by the deletion would fire.
    hsw_clock_advance(1000000);
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(aid_timer_add(nullptr, &three, 1, 0), 8u);
    EXPECT_EQ(aid_timer_del(w, nullptr), 8u);
    aid_timer_destroy(w);
}

TEST_F(AidTimer, AFullSpokePassesTheEntryOnAndAllFullRefuses)
{
    aid_timer_t *w = wheel(8, 2);  // two spokes of 4, each holding 3
    ASSERT_NE(w, nullptr);
    // Sized once and never grown, because the wheel refers to armed entries by address and a
    // reallocation would move them.
    std::vector<aid_timer_entry_t> e(7);
    const uint32_t tick = w->tick;
    for (uint32_t i = 0; i < 3; i++)
        ASSERT_EQ(aid_timer_add(w, &e[i], 2, i), 0u);
    EXPECT_EQ(e[2].expiry, tick + 2);
    // The spoke for two ticks already holds its 3, so the fourth entry fires a tick late instead
    // of being refused.
    ASSERT_EQ(aid_timer_add(w, &e[3], 2, 3), 0u);
    EXPECT_EQ(e[3].expiry, tick + 3) << "the next spoke, one tick later";
    // Two more fill the second spoke, 6 entries in all, so the seventh finds no room and stays
    // unarmed.
    for (uint32_t i = 4; i < 6; i++)
        ASSERT_EQ(aid_timer_add(w, &e[i], 2, i), 0u);
    EXPECT_EQ(aid_timer_add(w, &e[6], 2, 6), 10u);
    EXPECT_FALSE(e[6].flags & AID_TIMER_ARMED_BIT);
    EXPECT_EQ(aid_timer_count(w), 6u);
    // Six entries are still armed; the wheel goes before the vector that owns them.
    aid_timer_destroy(w);
}

}  // namespace
