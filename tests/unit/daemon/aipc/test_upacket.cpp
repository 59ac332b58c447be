// Packet descriptors, their queues and replicas.
#include <cstring>

#include "aipc_test_env.h"

using namespace aipct;

namespace {

// Exercises packet descriptors: their linked queues, the limited pool they come from, replicas and
// clones with their own bytes, and the multicast membership lookups. A descriptor and its packet
// buffer are separate allocations, so tests free both by hand unless qk_upacket_queue_purge() does
// it for a whole queue. Heap byte counts and fresh allocations from the pool show whether
// everything was given back. The queue test numbers its descriptors through xport, so that the
// link order can be compared as a list of tags.
qk_upacket_t *mk(uint32_t tag)
{
    qk_upacket_t *p = qk_alloc_upacket();
    p->xport = tag;
    return p;
}

std::vector<uint32_t> tags(qk_upacket_queue_t *q)
{
    std::vector<uint32_t> t;
    // Follows the nxt links from the head and ignores length and tail, which the tests compare
    // separately.
    for (qk_upacket_t *p = q->head; p; p = p->nxt)
        t.push_back(p->xport);
    return t;
}

}  // namespace

TEST_F(AipcTest, QueuesKeepHeadTailAndLength)
{
    qk_upacket_queue_t q;
    qk_upacket_queue_init(&q);
    qk_upacket_t *a = mk(1), *b = mk(2), *c = mk(3), *d = mk(4), *e = mk(5);
    qk_upacket_enqueue(&q, a);
    qk_upacket_enqueue(&q, a);  // already the tail
    EXPECT_EQ(qk_upacket_queue_len(&q), 1);
    qk_upacket_insqueue(nullptr, b, &q);   // null insertion point: new head
    qk_upacket_insqueue(a, c, &q);         // in front of the tail
    // The order grows from 1 to 2 1, then 2 3 1, and with this insertion 4 2 3 1.
    qk_upacket_insqueue(b, d, &q);         // in front of the head
    EXPECT_EQ(tags(&q), (std::vector<uint32_t>{4, 2, 3, 1}));
    EXPECT_EQ(q.tail, a);
    EXPECT_EQ(qk_upacket_queue_len(&q), 4);
    qk_upacket_t stranger{};
    // The refusal leaves e unlinked, which is why it can be requeued at the head below.
    qk_upacket_insqueue(&stranger, e, &q);  // not in the queue: refused
    EXPECT_EQ(qk_upacket_queue_len(&q), 4);
    // Linking c a second time would corrupt the chain, so the length has to stay 4.
    qk_upacket_insqueue(a, c, &q);          // already linked: refused
    EXPECT_EQ(qk_upacket_queue_len(&q), 4);
    qk_upacket_requeue(e, &q);
    EXPECT_EQ(q.head, e);
    // Five descriptors are queued by now: the four inserted ones and e.
    for (int i = 0; i < 5; i++)
        qk_free_upacket(qk_upacket_dequeue(&q));
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(q.length, 0);
    EXPECT_EQ(qk_upacket_dequeue(&q), nullptr);
    EXPECT_EQ(qk_upacket_dequeue(nullptr), nullptr);
}

TEST_F(AipcTest, AReplicaOwnsItsBytesAtTheSameOffsets)
{
    qk_upacket_t *p = msg_pak(100, 9);
    p->mac = p->pkt + 40;
    qk_upacket_t *r = qk_replicate_upacket(p);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->copy, 1);
    EXPECT_EQ(r->refcnt, 1);
    // Pointers are compared as offsets from each packet's own buffer start, since the two buffers
    // lie at different addresses.
    EXPECT_EQ(r->cur - r->pkt, p->cur - p->pkt);
    EXPECT_EQ(r->mac - r->pkt, 40);
    EXPECT_EQ(r->length, 100);
    // The original goes first, so the byte comparison below reads only what the replica holds
    // itself.
    dpa_platform_free_packet(p->pkt);
    qk_free_upacket(p);
    EXPECT_EQ(bytes(r->cur, r->cur + 100), pattern(100, 9));
    dpa_platform_free_packet(r->pkt);
    qk_free_upacket(r);
}

TEST_F(AipcTest, FreeingReleasesAnAgentHeapBlockOnce)
{
    qk_heap_t *agent = qk_heap_create("agent", 1024, 65536);
    ASSERT_NE(agent, nullptr);
    qk_agent_heap = agent;
    qk_upacket_t *p = qk_alloc_upacket();
    p->mac = static_cast<uint8_t *>(qk_heap_alloc_wait(agent, 14));
    // The flag tells qk_free_upacket() that mac is a block of its own on the agent heap, to be
    // released with the descriptor.
    p->flags |= QK_UPACKET_MAC_ON_AGENT_HEAP;
    qk_free_upacket(p);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(agent), 0u);
    qk_agent_heap = nullptr;
    qk_heap_destroy(agent, 0);
}

TEST_F(AipcTest, ThePoolStopsAt2000AndPurgeReturnsBuffersAndDescriptors)
{
    std::vector<qk_upacket_t *> held;
    while (qk_upacket_t *p = qk_alloc_upacket()) {
        held.push_back(p);
        // Ends the loop if the pool has no limit; the count would then be one too high and the
        // check below fails.
        if (held.size() > QK_UPACKET_POOL_MAX)
            break;
    }
    EXPECT_EQ(held.size(), QK_UPACKET_POOL_MAX);
    for (qk_upacket_t *p : held)
        qk_free_upacket(p);

    size_t before = qk_heap_get_bytes_used_internal(qk_platform_packet_heap);
    qk_upacket_queue_t q;
    qk_upacket_queue_init(&q);
    for (uint8_t i = 0; i < 3; i++)
        qk_upacket_enqueue(&q, msg_pak(64, i));
    qk_upacket_queue_purge(&q);
    EXPECT_TRUE(qk_upacket_queue_empty(&q));
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(q.length, 0);
    // msg_pak() took three buffers from this heap, so an equal count shows that the purge freed
    // the buffers too.
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_platform_packet_heap), before);
}

TEST_F(AipcTest, ClonesKeepTheirDeviceAndAFailedCloneLeavesNothing)
{
    qk_upacket_queue_t src, dst;
    qk_upacket_queue_init(&src);
    for (uint8_t i = 0; i < 2; i++) {
        qk_upacket_t *p = msg_pak(60, i);
        p->dev = aipc_physical_dev;
        qk_upacket_enqueue(&src, p);
    }
    // The destination queue is passed without being initialised, so the clone call has to set it
    // up itself.
    ASSERT_EQ(clone_aipc_packet(&src, &dst), 0);
    std::vector<uint8_t *> cur;
    for (qk_upacket_t *r = qk_upacket_queue_head(&dst); r; r = r->nxt) {
        EXPECT_EQ(r->dev, aipc_physical_dev);
        cur.push_back(r->cur);
    }
    ASSERT_EQ(cur.size(), 2u);
    // Stripping moves each data pointer past the AIPC header, lengths unchanged.
    EXPECT_EQ(strip_aipc_headers(&dst), 0);
    size_t i = 0;
    for (qk_upacket_t *r = qk_upacket_queue_head(&dst); r; r = r->nxt, i++) {
        // The AIPC header takes 40 bytes, and length stays 60 because it does not count them.
        EXPECT_EQ(r->cur, cur[i] + 40);
        EXPECT_EQ(r->length, 60);
    }
    qk_upacket_queue_purge(&dst);

    // One descriptor left: the second replica cannot be made.
    std::vector<qk_upacket_t *> held;
    while (qk_upacket_t *p = qk_alloc_upacket())
        held.push_back(p);
    qk_free_upacket(held.back());
    held.pop_back();
    // The first replica takes the last descriptor and the second finds none; -12 is the negated
    // ENOMEM. The half-built queue must come back empty.
    EXPECT_EQ(clone_aipc_packet(&src, &dst), -12);
    EXPECT_EQ(qk_upacket_queue_head(&dst), nullptr);
    qk_upacket_t *back = qk_alloc_upacket();
    EXPECT_NE(back, nullptr) << "the first replica was given back";
    if (back)
        qk_free_upacket(back);
    for (qk_upacket_t *p : held)
        qk_free_upacket(p);
    qk_upacket_queue_purge(&src);
}

TEST_F(AipcTest, MulticastMembershipCoversGroupsUpTo256AndValidLocalAddresses)
{
    aipc_mcast_group_t saved = aipc_mcast_groups[1];
    aipc_my_addr_t saved_addr = aipc_my_addr;
    // The low part of a 0xFF000000 address picks the group, so 0xFF000001 reads this entry.
    aipc_mcast_groups[1].num_mcast_members = 1;
    aipc_mcast_groups[1].members[0] = 0x0602;
    EXPECT_EQ(is_in_aipc_mcast(0xFF000001, 0x0602), 1);
    EXPECT_EQ(is_in_aipc_mcast(0xFF000001, 0x0603), 0);
    EXPECT_EQ(is_in_aipc_mcast(0xFF000100, 0x0602), 0) << "group 256 is group 0";
    EXPECT_EQ(is_in_aipc_mcast(0xFF000101, 0x0602), 0) << "above 256";
    aipc_my_addr.aipc_addrs[1] = 0x0602;
    // Bit i of bitm makes aipc_addrs[i] valid. With 0x1 only slot 0 counts, so the 0x0602 in slot
    // 1 is ignored until bitm is 0x3.
    aipc_my_addr.bitm = 0x1;
    aipc_my_addr.aipc_addrs[0] = 0x0777;
    EXPECT_EQ(is_lcl_in_aipc_mcast(0xFF000001), 0) << "the member is not a valid local address";
    aipc_my_addr.bitm = 0x3;
    EXPECT_EQ(is_lcl_in_aipc_mcast(0xFF000001), 1);
    EXPECT_EQ(aipc_my_addr_rem(0x0602), 0);
    // Removing the address clears bit 1, taking 0x3 back to 0x1.
    EXPECT_EQ(aipc_my_addr.bitm, 0x1u);
    EXPECT_EQ(is_lcl_in_aipc_mcast(0xFF000001), 0);
    // Both tables are global, so they are put back for later tests; EXPECT checks do not return
    // early, so a failure still gets here.
    aipc_mcast_groups[1] = saved;
    aipc_my_addr = saved_addr;
}
