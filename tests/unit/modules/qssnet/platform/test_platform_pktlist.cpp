// Packet lists and iterators.
#include <gtest/gtest.h>

#include <vector>

#include "platform/qk_platform_pktlist.h"
#include "platform_test_env.h"
#include "vmk/vmk_fault.h"


namespace {

struct ListTest : ::testing::Test {
    qk_platform_pktlist_t list = nullptr;
    qk_platform_pktlist_t other = nullptr;
    int64_t outstanding = 0;
    std::vector<qk_platform_pkt_t> pkts;

    void SetUp() override
    {
        outstanding = hsw_pkt_outstanding();
        ASSERT_EQ(qk_platform_pktlist_init(&list, 0), 0);
        ASSERT_EQ(qk_platform_pktlist_init(&other, 0), 0);
    }
    void TearDown() override
    {
        vmk_PktListFree(list);
        vmk_PktListFree(other);
        EXPECT_EQ(hsw_pkt_outstanding(), outstanding);
    }
    // n packets of lengths 100, 101, ... appended to list.
    void fill(int n)
    {
        for (int i = 0; i < n; i++) {
            qk_platform_pkt_t p = qk_platform_packet_alloc(100 + i);
            pkts.push_back(p);
            EXPECT_EQ(qk_platform_pktlist_enqueue(list, p, nullptr), 0);
        }
    }
    static std::vector<qk_platform_pkt_t> members(qk_platform_pktlist_t l)
    {
        std::vector<qk_platform_pkt_t> v;
        for (qk_platform_pkt_t p = qk_platform_pktlist_head(l); p; p = qk_platform_pktlist_next(l, p))
            v.push_back(p);
        return v;
    }
};

vmk_Lock make_lock()
{
    vmk_SpinlockCreateProps p{};
    p.moduleID = test_module();
    p.heapID = test_module_heap();
    vmk_NameInitialize(&p.name, "hsw_test_list");
    p.type = VMK_SPINLOCK;
    p.domain = qk_dp_lock_class;
    p.rank = 10;
    vmk_Lock lock = VMK_LOCK_INVALID;
    EXPECT_EQ(vmk_SpinlockCreate(&p, &lock), VMK_OK);
    return lock;
}

}  // namespace

TEST_F(ListTest, BasicsAndInfo)
{
    EXPECT_LE(qk_platform_pktlist_struct_size(), QK_PLATFORM_MAX_PKTLIST_SIZE);
    EXPECT_EQ(qk_platform_pktlist_is_empty(list), 1);
    EXPECT_EQ(qk_platform_pktlist_head(list), nullptr);
    fill(3);
    EXPECT_EQ(qk_platform_pktlist_size(list), 3u);
    EXPECT_EQ(qk_platform_pktlist_is_empty(list), 0);
    EXPECT_EQ(qk_platform_pktlist_check(list), 1);
    EXPECT_EQ(members(list), pkts);
    EXPECT_EQ(qk_platform_pktlist_next(list, pkts[2]), nullptr);
    qk_platform_pkt_t front = qk_platform_packet_alloc(10);
    qk_platform_pktlist_add_head(list, front);
    EXPECT_EQ(qk_platform_pktlist_head(list), front);
    char text[100];
    qk_platform_pktlist_info(list, text, sizeof text);
    char want[100];
    snprintf(want, sizeof want, "pktlist %p  packets 4  empty 0", (void *)list);
    EXPECT_STREQ(text, want);
    qk_platform_pktlist_append(other, list);
    EXPECT_EQ(qk_platform_pktlist_size(list), 0u);
    EXPECT_EQ(qk_platform_pktlist_size(other), 4u);
    qk_platform_pktlist_free(other);
    EXPECT_EQ(qk_platform_pktlist_size(other), 0u);
}

TEST_F(ListTest, DequeueWithALock)
{
    vmk_Lock lock = make_lock();
    int64_t reports = trq_double().lock_reports.load();
    EXPECT_EQ(qk_platform_pktlist_dequeue(list, &lock), nullptr);
    EXPECT_EQ(trq_double().lock_reports.load(), reports + 2);  // taken and released once
    fill(2);
    reports = trq_double().lock_reports.load();
    int64_t balance = trq_double().lock_balance.load();
    qk_platform_pkt_t p = qk_platform_packet_alloc(60);
    EXPECT_EQ(qk_platform_pktlist_enqueue(list, p, &lock), 0);
    EXPECT_EQ(qk_platform_pktlist_dequeue(list, &lock), pkts[0]);
    EXPECT_EQ(qk_platform_pktlist_next(list, pkts[0]), nullptr);   // out of the list
    EXPECT_EQ(trq_double().lock_reports.load(), reports + 4);
    EXPECT_EQ(trq_double().lock_balance.load(), balance);
    EXPECT_EQ(members(list), (std::vector<qk_platform_pkt_t>{pkts[1], p}));
    qk_platform_packet_free(pkts[0]);
    EXPECT_EQ(vmk_SpinlockDestroy(lock), VMK_OK);
}

TEST_F(ListTest, ClearForgetsWithoutReleasing)
{
    fill(3);
    int64_t live = hsw_pkt_outstanding();
    // Take the packets out by iterator first, so the host sees them free.
    std::vector<qk_platform_pkt_t> taken;
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE];
    auto it = (qk_platform_iter_t)space;
    qk_platform_iter_start(it, list);
    for (qk_platform_pkt_t p; (p = qk_platform_iter_get_pkt(it)) != nullptr;) {
        qk_platform_pkt_t out = nullptr;
        qk_platform_iter_remove_pkt(it, &out);
        EXPECT_EQ(out, p);
        taken.push_back(out);
    }
    EXPECT_EQ(taken, pkts);
    for (qk_platform_pkt_t p : taken)
        qk_platform_pktlist_enqueue(other, p, nullptr);
    qk_platform_pktlist_clear(other);
    EXPECT_EQ(qk_platform_pktlist_size(other), 0u);
    EXPECT_EQ(hsw_pkt_outstanding(), live);
    // A cleared list is usable at once.
    qk_platform_pkt_t p = qk_platform_packet_alloc(20);
    qk_platform_pktlist_enqueue(other, p, nullptr);
    EXPECT_EQ(qk_platform_pktlist_size(other), 1u);
    // The packets were not released by the clear; release them (the host
    // still counts them as listed).
    for (qk_platform_pkt_t q : taken)
        vmk_PktRelease(q);
}

TEST_F(ListTest, InsertBeforeAndSplit)
{
    fill(4);
    qk_platform_pkt_t n = qk_platform_packet_alloc(7);
    qk_platform_pktlist_insert_before(list, pkts[2], n);
    EXPECT_EQ(members(list), (std::vector<qk_platform_pkt_t>{pkts[0], pkts[1], n, pkts[2], pkts[3]}));
    EXPECT_EQ(qk_platform_pktlist_split(list, other, n), VMK_OK);
    EXPECT_EQ(members(other), (std::vector<qk_platform_pkt_t>{pkts[0], pkts[1]}));
    EXPECT_EQ(members(list), (std::vector<qk_platform_pkt_t>{n, pkts[2], pkts[3]}));
    EXPECT_EQ(qk_platform_pktlist_check(list), 1);
    EXPECT_EQ(qk_platform_pktlist_check(other), 1);
}

TEST_F(ListTest, ReplaceReleasesTheOldPacket)
{
    fill(2);
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE];
    auto it = (qk_platform_iter_t)space;
    qk_platform_iter_seek_pkt(list, it, pkts[1]);
    EXPECT_EQ(qk_platform_iter_get_pkt(it), pkts[1]);
    int64_t live = hsw_pkt_outstanding();
    qk_platform_pkt_t n = qk_platform_packet_alloc(9);
    qk_platform_iter_replace(it, n);
    EXPECT_EQ(hsw_pkt_outstanding(), live);
    EXPECT_EQ(members(list), (std::vector<qk_platform_pkt_t>{pkts[0], n}));
    qk_platform_pkt_t a = qk_platform_packet_alloc(11);
    qk_platform_iter_insert_after(it, a);
    EXPECT_EQ(members(list), (std::vector<qk_platform_pkt_t>{pkts[0], n, a}));
    qk_platform_iter_seek_pkt(list, it, (qk_platform_pkt_t)&space);  // not in the list: the end
    EXPECT_EQ(qk_platform_iter_get_pkt(it), nullptr);
}

TEST_F(ListTest, CloneByLengthCopiesThePrefix)
{
    qk_platform_pkt_t small = qk_platform_packet_alloc(60);
    qk_platform_pkt_t big = qk_platform_packet_alloc(300);
    qk_platform_pktlist_enqueue(list, small, nullptr);
    qk_platform_pktlist_enqueue(list, big, nullptr);
    ASSERT_EQ(qk_platform_pktlist_clone_by_pktlen(other, list, 0, 16), 0);
    auto c = members(other);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(qk_platform_packet_length(c[0]), 60u);
    EXPECT_EQ(qk_platform_packet_length(c[1]), 96u);
    EXPECT_EQ(vmk_PktHeadroomLenGet(c[1]), 16);
    qk_platform_pktlist_free(other);
    ASSERT_EQ(qk_platform_pktlist_clone_by_pktlen(other, list, 1000, 0), 0);
    c = members(other);
    EXPECT_EQ(qk_platform_packet_length(c[1]), 300u);
    EXPECT_EQ(qk_platform_pktlist_size(list), 2u);
}

// Full clones share the frames; a failure at the third packet leaves the
// target empty and the source whole.
TEST_F(ListTest, CloneFailureReleasesWhatWasAdded)
{
    fill(4);
    ASSERT_EQ(qk_platform_pktlist_clone(other, list), 0);
    EXPECT_EQ(qk_platform_pktlist_size(other), 4u);
    EXPECT_EQ(qk_platform_packet_is_writable(qk_platform_pktlist_head(other)), 0);
    EXPECT_FALSE(vmk_PktHeaderIndexIsValid(qk_platform_pktlist_head(other)));
    qk_platform_pktlist_free(other);

    int64_t live = hsw_pkt_outstanding();
    ASSERT_EQ(hsw_fault_arm_after("vmk_PktClone", 2, 1, VMK_NO_PACKETS), VMK_OK);  // the third clone fails
    EXPECT_EQ(qk_platform_pktlist_clone(other, list), -1);
    hsw_fault_clear();
    EXPECT_EQ(qk_platform_pktlist_size(other), 0u);
    EXPECT_EQ(hsw_pkt_outstanding(), live);
    EXPECT_EQ(members(list), pkts);
    EXPECT_EQ(qk_platform_pktlist_check(list), 1);
}

TEST_F(ListTest, EmptySourceGivesAnEmptyTarget)
{
    EXPECT_EQ(qk_platform_pktlist_clone(other, list), 0);
    EXPECT_EQ(qk_platform_pktlist_size(other), 0u);
    hsw_fault_arm("vmk_PktListAlloc", 1);
    qk_platform_pktlist_t l = nullptr;
    EXPECT_EQ(qk_platform_pktlist_init(&l, 0), -1);
    hsw_fault_clear();
}
