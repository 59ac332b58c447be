#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vmk_test_util.h"

namespace {

// A 100-byte frame of bytes 0..99 behind 32 bytes of headroom, with only
// the first `mapped` bytes mapped.
vmk_PktHandle *frame(uint32_t mapped = 100, uint16_t headroom = 32)
{
    vmk_PktHandle *p = nullptr;
    EXPECT_EQ(vmk_PktAllocWithHeadroom(100, headroom, &p), VMK_OK);
    std::vector<uint8_t> b(100);
    for (int i = 0; i < 100; i++)
        b[i] = (uint8_t)i;
    EXPECT_EQ(vmk_PktCopyBytesIn(p, 0, b.data(), 100), VMK_OK);
    EXPECT_EQ(hsw_pkt_set_mapped_len(p, mapped), VMK_OK);
    return p;
}

std::vector<uint8_t> bytes(const vmk_PktHandle *p)
{
    std::vector<uint8_t> b(vmk_PktFrameLenGet(p));
    EXPECT_EQ(vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, p), VMK_OK);
    return b;
}

struct PktFixture : ::testing::Test {
    int64_t before = 0;
    void SetUp() override { before = hsw_pkt_outstanding(); }
    void TearDown() override { EXPECT_EQ(hsw_pkt_outstanding(), before) << "packets leaked"; }
};

TEST_F(PktFixture, AllocGivesZeroedMappedWritableFrame)
{
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(60, &p), VMK_OK);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 60u);
    EXPECT_EQ(vmk_PktFrameMappedLenGet(p), 60u);
    EXPECT_EQ(vmk_PktHeadroomLenGet(p), 0u);
    EXPECT_TRUE(vmk_PktIsBufDescWritable(p));
    EXPECT_EQ(bytes(p), std::vector<uint8_t>(60, 0));
    EXPECT_GE(vmk_PktFrameBufferLenGet(p), 60u);
    vmk_PktRelease(p);
    EXPECT_EQ(vmk_PktAlloc(VMK_PKT_FRAME_MAX + 1, &p), VMK_BAD_PARAM);
    ASSERT_EQ(hsw_fault_arm("vmk_PktAlloc", 1, VMK_NO_PACKETS), VMK_OK);
    EXPECT_EQ(vmk_PktAlloc(60, &p), VMK_NO_PACKETS);
    hsw_fault_clear();
}

// Only the first mapped bytes are addressable; the copies reach all of them.
TEST_F(PktFixture, ShortMappedFrame)
{
    vmk_PktHandle *p = frame(40);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 100u);
    EXPECT_EQ(vmk_PktFrameMappedLenGet(p), 40u);
    EXPECT_EQ(vmk_PktFragCount(p), 2u);
    vmk_PktFrag f;
    ASSERT_EQ(vmk_PktFragGet(p, 0, &f), VMK_OK);
    EXPECT_EQ(f.addr, vmk_PktFrameMappedPointerGet(p));
    EXPECT_EQ(f.length, 40u);
    ASSERT_EQ(vmk_PktFragGet(p, 1, &f), VMK_OK);
    EXPECT_EQ(f.addr, nullptr);
    EXPECT_EQ(f.length, 60u);
    EXPECT_EQ(vmk_PktFragGet(p, 2, &f), VMK_NOT_FOUND);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(p)[39], 39);

    uint8_t out[40];
    ASSERT_EQ(vmk_PktCopyBytesOut(out, 40, 30, p), VMK_OK);   // across the mapped end
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(out[i], 30 + i);
    EXPECT_EQ(vmk_PktCopyBytesOut(out, 11, 90, p), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_PktCopyBytesOut(out, 1, 101, p), VMK_BAD_PARAM);

    EXPECT_EQ(vmk_PktPullHdrIntoMappedSpace(p, 101), VMK_LIMIT_EXCEEDED);
    ASSERT_EQ(vmk_PktPullHdrIntoMappedSpace(p, 60), VMK_OK);
    EXPECT_EQ(vmk_PktFrameMappedLenGet(p), 60u);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(p)[59], 59);
    ASSERT_EQ(vmk_PktPullHdrIntoMappedSpace(p, 20), VMK_OK);   // already mapped
    EXPECT_EQ(vmk_PktFrameMappedLenGet(p), 60u);

    // Copies of a short-mapped packet carry the unmapped bytes too.
    vmk_PktHandle *d, *c, *w;
    ASSERT_EQ(vmk_PktDup(p, &d), VMK_OK);
    EXPECT_EQ(vmk_PktFrameMappedLenGet(d), 100u);
    EXPECT_EQ(vmk_PktHeadroomLenGet(d), 32u);
    EXPECT_EQ(bytes(d), bytes(p));
    ASSERT_EQ(vmk_PktPartialCopyWithHeadroom(p, 96, 20, 8, &c), VMK_OK);
    EXPECT_EQ(vmk_PktFrameLenGet(c), 96u);
    EXPECT_EQ(vmk_PktHeadroomLenGet(c), 20u);
    EXPECT_GE(vmk_PktFrameBufferLenGet(c), 104u);
    std::vector<uint8_t> want = bytes(p);
    want.resize(96);
    EXPECT_EQ(bytes(c), want);
    ASSERT_EQ(vmk_PktCopyWithHeadroom(p, 96, &w), VMK_OK);
    EXPECT_EQ(vmk_PktHeadroomLenGet(w), 96u);
    EXPECT_EQ(bytes(w), bytes(p));
    for (vmk_PktHandle *x : {p, d, c, w})
        vmk_PktRelease(x);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(PktFixture, ReadPastMappedBytesIsReported)
{
    vmk_PktHandle *p = frame(40);
    volatile uint8_t *m = vmk_PktFrameMappedPointerGet(p);
    EXPECT_EQ(m[39], 39);
    EXPECT_DEATH((void)m[40], "use-after-poison");
    vmk_PktRelease(p);
}
#endif

// Push turns frame bytes into headroom; pull takes them back and fails past
// the headroom, leaving the frame as it was.
TEST_F(PktFixture, PushAndPullHeadroom)
{
    vmk_PktHandle *p = frame(100, 32);
    ASSERT_EQ(vmk_PktPushHeadroom(p, 14), VMK_OK);
    EXPECT_EQ(vmk_PktHeadroomLenGet(p), 46u);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 86u);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(p)[0], 14);
    EXPECT_EQ(vmk_PktPullHeadroom(p, 47), VMK_LIMIT_EXCEEDED);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 86u);
    ASSERT_EQ(vmk_PktPullHeadroom(p, 46), VMK_OK);
    EXPECT_EQ(vmk_PktHeadroomLenGet(p), 0u);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 132u);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(p)[46], 14);
    EXPECT_EQ(vmk_PktPushHeadroom(p, 133), VMK_LIMIT_EXCEEDED);
    ASSERT_EQ(vmk_PktPushHeadroom(p, 0), VMK_OK);
    vmk_PktRelease(p);
}

// A clone shares the buffer: neither packet is writable until the clone is
// released, and the frame-changing calls refuse.
TEST_F(PktFixture, CloneSharesBufferAndIsNotWritable)
{
    vmk_PktHandle *p = frame(40), *c;
    vmk_PktVlanIDSet(p, 12);
    ASSERT_EQ(vmk_PktClone(p, &c), VMK_OK);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(c), vmk_PktFrameMappedPointerGet(p));
    EXPECT_EQ(vmk_PktFrameMappedLenGet(c), 40u);
    EXPECT_EQ(vmk_PktVlanIDGet(c), 12u);
    uint8_t b[64] = {};
    for (vmk_PktHandle *x : {p, c}) {
        EXPECT_FALSE(vmk_PktIsBufDescWritable(x));
        EXPECT_EQ(vmk_PktPushHeadroom(x, 0), VMK_BUSY);
        EXPECT_EQ(vmk_PktPullHeadroom(x, 1), VMK_BUSY);
        EXPECT_EQ(vmk_PktFrameLenSet(x, 50), VMK_BUSY);
        for (uint32_t n : {1u, 16u, 64u})
            EXPECT_EQ(vmk_PktCopyBytesIn(x, 0, b, n), VMK_BUSY) << n;
        EXPECT_EQ(vmk_PktAppendBytes(x, b, 1), VMK_BUSY);
    }
    vmk_PktRelease(c);
    EXPECT_TRUE(vmk_PktIsBufDescWritable(p));
    EXPECT_EQ(bytes(p)[99], 99);
    vmk_PktRelease(p);
}

// Whichever of a packet and its clone is released first leaves the buffer
// to the other: the packets allocated next get other buffers, and the one
// left keeps its bytes and becomes writable.
TEST_F(PktFixture, AReleasedCloneLeavesTheBufferToTheOther)
{
    const std::vector<uint8_t> ones(64, 0xff);
    for (bool original_first : {true, false}) {
        vmk_PktHandle *p = frame(), *c;
        ASSERT_EQ(vmk_PktClone(p, &c), VMK_OK);
        vmk_PktHandle *left = original_first ? c : p;
        const std::vector<uint8_t> want = bytes(left);
        vmk_PktRelease(original_first ? p : c);
        std::vector<vmk_PktHandle *> news(4);
        for (vmk_PktHandle *&q : news) {
            ASSERT_EQ(vmk_PktAlloc(64, &q), VMK_OK);
            ASSERT_EQ(vmk_PktCopyBytesIn(q, 0, ones.data(), 64), VMK_OK);
        }
        EXPECT_EQ(bytes(left), want) << original_first;
        EXPECT_TRUE(vmk_PktIsBufDescWritable(left));
        EXPECT_EQ(vmk_PktCopyBytesIn(left, 0, ones.data(), 64), VMK_OK);
        for (vmk_PktHandle *q : news)
            EXPECT_EQ(bytes(q), ones);
        vmk_PktRelease(left);
        for (vmk_PktHandle *q : news)
            vmk_PktRelease(q);
    }
}

TEST_F(PktFixture, LengthSetAndAppend)
{
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(20, &p), VMK_OK);
    uint8_t x[4] = {1, 2, 3, 4};
    ASSERT_EQ(vmk_PktAppendBytes(p, x, 4), VMK_OK);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 24u);
    EXPECT_EQ(bytes(p)[23], 4);
    ASSERT_EQ(vmk_PktFrameLenSet(p, 10), VMK_OK);
    ASSERT_EQ(vmk_PktFrameLenSet(p, 24), VMK_OK);
    EXPECT_EQ(bytes(p)[23], 0);   // regained bytes are zero
    EXPECT_EQ(vmk_PktFrameLenSet(p, vmk_PktFrameBufferLenGet(p) + 1), VMK_LIMIT_EXCEEDED);
    vmk_PktRelease(p);
}

// A frame of up to 64 bytes takes a buffer and a handle another frame left in
// the thread's caches: it comes back zeroed, mapped whole, with no metadata.
TEST_F(PktFixture, ReusedSmallFrameIsZeroedAndPlain)
{
    const std::vector<uint8_t> ones(64, 0xff);
    vmk_PktHandle *p;
    ASSERT_EQ(vmk_PktAlloc(64, &p), VMK_OK);
    for (uint32_t len : {60u, 1u, 64u}) {
        ASSERT_EQ(vmk_PktCopyBytesIn(p, 0, ones.data(), vmk_PktFrameLenGet(p)), VMK_OK);
        vmk_PktSrcPortIDSet(p, 5);
        ASSERT_EQ(vmk_PktVlanIDSet(p, 12), VMK_OK);
        ASSERT_EQ(vmk_PktHeaderLengthsRecompute(p), VMK_OK);
        ASSERT_EQ(hsw_pkt_set_mapped_len(p, 0), VMK_OK);
        vmk_PktRelease(p);

        ASSERT_EQ(vmk_PktAlloc(len, &p), VMK_OK);
        EXPECT_EQ(vmk_PktFrameLenGet(p), len);
        EXPECT_EQ(vmk_PktFrameMappedLenGet(p), len);
        EXPECT_EQ(vmk_PktHeadroomLenGet(p), 0u);
        EXPECT_EQ(bytes(p), std::vector<uint8_t>(len, 0)) << len;
        EXPECT_EQ(vmk_PktSrcPortIDGet(p), 0u);
        EXPECT_EQ(vmk_PktVlanIDGet(p), 0u);
        EXPECT_FALSE(vmk_PktHeaderIndexIsValid(p));
        EXPECT_TRUE(vmk_PktIsBufDescWritable(p));
        ASSERT_EQ(vmk_PktFrameLenSet(p, 64), VMK_OK);   // the bytes gained are zero too
        EXPECT_EQ(bytes(p), std::vector<uint8_t>(64, 0)) << len;
    }
    vmk_PktRelease(p);
}

// Copies in of every length around the short copy's moves write exactly
// their bytes; one past the frame's end, or with a fault armed, is refused.
TEST_F(PktFixture, CopyInWritesJustItsBytes)
{
    for (uint32_t len : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u})
        for (uint32_t off : {0u, 3u}) {
            vmk_PktHandle *p;
            ASSERT_EQ(vmk_PktAlloc(off + len + 2, &p), VMK_OK);
            std::vector<uint8_t> src(len);
            for (uint32_t i = 0; i < len; i++)
                src[i] = (uint8_t)(i + 1);
            ASSERT_EQ(vmk_PktCopyBytesIn(p, off, src.data(), len), VMK_OK);
            std::vector<uint8_t> want(off, 0);
            want.insert(want.end(), src.begin(), src.end());
            want.resize(off + len + 2, 0);
            EXPECT_EQ(bytes(p), want) << "len " << len << " offset " << off;
            EXPECT_EQ(vmk_PktCopyBytesIn(p, off + 3, src.data(), len), VMK_BAD_PARAM);
            EXPECT_EQ(bytes(p), want) << "len " << len << " offset " << off;
            ASSERT_EQ(hsw_fault_arm("vmk_PktCopyBytesIn", 1, VMK_NO_MEMORY), VMK_OK);
            EXPECT_EQ(vmk_PktCopyBytesIn(p, 0, want.data(), len), VMK_NO_MEMORY) << len;
            hsw_fault_clear();
            EXPECT_EQ(bytes(p), want) << "len " << len << " offset " << off;
            vmk_PktRelease(p);
        }
}

// Packets released on another thread go to its caches, whole or (a clone's
// handle) alone, and past what they hold; the outstanding count follows each
// step while that thread lives and after it ends, and a packet it takes from
// its cache is plain and writable.
TEST_F(PktFixture, OutstandingFollowsPacketsAcrossThreadsAndCaches)
{
    constexpr int n = 300;   // more than a thread caches of one kind
    std::vector<vmk_PktHandle *> pkts;
    for (int i = 0; i < n; i++) {
        vmk_PktHandle *p;
        ASSERT_EQ(vmk_PktAlloc(i % 2 ? 64 : 1500, &p), VMK_OK);
        pkts.push_back(p);
    }
    for (int i = 0; i < n; i += 10) {
        vmk_PktHandle *c;
        ASSERT_EQ(vmk_PktClone(pkts[i], &c), VMK_OK);
        pkts.push_back(c);   // released after the packet it shares a buffer with
    }
    EXPECT_EQ(hsw_pkt_outstanding(), before + n + n / 10);
    std::atomic<int> step{0};
    std::vector<vmk_PktHandle *> again;
    std::thread t([&] {
        for (vmk_PktHandle *p : pkts)
            vmk_PktRelease(p);
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        for (int i = 0; i < n; i++) {
            vmk_PktHandle *p;
            ASSERT_EQ(vmk_PktAlloc(i % 2 ? 64 : 1500, &p), VMK_OK);
            EXPECT_TRUE(vmk_PktIsBufDescWritable(p));
            EXPECT_EQ(vmk_PktFrameMappedLenGet(p), i % 2 ? 64u : 1500u);
            again.push_back(p);
        }
    });
    while (step != 1)
        std::this_thread::yield();
    EXPECT_EQ(hsw_pkt_outstanding(), before);
    step = 2;
    t.join();
    EXPECT_EQ(hsw_pkt_outstanding(), before + n);
    for (vmk_PktHandle *p : again)
        vmk_PktRelease(p);
}

TEST_F(PktFixture, MetadataAndHeaderIndex)
{
    vmk_PktHandle *p, *q;
    ASSERT_EQ(vmk_PktAlloc(64, &p), VMK_OK);
    ASSERT_EQ(vmk_PktAlloc(64, &q), VMK_OK);
    vmk_PktSrcPortIDSet(p, 0x1000005);
    EXPECT_EQ(vmk_PktVlanIDSet(p, 4096), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_PktPrioritySet(p, 8), VMK_BAD_PARAM);
    ASSERT_EQ(vmk_PktVlanIDSet(p, 0), VMK_OK);
    ASSERT_EQ(vmk_PktPrioritySet(p, 5), VMK_OK);
    ASSERT_EQ(vmk_PktSetLargeTcp(p, 1448), VMK_OK);
    ASSERT_EQ(vmk_PktSetMustCsum(p), VMK_OK);
    vmk_PktSetEncapsulated(p);
    vmk_PktResPoolTagSet(p, 7);
    ASSERT_EQ(vmk_PktCopyMetaData(p, q), VMK_OK);
    EXPECT_EQ(vmk_PktSrcPortIDGet(q), 0x1000005u);
    EXPECT_EQ(vmk_PktVlanIDGet(q), 0u);
    EXPECT_EQ(vmk_PktPriorityGet(q), 5u);
    EXPECT_TRUE(vmk_PktIsLargeTcp(q));
    EXPECT_EQ(vmk_PktGetLargeTcpMss(q), 1448u);
    EXPECT_TRUE(vmk_PktIsMustCsum(q));
    EXPECT_TRUE(vmk_PktIsEncapsulated(q));
    EXPECT_EQ(vmk_PktResPoolTagGet(q), 7u);
    EXPECT_EQ(vmk_PktCopyMetaData(p, nullptr), VMK_BAD_PARAM);
    ASSERT_EQ(vmk_PktClearLargeTcp(q), VMK_OK);
    ASSERT_EQ(vmk_PktClearMustCsum(q), VMK_OK);
    EXPECT_FALSE(vmk_PktIsLargeTcp(q));
    EXPECT_FALSE(vmk_PktIsMustCsum(q));

    // 802.1Q-tagged IPv4 with a 24-byte header.
    uint8_t *f = vmk_PktFrameMappedPointerGet(p);
    f[12] = 0x81, f[13] = 0x00, f[16] = 0x08, f[17] = 0x00, f[18] = 0x46;
    EXPECT_FALSE(vmk_PktHeaderIndexIsValid(p));
    ASSERT_EQ(vmk_PktHeaderLengthsRecompute(p), VMK_OK);
    EXPECT_TRUE(vmk_PktHeaderIndexIsValid(p));
    EXPECT_EQ(vmk_PktHeaderL2Len(p), 18u);
    EXPECT_EQ(vmk_PktHeaderL3Len(p), 24u);
    vmk_PktHandle *d;
    ASSERT_EQ(vmk_PktDup(p, &d), VMK_OK);
    EXPECT_TRUE(vmk_PktHeaderIndexIsValid(d));   // the plain duplicate keeps it
    vmk_PktHeaderInvalidateIndex(p);
    EXPECT_FALSE(vmk_PktHeaderIndexIsValid(p));
    EXPECT_EQ(vmk_PktHeaderL2Len(p), 0u);
    for (vmk_PktHandle *x : {p, q, d})
        vmk_PktRelease(x);
}

}  // namespace
