// The NetFlow packet store in the loaded data path: slots taken in turn
// (the seventeenth claim takes slot 1 again and invalidates it for every
// client), elements of another client or not yet filled, a second client on
// a key, the store's end with its last client, and the refused
// registrations; the counters of the session statistics they count.
#include "monitor/qk_nf_pak_store.h"
#include "nf_fixture.h"
#include "platform/qk_platform_assert.h"

namespace {

using namespace nf_test;

uint64_t stat(uint32_t counter)
{
    return qk_nf_stat_get(4 + 8 * counter);
}

TEST_F(NetFlow, PacketStoreSlotsClientsAndTheirEnd)
{
    pak_info_t *info = nullptr;
    EXPECT_EQ(qk_nf_pak_store_list_lookup(50, &info), 9u) << "the registry starts empty";
    pak_client_t *a = nullptr, *b = nullptr, *other = nullptr;
    ASSERT_EQ(qk_nf_pak_store_register(&a, std::string(70, 'n').c_str(), 8, 50), 0u);
    EXPECT_EQ(std::string(a->name), std::string(63, 'n'));
    ASSERT_EQ(qk_nf_pak_store_register(&b, "b", 4, 50), 0u);
    ASSERT_EQ(qk_nf_pak_store_list_lookup(50, &info), 0u);
    EXPECT_EQ(info->client_count, 2u);
    pak_client_t *again = a;
    uint32_t asserts = 0, after = 0;
    qk_datapath_get_assert_cnt(0, &asserts);
    EXPECT_EQ(qk_nf_pak_store_register(&again, "c", 4, 50), 3u) << "a place that holds a client";
    qk_datapath_get_assert_cnt(0, &after);
    EXPECT_EQ(after, asserts + 1) << "reported as an assertion";
    EXPECT_EQ(again, a);
    EXPECT_EQ(info->client_count, 2u);
    EXPECT_EQ(qk_nf_pak_store_register(nullptr, "c", 4, 50), 3u);

    // The first claim takes slot 1; a's element is a's, b's not filled yet.
    pak_slot_t *first = nullptr;
    auto *e = static_cast<uint32_t *>(qk_nf_pak_store_get_ref_with_alloc(a, &first));
    ASSERT_TRUE(e && first);
    EXPECT_EQ(first->id, 1u);
    *e = 0xa1;
    EXPECT_EQ(qk_nf_pak_store_get_ref(a, first), e);
    uint64_t invalid = stat(85);
    EXPECT_EQ(qk_nf_pak_store_get_ref(b, first), nullptr);
    EXPECT_EQ(stat(85), invalid + 1);

    // Fifteen more packets, then the seventeenth takes slot 1 again.
    std::vector<pak_slot_t *> refs(16, nullptr);
    for (int i = 0; i < 15; i++)
        ASSERT_NE(qk_nf_pak_store_get_ref_with_alloc(b, &refs[i]), nullptr);
    EXPECT_EQ(refs[14]->id, 0u);
    EXPECT_EQ(qk_nf_pak_store_get_ref(a, first), e) << "slot 1 still the first packet's";
    ASSERT_NE(qk_nf_pak_store_get_ref_with_alloc(b, &refs[15]), nullptr);
    EXPECT_EQ(refs[15], first) << "slot 1 again";
    EXPECT_EQ(qk_nf_pak_store_get_ref(a, first), nullptr) << "the older packet's data is gone";

    // Another store's client finds nothing through this store's slot.
    ASSERT_EQ(qk_nf_pak_store_register(&other, "o", 4, 51), 0u);
    uint64_t mismatch = stat(91);
    EXPECT_EQ(qk_nf_pak_store_get_ref(other, refs[3]), nullptr);
    EXPECT_EQ(stat(91), mismatch + 1);
    uint64_t nulls = stat(86), clears = stat(87);
    EXPECT_EQ(qk_nf_pak_store_get_ref(nullptr, refs[3]), nullptr);
    EXPECT_EQ(stat(86), nulls + 1);
    pak_slot_t *held = refs[3];
    EXPECT_EQ(qk_nf_pak_store_clear(&refs[3]), held);
    EXPECT_EQ(refs[3], nullptr);
    EXPECT_EQ(held->holder, nullptr);
    EXPECT_EQ(qk_nf_pak_store_clear(&refs[3]), nullptr);
    EXPECT_EQ(stat(87), clears + 1);

    ASSERT_EQ(qk_nf_pak_store_unregister(&a), 0u);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(qk_nf_pak_store_list_lookup(50, &info), 0u) << "b holds it";
    ASSERT_EQ(qk_nf_pak_store_unregister(&b), 0u);
    EXPECT_EQ(qk_nf_pak_store_list_lookup(50, &info), 9u) << "gone with its last client";
    EXPECT_EQ(qk_nf_pak_store_unregister(&b), 3u);
    ASSERT_EQ(qk_nf_pak_store_unregister(&other), 0u);
}

}  // namespace
