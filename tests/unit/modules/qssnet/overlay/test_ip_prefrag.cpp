// IPv4 pre-fragmentation: the two fragments' lengths, offsets, flags and
// checksums for fixed frames, the refusals (DF, version, fit) and the
// errors (lengths, not IPv4, no packet), in both forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <set>
#include <vector>

#include "overlay/qk_ip_prefrag.h"
#include "pipeline/qk_packet.h"
#include "qk_log.h"
#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_pkt.h"

namespace {

using bytes = std::vector<uint8_t>;

uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

bool header_sum_ok(const uint8_t *ip)
{
    uint32_t s = 0;
    for (uint32_t i = 0; i < (uint32_t)(ip[0] & 0xf) * 4; i += 2)
        s += be16(ip + i);
    while (s >> 16)
        s = (s & 0xffff) + (s >> 16);
    return s == 0xffff;
}

// A frame of len bytes: l3 leading bytes (outer headers and the inner
// Ethernet header, 0x11 each), an IPv4 header of 20 bytes with total length
// total (default: to the frame's end) and the flags-and-offset word fo, a
// payload counting 0, 1, 2, ...
bytes frame(uint32_t len, uint32_t l3, uint16_t fo, uint32_t total = 0, uint8_t version = 4)
{
    bytes f(len, 0x11);
    uint8_t *ip = f.data() + l3;
    if (!total)
        total = len - l3;
    const uint8_t h[20] = {(uint8_t)(version << 4 | 5), 0, (uint8_t)(total >> 8), (uint8_t)total, 0x12, 0x34,
                           (uint8_t)(fo >> 8), (uint8_t)fo, 64, 17, 0, 0, 192, 168, 50, 1, 192, 168, 50, 2};
    memcpy(ip, h, 20);
    for (uint32_t i = l3 + 20; i < len; i++)
        f[i] = (uint8_t)(i - l3 - 20);
    return f;
}

struct ctx_holder {
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *get() { return reinterpret_cast<qk_packet_context *>(mem.get()); }
};

class Prefrag : public ::testing::Test {
protected:
    ctx_holder holder;
    qk_packet_context *ctx = holder.get();
    qk_platform_pkt_t pkt = nullptr;
    qk_prefrag_frag second = {};

    void SetUp() override { ctx->rx_type = QK_RX_IPV4; }
    void TearDown() override
    {
        if (pkt)
            qk_platform_packet_free(pkt);
        if (second.pkt)
            qk_platform_packet_free(second.pkt);
    }
    void load(const bytes &f)
    {
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &pkt), VMK_OK);
        memcpy(qk_platform_packet_contents(pkt), f.data(), f.size());
        ctx->len = (uint32_t)f.size();
    }
    bytes now(qk_platform_pkt_t p) const
    {
        const uint8_t *c = qk_platform_packet_contents(p);
        return bytes(c, c + qk_platform_packet_length(p));
    }
    // Both forms; the twin on a one-packet list with its iterator there.
    qk_platform_pkt_t list_head = nullptr;  // the twin's list after the call
    uint32_t split(bool twin, uint32_t mtu, uint32_t l3)
    {
        if (!twin)
            return do_ip_prefrag(ctx, &pkt, mtu, &second, l3);
        alignas(16) uint8_t lspace[QK_PLATFORM_MAX_PKTLIST_SIZE] = {};
        alignas(16) uint8_t ispace[QK_PLATFORM_MAX_ITER_SIZE] = {};
        auto list = reinterpret_cast<qk_platform_pktlist_t>(lspace);
        auto iter = reinterpret_cast<qk_platform_iter_t>(ispace);
        qk_platform_pktlist_clear(list);
        qk_platform_pktlist_enqueue(list, pkt, nullptr);
        qk_platform_iter_start(iter, list);
        uint32_t r = do_ip_prefrag_qwpa(ctx, &pkt, iter, mtu, &second, l3);
        list_head = qk_platform_pktlist_head(list);
        qk_platform_pktlist_clear(list);
        return r;
    }
};

// 1600 bytes at layer-3 offset 64 on a 1500-byte path: nfb = 165, a first
// fragment of 1404 bytes (total 1340, MF) and a second of 280 (offset 165);
// a fragment that was not the last keeps MF in both.
TEST_F(Prefrag, SplitsInTwoWithTheirOffsetsFlagsAndChecksums)
{
    struct {
        uint16_t fo;
        uint16_t first_fo, second_fo;
    } cases[] = {{0x0000, 0x2000, 165}, {0x2000 | 7, 0x2000 | 7, 0x2000 | (7 + 165)}};
    for (bool twin : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "twin " << twin << " fo " << c.fo);
            bytes in = frame(1600, 64, c.fo);
            load(in);
            ASSERT_EQ(split(twin, 1500, 64), QK_PREFRAG_DONE);
            bytes a = now(pkt), b = now(second.pkt);
            ASSERT_EQ(a.size(), 1404u);
            ASSERT_EQ(b.size(), 280u);
            EXPECT_EQ(second.len, 280u);
            EXPECT_EQ(ctx->len, 1404u);
            EXPECT_EQ(be16(&a[66]), 1340);
            EXPECT_EQ(be16(&a[70]), c.first_fo);
            EXPECT_EQ(be16(&b[66]), 216);
            EXPECT_EQ(be16(&b[70]), c.second_fo);
            EXPECT_TRUE(header_sum_ok(&a[64]));
            EXPECT_TRUE(header_sum_ok(&b[64]));
            EXPECT_EQ(bytes(b.begin(), b.begin() + 64), bytes(in.begin(), in.begin() + 64)) << "leading bytes";
            EXPECT_EQ(be16(&b[68]), 0x1234) << "identification";
            EXPECT_EQ(bytes(a.begin() + 84, a.end()), bytes(in.begin() + 84, in.begin() + 1404));
            EXPECT_EQ(bytes(b.begin() + 84, b.end()), bytes(in.begin() + 1404, in.end()));
            qk_platform_packet_free(pkt);
            qk_platform_packet_free(second.pkt);
            pkt = second.pkt = nullptr;
        }
}

// Refusals leave the frame as it was; errors too, before any copy. The fit
// test: hlen + total + 2 x l3 + 192 = 2 x MTU still splits.
TEST_F(Prefrag, RefusesAndFailsWithoutTouchingTheFrame)
{
    struct {
        const char *what;
        bytes f;
        uint8_t rx;
        uint32_t want;
    } cases[] = {
        {"DF", frame(1600, 64, 0x4000), QK_RX_IPV4, QK_PREFRAG_NO},
        {"version 6", frame(1600, 64, 0, 0, 6), QK_RX_IPV4, QK_PREFRAG_NO},
        {"one byte over the fit", frame(64 + 2661, 64, 0), QK_RX_IPV4, QK_PREFRAG_NO},
        {"total length beyond the frame", frame(1600, 64, 0, 1600), QK_RX_IPV4, QK_PREFRAG_ERROR},
        {"not IPv4", frame(1600, 64, 0), QK_RX_ARP, QK_PREFRAG_ERROR},
        {"header beyond the frame", bytes(70, 0x45), QK_RX_IPV4, QK_PREFRAG_ERROR},
    };
    for (bool twin : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " twin " << twin);
            load(c.f);
            ctx->rx_type = c.rx;
            EXPECT_EQ(split(twin, 1500, 64), c.want);
            EXPECT_EQ(now(pkt), c.f);
            EXPECT_EQ(second.pkt, nullptr);
            qk_platform_packet_free(pkt);
            pkt = nullptr;
        }
    load(frame(64 + 2660, 64, 0));
    EXPECT_EQ(split(false, 1500, 64), QK_PREFRAG_DONE) << "at the fit";
    EXPECT_EQ(do_ip_prefrag(ctx, nullptr, 1500, &second, 64), QK_PREFRAG_ERROR);
}

// A frame whose buffer is shared is split on a private copy: the slot (and
// for the twin the list) holds the copy, cut as usual, and the shared buffer
// keeps its bytes. When the copy cannot be made the answer is 2 and the slot
// keeps the frame.
TEST_F(Prefrag, ASharedFrameIsSplitOnAPrivateCopy)
{
    for (bool twin : {false, true}) {
        SCOPED_TRACE(testing::Message() << "twin " << twin);
        bytes in = frame(1600, 64, 0);
        load(in);
        vmk_PktHandle *sharer = nullptr;
        ASSERT_EQ(vmk_PktClone(pkt, &sharer), VMK_OK);
        ASSERT_EQ(qk_platform_packet_is_writable(pkt), 0);
        qk_platform_pkt_t incoming = pkt;
        ASSERT_EQ(split(twin, 1500, 64), QK_PREFRAG_DONE);
        EXPECT_NE(pkt, incoming) << "the private copy";
        if (twin) {
            EXPECT_EQ(list_head, pkt) << "the copy in the list's place";
        }
        EXPECT_EQ(now(pkt).size(), 1404u);
        EXPECT_EQ(now(second.pkt).size(), 280u);
        EXPECT_EQ(now(sharer), in) << "the shared bytes untouched";
        qk_platform_packet_free(sharer);
        qk_platform_packet_free(pkt);
        qk_platform_packet_free(second.pkt);
        pkt = second.pkt = nullptr;
    }
    load(frame(1600, 64, 0));
    vmk_PktHandle *sharer = nullptr;
    ASSERT_EQ(vmk_PktClone(pkt, &sharer), VMK_OK);
    qk_platform_pkt_t incoming = pkt;
    ASSERT_EQ(hsw_fault_arm("vmk_PktPartialCopyWithHeadroom", 1), VMK_OK);
    EXPECT_EQ(split(false, 1500, 64), QK_PREFRAG_ERROR);
    hsw_fault_clear();
    EXPECT_EQ(pkt, incoming);
    EXPECT_EQ(second.pkt, nullptr);
    qk_platform_packet_free(sharer);
}

// The three messages with a call site (arguments, private copy, second
// fragment) carry six numbers for the two forms.
TEST_F(Prefrag, EachMessageNamesItsOwnSite)
{
    static uint8_t *area = nullptr;
    if (!area) {
        area = static_cast<uint8_t *>(calloc(1, (1u << 16) + 2 * QK_LOG_GUARD_SIZE));
        qk_log_set_buffer_ptr(area, 1u << 16);
        qk_log_init();
    }
    qk_log_clear();
    for (bool twin : {false, true}) {
        EXPECT_EQ(twin ? do_ip_prefrag_qwpa(ctx, nullptr, nullptr, 1500, &second, 64)
                       : do_ip_prefrag(ctx, nullptr, 1500, &second, 64),
                  QK_PREFRAG_ERROR);
        for (bool shared : {true, false}) {
            load(frame(1600, 64, 0));
            vmk_PktHandle *sharer = nullptr;
            if (shared) {
                ASSERT_EQ(vmk_PktClone(pkt, &sharer), VMK_OK);
            }
            ASSERT_EQ(hsw_fault_arm("vmk_PktPartialCopyWithHeadroom", 1), VMK_OK);
            EXPECT_EQ(split(twin, 1500, 64), QK_PREFRAG_ERROR);
            hsw_fault_clear();
            if (sharer)
                qk_platform_packet_free(sharer);
            qk_platform_packet_free(pkt);
            pkt = nullptr;
        }
    }
    std::set<std::string> sites;
    size_t n = 0;
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        if (const char *l = strstr(r.text, " L"); l && strstr(r.text, "IPUTILS_")) {
            sites.insert(std::string(l + 2, strcspn(l + 2, " ")));
            n++;
        }
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(sites.size(), 6u);
}

}  // namespace
