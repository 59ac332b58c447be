#include <gtest/gtest.h>

#include <vector>

#include "vmk_test_util.h"

namespace {

struct ListFixture : ::testing::Test {
    alignas(16) unsigned char slot[VMK_PKTLIST_MAX_SIZE];
    alignas(16) unsigned char slot2[VMK_PKTLIST_MAX_SIZE];
    alignas(16) unsigned char iter_mem[64];
    vmk_PktList l = (vmk_PktList)slot, l2 = (vmk_PktList)slot2;
    vmk_PktListIter it = (vmk_PktListIter)iter_mem;
    std::vector<vmk_PktHandle *> pk;
    int64_t before = 0;

    void SetUp() override
    {
        before = hsw_pkt_outstanding();
        ASSERT_LE(vmk_PktListSizeInBytes(), (size_t)VMK_PKTLIST_MAX_SIZE);
        ASSERT_LE(vmk_PktListIterSizeInBytes(), sizeof iter_mem);
        vmk_PktListInit(l);
        vmk_PktListInit(l2);
        for (int i = 0; i < 5; i++) {
            vmk_PktHandle *p;
            EXPECT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
            vmk_PktSrcPortIDSet(p, (vmk_SwitchPortID)i);
            pk.push_back(p);
        }
    }
    void TearDown() override
    {
        vmk_PktListReleaseAllPkts(l);
        vmk_PktListReleaseAllPkts(l2);
        EXPECT_EQ(hsw_pkt_outstanding(), before);
    }
    // Source port ids of the list, in order.
    static std::vector<int> ids(vmk_PktList list)
    {
        std::vector<int> v;
        for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p; p = vmk_PktListGetNextPkt(list, p))
            v.push_back((int)vmk_PktSrcPortIDGet(p));
        EXPECT_TRUE(vmk_PktListIsConsistent(list));
        EXPECT_EQ(vmk_PktListGetCount(list), v.size());
        return v;
    }
};

TEST_F(ListFixture, AppendPrependMoveAndRelease)
{
    ASSERT_EQ(vmk_PktListAppendPkt(l, pk[1]), VMK_OK);
    ASSERT_EQ(vmk_PktListAppendPkt(l, pk[2]), VMK_OK);
    ASSERT_EQ(vmk_PktListPrependPkt(l, pk[0]), VMK_OK);
    EXPECT_EQ(vmk_PktListAppendPkt(l2, pk[0]), VMK_BUSY);   // already in a list
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(vmk_PktListGetLastPkt(l), pk[2]);
    ASSERT_EQ(vmk_PktListAppendPkt(l2, pk[3]), VMK_OK);
    ASSERT_EQ(vmk_PktListAppendPkt(l2, pk[4]), VMK_OK);
    vmk_PktListAppendList(l, l2);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(vmk_PktListIsEmpty(l2));
    EXPECT_EQ(ids(l2), std::vector<int>{});
    vmk_PktHandle *first = vmk_PktListPopFirstPkt(l);
    EXPECT_EQ(first, pk[0]);
    EXPECT_EQ(vmk_PktListGetNextPkt(l, first), nullptr);   // out of the list: nothing follows it
    vmk_PktRelease(first);
    int64_t held = hsw_pkt_outstanding();
    vmk_PktListReleaseAllPkts(l);
    EXPECT_EQ(hsw_pkt_outstanding(), held - 4);
    EXPECT_TRUE(vmk_PktListIsEmpty(l));
    EXPECT_EQ(vmk_PktListPopFirstPkt(l), nullptr);
}

TEST_F(ListFixture, IteratorEdits)
{
    for (int i : {0, 2, 4})
        ASSERT_EQ(vmk_PktListAppendPkt(l, pk[i]), VMK_OK);
    vmk_PktListIterStart(it, l);
    EXPECT_EQ(vmk_PktListIterGetPkt(it), pk[0]);
    ASSERT_EQ(vmk_PktListIterInsertPktAfter(it, pk[1]), VMK_OK);
    EXPECT_EQ(vmk_PktListIterGetPkt(it), pk[0]);
    ASSERT_EQ(vmk_PktListIterMove(it), VMK_OK);
    ASSERT_EQ(vmk_PktListIterMove(it), VMK_OK);   // on 2
    ASSERT_EQ(vmk_PktListIterInsertPktBefore(it, pk[3]), VMK_OK);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 3, 2, 4}));
    vmk_PktHandle *out = nullptr;
    ASSERT_EQ(vmk_PktListIterRemovePkt(it, &out), VMK_OK);   // takes 2, stands on 4
    EXPECT_EQ(out, pk[2]);
    EXPECT_EQ(vmk_PktListGetNextPkt(l, out), nullptr);
    EXPECT_EQ(vmk_PktListIterGetPkt(it), pk[4]);
    vmk_PktHandle *old = nullptr;
    ASSERT_EQ(vmk_PktListIterReplace(it, out, &old), VMK_OK);   // 4 -> 2
    EXPECT_EQ(old, pk[4]);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(vmk_PktListGetLastPkt(l), pk[2]);
    vmk_PktRelease(old);
    ASSERT_EQ(vmk_PktListIterMove(it), VMK_OK);
    EXPECT_TRUE(vmk_PktListIterIsAtEnd(it));
    EXPECT_EQ(vmk_PktListIterMove(it), VMK_LIMIT_EXCEEDED);
    EXPECT_EQ(vmk_PktListIterRemovePkt(it, &out), VMK_LIMIT_EXCEEDED);
}

// The packets in front of the iterator go to the second list.
TEST_F(ListFixture, SplitBeforeIterator)
{
    struct {
        int at;   // iterator position; 5 is the end
        std::vector<int> first, kept;
    } cases[] = {{2, {0, 1}, {2, 3, 4}}, {0, {}, {0, 1, 2, 3, 4}}, {5, {0, 1, 2, 3, 4}, {}}};
    for (auto &c : cases) {
        for (vmk_PktHandle *p : pk)
            ASSERT_EQ(vmk_PktListAppendPkt(l, p), VMK_OK);
        vmk_PktListIterStart(it, l);
        for (int i = 0; i < c.at; i++)
            ASSERT_EQ(vmk_PktListIterMove(it), VMK_OK);
        ASSERT_EQ(vmk_PktListSplitBeforeIter(it, l2), VMK_OK);
        EXPECT_EQ(ids(l2), c.first) << c.at;
        EXPECT_EQ(ids(l), c.kept) << c.at;
        EXPECT_EQ(vmk_PktListIterGetPkt(it), c.at < 5 ? pk[c.at] : nullptr);
        // Take the packets out again for the next case.
        while (vmk_PktListPopFirstPkt(l2))
            ;
        while (vmk_PktListPopFirstPkt(l))
            ;
    }
    for (vmk_PktHandle *p : pk)
        ASSERT_EQ(vmk_PktListAppendPkt(l, p), VMK_OK);   // released by TearDown
}

TEST(VmkPktList, AllocatedListReleasesItsPacketsWhenFreed)
{
    int64_t before = hsw_pkt_outstanding(), lists = hsw_pktlist_outstanding();
    vmk_PktList l;
    ASSERT_EQ(vmk_PktListAlloc(&l), VMK_OK);
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(64, &p), VMK_OK);
    ASSERT_EQ(vmk_PktListAppendPkt(l, p), VMK_OK);
    vmk_PktListFree(l);
    EXPECT_EQ(hsw_pkt_outstanding(), before);
    EXPECT_EQ(hsw_pktlist_outstanding(), lists);
    ASSERT_EQ(hsw_fault_arm("vmk_PktListAlloc", 1, VMK_NO_MEMORY), VMK_OK);
    EXPECT_EQ(vmk_PktListAlloc(&l), VMK_NO_MEMORY);
    hsw_fault_clear();
}

}  // namespace
