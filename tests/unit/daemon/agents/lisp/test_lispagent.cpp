// The LISP agent on the recording call channel: its messages into the data
// path's LISP operations (byte layouts), the ageing timer's sweeps, the
// statistics walk in messages of at most 2000 entries, and the data path's
// notification relayed with no more records than it carries. Requests are
// built byte by byte here (TLV16).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dpa_aipc_platform.h"
#include "fw_env.h"
#include "agents/lisp/qk_lisp.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_notify.h"
#include "qk_upacket.h"

using bytes = std::vector<uint8_t>;

namespace {

// Appends the low n bytes of v, highest first: put(b, 0x0102, 2) adds 01 02. n must be 1 to 4,
// because a larger n would shift a 32-bit value by 32 bits or more.
void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
struct rec {
    uint32_t type;
    bytes value;
};
// Builds a payload of one level: a 4-byte record count, then for each record a 2-byte type, a
// 2-byte length and the value. One record {1, be(1)} becomes 00 00 00 01, 00 01, 00 04, 00 00 00
// 01. A value must stay below 65536 bytes to fit its length field.
bytes t16(const std::vector<rec> &recs)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const rec &r : recs) {
        put(b, r.type, 2);
        put(b, (uint32_t)r.value.size(), 2);
        b.insert(b.end(), r.value.begin(), r.value.end());
    }
    return b;
}
bytes be(uint32_t v, int n = 4)
{
    bytes b;
    put(b, v, n);
    return b;
}
// The inverse of put. It does no bounds check of its own, so the caller makes sure that at + n
// lies within b.
uint32_t num(const bytes &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b[at + i];
    return v;
}
// The records of a TLV16 payload of one level: type -> values.
std::vector<rec> untlv16(const bytes &b)
{
    std::vector<rec> out;
    if (b.size() < 4)
        return out;
    size_t at = 4;
    // The count in the payload is not enough to go by: the walk also stops when fewer than the 4
    // bytes of a record head are left.
    for (uint32_t i = 0, n = num(b, 0, 4); i < n && at + 4 <= b.size(); i++) {
        uint32_t t = num(b, at, 2), l = num(b, at + 2, 2);
        at += 4;
        // A record cut short ends the walk. The whole records before it are still returned.
        if (at + l > b.size())
            break;
        out.push_back({t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l))});
        at += l;
    }
    return out;
}
// Reads in the host's byte order, unlike num. The cache operation's input is a row of host-order
// words, while the TLV payloads are big-endian.
uint32_t le32(const bytes &b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

// Plays a data path with a map cache of adjustable size and content. The answer function installed
// in SetUp reads these members on each call, so a test can change them between two walks without
// installing it again.
class LispTest : public FwTest {
protected:
    // zero_every = z clears the counters of each z-th entry. second_only_every = s is applied
    // after it and moves the traffic of each s-th entry to the second counter. 0 turns either off.
    uint32_t map_entries = 0, zero_every = 0, second_only_every = 0;
    bool map_valid = true;
    // Counts the walk's calls, including the one answered with the end of the map.
    uint32_t walked = 0;

    void SetUp() override
    {
        FwTest::SetUp();
        bytes pri(fwt::SUP_MAC, fwt::SUP_MAC + 6);
        pri.resize(8, 0);
        dpadbl::dp().out_any[399] = pri;
        fwt::cpm(fwt::SUP_MAC, QK_CPM_CONN_HB, fwt::SUP_NODE);
        // The map cache: entry k (1..map_entries) after key k-1.
        dpadbl::dp().answer = [this](const dpadbl::call &c, void *b1, uint32_t, void *, uint32_t, uint32_t *st) {
            // False means the operation was not answered here; true means that the status and the
            // record below are the answer.
            if (c.opcode != LISP_OP_GET_MAPCACHE)
                return false;
            qk_lisp_walk_rec r;
            memcpy(&r, b1, sizeof r);
            walked++;
            r.valid = map_valid ? 1 : 0;
            // A walk starts at entry 1 and goes on after the key handed back. With map_entries = 3
            // the calls reach k = 1, 2, 3 and then 4, which gets status 3 and ends the walk.
            uint32_t k = r.cont ? r.key_addr + 1 : 1;
            *st = k > map_entries ? 3 : 0;
            r.entries = map_entries;
            r.eid = 0x0a000000 + k;
            r.locator = 0xc0a80001;
            r.count1 = zero_every && k % zero_every == 0 ? 0 : k;
            r.count2 = 0;
            if (second_only_every && k % second_only_every == 0) {
                r.count1 = 0;
                r.count2 = k;
            }
            // Comes back as key_addr in the next call, where adding 1 leads to the following
            // entry.
            r.next_key_addr = k;
            r.next_key_len = 0x10000 | 24;
            // The same buffer carries the request in and the answer out.
            memcpy(b1, &r, sizeof r);
            return true;
        };
        ASSERT_EQ(qk_lisp_agent_init(), 0);
        // What the agent's start itself called or sent is dropped, so that the tests count just
        // their own traffic.
        dpadbl::dp().calls.clear();
        fwt::sends().clear();
    }
    void TearDown() override
    {
        qk_lisp_agent_exit();
        // Both are globals that outlive the fixture. Left changed by a restart with 30 s or by a
        // half-finished count, they would move the expiry on which the next test sees its full
        // sweep.
        lisp_age = 600;
        lisp_age_sweep_count = 1;
        // The function holds a pointer to this fixture and must not stay installed after it.
        dpadbl::dp().answer = nullptr;
        FwTest::TearDown();
    }
    // Runs one request through the agent's message entry as a received frame: header, message at
    // AIPC_FRAME_DATA_OFF, cur at the message and length counted from the start of the frame.
    void deliver(uint32_t opcode, const bytes &payload)
    {
        bytes msg = fwt::hzq(opcode, 0x11, payload);
        uint32_t size = std::max<uint32_t>(DPA_AIPC_RX_BUF, (uint32_t)(AIPC_FRAME_DATA_OFF + msg.size()));
        qk_upacket_t *p = qk_alloc_upacket();
        p->pkt = qk_platform_alloc_packet(size);
        p->bufsize = size;
        memset(p->pkt, 0xAA, 6);
        memcpy(p->pkt + 6, fwt::SUP_MAC, 6);
        memcpy(p->pkt + AIPC_FRAME_DATA_OFF, msg.data(), msg.size());
        p->start = p->mac = p->pkt;
        p->cur = p->pkt + AIPC_FRAME_DATA_OFF;
        p->length = (int32_t)(AIPC_FRAME_DATA_OFF + msg.size());
        p->dev = aipc_physical_dev;
        // Taken after the packet is set up, so the comparison below covers the message processing
        // alone. It also holds for messages that fail to decode: a partly decoded structure has to
        // be given back too.
        uint32_t objects = qk_agent_heap->objects;
        qk_hzq_req_t req = fwt::req_of(p);
        qk_agent_process_msg(&req);
        EXPECT_EQ(qk_agent_heap->objects, objects) << "agent heap back, opcode " << opcode;
    }
    // The entry counts of the statistics messages sent.
    std::vector<uint32_t> stats_sent()
    {
        std::vector<uint32_t> v;
        for (const fwt::sent &s : fwt::sends())
            if (fwt::be32(s.msg, 20) == HZQ_OPC_LISP_EID_STATS) {
                // The opcode stands at byte 20 of a sent message and the TLV payload begins at
                // byte 44.
                bytes pl(s.msg.begin() + 44, s.msg.end());
                for (const rec &r : untlv16(pl))
                    if (r.type == 1)
                        v.push_back(num(r.value, 0, 4));
            }
        return v;
    }
};

TEST_F(LispTest, MessagesBecomeTheDataPathsOperations)
{
    qk_agent_handler_t h = nullptr;
    // The handlers are in the table because SetUp has already started the agent.
    for (uint32_t op : {167937u, 167938u, 167939u, 167941u, 167942u})
        EXPECT_EQ(qk_agent_lookup_handler(op, &h), 0) << op;
    EXPECT_EQ(qk_notify_table[QK_DP_NOTIFY_LISP].length[0], 20u);

    deliver(HZQ_OPC_LISP_IPV4_CACHE_OP, t16({{1, be(1)}, {2, be(0x0a010200)}, {3, be(24)}, {4, be(1)}, {5, be(0xc0a80102)}}));
    std::vector<dpadbl::call> c = dpadbl::calls_of(LISP_OP_PROCESS_CACHE_OP);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].in.size(), 20u);
    EXPECT_EQ(le32(c[0].in, 0), 1u);
    EXPECT_EQ(le32(c[0].in, 4), 0x0a010200u);
    EXPECT_EQ(le32(c[0].in, 8), 24u);
    EXPECT_EQ(le32(c[0].in, 12), 1u);
    EXPECT_EQ(le32(c[0].in, 16), 0xc0a80102u);

    // The same pool request with a choice of operation: 0 sets, 1 deletes, and 2 leads to no call.
    auto rloc = [](uint8_t op) {
        return t16({{9, {op}}, {4, be(100, 2)}, {5, be(0x0a000005)}, {6, be(0xffffff00)}, {7, be(0x0a000001)},
                    {8, be(0x1b050010)}, {22, {0x02, 0, 0, 0, 0, 0x07}}});
    };
    uint32_t asserts = 0, asserts_after = 0;
    qk_agent_get_assert_cnt(&asserts);
    deliver(HZQ_OPC_LISP_RLOC, rloc(0));
    qk_agent_get_assert_cnt(&asserts_after);
    EXPECT_EQ(asserts_after, asserts) << "decoded into the handler's own structure";
    c = dpadbl::calls_of(LISP_OP_SET_RLOC_POOL);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].in.size(), 28u);
    // By offset: operation at 0, VLAN 100 at 2 with its low byte first, the addresses at 4, 8 and
    // 12, four zero bytes at 16 although record 8 carried a value, and the MAC at 20. Bytes 1, 26
    // and 27 are filler, which makes 28.
    const bytes want = {0, 0, 100, 0, 10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 7, 0, 0};
    EXPECT_EQ(c[0].in, want) << "u8 op, u16 VLAN, three addresses in network order, LTL, MAC";
    deliver(HZQ_OPC_LISP_RLOC, rloc(1));
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_DEL_RLOC_POOL).size(), 1u);
    // The earlier calls have to go, since the count below expects none at all.
    dpadbl::dp().calls.clear();
    deliver(HZQ_OPC_LISP_RLOC, rloc(2));
    deliver(HZQ_OPC_LISP_GLOBAL_CONFIG, t16({{1, be(1)}, {2, be(1)}, {3, be(0x0a000009)}, {4, be(0)}}));
    auto lisp_calls = [] {
        size_t n = 0;
        for (uint16_t op : {LISP_OP_PROCESS_CACHE_OP, LISP_OP_SET_RLOC_POOL, LISP_OP_DEL_RLOC_POOL})
            n += dpadbl::calls_of(op).size();
        return n;
    };
    EXPECT_EQ(lisp_calls(), 0u) << "operation 2 and the global configuration reach nothing";
    // Claims nine records but holds a single byte after the count.
    deliver(HZQ_OPC_LISP_IPV4_CACHE_OP, bytes{0, 0, 0, 9, 1});
    EXPECT_EQ(lisp_calls(), 0u) << "undecodable";
}

// Expiries 1-39 age the incomplete entries; the 40th reports the
// statistics and ages everything; a restart with 30 s does it every second.
TEST_F(LispTest, AgeingTimerSweeps)
{
    map_entries = 3;
    std::vector<uint8_t> flags;
    for (int i = 0; i < 40; i++)
        qk_lisp_aging_timer_handler(nullptr);
    // The first input byte holds the flags: 1 for a sweep of incomplete entries, 3 for the full
    // one.
    for (const dpadbl::call &c : dpadbl::calls_of(LISP_OP_AGE_MAPCACHE))
        flags.push_back(c.in.at(0));
    ASSERT_EQ(flags.size(), 40u);
    EXPECT_EQ(std::count(flags.begin(), flags.begin() + 39, 1), 39);
    EXPECT_EQ(flags[39], 3);
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_RL_AGER).size(), 40u);
    EXPECT_EQ(stats_sent(), (std::vector<uint32_t>{3}));
    // With 600 s the full sweep falls on expiry 40, with 30 s on expiry 2: one expiry for each 15
    // s. The restart also begins the count anew, hence 1 and then 3 below.
    qk_restart_lisp_timer(30);
    EXPECT_NE(lisp_age_timer, 0u);
    dpadbl::dp().calls.clear();
    qk_lisp_aging_timer_handler(nullptr);
    qk_lisp_aging_timer_handler(nullptr);
    std::vector<dpadbl::call> c = dpadbl::calls_of(LISP_OP_AGE_MAPCACHE);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].in.at(0), 1);
    EXPECT_EQ(c[1].in.at(0), 3);
}

// The walk hands over one entry a call, and the agent gathers them until a message is full or the
// map ends: 4500 entries give 2000 + 2000 + 500.
TEST_F(LispTest, StatisticsGoInMessagesOfTwoThousand)
{
    map_entries = 4500;
    deliver(HZQ_OPC_LISP_EID_STATS_QUERY, {});
    EXPECT_EQ(stats_sent(), (std::vector<uint32_t>{2000, 2000, 500}));
    EXPECT_EQ(walked, 4501u) << "one entry a call, then the end";
    fwt::sends().clear();
    map_entries = 10;
    // Each entry number is a multiple of 1, so all ten entries have zero counters.
    zero_every = 1;
    qk_report_eid_stats();
    EXPECT_TRUE(stats_sent().empty()) << "no traffic, no message";
    // Entries 5 and 10 of the ten now have traffic, on the second counter alone, which gives the 2
    // expected below.
    second_only_every = 5;
    qk_report_eid_stats();
    EXPECT_EQ(stats_sent(), (std::vector<uint32_t>{2})) << "traffic on the second counter alone counts";
    fwt::sends().clear();
    second_only_every = 0;
    map_valid = false;
    qk_report_eid_stats();
    EXPECT_TRUE(stats_sent().empty());
}

// A data path without the map cache answers the ageing operations and the
// walk with status 2 (no handler): each is called once and then no more,
// while an ageing that fails (status 1) is tried on every expiry.
TEST_F(LispTest, AnOperationTheDataPathDoesNotServeIsCalledOnce)
{
    uint32_t age_status = 2;
    // Replaces the fixture's map cache. The status is captured by reference, so the later change
    // to 1 takes effect without a new function.
    dpadbl::dp().answer = [&age_status](const dpadbl::call &c, void *, uint32_t, void *, uint32_t, uint32_t *st) {
        if (c.opcode == LISP_OP_AGE_MAPCACHE)
            *st = age_status;
        else if (c.opcode == LISP_OP_RL_AGER || c.opcode == LISP_OP_GET_MAPCACHE)
            *st = 2;
        else
            return false;
        return true;
    };
    // Two full rounds of 40: without a memory of the refusal, expiry 80 and the query after it
    // would each start a walk again.
    for (int i = 0; i < 80; i++)
        qk_lisp_aging_timer_handler(nullptr);
    deliver(HZQ_OPC_LISP_EID_STATS_QUERY, {});
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_AGE_MAPCACHE).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_RL_AGER).size(), 1u);
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_GET_MAPCACHE).size(), 1u) << "the 40th expiry's walk, then none";
    EXPECT_TRUE(stats_sent().empty());

    // The agent remembers an operation that is not served until it is stopped and started again.
    qk_lisp_agent_exit();
    ASSERT_EQ(qk_lisp_agent_init(), 0);
    dpadbl::dp().calls.clear();
    age_status = 1;
    for (int i = 0; i < 3; i++)
        qk_lisp_aging_timer_handler(nullptr);
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_AGE_MAPCACHE).size(), 3u);
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_RL_AGER).size(), 1u) << "a restarted agent asks once again";
}

// The notification is registered for its 20-byte header: the records sent
// on are those the payload holds, whatever its count says.
TEST_F(LispTest, NotificationRelaysOnlyTheRecordsItCarries)
{
    // Room for the 20-byte header and two records of 20 bytes, while the header's last word claims
    // 1000 records.
    bytes n(20 + 2 * 20);
    uint32_t hdr[5] = {7, 5, 0x0a000001, 24, 1000};
    memcpy(n.data(), hdr, sizeof hdr);
    for (uint32_t i = 0; i < 2; i++) {
        uint32_t r[5] = {0x0a000100 + i, 24, 0xc0a80000 + i, 0, 0};
        memcpy(n.data() + 20 + 20 * i, r, sizeof r);
    }
    ASSERT_EQ(qk_send_dpa_notify_sized(QK_DP_NOTIFY_LISP, n.data(), (uint32_t)n.size()), 0);
    ASSERT_EQ(fwt::sends().size(), 1u);
    const bytes &msg = fwt::sends()[0].msg;
    EXPECT_EQ(fwt::be32(msg, 20), (uint32_t)HZQ_OPC_LISP_NOTIFY);
    bytes pl(msg.begin() + 44, msg.end());
    uint32_t count = 0, records = 0;
    // Record type 5 is the count sent on and type 6 one relayed entry. The count has to be
    // rewritten to 2 to agree with the entries that follow it.
    for (const rec &r : untlv16(pl)) {
        if (r.type == 5)
            count = num(r.value, 0, 4);
        if (r.type == 6)
            records++;
    }
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records, 2u);
}

// The reset's clean-up and the insertion's EID registration answer the data
// path's status: 0 when it served them, its failure otherwise.
TEST_F(LispTest, CleanupAndLocalEidRegistrationAnswerTheDataPathsStatus)
{
    uint32_t status = 0;
    dpadbl::dp().answer = [&status](const dpadbl::call &c, void *, uint32_t, void *, uint32_t, uint32_t *st) {
        if (c.opcode != LISP_OP_CLEANUP && c.opcode != LISP_OP_REG_LOCAL_EIDS)
            return false;
        *st = status;
        return true;
    };
    EXPECT_EQ(qk_lisp_cleanup(), 0);
    EXPECT_EQ(qk_lisp_agent_register_local_eids(), 0);
    std::vector<dpadbl::call> c = dpadbl::calls_of(LISP_OP_REG_LOCAL_EIDS);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].in, bytes{1});
    EXPECT_EQ(dpadbl::calls_of(LISP_OP_CLEANUP).size(), 1u);
    // Captured by reference above, so the next two calls meet a failure, and the 5 has to come
    // back unchanged.
    status = 5;
    EXPECT_EQ(qk_lisp_cleanup(), 5);
    EXPECT_EQ(qk_lisp_agent_register_local_eids(), 5);
}
