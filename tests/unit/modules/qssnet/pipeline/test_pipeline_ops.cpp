// The packet-log and capture operations, the heap and pool diagnostics with
// the agent usage relay, the card's operations and the supervisor liveness,
// called through their rows in the loaded data path of the in-process host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_capture.h"
#include "pipeline/qk_hdr.h"
#include "heapdiag/qk_heap_diag.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_port_stages.h"
#include "platform/qk_platform_pkt.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

namespace {

// Calls operations as the loaded data path exposes them: an operation number is looked up in the
// table and the function in its row is run with a key and a raw byte buffer. One in-process host
// serves the whole suite, so what a test sets stays for the next one; tests that change the
// capture filters, the packet log or the clock therefore put them back before they end. During a
// test a module scope for the host's qssnet id is held. The helpers pack and unpack records at
// fixed offsets, and the tests check the returned status before they trust a record.
class PipelineOps : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;

    static void SetUpTestSuite() { ASSERT_TRUE(host.start()); }
    static void TearDownTestSuite() { host.stop(); }
    // If the host is down, the assertion returns before the scope is made. scope then stays null,
    // and deleting a null pointer in TearDown does nothing.
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
    }
    void TearDown() override { delete scope; }

    // A row holds one of several function shapes. One that takes just the key wins and buf is
    // ignored; otherwise the key and buffer form is used. 0xdead stands for a missing row or a row
    // with neither, so the caller's status check fails instead of a null function being called.
    static uint32_t call(uint32_t op, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_NE(o, nullptr) << op;
        if (!o)
            return 0xdead;
        if (o->fn_key)
            return o->fn_key(key);
        return o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    // For rows whose function also takes a byte count. It goes in by address, but of the local
    // copy, so a value written back there does not reach the test.
    static uint32_t call_count(uint32_t op, uint32_t key, void *buf, uint32_t count)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        EXPECT_TRUE(o && o->fn_count) << op;
        return o && o->fn_count ? o->fn_count(key, buf, &count) : 0xdead;
    }
    static uint32_t u32(uint64_t v) { return (uint32_t)v; }
    template <typename T>
    static T at(const uint8_t *b, size_t off)
    {
        T v;
        memcpy(&v, b + off, sizeof(T));
        return v;
    }
    template <typename T>
    static void put(uint8_t *b, size_t off, T v)
    {
        memcpy(b + off, &v, sizeof(T));
    }
    // The record holds the id at 0, LTL at 2, VLAN at 4, state at 6 and VNID at 8. The kind
    // travels separately, as the key of operation 266, and decides which of these values are kept.
    static uint32_t set_filter(uint32_t kind, uint16_t id, uint16_t ltl, uint16_t vlan, uint16_t state, uint32_t vnid = 0)
    {
        uint8_t r[QK_CAPTURE_FILTER_SIZE] = {};
        put(r, 0, id);
        put(r, 2, ltl);
        put(r, 4, vlan);
        put(r, 6, state);
        put(r, 8, vnid);
        return call(266, kind, r);
    }
    struct filter {
        uint32_t status;
        uint16_t ltl, vlan, state;
        uint32_t vnid;
    };
    // The record is request and reply in one: the id goes in at 0 and the other fields are read
    // from the same buffer afterwards. Check status first, since the fields mean nothing for a
    // refused id.
    static filter get_filter(uint16_t id)
    {
        uint8_t r[QK_CAPTURE_FILTER_SIZE] = {};
        put(r, 0, id);
        filter f;
        f.status = call(265, 0, r);
        f.ltl = at<uint16_t>(r, 2);
        f.vlan = at<uint16_t>(r, 4);
        f.state = at<uint16_t>(r, 6);
        f.vnid = at<uint32_t>(r, 8);
        return f;
    }
    // The tests send command 4 and then 1 to get an empty, running log, and command 2 to stop it,
    // which reading entries requires.
    static uint32_t log_cmd(uint32_t key, uint64_t value)
    {
        return call(264, key, &value);
    }
};
hsw_test_host PipelineOps::host;

TEST_F(PipelineOps, CaptureFilterSettingsFollowTheirKindAndState)
{
    // "All" with state 1 turns the four points on with the record's LTL and
    // VLAN whatever the kind; AIPC too.
    ASSERT_EQ(set_filter(3, QK_CAPTURE_ALL, 50, 100, QK_CAPTURE_STATE_ON), 0u);
    for (uint16_t id : {1, 2, 8, 11}) {
        filter f = get_filter(id);
        EXPECT_EQ(f.status, 0u);
        EXPECT_EQ(f.state, QK_CAPTURE_STATE_ON) << id;
        EXPECT_EQ(f.ltl, 50) << id;
        EXPECT_EQ(f.vlan, 100) << id;
    }
    EXPECT_EQ(get_filter(10).state, QK_CAPTURE_STATE_ON);
    // Point 3 is not among those that "all" switches, so it must still be off.
    EXPECT_EQ(get_filter(3).state, QK_CAPTURE_STATE_OFF);

    // Each request carries LTL 51, VLAN 200 and VNID 7, and the kind selects what is kept: 2 the
    // LTL, 3 the VLAN, 4 both, 5 the LTL and the VNID, 6 none of them. Id 9 departs from this:
    // kind 4 leaves both values at 0 there, while kind 2 still keeps the LTL.
    struct {
        uint32_t kind;
        uint16_t id;
        uint16_t want_ltl, want_vlan;
        uint32_t want_vnid;
    } cases[] = {
        {2, 1, 51, 0, 0}, {3, 1, 0, 200, 0}, {4, 8, 51, 200, 0}, {6, 1, 0, 0, 0},
        {5, 2, 51, 0, 7}, {5, 11, 51, 0, 7}, {4, 9, 0, 0, 0},  {2, 9, 51, 0, 0},
    };
    for (const auto &c : cases) {
        // Switching everything off first keeps a value stored by the previous case from passing as
        // this one's result.
        ASSERT_EQ(set_filter(0, QK_CAPTURE_ALL, 0, 0, QK_CAPTURE_STATE_OFF), 0u);
        ASSERT_EQ(set_filter(c.kind, c.id, 51, 200, QK_CAPTURE_STATE_ON, 7), 0u);
        filter f = get_filter(c.id);
        EXPECT_EQ(f.state, QK_CAPTURE_STATE_ON) << c.kind << "/" << c.id;
        EXPECT_EQ(f.ltl, c.want_ltl) << c.kind << "/" << c.id;
        EXPECT_EQ(f.vlan, c.want_vlan) << c.kind << "/" << c.id;
        if (c.id == 2 || c.id == 11) {
            EXPECT_EQ(f.vnid, c.want_vnid) << c.kind << "/" << c.id;
        }
    }
    // State 3 clears the switch and its filters, the VXLAN one too.
    ASSERT_EQ(set_filter(3, 2, 0, 0, QK_CAPTURE_STATE_OFF), 0u);
    filter f = get_filter(2);
    EXPECT_EQ(f.state, QK_CAPTURE_STATE_OFF);
    EXPECT_EQ(f.ltl, 0);
    EXPECT_EQ(f.vnid, 0u);

    // Edges that must answer 2: ids 0 and 13 when setting, 12 and 0 when reading, log commands 0
    // and 8 on either side of the accepted ones, a value of 2 for operation 267, and null buffers.
    EXPECT_EQ(set_filter(2, 0, 0, 0, 1), 2u);
    EXPECT_EQ(set_filter(2, 13, 0, 0, 1), 2u);
    EXPECT_EQ(get_filter(12).status, 2u);
    EXPECT_EQ(get_filter(0).status, 2u);
    EXPECT_EQ(log_cmd(6, 0), 0u);
    EXPECT_EQ(log_cmd(0, 0), 2u);
    EXPECT_EQ(log_cmd(8, 0), 2u);
    uint64_t two = 2;
    EXPECT_EQ(call(267, 0, &two), 2u);
    EXPECT_EQ(call(261, 0, nullptr), 2u);
    EXPECT_EQ(call(265, 0, nullptr), 2u);
    EXPECT_EQ(call_count(263, 0, nullptr, 0), 2u);
    ASSERT_EQ(set_filter(0, QK_CAPTURE_ALL, 0, 0, QK_CAPTURE_STATE_OFF), 0u);
}

// The capture match of the stages: a filter VLAN must match and a filter
// LTL, when set, too; without a filter VLAN an LTL is required.
TEST_F(PipelineOps, CaptureMatchOfTheStages)
{
    // The arguments are the filter's LTL and VLAN, the frame's VLAN and two LTLs of the frame. A
    // filter value of 0 means not set, and the filter LTL may equal either of the last two: 50
    // matches 1040 and 50 through the second.
    EXPECT_TRUE(qk_capture_ltl_match(50, 0, 7, 50, 0));
    EXPECT_TRUE(qk_capture_ltl_match(50, 0, 7, 1040, 50));
    EXPECT_FALSE(qk_capture_ltl_match(0, 0, 7, 50, 0));
    EXPECT_FALSE(qk_capture_ltl_match(51, 0, 7, 50, 0));
    EXPECT_TRUE(qk_capture_ltl_match(0, 7, 7, 50, 0));
    EXPECT_FALSE(qk_capture_ltl_match(0, 8, 7, 50, 0));
    EXPECT_FALSE(qk_capture_ltl_match(51, 7, 7, 50, 0));
}

TEST_F(PipelineOps, PacketLogEntriesAreReadOnlyWhileStoppedAndAsFarAsTheCountAsks)
{
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
    qk_packet_context *ctx = qk_alloc_packet();
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)i;
    // The other bytes count up from 0, so a copy that starts at a wrong offset cannot compare
    // equal. These two make the type 0x0806, ARP.
    frame[12] = 0x08;
    frame[13] = 0x06;
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAlloc((uint32_t)frame.size(), &pkt), VMK_OK);
    ASSERT_EQ(vmk_PktCopyBytesIn(pkt, 0, frame.data(), (uint32_t)frame.size()), VMK_OK);
    qk_packet_set_platform_pkt(ctx, pkt);
    ctx->src_ltl = 50;
    ctx->dest_ltl = 51;
    ctx->bd = 7;
    memcpy(ctx->da, frame.data(), 6);
    memcpy(ctx->sa, frame.data() + 6, 6);
    qk_packet_print(ctx, pkt, nullptr, 1, 2, 0, nullptr);

    // The 0xee fill tells bytes that were copied from bytes left alone. All ones at offset 8 is
    // the cursor that asks for the oldest entry; a successful read replaces it with that entry's
    // position, 0 here.
    std::vector<uint8_t> buf(QK_PKTLOG_ENTRY_HEADER_SIZE + 64, 0xee);
    put<uint64_t>(buf.data(), 8, ~0ull);
    EXPECT_EQ(call_count(262, 0, buf.data(), 10), 1u);
    EXPECT_EQ(buf[0], 0xee);

    uint8_t st[QK_PKTLOG_STATE_SIZE];
    // The same read was refused with 1 while the log was running. It succeeds below because the
    // log is stopped first.
    ASSERT_EQ(log_cmd(2, 0), 0u);
    ASSERT_EQ(call(261, 0, st), 0u);
    EXPECT_EQ(at<uint32_t>(st, 4), 88u);
    EXPECT_EQ(at<uint32_t>(st, 8), 0u);
    EXPECT_EQ(at<uint64_t>(st, 16), 1u);
    EXPECT_EQ(at<uint64_t>(st, 48), ~0ull);

    // The read leaves this field as it finds it: 0x1234 put in beforehand is still there
    // afterwards.
    put<uint16_t>(buf.data(), 88, 0x1234);
    ASSERT_EQ(call_count(262, 0, buf.data(), 10), 0u);
    const uint8_t *b = buf.data();
    EXPECT_EQ(at<uint64_t>(b, 8), 0u);
    EXPECT_EQ(at<uint32_t>(b, 16), 2u);
    EXPECT_EQ(at<uint16_t>(b, 20), 1u);
    EXPECT_EQ(at<uint32_t>(b, 24), 64u);
    EXPECT_EQ(at<uint32_t>(b, 28), 64u);  // what the entry holds
    EXPECT_EQ(at<uint32_t>(b, 76), 50u);
    EXPECT_EQ(at<uint32_t>(b, 84), 51u);
    EXPECT_EQ(at<uint16_t>(b, 88), 0x1234);
    EXPECT_EQ(at<uint16_t>(b, 90), 7u);
    EXPECT_EQ(at<uint16_t>(b, 114), 2u);
    EXPECT_EQ(memcmp(b + 100, frame.data() + 6, 6), 0);
    EXPECT_EQ(memcmp(b + 106, frame.data(), 6), 0);
    EXPECT_EQ(memcmp(b + 208, frame.data(), 10), 0);
    EXPECT_EQ(b[208 + 10], 0xee);  // no more than the count asked for
    // The cursor at offset 8 now names the entry just read, so repeating the call looks past it
    // and answers 4.
    EXPECT_EQ(call_count(262, 0, buf.data(), 10), 4u);  // nothing newer

    // The packet is released by the test, so its pointer is cleared before the context goes back;
    // no stale handle stays behind in it.
    vmk_PktRelease(pkt);
    ctx->platform_pkt = nullptr;
    qk_free_packet(ctx);
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
}

// With a VNID in the pre-ingress filter, a frame of the filtered port that
// is decapsulated from that segment is captured (point 11) and carries the
// segment in its encap_id; one of another segment is not captured.
TEST_F(PipelineOps, ADecapsulatedFrameIsCapturedPreIngressByItsSegment)
{
    // Kind 5 stores the LTL and the VNID, so point 11 now matches source LTL 50 with segment
    // 0x1388.
    ASSERT_EQ(set_filter(5, 11, 50, 0, 1, 0x1388), 0u);
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
    const uint8_t outer[50] = {0x00, 0x50, 0x56, 0xaa, 0x00, 0x12, 0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc, 0x08, 0x00,
                               0x45, 0x00, 0x00, 0x82, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 10,   0,
                               0,    2,    10,   0,    0,    1,    0xc0, 0x00, 0x21, 0x18, 0x00, 0x6e, 0x00, 0x00,
                               0x08, 0x00, 0x00, 0x00, 0x00, 0x13, 0x88, 0x00};
    uint32_t captured = 0;
    for (uint8_t vnid_low : {0x88, 0x89}) {
        std::vector<uint8_t> f(outer, outer + sizeof(outer));
        // This is the low byte of the VNID: 0x88 gives the filtered 0x1388 and 0x89 the segment
        // next to it.
        f[48] = vnid_low;
        f.resize(f.size() + 100, 0x5a);
        qk_packet_context *ctx = qk_alloc_packet();
        ASSERT_NE(ctx, nullptr);
        vmk_PktHandle *pkt = nullptr;
        ASSERT_EQ(vmk_PktAlloc((uint32_t)f.size(), &pkt), VMK_OK);
        ASSERT_EQ(vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size()), VMK_OK);
        qk_packet_set_platform_pkt(ctx, pkt);
        ctx->src_ltl = 50;
        // No parse has run on this context, so the offset of the outer IP header is set by hand:
        // 14, right after an untagged Ethernet header.
        ctx->l3_offset = 14;
        uint32_t vnid = 0, dip = 0;
        qk_platform_pkt_t out = qk_qwpa_vxlan_decap_one_pkt(ctx, pkt, &vnid, &dip);
        ASSERT_NE(out, nullptr);
        // The segment is combined with 0x2000000, so 0x1388 becomes 0x2001388.
        EXPECT_EQ(ctx->encap_id, 0x2000000u | vnid);
        // From the decapsulation on, the returned handle is the one to release; pkt is not used
        // again.
        vmk_PktRelease(out);
        ctx->platform_pkt = nullptr;
        qk_free_packet(ctx);
        uint8_t st[QK_PKTLOG_STATE_SIZE];
        ASSERT_EQ(call(261, 0, st), 0u);
        // The order of the two passes matters: the matching segment runs first and records the
        // count, and the second pass must leave that count unchanged.
        if (vnid_low == 0x88)
            captured = (uint32_t)at<uint64_t>(st, 16);
        else
            EXPECT_EQ(at<uint64_t>(st, 16), captured) << "another segment is not captured";
    }
    ASSERT_EQ(log_cmd(2, 0), 0u);
    EXPECT_EQ(captured, 1u);
    std::vector<uint8_t> buf(QK_PKTLOG_ENTRY_HEADER_SIZE + 64, 0);
    put<uint64_t>(buf.data(), 8, ~0ull);
    ASSERT_EQ(call_count(262, 0, buf.data(), 10), 0u);
    EXPECT_EQ(at<uint16_t>(buf.data(), 114), 11u);
    EXPECT_EQ(at<uint32_t>(buf.data(), 76), 50u);
    ASSERT_EQ(set_filter(5, 11, 0, 0, 3), 0u);
    ASSERT_EQ(log_cmd(4, 0), 0u);
    ASSERT_EQ(log_cmd(1, 0), 0u);
}

TEST_F(PipelineOps, HeapAndPoolWalksReturnEachOnceThenNoEntry)
{
    // One buffer is both cursor and reply. The name left in it by a call tells the next call where
    // to go on, and a zeroed name starts the walk. Status 3 ends it, and the limit of 200 keeps a
    // walk that does not end from hanging the test.
    for (uint32_t op : {298u, 299u}) {
        size_t name_at = op == 298 ? 88 : 80, size = op == 298 ? QK_HEAP_INFO_SIZE : QK_MEMPOOL_INFO_SIZE;
        std::vector<std::string> seen;
        std::vector<uint8_t> r(size, 0);
        for (int i = 0; i < 200; i++) {
            uint32_t st = call(op, 0, r.data());
            if (st == 3)
                break;
            ASSERT_EQ(st, 0u);
            // The name comes back terminated within its field.
            ASSERT_EQ(r[name_at + 15], 0);
            seen.emplace_back(reinterpret_cast<const char *>(r.data() + name_at));
        }
        // The expected number comes from the library's own lists, so an entry skipped or returned
        // twice by the record walk makes the sizes differ.
        size_t n = 0;
        if (op == 298) {
            for (qk_heap_t *h = qk_heap_find_next(nullptr); h; h = qk_heap_find_next(h))
                n++;
            EXPECT_NE(std::find(seen.begin(), seen.end(), "datapath"), seen.end());
        } else {
            for (qk_mempool_t *p = qk_mempool_find_next(nullptr); p; p = qk_mempool_find_next(p))
                n++;
            EXPECT_NE(std::find(seen.begin(), seen.end(), "packet"), seen.end());
        }
        EXPECT_EQ(seen.size(), n) << op;
    }
    // A name field without its terminating zero is cut at its last byte:
    // the walk goes on after the heap of the 15 characters.
    qk_heap_t *h = qk_heap_create("abcdefghijklmno", 4096, 8192);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> r(QK_HEAP_INFO_SIZE, 0), t(QK_HEAP_INFO_SIZE, 0);
    // The first name fills its 16 bytes without a zero, the last byte being Z; the second is the
    // same 15 characters with a zero. Both calls must find the same heap and return the same
    // successor.
    memcpy(r.data() + 88, "abcdefghijklmnoZ", 16);
    memcpy(t.data() + 88, "abcdefghijklmno", 16);
    uint32_t st = call(298, 0, r.data()), want = call(298, 0, t.data());
    EXPECT_EQ(st, want);
    EXPECT_EQ(memcmp(r.data() + 88, t.data() + 88, 16), 0);
    qk_heap_destroy(h, 0);

    std::vector<uint8_t> chunk(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    EXPECT_EQ(call(831, 0, chunk.data()), 2u);
    memcpy(chunk.data() + QK_HEAP_USAGE_NAME_OFFSET, "datapath", 9);
    EXPECT_EQ(call(831, 0, chunk.data()), 1u);
    uint32_t v = 1;
    // The refused value must not be stored: operation 1002 still reads 0 before 0 itself is
    // accepted.
    EXPECT_EQ(call(1003, 0, &v), 0xFFFFFFFFu);
    EXPECT_EQ(call(1002, 0, &v), 0u);
    EXPECT_EQ(v, 0u);
    v = 0;
    EXPECT_EQ(call(1003, 0, &v), 0u);
}

// The listener may run on the thread that makes the call while the test thread polls, hence the
// atomics. The instance is stored before the counter goes up, so whoever sees the new count also
// reads the instance that belongs to it.
std::atomic<uint64_t> g_asked_instance{0};
std::atomic<int> g_asked{0};
void heap_usage_listener(const void *payload)
{
    uint64_t inst;
    memcpy(&inst, static_cast<const uint8_t *>(payload) + 8, 8);
    g_asked_instance = inst;
    g_asked++;
}

// Operation 610 blocks until an answer arrives through operation 611. It therefore runs on a
// second thread while the test thread plays the agent: wait until the listener has been asked,
// answer with the instance it was given, then join.
TEST_F(PipelineOps, HeapUsageRelayDeliversTheAgentsAnswerToTheWaitingCall)
{
    ASSERT_EQ(qk_dp_register_notification(QK_NOTIFY_DPA_HEAP_USAGE, heap_usage_listener, 0), 0);
    // Builds an agent chunk with the count at 0, the done flag at 4, the instance at 8 and records
    // whose first word is 100 + i. The loop also stops at the chunk's capacity, so a count of 26
    // can be announced without writing past the buffer.
    auto answer = [&](uint64_t instance, uint32_t count, uint32_t done) {
        std::vector<uint8_t> a(QK_HEAP_USAGE_CHUNK_SIZE, 0);
        put(a.data(), 0, count);
        put(a.data(), 4, done);
        put(a.data(), 8, instance);
        for (uint32_t i = 0; i < count && i < QK_HEAP_USAGE_RECORDS; i++)
            put<uint32_t>(a.data(), 16 + i * QK_HEAP_USAGE_RECORD_SIZE, 100 + i);
        return call(611, 0, a.data());
    };
    // Polls for roughly five seconds of real time and then gives up, so a request that is not made
    // fails the test instead of hanging it.
    auto wait_asked = [&](int n) {
        for (int i = 0; i < 5000 && g_asked.load() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return g_asked.load() >= n;
    };
    // Nobody waits: 1, and an answer of more records than a chunk holds: 2.
    EXPECT_EQ(answer(0, 1, 0), 1u);
    EXPECT_EQ(answer(0, 26, 0), 2u);

    std::vector<uint8_t> req(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    uint32_t got = 0xdead;
    int asked = g_asked.load();
    std::thread tool([&] { got = call(610, 0, req.data()); });
    // The thread has to be joined before FAIL returns, because destroying a joinable std::thread
    // terminates the process.
    if (!wait_asked(asked + 1)) {
        tool.join();
        FAIL() << "not asked; the call answered " << got;
    }
    uint64_t inst = g_asked_instance.load();
    EXPECT_EQ(answer(inst, 2, 0), 0u);
    tool.join();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(at<uint32_t>(req.data(), 0), 2u);
    EXPECT_EQ(at<uint32_t>(req.data(), 16 + QK_HEAP_USAGE_RECORD_SIZE), 101u);

    // During the collection a cursor of 0 asks how many were delivered.
    std::vector<uint8_t> probe(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    EXPECT_EQ(call(610, 0, probe.data()), 3u);
    EXPECT_EQ(at<uint64_t>(probe.data(), 8), 2u);

    // A cursor below what was delivered is refused while the collection
    // runs; one at it asks again. A stale instance ends the collection; the
    // next call starts another.
    put<uint64_t>(probe.data(), 8, 1);
    EXPECT_EQ(call(610, 0, probe.data()), 1u);
    put<uint64_t>(req.data(), 8, 2);
    asked = g_asked.load();
    std::thread again([&] { got = call(610, 0, req.data()); });
    ASSERT_TRUE(wait_asked(asked + 1));
    EXPECT_EQ(answer(inst + 7, 1, 1), 2u);
    // The done flag closes the collection, so the next call with a cursor of 0 begins a new one,
    // whose instance is checked to be higher.
    EXPECT_EQ(answer(g_asked_instance.load(), 1, 1), 0u);
    again.join();
    EXPECT_EQ(got, 0u);
    asked = g_asked.load();
    memset(probe.data(), 0, probe.size());
    std::thread fresh([&] { got = call(610, 0, probe.data()); });
    ASSERT_TRUE(wait_asked(asked + 1));
    EXPECT_GT(g_asked_instance.load(), inst);
    EXPECT_EQ(answer(g_asked_instance.load(), 0, 1), 0u);
    fresh.join();
    EXPECT_EQ(got, 0u);

    // No answer within 10 seconds: 1, and the collection is over.
    hsw_clock_set_virtual(0);
    asked = g_asked.load();
    memset(probe.data(), 0, probe.size());
    std::thread late([&] { got = call(610, 0, probe.data()); });
    if (wait_asked(asked + 1)) {
        uint64_t late_instance = g_asked_instance.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the call goes to sleep
        // The constant is in milliseconds and the clock advances in microseconds, hence the factor
        // of 1000. The pause before this is real time: if the clock jumped before the call began
        // to wait, the deadline would still lie ahead.
        hsw_clock_advance(QK_HEAP_USAGE_WAIT_MS * 1000);
        late.join();
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(answer(late_instance, 1, 1), 1u);
    } else {
        late.join();
        ADD_FAILURE() << "not asked";
    }
    hsw_clock_set_real();

    std::vector<uint8_t> big(QK_HEAP_USAGE_CHUNK_SIZE, 0);
    put<uint32_t>(big.data(), 0, 26);
    EXPECT_EQ(call(610, 0, big.data()), 2u);
    qk_dp_unregister_notification(QK_NOTIFY_DPA_HEAP_USAGE, heap_usage_listener);
}

TEST_F(PipelineOps, CardTextsLimitsAndFacts)
{
    // Names of 47 characters are taken, 48 refused; a read needs room for
    // the terminating zero (the host UUID alone gives up its last character).
    std::string t47(47, 'a'), t48(48, 'b');
    std::vector<char> buf(64, 0);
    EXPECT_EQ(call_count(172, 0, t47.data(), 48), 0u);
    EXPECT_EQ(call_count(172, 0, t48.data(), 49), 2u);
    EXPECT_EQ(call_count(171, 0, buf.data(), 47), 2u);
    EXPECT_EQ(call_count(171, 0, buf.data(), 48), 0u);
    EXPECT_EQ(std::string(buf.data()), t47);
    std::string uuid = "0123";
    // The four characters and their zero make 5 bytes. Reading with room for 4 succeeds and gives
    // "012", whereas the name read above refuses a buffer that is one byte short. Operation 50
    // then returns the key used here, 3.
    EXPECT_EQ(call_count(51, 3, uuid.data(), 5), 0u);
    EXPECT_EQ(call_count(49, 0, buf.data(), 4), 0u);
    EXPECT_EQ(std::string(buf.data()), "012");
    uint32_t w = 0;
    EXPECT_EQ(call(50, 0, &w), 0u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(call_count(284, 2, buf.data(), 3), 0u);
    EXPECT_EQ(call_count(284, 3, buf.data(), 60), 2u);

    // Port limits: key 255 sums them, key 3 is refused.
    uint32_t phys = 0, virt = 0, sum = 0;
    ASSERT_EQ(call(61, 1, &phys), 0u);
    ASSERT_EQ(call(61, 2, &virt), 0u);
    ASSERT_EQ(call(61, 255, &sum), 0u);
    EXPECT_EQ(sum, phys + virt);
    EXPECT_EQ(call(61, 3, &sum), 2u);

    // Host-fact overrides: more than 64 CPUs refused, unknown keys ignored.
    uint64_t v = 8;
    ASSERT_EQ(call(302, 1, &v), 0u);
    v = 65;
    // The refused 65 must leave the earlier 8 in place; both records read below still show 8.
    EXPECT_EQ(call(302, 1, &v), 2u);
    EXPECT_EQ(call(302, 5, &v), 0u);
    uint8_t info[16];
    ASSERT_EQ(call(286, 0, info), 0u);
    EXPECT_EQ(at<uint16_t>(info, 0), 8u);
    EXPECT_EQ(at<uint16_t>(info, 4), 1u);
    uint8_t node[476];
    ASSERT_EQ(call(961, 0, node), 0u);
    EXPECT_EQ(at<uint16_t>(node, 456), 8u);
    EXPECT_EQ(node[71], 0);
    // This text is the host UUID stored through operation 51 earlier in the test, so the two parts
    // have to stay in this order.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(node + 24)), "0123");

    // Slot and domain ranges.
    w = 1023;
    EXPECT_EQ(call(55, 0, &w), 0u);
    w = 1024;
    EXPECT_EQ(call(55, 0, &w), 2u);
    w = 4095;
    EXPECT_EQ(call(64, 0, &w), 0u);
    w = 4096;
    EXPECT_EQ(call(64, 0, &w), 2u);
}

// The last two bytes are the low bytes of domain and slot, and the fourth has the index in its
// upper half. With a domain below 1024 its lower half takes two bits of each: slot 0x305, domain
// 0x2a7 and index 4 give 0x40 + 0xC + 0x2 = 0x4e. Domain 1024 fills all four bits, so index 2
// gives 0x24 and the slot's upper bits drop out.
TEST_F(PipelineOps, CardMacsCarrySlotAndDomain)
{
    struct {
        uint32_t slot, domain, index;
        uint8_t want[6];
    } cases[] = {
        {0x305, 0x2a7, 4, {0x02, 0x5A, 0x3D, 0x4e, 0xa7, 0x05}},
        {0x305, 1024, 2, {0x02, 0x5A, 0x3D, 0x24, 0x00, 0x05}},
        {0x3ff, 0xfff, 1, {0x02, 0x5A, 0x3D, 0x1f, 0xff, 0xff}},
    };
    for (const auto &c : cases) {
        uint32_t s = c.slot, d = c.domain;
        ASSERT_EQ(call(55, 0, &s), 0u);
        ASSERT_EQ(call(64, 0, &d), 0u);
        uint8_t m[6];
        ASSERT_EQ(call(75, c.index, m), 0u);
        EXPECT_EQ(memcmp(m, c.want, 6), 0) << c.slot << "/" << c.domain;
    }
    uint8_t m[6];
    // The key's 20 bits follow a fixed 9: 0xabcde becomes 9a, bc, de.
    ASSERT_EQ(call(465, 0xabcde, m), 0u);
    const uint8_t fixed[6] = {0x02, 0x5A, 0x3D, 0x9a, 0xbc, 0xde};
    EXPECT_EQ(memcmp(m, fixed, 6), 0);
}

TEST_F(PipelineOps, HeartbeatRestartsAndSupervisorTime)
{
    // The restart counter: 0 first, then 1 (logged).
    uint32_t a = 0xff, b = 0xff;
    uint32_t first = call(687, 0, &a);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(call(687, 0, &b), 0u);
    // The return value is a status and the counter comes back in the buffer. Comparing with a + 1
    // tests the step without relying on the starting value.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(call(687, 0, nullptr), 0xFFFFFFFFu);

    // Heartbeat present twice, lost twice: the stored byte follows.
    uint32_t hb = 1, out = 0;
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(193, 0, &out), 0u);
    EXPECT_EQ(out, 1u);
    hb = 0;
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(194, 0, &hb), 0u);
    ASSERT_EQ(call(193, 0, &out), 0u);
    EXPECT_EQ(out, 0u);

    // The supervisor's clock runs on from what it last sent.
    hsw_clock_set_virtual(0);
    // Both values are in milliseconds while the clock advances in microseconds: 2500000 adds 2500
    // ms, so the uptime becomes 5002500.
    uint64_t up = 5000000, start = 1700000000000ull;
    ASSERT_EQ(call(380, 0, &up), 0u);
    ASSERT_EQ(call(673, 0, &start), 0u);
    hsw_clock_advance(2500000);
    uint64_t now = 0;
    ASSERT_EQ(call(381, 0, &now), 0u);
    EXPECT_EQ(now, 5002500u);
    ASSERT_EQ(call(675, 0, &now), 0u);
    EXPECT_EQ(now, start + 5002500u);
    uint64_t split[2] = {};
    // The answer is two 64-bit words, so room for 8 bytes is refused. 5002500 ms then splits into
    // 5002 seconds and 500 milliseconds.
    EXPECT_EQ(call_count(1012, 0, split, 8), 2u);
    ASSERT_EQ(call_count(1012, 0, split, 16), 0u);
    EXPECT_EQ(split[0], 5002u);
    EXPECT_EQ(split[1], 500u);
    ASSERT_EQ(call_count(1011, 0, split, 16), 0u);
    EXPECT_EQ(split[0] * 1000 + split[1], start + 5002500u);
    hsw_clock_set_real();
}

}  // namespace
