// Multi-destination lists and the global-LTL map: ranges, members and
// contexts, recycling of emptied contexts, the dynamic pool and its
// bindings, and the operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "flood_fixture.h"
#include "porttable/qk_port_addr.h"
#include "qk_binheap.h"
#include "qk_heap.h"

namespace {

using MdList = flood::Fixture;

TEST_F(MdList, OnlyLtls1048To24063AreLists)
{
    struct {
        uint32_t ltl;
        int add;
    } cases[] = {{1047, -1}, {1048, 0}, {24063, 0}, {24064, -1}, {66583, -1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.ltl);
        EXPECT_EQ(qk_pixm_add_list_entry(c.ltl, 60, 0), c.add);
        EXPECT_EQ(qk_pixm_count_list_entry(c.ltl, 0), c.add == 0 ? 1 : -1);
        EXPECT_EQ(qk_pixm_del_list_entry(c.ltl, 60, 0), c.add);
        uint64_t n = 0;
        EXPECT_EQ(qk_pixm_list_get_stats(c.ltl, &n), c.add == 0 ? 0u : 2u);
    }
}

TEST_F(MdList, MembersAreASetWalkedInOrderAndAnEmptiedContextStays)
{
    members(1050, {70, 60, 1040, 20});
    EXPECT_EQ(qk_pixm_add_list_entry(1050, 60, 0), 0);  // present: unchanged
    EXPECT_EQ(qk_pixm_count_list_entry(1050, 0), 4);
    std::vector<uint32_t> walk;
    for (uint32_t m = qk_pixm_next_list_entry(1050, 0, 0); m; m = qk_pixm_next_list_entry(1050, m, 0))
        walk.push_back(m);
    EXPECT_EQ(walk, (std::vector<uint32_t>{20, 60, 70, 1040}));

    EXPECT_EQ(qk_pixm_del_list_entry(1050, 99, 0), 0);  // absent member
    EXPECT_EQ(qk_pixm_del_list_entry(1050, 60, 7), -1);  // absent context
    qk_int32_list_t *l = qk_pixm_get_md_list(1050, 0);
    for (uint32_t m : {20, 60, 70, 1040})
        EXPECT_EQ(qk_pixm_del_list_entry(1050, m, 0), 0);
    EXPECT_EQ(qk_pixm_count_list_entry(1050, 0), 0);  // the context is still there
    qk_epg_entry *e = qk_get_epg_from_epg_list(qk_pixm_md_ctx_list(1050), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->reusable, 1u);
    EXPECT_EQ(&e->members, l);
    EXPECT_EQ(qk_get_epg_from_epg_list(qk_pixm_md_ctx_list(1050), 7), nullptr);
    EXPECT_EQ(qk_get_epg_from_epg_list(qk_pixm_md_ctx_list(1047), 0), nullptr);
    members(1050, {61});
    EXPECT_EQ(qk_pixm_get_md_list(1050, 0), l);  // and is refilled in place
    EXPECT_EQ(e->reusable, 0u);
}

TEST_F(MdList, ANewContextTakesTheLowestReusableOneOfTheFloodLists)
{
    members(1049, {60}, 5);
    members(1060, {61}, 3);
    qk_int32_list_t *first = qk_pixm_get_md_list(1049, 5);
    qk_pixm_del_list_entry(1049, 60, 5);
    qk_pixm_clear_list_entry(1060, 3);
    members(20000, {62}, 9);
    EXPECT_EQ(qk_pixm_get_md_list(20000, 9), first);
    EXPECT_EQ(qk_pixm_count_list_entry(1049, 5), -1);  // gone from its old list
    EXPECT_EQ(qk_pixm_count_list_entry(1060, 3), 0);   // the next candidate
    EXPECT_EQ(qk_pixm_next_list_entry(20000, 0, 9), 62u);
}

// Context 0 of a list is read without the list's walk: a moved context 0
// leaves its old list and answers for the new one at once.
TEST_F(MdList, AMovedContextZeroLeavesItsOldList)
{
    members(1049, {60}, 0);
    qk_int32_list_t *first = qk_pixm_get_md_list(1049, 0);
    ASSERT_NE(first, nullptr);
    qk_pixm_del_list_entry(1049, 60, 0);
    EXPECT_EQ(qk_pixm_count_list_entry(1049, 0), 0);
    members(20000, {62, 63}, 0);
    EXPECT_EQ(qk_pixm_get_md_list(20000, 0), first);
    EXPECT_EQ(qk_pixm_count_list_entry(20000, 0), 2);
    EXPECT_EQ(qk_pixm_get_md_list(1049, 0), nullptr);
    EXPECT_EQ(qk_pixm_count_list_entry(1049, 0), -1);
    members(1049, {64}, 0);  // a new context 0 for the old list
    EXPECT_NE(qk_pixm_get_md_list(1049, 0), first);
    EXPECT_EQ(qk_pixm_count_list_entry(1049, 0), 1);
    EXPECT_EQ(qk_pixm_next_list_entry(1049, 0, 0), 64u);
}

TEST_F(MdList, ContextIdsAreWalkedFromAllOnesToAllOnes)
{
    members(1100, {60}, 0);
    members(1100, {61}, 0x01000064);
    members(1100, {62}, 7);
    std::vector<uint32_t> ids;
    for (uint32_t id = qk_md_get_next_l2_ctx_id(1100, 0xffffffffu); id != 0xffffffffu;
         id = qk_md_get_next_l2_ctx_id(1100, id))
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 7, 0x01000064}));
    qk_pixm_clear_all_list_entry(1100);
    for (uint32_t id : ids)
        EXPECT_EQ(qk_pixm_count_list_entry(1100, id), 0);
}

TEST_F(MdList, AContextThatCannotBeLinkedIsNotReportedAdded)
{
    members(1048, {60}, 1);
    // Contexts spread over many lists (keeps each context list short).
    uint32_t ltl = 0, ctx = 0;
    int r = 0;
    for (; ctx < 40000; ctx++) {
        ltl = QK_MD_FIRST_DYN_LTL + ctx % 1000;
        r = qk_pixm_add_list_entry(ltl, 60, ctx);
        if (r != 0)
            break;
    }
    ASSERT_EQ(r, -1) << "the pool of contexts never ran out";
    EXPECT_GE(ctx + 1, QK_MD_LIST_COUNT);
    EXPECT_EQ(qk_pixm_count_list_entry(ltl, ctx), -1);
    uint32_t used = qk_heap_get_bytes_used_internal(qk_datapath_heap);
    EXPECT_EQ(qk_pixm_add_list_entry(ltl, 61, ctx), -1);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_datapath_heap), used);  // the failed entry was not kept
    // An emptied flood-list context is moved instead.
    qk_pixm_del_list_entry(1048, 60, 1);
    EXPECT_EQ(qk_pixm_add_list_entry(ltl, 61, ctx), 0);
    EXPECT_EQ(qk_pixm_count_list_entry(ltl, ctx), 1);
    EXPECT_EQ(qk_pixm_count_list_entry(1048, 1), -1);
}

TEST_F(MdList, TheDynamicPoolAllocatesTheLowestFreeListAndBindsItsGlobalLtl)
{
    uint32_t a = 0, b = 0;
    EXPECT_EQ(qk_pixm_list_ltl_alloc(0, &a), 0u);
    EXPECT_EQ(a, QK_MD_FIRST_DYN_LTL);
    EXPECT_EQ(qk_pixm_list_ltl_alloc(0x05000001, &b), 0u);
    EXPECT_EQ(b, QK_MD_FIRST_DYN_LTL + 1);
    EXPECT_EQ(qk_gltl_to_lltl(0x05000001), b);
    EXPECT_EQ(qk_gltl_to_lltl(0x05000000), 0u);

    qk_pixm_incr_rid_cnt(b);
    EXPECT_EQ(qk_pixm_list_ltl_free(b, nullptr), 0u);  // context 0 never made: logged, still freed
    EXPECT_EQ(qk_gltl_to_lltl(0x05000001), 0u);
    EXPECT_EQ(qk_pixm_get_rid_cnt(b), 0);
    EXPECT_EQ(qk_pixm_decr_rid_cnt(b), 0);
    EXPECT_EQ(qk_pixm_incr_rid_cnt(24064), -1);
    uint32_t c = 0;
    qk_pixm_list_ltl_alloc(0, &c);
    EXPECT_EQ(c, b);
    EXPECT_EQ(qk_pixm_list_ltl_free(1047, nullptr), 2u);

    while (c != 0)
        qk_pixm_list_ltl_alloc(0, &c);
    EXPECT_EQ(qk_pixm_dyn_ltls_in_use(), QK_MD_LAST_LTL - QK_MD_FIRST_DYN_LTL + 1);
    c = 7;
    EXPECT_EQ(qk_pixm_list_ltl_alloc(0x05000002, &c), 0u);  // full: 0 and no binding
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(qk_gltl_to_lltl(0x05000002), 0u);
}

TEST_F(MdList, Op147AddsToAnExistingContextZeroAndZeroEmptiesIt)
{
    uint32_t m = 60;
    EXPECT_EQ(qk_pixm_list_add_lltl(1200, &m), 0u);
    EXPECT_EQ(qk_pixm_count_list_entry(1200, 0), -1);  // no context 0: nothing added
    members(1200, {61});
    EXPECT_EQ(qk_pixm_list_add_lltl(1200, &m), 0u);
    EXPECT_EQ(qk_pixm_count_list_entry(1200, 0), 2);
    m = 0;
    EXPECT_EQ(qk_pixm_list_add_lltl(1200, &m), 0u);
    EXPECT_EQ(qk_pixm_count_list_entry(1200, 0), 0);
    EXPECT_EQ(qk_pixm_list_add_lltl(24064, &m), 2u);
}

TEST_F(MdList, Op245WalksMembersOfAContext)
{
    members(1300, {60, 70}, 4);
    uint32_t req[2] = {0xffffffffu, 4}, out = 0;
    EXPECT_EQ(qk_md_get_next_ltl(1300, req, &out), 0u);
    EXPECT_EQ(out, 60u);
    req[0] = out;
    EXPECT_EQ(qk_md_get_next_ltl(1300, req, &out), 0u);
    EXPECT_EQ(out, 70u);
    req[0] = out;
    EXPECT_EQ(qk_md_get_next_ltl(1300, req, &out), 3u);
    req[1] = 5;
    EXPECT_EQ(qk_md_get_next_ltl(1300, req, &out), 3u);
    EXPECT_EQ(qk_md_get_next_ltl(1300, nullptr, &out), 2u);
}

TEST_F(MdList, GlobalLtlsWithoutTopByteNameBridgeDomains)
{
    struct {
        uint32_t gltl, lltl;
    } cases[] = {{5, 1053}, {0xffff, 66583}, {0x00120005, 1053}, {0x01000005, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.gltl);
        EXPECT_EQ(qk_gltl_to_lltl(c.gltl), c.lltl);
        uint32_t out = 1;
        EXPECT_EQ(qk_pixm_gltl_get_lltl(c.gltl, &out), 0u);
        EXPECT_EQ(out, c.lltl);
    }
    // The upgrade form: flood base 0 maps 0..9299 to the flood lists.
    EXPECT_EQ(qk_gltl_to_lltl_upgrade_AV(0), 1048u);
    EXPECT_EQ(qk_gltl_to_lltl_upgrade_AV(9299), 10347u);
    EXPECT_EQ(qk_gltl_to_lltl_upgrade_AV(9300), 0u);
    uint32_t base = 100;
    qk_pixm_gltl_set_flood_base(0, &base);
    EXPECT_EQ(qk_gltl_to_lltl_upgrade_AV(99), 0u);
    EXPECT_EQ(qk_gltl_to_lltl_upgrade_AV(105), 1053u);
    base = 0;
    qk_pixm_gltl_set_flood_base(0, &base);
}

TEST_F(MdList, PortBindingsNeedAValidPortAndUnbindCleanly)
{
    create(60, QK_PORT_TYPE_VIRT);
    uint32_t v = 60;
    EXPECT_EQ(qk_pixm_gltl_set_lltl(0x01000060, &v), 0u);
    EXPECT_EQ(qk_gltl_to_lltl(0x01000060), 60u);
    EXPECT_EQ(qk_lltl_to_gltl(60), 0x01000060u);
    for (uint32_t bad : {1048u, 61u}) {
        v = bad;
        EXPECT_EQ(qk_pixm_gltl_set_lltl(0x01000061, &v), 2u);
        EXPECT_EQ(qk_gltl_to_lltl(0x01000061), 0u);
    }
    v = 0;
    EXPECT_EQ(qk_pixm_gltl_set_lltl(0x01000099, &v), 0u);  // not bound: nothing
    EXPECT_EQ(qk_pixm_gltl_set_lltl(0x01000060, &v), 0u);
    EXPECT_EQ(qk_gltl_to_lltl(0x01000060), 0u);
    EXPECT_EQ(qk_lltl_to_gltl(60), 0u);
}

// The dump's page: [0] count, [1] resume key, then pairs.
std::vector<uint32_t> page(uint32_t resume, uint32_t len = QK_PIXM_DUMP_PAGE_SIZE)
{
    std::vector<uint32_t> w(QK_PIXM_DUMP_PAGE_SIZE / 4, 0xeeeeeeee);
    w[1] = resume;
    uint32_t n = len;
    uint32_t r = qk_show_pixm_hash_table(0, w.data(), &n);
    if (r != 0)
        w.assign(1, 0xdead0000 | r);
    return w;
}

TEST_F(MdList, TheBindingDumpPagesFiftyPairsAtATime)
{
    std::vector<uint32_t> w = page(0);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(page(0, QK_PIXM_DUMP_PAGE_SIZE - 1)[0], 0xdead0002u);  // a short buffer is refused

    for (uint32_t i = 0; i < 50; i++)
        qk_pixm_ltl_map_add(0x02000000 + i * 1024 + (i % 7), QK_MD_FIRST_DYN_LTL + i);
    w = page(0);
    ASSERT_EQ(w[0], 50u);
    EXPECT_NE(w[1], 0u);
    for (uint32_t i = 0; i < 50; i++)
        EXPECT_EQ(qk_gltl_to_lltl(w[2 + 2 * i]), w[3 + 2 * i]);
    w = page(w[1]);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0u);

    qk_pixm_ltl_map_add(0x03000000, 10400);  // a 51st: two pages of 50 and 1
    std::vector<uint32_t> first = page(0);
    w = page(first[1]);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], 0u);
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < 50; i++)
        keys.push_back(first[2 + 2 * i]);
    keys.push_back(w[2]);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), 0x03000000u));
    EXPECT_EQ(qk_pixm_clear_tables(0, nullptr), 0u);
    EXPECT_EQ(page(0)[0], 0u);
}

}  // namespace
