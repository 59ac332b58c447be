// The distributed firewall on the port-table fixture: segments through the
// ingress and egress stages of two virtual ports (handshake, data, closes,
// RST, drops and their counters, LEARN_ONLY), FTP PORT tracking, the limits
// and the replace, ageing on the tick counter, the operations' records and
// refusals, the port property image, and the teardown's deferred free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "pt_fixture.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_sched_stats.h"
#include "security/qk_dfw.h"
#include "vmk/vmk_fault.h"
#include "vmk/vmk_pkt.h"

namespace {

constexpr uint32_t A = 60, B = 61;  // two virtual ports; VM a behind A, b behind B
constexpr uint32_t IP_A = 0x0a000005, IP_B = 0x0a000006;
constexpr uint16_t FIN = 0x01, SYN = 0x02, RST = 0x04, ACK = 0x10;

// A TCP segment in a frame (untagged Ethernet, 20-byte IPv4 header) with its
// context as the parse leaves it.
struct segment {
    std::vector<uint8_t> frame;
    qk_packet_context ctx;
    qk_platform_pkt_t pkt = nullptr;

    segment(uint32_t sip, uint32_t dip, uint16_t sp, uint16_t dp, uint16_t flags, uint32_t seq = 0,
            uint32_t ack = 0, const std::string &payload = "")
        : frame(54 + payload.size(), 0)
    {
        memset(&ctx, 0, sizeof ctx);
        uint8_t *t = frame.data() + 34;
        put16(t, sp);
        put16(t + 2, dp);
        put32(t + 4, seq);
        put32(t + 8, ack);
        put16(t + 12, (uint16_t)(0x5000 | flags));
        memcpy(t + 20, payload.data(), payload.size());
        if (vmk_PktAllocWithHeadroom((uint32_t)frame.size(), 0, &pkt) == VMK_OK)
            memcpy(qk_platform_packet_contents(pkt), frame.data(), frame.size());
        ctx.platform_pkt = pkt;
        ctx.l2_valid = 1;
        ctx.l3_type = QK_L3_IPV4;
        ctx.rx_type = QK_RX_IPV4;
        ctx.l3_offset = 14;
        ctx.l4_offset = 34;
        ctx.hdr_len = 54;
        ctx.mapped_len = (uint16_t)frame.size();
        ctx.ip_proto = 6;
        ctx.ip_sa = sip;
        ctx.ip_da = dip;
        ctx.l4_sport = sp;
        ctx.l4_dport = dp;
        ctx.tcp_offset_flags = (uint16_t)(0x5000 | flags);
        ctx.parsed_mask = 0xffffffff;
        ctx.h.raw = pkt ? qk_platform_packet_contents(pkt) + 34 : nullptr;
    }
    ~segment()
    {
        if (ctx.platform_pkt)
            qk_platform_free_packet(ctx.platform_pkt);
    }
    static void put16(uint8_t *p, uint32_t v)
    {
        p[0] = (uint8_t)(v >> 8);
        p[1] = (uint8_t)v;
    }
    static void put32(uint8_t *p, uint32_t v)
    {
        put16(p, v >> 16);
        put16(p + 2, v);
    }
};

class Dfw : public pt::PortTable {
protected:
    void SetUp() override
    {
        pt::PortTable::SetUp();
        // The pool's pages, as the module's platform start makes them.
        if (qk_mempool_heap == VMK_INVALID_HEAP_ID) {
            ASSERT_EQ(qk_platform_vmk_init(), 0);
        }
        max_dfw_flows = QK_DFW_DEFAULT_MAX_FLOWS;
        vovad_uptime = 1000;
        for (uint32_t l : {A, B})
            create(l, QK_PORT_TYPE_VIRT);
        ASSERT_EQ(feature(QK_DFW_ENABLED), 0u);
        ASSERT_EQ(dfw_global_flag, QK_DFW_ENABLED);
        for (uint32_t l : {A, B}) {
            ASSERT_EQ(port_enable(l, 1), 0u);
            ASSERT_EQ(entry(l)->dfw_ready, 1);
        }
        // No timer queue here: the passes are run by hand, as the timer would.
        qk_vovad_dfw_aging_timer_running = 1;
    }
    void TearDown() override
    {
        qk_vovad_dfw_aging_timer_running = 0;
        pt::PortTable::TearDown();
        qk_vovad_dfw_exit();
    }
    static uint32_t feature(uint8_t state) { return qk_vovad_set_dfw_feature_enable(0, &state); }
    static uint32_t port_enable(uint32_t ltl, uint8_t v) { return qk_vovad_set_dfw_port_enable(ltl, &v); }

    // A frame from the VM behind `from` to the VM behind `to`, through the
    // sender's ingress stage and the receiver's egress stage: true if it
    // passed both.
    static bool pass(segment &s, uint32_t from, uint32_t to)
    {
        s.ctx.src_ltl = from;
        if (qk_port_vovad_ingress_dfw_stage(&s.ctx) != QK_STAGE_CONTINUE)
            return false;
        s.ctx.dest_ltl = to;
        return qk_port_vovad_egress_dfw_stage(&s.ctx) == QK_STAGE_CONTINUE;
    }
    static bool a_to_b(uint16_t flags, uint32_t seq = 0, uint32_t ack = 0, uint16_t sp = 40000, uint16_t dp = 80)
    {
        segment s(IP_A, IP_B, sp, dp, flags, seq, ack);
        return pass(s, A, B);
    }
    static bool b_to_a(uint16_t flags, uint32_t seq = 0, uint32_t ack = 0, uint16_t sp = 80, uint16_t dp = 40000)
    {
        segment s(IP_B, IP_A, sp, dp, flags, seq, ack);
        return pass(s, B, A);
    }
    // The flow of a port's table: its flags, or -1 when absent.
    static int flow(uint32_t ltl, uint32_t local, uint32_t remote, uint16_t lp, uint16_t rp)
    {
        qk_dfw_flow_info info = {};
        info.key = {local, remote, lp, rp, 6, {}};
        return qk_vovad_dfw_get_entry(entry(ltl), &info) == 0 ? info.flags : -1;
    }
    static int flow_a(uint16_t lp = 40000, uint16_t rp = 80) { return flow(A, IP_A, IP_B, lp, rp); }
    static int state_a() { return flow_a() < 0 ? -1 : flow_a() & 0xf; }
    static uint64_t counter(uint32_t ltl, uint32_t c) { return entry(ltl)->stats.dfw[c]; }
    static void open(uint32_t isn_a = 100, uint32_t isn_b = 500)
    {
        ASSERT_TRUE(a_to_b(SYN, isn_a));
        ASSERT_TRUE(b_to_a(SYN | ACK, isn_b, isn_a + 1));
        ASSERT_TRUE(a_to_b(ACK, isn_a + 1, isn_b + 1));
        ASSERT_EQ(state_a(), (int)STATE_ESTABLISHED);
    }
    static qk_dfw_flow_info add(uint32_t ltl, uint32_t i, uint16_t flags = STATE_SYN_RECV)
    {
        qk_dfw_flow_info info = {};
        info.key = {0x0b000000 + i, 0x0c000000, (uint16_t)(1000 + i % 60000), 80, 6, {}};
        info.flags = flags;
        info.status = qk_vovad_dfw_add_entry(entry(ltl), &info);
        return info;
    }
    // An FTP control connection from a (port 40020) to b's port 21, the data
    // connection its PORT command announced (a's 1025 from b's 20), opened.
    static void ftp_open(qk_dfw_flow_info *ctrl, qk_dfw_flow_info *data)
    {
        ASSERT_TRUE(a_to_b(SYN, 100, 0, 40020, 21));
        ASSERT_TRUE(b_to_a(SYN | ACK, 500, 101, 21, 40020));
        ASSERT_TRUE(a_to_b(ACK, 101, 501, 40020, 21));
        segment port(IP_A, IP_B, 40020, 21, ACK, 101, 501, "PORT 10,0,0,5,4,1\r\n");
        ASSERT_TRUE(pass(port, A, B));
        ASSERT_TRUE(b_to_a(SYN, 900, 0, 20, 1025));
        ASSERT_TRUE(a_to_b(SYN | ACK, 1200, 901, 1025, 20));
        ASSERT_TRUE(b_to_a(ACK, 901, 1201, 20, 1025));
        *ctrl = {};
        ctrl->key = {IP_A, IP_B, 40020, 21, 6, {}};
        ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), ctrl), 0u);
        *data = {};
        data->key = {IP_A, IP_B, 1025, 20, 6, {}};
        ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), data), 0u);
    }
};

// The three-way handshake, data with the egress lookup bypassed, the close
// by FIN/ACK/FIN/ACK; the flow is in both ports' tables and goes from both.
TEST_F(Dfw, HandshakeDataAndCloseKeepAndDeleteTheFlowOnBothPorts)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(flow(B, IP_B, IP_A, 80, 40000) & 0xf, (int)STATE_ESTABLISHED);
    EXPECT_EQ(counter(A, QK_DFW_CTR_CREATED), 1u);
    EXPECT_EQ(counter(B, QK_DFW_CTR_CREATED), 1u);
    segment d(IP_A, IP_B, 40000, 80, ACK, 101, 501, "hello");
    d.ctx.src_ltl = A;
    ASSERT_EQ(qk_port_vovad_ingress_dfw_stage(&d.ctx), QK_STAGE_CONTINUE);
    EXPECT_EQ(d.ctx.bypass_dfw, 1);
    EXPECT_TRUE(b_to_a(ACK, 501, 106));
    EXPECT_TRUE(a_to_b(FIN | ACK, 106, 501));
    EXPECT_EQ(state_a(), (int)STATE_FIN_RECV);
    EXPECT_TRUE(b_to_a(ACK, 501, 107));
    EXPECT_EQ(state_a(), (int)STATE_ESTABLISHED_ONE_DIR);
    EXPECT_TRUE(b_to_a(FIN | ACK, 501, 107));
    EXPECT_EQ(state_a(), (int)STATE_2ND_FIN_RECV);
    EXPECT_TRUE(a_to_b(ACK, 107, 502));
    EXPECT_EQ(flow_a(), -1);
    EXPECT_EQ(flow(B, IP_B, IP_A, 80, 40000), -1);
    EXPECT_EQ(counter(A, QK_DFW_CTR_DELETED), 1u);
    EXPECT_EQ(entry(A)->dfw_flow_count, 0);
    EXPECT_EQ(total_dfw_entries, 0);
}

// A FIN at sequence number 2^32 - 1: its acknowledgement wraps to 0 and
// still counts, on either side, and the close deletes the flow.
TEST_F(Dfw, ACloseWhoseAcknowledgementsWrapDeletesTheFlow)
{
    ASSERT_NO_FATAL_FAILURE(open(0xfffffffeu, 500));
    EXPECT_TRUE(a_to_b(FIN | ACK, 0xffffffffu, 501));
    EXPECT_TRUE(b_to_a(ACK, 501, 0));
    EXPECT_EQ(state_a(), (int)STATE_ESTABLISHED_ONE_DIR);
    EXPECT_TRUE(b_to_a(FIN | ACK, 501, 0));
    EXPECT_TRUE(a_to_b(ACK, 0, 502));
    EXPECT_EQ(state_a(), -1);
    // The second FIN at 2^32 - 1.
    ASSERT_NO_FATAL_FAILURE(open(7000, 0xfffffffeu));
    EXPECT_TRUE(a_to_b(FIN | ACK, 7001, 0xffffffffu));
    EXPECT_TRUE(b_to_a(ACK, 0xffffffffu, 7002));
    EXPECT_TRUE(b_to_a(FIN | ACK, 0xffffffffu, 7002));
    EXPECT_EQ(state_a(), (int)STATE_2ND_FIN_RECV);
    EXPECT_TRUE(a_to_b(ACK, 7002, 0));
    EXPECT_EQ(state_a(), -1);
}

// Segments no stack would send to open a connection are dropped and counted
// by direction; RST deletes a flow in any state and passes.
TEST_F(Dfw, SegmentsOutsideAProperOpeningAreDroppedAndCounted)
{
    EXPECT_FALSE(a_to_b(ACK, 1, 1));
    EXPECT_EQ(counter(A, QK_DFW_CTR_NO_CONN), 1u);
    // Into A from outside (B has no flow either: dropped at B's ingress).
    EXPECT_FALSE(b_to_a(SYN | ACK, 5, 6, 81, 40001));
    EXPECT_EQ(counter(B, QK_DFW_CTR_SYN_ACK), 1u);
    EXPECT_FALSE(a_to_b(SYN | FIN, 9, 0, 40002, 80));
    EXPECT_EQ(flow_a(40002, 80), -1);
    // An ACK from the side that sent the SYN.
    ASSERT_TRUE(a_to_b(SYN, 100, 0, 40003, 80));
    EXPECT_FALSE(a_to_b(ACK, 101, 1, 40003, 80));
    // A SYN on an established connection.
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_FALSE(a_to_b(SYN, 100));
    EXPECT_EQ(counter(A, QK_DFW_CTR_SYN), 1u);
    EXPECT_EQ(counter(A, QK_DFW_CTR_SYN + QK_DFW_CTR_EGRESS), 0u);
    EXPECT_TRUE(b_to_a(RST | ACK, 501, 101));
    EXPECT_EQ(flow_a(), -1);
    // A half-open flow goes with a RST too.
    ASSERT_TRUE(a_to_b(SYN, 300, 0, 40004, 80));
    EXPECT_TRUE(b_to_a(RST | ACK, 0, 301, 80, 40004));
    EXPECT_EQ(flow_a(40004, 80), -1);
}

// LEARN_ONLY passes what ENABLED drops and learns a connection seen
// mid-stream as established; switching modes keeps the flows.
TEST_F(Dfw, LearnOnlyLearnsMidStreamFlowsAndDropsNothing)
{
    ASSERT_EQ(feature(QK_DFW_LEARN_ONLY), 0u);
    EXPECT_TRUE(a_to_b(ACK, 5000, 9000));
    EXPECT_EQ(state_a(), (int)STATE_ESTABLISHED);
    EXPECT_EQ(counter(A, QK_DFW_CTR_NO_CONN), 0u);
    EXPECT_TRUE(b_to_a(SYN | ACK, 1, 2, 81, 40001));
    EXPECT_TRUE(a_to_b(SYN, 77));
    ASSERT_EQ(feature(QK_DFW_ENABLED), 0u);
    EXPECT_EQ(state_a(), (int)STATE_ESTABLISHED);
    EXPECT_FALSE(a_to_b(SYN, 77));
}

// A data segment of an established flow passes while a writer rewrites its
// entry all the time: a lock-free miss is decided again under the lock.
TEST_F(Dfw, DataNeverDropsWhileItsEntryIsBeingRewritten)
{
    ASSERT_NO_FATAL_FAILURE(open());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        qk_dfw_flow_info info = {};
        info.key = {IP_A, IP_B, 40000, 80, 6, {}};
        while (!stop.load()) {
            qk_write_lock(&entry(A)->dfw_lock);
            qk_dfw_flow_info cur = info;
            if (qk_vovad_dfw_get_entry(entry(A), &cur) == 0)
                qk_vovad_dfw_update_entry(entry(A), &cur);
            qk_write_unlock(&entry(A)->dfw_lock);
        }
    });
    int drops = 0;
    for (int i = 0; i < 20000; i++) {
        segment d(IP_A, IP_B, 40000, 80, ACK, 101, 501);
        d.ctx.src_ltl = A;
        drops += qk_port_vovad_ingress_dfw_stage(&d.ctx) != QK_STAGE_CONTINUE;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(counter(A, QK_DFW_CTR_NO_CONN), 0u);
}

// Eight ports adding flows at once never pass the global maximum.
TEST_F(Dfw, ConcurrentAddsNeverPassTheGlobalMaximum)
{
    std::vector<uint32_t> ports;
    for (uint32_t l = 70; l < 78; l++) {
        create(l, QK_PORT_TYPE_VIRT);
        ASSERT_EQ(port_enable(l, 1), 0u);
        ports.push_back(l);
    }
    max_dfw_flows = 100;
    std::vector<std::thread> threads;
    std::atomic<int> added{0};
    for (uint32_t l : ports)
        threads.emplace_back([&, l] {
            for (uint32_t i = 0; i < 50; i++)
                added += add(l, i).status == 0;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(added.load(), 100);
    EXPECT_EQ(total_dfw_entries, 100);
}

// Two switches of the feature at once (the agent's calls run on several
// threads): operation 1092 twice, or 1092 beside 1089's new limit, which
// restarts an enabled feature. Each tests the state and builds or frees the
// globals; the two never interleave, so the globals are whole for the state
// left, and that state is one the two calls leave in some order.
TEST_F(Dfw, TwoFeatureSwitchesAtOnceLeaveTheGlobalsOfOneState)
{
    constexpr uint8_t NEW_LIMIT = 0xff;  // 1089: the default limit again
    constexpr uint32_t OFF = 1u << QK_DFW_DISABLED, ON = 1u << QK_DFW_ENABLED, LEARN = 1u << QK_DFW_LEARN_ONLY;
    struct {
        uint8_t from, a, b;
        uint32_t left;  // the states either order leaves
    } cases[] = {
        {QK_DFW_DISABLED, QK_DFW_ENABLED, QK_DFW_ENABLED, ON},
        {QK_DFW_DISABLED, QK_DFW_ENABLED, QK_DFW_LEARN_ONLY, ON | LEARN},
        {QK_DFW_ENABLED, QK_DFW_DISABLED, QK_DFW_DISABLED, OFF},
        {QK_DFW_ENABLED, QK_DFW_DISABLED, QK_DFW_LEARN_ONLY, OFF | LEARN},
        {QK_DFW_ENABLED, NEW_LIMIT, QK_DFW_DISABLED, OFF},
        {QK_DFW_ENABLED, NEW_LIMIT, NEW_LIMIT, ON},
    };
    auto call = [](uint8_t s) {
        if (s != NEW_LIMIT)
            return feature(s);
        qk_dfw_globals_req g = {};
        g.action = QK_DFW_ACTION_SET_MAX;
        g.max_flows = QK_DFW_DEFAULT_MAX_FLOWS;
        return qk_vovad_get_dfw_globals(0, &g);
    };
    for (int round = 0; round < 20 && !HasFailure(); round++) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "round " << round << ": from " << (int)c.from << ", calls "
                                            << (int)c.a << " and " << (int)c.b);
            ASSERT_EQ(feature(c.from), 0u);
            std::atomic<int> ready{0};
            auto run = [&](uint8_t s) {
                ready++;
                while (ready.load() < 2)
                    std::this_thread::yield();
                EXPECT_EQ(call(s), 0u);
            };
            std::thread ta(run, c.a), tb(run, c.b);
            ta.join();
            tb.join();
            uint8_t st = dfw_global_flag;
            EXPECT_TRUE(st <= QK_DFW_LEARN_ONLY && (c.left & (1u << st))) << "state " << (int)st;
            qk_heap_t *heap = qk_heap_find("dfwflow");
            if (st == QK_DFW_DISABLED) {
                EXPECT_EQ(heap, nullptr);
                EXPECT_EQ(qk_dfwflow_heap, nullptr);
                EXPECT_EQ(dfwflow_mempool, nullptr);
                EXPECT_EQ(l1_bheap, nullptr);
            } else {
                EXPECT_NE(heap, nullptr);
                EXPECT_EQ(qk_dfwflow_heap, heap);
                EXPECT_NE(dfwflow_mempool, nullptr);
                EXPECT_EQ(dfwflow_mempool, qk_mempool_find("dfwflow"));
                EXPECT_NE(l1_bheap, nullptr);
            }
            if (HasFailure())
                break;
        }
    }
}

// A port's firewall set up (operation 1091) while the feature goes off: a
// table made between the switch-off's walk of the ports and its free of the
// flow heap would point into the freed heap. A frame-path reader section
// held open keeps the switch-off in that window (its barrier waits for the
// reader) while the port is set up.
TEST_F(Dfw, APortSetUpWhileTheFeatureGoesOffKeepsNoTable)
{
    std::atomic<bool> reading{false}, done_reading{false};
    std::thread reader([&] {
        qk_dp_read_begin();
        reading = true;
        while (!done_reading.load())
            std::this_thread::yield();
        qk_dp_read_end();
    });
    while (!reading.load())
        std::this_thread::yield();
    std::thread off([] { EXPECT_EQ(feature(QK_DFW_DISABLED), 0u); });
    // The walk has taken A's table down; the heap is freed only after the
    // reader has gone.
    while (__atomic_load_n(&entry(A)->dfw_ready, __ATOMIC_ACQUIRE) != 0)
        std::this_thread::yield();
    EXPECT_EQ(dfw_global_flag, QK_DFW_ENABLED) << "the switch-off ended before the reader";
    port_enable(A, 1);
    done_reading = true;
    reader.join();
    off.join();
    EXPECT_EQ(dfw_global_flag, QK_DFW_DISABLED);
    EXPECT_EQ(entry(A)->dfw_ready, 0);
    EXPECT_EQ(entry(A)->dfw_table, nullptr);
}

// The global limit answers 7 (operation 1089 sets it); at 10,000 flows a
// port answers 8 and a new connection takes over the oldest half-open flow
// of its bucket (DENIED_PORT when the bucket has none).
TEST_F(Dfw, LimitsRefuseAndTheFullPortReplacesItsOldestHalfOpenFlow)
{
    qk_dfw_globals_req g = {};
    g.action = QK_DFW_ACTION_SET_MAX;
    g.max_flows = 100;
    ASSERT_EQ(qk_vovad_get_dfw_globals(0, &g), 0u);
    // The restart discarded the tables (the fixture's ports have no device,
    // so the enable's walk of valid ports passes them over).
    EXPECT_EQ(entry(A)->dfw_ready, 0);
    ASSERT_EQ(port_enable(A, 1), 0u);
    for (uint32_t i = 0; i < 100; i++)
        ASSERT_EQ(add(A, i).status, 0u) << i;
    EXPECT_EQ(add(A, 100).status, QK_DFW_GLOBAL_LIMIT);
    EXPECT_FALSE(a_to_b(SYN, 1));
    EXPECT_EQ(counter(A, QK_DFW_CTR_DENIED_GBL), 1u);

    g.max_flows = QK_DFW_DEFAULT_MAX_FLOWS;
    ASSERT_EQ(qk_vovad_get_dfw_globals(0, &g), 0u);
    ASSERT_EQ(port_enable(A, 1), 0u);
    ASSERT_EQ(port_enable(B, 1), 0u);
    // Two half-open flows in the new connection's bucket, seen at 120 and
    // 80, and the port filled up to its limit.
    auto bucket_of = [](uint16_t lp) {
        qk_dfw_flow_key k = {IP_A, IP_B, lp, 80, 6, {}};
        return qk_dfw_flow_hash(&k) & QK_DFW_BUCKET_MASK;
    };
    const uint32_t bucket = bucket_of(40000);
    std::vector<uint16_t> in_bucket;
    for (uint32_t lp = 1; lp < 65535 && in_bucket.size() < 2; lp++)
        if (lp != 40000 && bucket_of((uint16_t)lp) == bucket)
            in_bucket.push_back((uint16_t)lp);
    ASSERT_EQ(in_bucket.size(), 2u);
    qk_dfw_flow_entry *half[2];
    for (int h = 0; h < 2; h++) {
        qk_dfw_flow_info f = {};
        f.key = {IP_A, IP_B, in_bucket[h], 80, 6, {}};
        f.flags = STATE_SYN_RECV;
        ASSERT_EQ(qk_vovad_dfw_add_entry(entry(A), &f), 0u);
        ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), &f), 0u);
        half[h] = f.entry;
    }
    half[0]->last_seen = 120;
    half[1]->last_seen = 80;
    for (uint32_t i = 0; entry(A)->dfw_flow_count < QK_DFW_PORT_MAX_FLOWS; i++)
        ASSERT_EQ(add(A, i).status, 0u);
    EXPECT_EQ(add(A, 20000).status, QK_DFW_PORT_LIMIT);
    ASSERT_TRUE(a_to_b(SYN, 1));
    EXPECT_EQ(counter(A, QK_DFW_CTR_REPLACED), 1u);
    EXPECT_EQ(entry(A)->dfw_flow_count, QK_DFW_PORT_MAX_FLOWS);
    EXPECT_EQ(state_a(), (int)STATE_SYN_RECV);
    EXPECT_EQ(flow_a(in_bucket[1], 80), -1);
    EXPECT_EQ(flow_a(in_bucket[0], 80), STATE_SYN_RECV);
    // Once the bucket holds no half-open flow the next SYN is refused.
    for (qk_dfw_flow_entry *e = entry(A)->dfw_table->head[bucket].first; e; e = e->next)
        e->flags = (uint16_t)((e->flags & ~0xf) | STATE_ESTABLISHED);
    qk_dfw_flow_key k = {IP_A, IP_B, in_bucket[1], 80, 6, {}};
    ASSERT_EQ(qk_dfw_flow_hash(&k) & QK_DFW_BUCKET_MASK, bucket);
    EXPECT_FALSE(a_to_b(SYN, 1, 0, in_bucket[1], 80));
    EXPECT_EQ(counter(A, QK_DFW_CTR_DENIED_PORT), 1u);
}

// A half-open flow idle 2,999 ticks stays and goes at 3,000; an idle
// established flow is parked on the established-free list and re-armed 23
// times, then deleted on the 24th round.
TEST_F(Dfw, IdleFlowsAgeOutAfterTheirLimits)
{
    ASSERT_TRUE(a_to_b(SYN, 100, 0, 40010, 80));
    qk_vovad_dfw_flowage();  // the poll phase schedules the flow's group
    const uint32_t seen = vovad_uptime - 1;  // the add's tick
    vovad_uptime = seen + 2998;
    qk_vovad_dfw_flowage();
    EXPECT_NE(flow_a(40010, 80), -1);
    qk_vovad_dfw_flowage();
    EXPECT_EQ(flow_a(40010, 80), -1);
    EXPECT_EQ(counter(A, QK_DFW_CTR_AGED), 1u);
    EXPECT_EQ(entry(A)->dfw_flow_count, 0);

    ASSERT_NO_FATAL_FAILURE(open());
    qk_vovad_dfw_flowage();
    // A few passes a round: the poll phase visits one port a pass.
    auto round_passes = [] {
        vovad_uptime += 3000;
        for (int i = 0; i < 3; i++)
            qk_vovad_dfw_flowage();
    };
    for (int round = 1; round <= 23; round++) {
        round_passes();
        ASSERT_NE(flow_a(), -1) << round;
        EXPECT_TRUE(flow_a() & QK_DFW_EST_FREE);
        EXPECT_EQ(entry(A)->dfw_table->head[QK_DFW_EST_FREE_LIST].count, 1u);
    }
    round_passes();
    EXPECT_EQ(flow_a(), -1);
    EXPECT_EQ(entry(A)->dfw_table->head[QK_DFW_EST_FREE_LIST].count, 0u);
}

// Active FTP: a PORT command on the control connection announces the data
// connection, whose SYN from port 20 is then admitted; an unannounced one,
// and a PORT naming another address, are dropped.
TEST_F(Dfw, AnnouncedFtpDataPassesAndTheUnannouncedIsDropped)
{
    ASSERT_TRUE(a_to_b(SYN, 100, 0, 40020, 21));
    ASSERT_TRUE(b_to_a(SYN | ACK, 500, 101, 21, 40020));
    ASSERT_TRUE(a_to_b(ACK, 101, 501, 40020, 21));
    EXPECT_TRUE(flow_a(40020, 21) & QK_DFW_FTP_CTRL);
    EXPECT_FALSE(b_to_a(SYN, 900, 0, 20, 1025));
    EXPECT_EQ(counter(B, QK_DFW_CTR_FTP_DATA), 1u);
    {
        segment bad(IP_A, IP_B, 40020, 21, ACK, 101, 501, "PORT 10,0,0,9,4,1\r\n");
        EXPECT_FALSE(pass(bad, A, B));
    }
    segment port(IP_A, IP_B, 40020, 21, ACK, 101, 501, "PORT 10,0,0,5,4,1\r\n");
    ASSERT_TRUE(pass(port, A, B));
    EXPECT_EQ(flow_a(1025, 20) & 0xf, (int)STATE_FTP_DATA);
    EXPECT_TRUE(b_to_a(SYN, 900, 0, 20, 1025));
    EXPECT_TRUE(a_to_b(SYN | ACK, 1200, 901, 1025, 20));
    EXPECT_TRUE(b_to_a(ACK, 901, 1201, 20, 1025));
    EXPECT_EQ(flow_a(1025, 20) & 0xf, (int)STATE_ESTABLISHED);
}

// The PORT argument's fields: terminators within four characters, base-0
// numbers cut to 8 bits, the sender's address or 0.
TEST(DfwFtp, PortArgumentsParseOrAreRefused)
{
    qk_packet_context ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ip_sa = IP_A;
    ctx.ip_da = IP_B;
    struct row {
        const char *arg;
        uint32_t result;
        uint16_t port;
    } rows[] = {
        {"10,0,0,5,4,1\r", 0, 1025},  {"10,0,0,5,4,010\r", 0, 1032}, {"0,0,0,0,4,257\r", 0, 1025},
        {"10,0,0,5,,1\r", 0, 1},      {"10,0,0,5,4,1", 5, 0},       {"10,0,0,5,1024,1\r", 5, 0},
        {"10,0,0,5,4,1234\r", 5, 0},  {"10,0,0,6,4,1\r", 1, 0},     {"10,0,0", 5, 0},
    };
    for (const row &r : rows) {
        qk_dfw_flow_key k = {};
        uint32_t got = qk_dfw_parse_ftp(&ctx, r.arg, (uint32_t)strlen(r.arg), &k, QK_DFW_STAGE_INGRESS);
        EXPECT_EQ(got, r.result) << r.arg;
        if (got == 0) {
            EXPECT_EQ(k.local_port, r.port) << r.arg;
            EXPECT_EQ(k.remote_port, 20);
            EXPECT_EQ(k.local_ip, IP_A);
        }
    }
}

// Operation 1087 pages 250 flows as 100, 100 and 50 records and adds a
// series; the operations refuse bad requests with status 1.
TEST_F(Dfw, OperationsListInPagesAndRefuseBadRequests)
{
    auto *req = new qk_dfw_entry_req();
    req->action = 0;
    req->rec[0].key = {0x0a000001, 0x0a000002, 250, 7777, 6, {}};
    ASSERT_EQ(qk_vovad_get_dfw_entry(A, req), 0u);
    EXPECT_EQ(entry(A)->dfw_flow_count, 250);
    EXPECT_EQ(flow(A, 0x0a000002, 0x0a000003, 251, 7778), STATE_SYN_RECV);
    std::vector<uint32_t> pages;
    std::vector<uint8_t> more;
    memset(req, 0, sizeof *req);
    do {
        req->action = 3;
        req->requested = 100;
        ASSERT_EQ(qk_vovad_get_dfw_entry(A, req), 0u);
        pages.push_back(req->returned);
        more.push_back(req->resume);
    } while (req->resume && pages.size() < 5);
    EXPECT_EQ(pages, (std::vector<uint32_t>{100, 100, 50}));
    EXPECT_EQ(more, (std::vector<uint8_t>{1, 1, 0}));
    memset(req, 0, sizeof *req);
    req->action = 5;
    req->requested = 10;
    req->list = 3;
    EXPECT_EQ(qk_vovad_get_dfw_entry(A, req), 1u);
    req->action = 9;
    EXPECT_EQ(qk_vovad_get_dfw_entry(A, req), 1u);
    EXPECT_EQ(qk_vovad_get_dfw_entry(1048, req), 1u);
    delete req;

    uint16_t bucket = 4096;
    EXPECT_EQ(qk_vovad_get_dfw_flow_bucket(A, &bucket), 1u);
    qk_dfw_globals_req g = {};
    g.action = QK_DFW_ACTION_START_THREADS;
    g.write_threads = 12;
    g.read_threads = 9;
    EXPECT_EQ(qk_vovad_get_dfw_port_globals(A, &g), 1u);
    EXPECT_EQ(dfw_thr_pltfm_info, nullptr);
    uint8_t state = 3;
    EXPECT_EQ(qk_vovad_set_dfw_feature_enable(0, &state), 1u);
    EXPECT_EQ(dfw_global_flag, QK_DFW_ENABLED);
    qk_dfw_tcp_sess_stats st = {};
    ASSERT_EQ(qk_get_dfw_tcp_sess_stats(A, &st), 0u);
    EXPECT_EQ(st.state[STATE_SYN_RECV], 250u);
}

// The property image: one established flow as its fixed bytes, an FTP pair,
// the restore into a new table, and images refused whole before any flow
// is added.
TEST_F(Dfw, PropertyImageRoundTripsAndBadImagesAddNothing)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(qk_dfw_requested_pod_size(A), 8000u);
    std::vector<uint8_t> img(8000, 0xee);
    ASSERT_EQ(qkpod_dfw_state_get(A, img.data(), (uint32_t)img.size()), 0u);
    auto w = [&](size_t at) {
        uint32_t v;
        memcpy(&v, img.data() + at, 4);
        return v;
    };
    std::vector<uint32_t> words;
    for (size_t at = 0; at < 44; at += 4)
        words.push_back(w(at));
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 44, 1, 0, 1, IP_A, IP_B, (40000u << 16) | 80, 1, 0, 0xffffffff}));
    EXPECT_EQ(w(44), 0u);
    char small[31];
    EXPECT_EQ(qkpod_dfw_state_get(A, small, sizeof small), (uint32_t)-1);

    // Restored into a fresh table on port C.
    constexpr uint32_t C = 62;
    create(C, QK_PORT_TYPE_VIRT);
    struct bad {
        const char *what;
        size_t at;
        uint32_t value;
    } bads[] = {{"length above the data", 4, 8001}, {"length below the header", 4, 28},
                {"flow count past the end", 16, 2}, {"FTP count past the end", 36, 1},
                {"no end marker", 40, 0},           {"wrong section type", 32, 7},
                {"counts beyond 10,000", 16, 0x40000000}};
    for (const bad &b : bads) {
        std::vector<uint8_t> x = img;
        memcpy(x.data() + b.at, &b.value, 4);
        EXPECT_EQ(qkpod_dfw_state_set(C, x.data(), (uint32_t)x.size()), (uint32_t)-1) << b.what;
        EXPECT_EQ(entry(C)->dfw_ready, 0) << b.what;
    }
    ASSERT_EQ(qkpod_dfw_state_set(C, img.data(), (uint32_t)img.size()), 0u);
    EXPECT_EQ(flow(C, IP_A, IP_B, 40000, 80) & 0xf, (int)STATE_ESTABLISHED);
    EXPECT_EQ(counter(C, QK_DFW_CTR_CREATED), 1u);
    // The table exists now: a second restore is refused.
    EXPECT_EQ(qkpod_dfw_state_set(C, img.data(), (uint32_t)img.size()), (uint32_t)-1);
    EXPECT_EQ(qkpod_dfw_state_set(C, "init=0", 7), 0u);
}

// A port's table torn down while a frame-path reader may walk it is freed
// only after the reader is done.
TEST_F(Dfw, ATableTornDownUnderAReaderIsFreedAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(open());
    qk_dp_defer_barrier();
    qk_dp_read_begin();
    qk_dfw_port_table *t = qk_dfw_table(entry(A));
    ASSERT_NE(t, nullptr);
    std::thread([] { EXPECT_EQ(port_enable(A, 0), 0u); }).join();
    EXPECT_EQ(entry(A)->dfw_ready, 0);
    EXPECT_EQ(qk_dfw_table(entry(A)), nullptr);
    // Still readable: the reader's walk goes on.
    uint32_t n = 0;
    for (uint32_t b = 0; b < QK_DFW_BUCKETS; b++)
        for (qk_dfw_flow_entry *e = qk_dfw_first(&t->head[b]); e; e = qk_dfw_next(e))
            n++;
    EXPECT_EQ(n, 1u);
    EXPECT_GT(qk_dp_defer_pending(), 0u);
    qk_dp_read_end();
    qk_dp_defer_barrier();
    EXPECT_EQ(qk_dp_defer_pending(), 0u);
    EXPECT_EQ(total_dfw_entries, 1);  // B's flow
}

// The free list's grace: an entry deleted at tick t is neither reused nor
// released before t + 3; an entry stamped again after its delete (a
// lock-free refresh that found it just before) keeps its grace while an
// older one behind it is reused and released.
TEST_F(Dfw, DeletedEntriesWaitMoreThanTwoTicksBeforeReuseOrRelease)
{
    qk_dfw_port_table *t = entry(A)->dfw_table;
    qk_dfw_list_head &fl = t->head[QK_DFW_FREE_LIST];
    auto key = [](uint32_t i) { return qk_dfw_flow_key{0x0b000000 + i, 0x0c000000, (uint16_t)(1000 + i), 80, 6, {}}; };
    auto ptr = [&](uint32_t i) {
        qk_dfw_flow_info f = {};
        f.key = key(i);
        return qk_vovad_dfw_get_entry(entry(A), &f) == 0 ? f.entry : nullptr;
    };
    auto del = [&](uint32_t i) {
        qk_dfw_flow_info f = {};
        f.key = key(i);
        return qk_vovad_dfw_delete_entry(entry(A), &f);
    };
    ASSERT_EQ(add(A, 1).status, 0u);
    qk_dfw_flow_entry *x = ptr(1);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(del(1), 0u);  // at 1000
    EXPECT_EQ(x->flags, QK_DFW_DELETED);
    EXPECT_EQ(fl.count, 1u);
    vovad_uptime = 1002;
    EXPECT_EQ(qk_vovad_dfw_free_flowentry_ltl(entry(A)), 0u);
    EXPECT_EQ(fl.count, 1u);
    ASSERT_EQ(add(A, 2).status, 0u);
    qk_dfw_flow_entry *y = ptr(2);
    EXPECT_NE(y, x);  // from the pool
    EXPECT_EQ(fl.count, 1u);
    vovad_uptime = 1003;
    ASSERT_EQ(add(A, 3).status, 0u);
    EXPECT_EQ(ptr(3), x);
    EXPECT_EQ(fl.count, 0u);
    EXPECT_EQ(fl.tail, nullptr);

    // Deleted at 1003, y stamped again at 1005: at 1006 x is reused.
    ASSERT_EQ(del(2), 0u);
    ASSERT_EQ(del(3), 0u);
    ASSERT_EQ(fl.first, y);
    y->last_seen = 1005;
    vovad_uptime = 1006;
    ASSERT_EQ(add(A, 4).status, 0u);
    EXPECT_EQ(ptr(4), x);
    EXPECT_EQ(fl.first, y);
    EXPECT_EQ(fl.tail, y);
    // x deleted at 1006, y stamped at 1007: at 1009 x goes, y stays.
    ASSERT_EQ(del(4), 0u);
    y->last_seen = 1007;
    vovad_uptime = 1009;
    EXPECT_EQ(qk_vovad_dfw_free_flowentry_ltl(entry(A)), 0u);
    EXPECT_EQ(fl.count, 1u);
    EXPECT_EQ(fl.first, y);
    EXPECT_EQ(fl.tail, y);
    vovad_uptime = 1010;
    EXPECT_EQ(qk_vovad_dfw_free_flowentry_ltl(entry(A)), 0u);
    EXPECT_EQ(fl.count, 0u);
    EXPECT_EQ(fl.first, nullptr);
    EXPECT_EQ(fl.tail, nullptr);
}

// A port of 7500 flows or more takes over the first entry of the
// established-free list that still has ESTABLISHED_FREE, and its flow count
// and the total stay as they were; at 7499 it takes a new entry.
TEST_F(Dfw, AFullishPortTakesOverAnIdleEstablishedFlow)
{
    qk_dfw_port_table *t = entry(A)->dfw_table;
    qk_dfw_flow_entry *parked[2];
    for (uint32_t h = 0; h < 2; h++) {
        qk_dfw_flow_info f = add(A, 100000 + h, STATE_ESTABLISHED);
        ASSERT_EQ(f.status, 0u);
        ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), &f), 0u);
        parked[h] = f.entry;
    }
    // parked[1] is first on the list but has lost its mark.
    parked[0]->flags |= QK_DFW_EST_FREE;
    qk_vovad_dfw_add_entry_to_est_freelist(t, parked[0]);
    qk_vovad_dfw_add_entry_to_est_freelist(t, parked[1]);
    ASSERT_EQ(t->head[QK_DFW_EST_FREE_LIST].first, parked[1]);
    for (uint32_t i = 0; entry(A)->dfw_flow_count < QK_DFW_TAKEOVER_FLOWS - 1; i++)
        ASSERT_EQ(add(A, i).status, 0u);
    ASSERT_EQ(add(A, 200000).status, 0u);
    EXPECT_EQ(entry(A)->dfw_flow_count, QK_DFW_TAKEOVER_FLOWS);
    EXPECT_EQ(t->head[QK_DFW_EST_FREE_LIST].count, 2u);
    const int32_t total = total_dfw_entries;
    qk_dfw_flow_info n = add(A, 200001);
    ASSERT_EQ(n.status, 0u);
    ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), &n), 0u);
    EXPECT_EQ(n.entry, parked[0]);
    EXPECT_EQ(n.flags, STATE_SYN_RECV);
    EXPECT_EQ(entry(A)->dfw_flow_count, QK_DFW_TAKEOVER_FLOWS);
    EXPECT_EQ(total_dfw_entries, total);
    EXPECT_EQ(t->head[QK_DFW_EST_FREE_LIST].count, 1u);
    EXPECT_EQ(t->head[QK_DFW_EST_FREE_LIST].first, parked[1]);
    qk_dfw_flow_info gone = {};
    gone.key = {0x0b000000 + 100000, 0x0c000000, (uint16_t)(1000 + 100000 % 60000), 80, 6, {}};
    EXPECT_NE(qk_vovad_dfw_get_entry(entry(A), &gone), 0u);
}

// The counts never go below zero.
TEST_F(Dfw, FlowCountsStopAtZero)
{
    struct row {
        int32_t from, by, to;
    } rows[] = {{3, 5, 0}, {0, 1, 0}, {5, 2, 3}, {-2, 1, -2}};
    for (const row &r : rows) {
        entry(A)->dfw_flow_count = r.from;
        qk_dfw_decr_port_entries(entry(A), r.by);
        EXPECT_EQ(entry(A)->dfw_flow_count, r.to) << r.from << " - " << r.by;
        total_dfw_entries = r.from;
        qk_dfw_decr_total_entries(r.by);
        EXPECT_EQ(total_dfw_entries, r.to) << r.from << " - " << r.by;
    }
    entry(A)->dfw_flow_count = 0;
    total_dfw_entries = 0;
    qk_dfw_incr_port_entries(nullptr);
}

// Operation 1088: a bucket's flow count, 0 on a port without a table; a
// missing buffer, an LTL of 1048 and a bucket past 4095 are refused.
TEST_F(Dfw, Operation1088CountsABucketsFlows)
{
    ASSERT_NO_FATAL_FAILURE(open());
    qk_dfw_flow_key k = {IP_A, IP_B, 40000, 80, 6, {}};
    const uint16_t bucket = (uint16_t)(qk_dfw_flow_hash(&k) & QK_DFW_BUCKET_MASK);
    uint16_t b = bucket;
    ASSERT_EQ(qk_vovad_get_dfw_flow_bucket(A, &b), 0u);
    EXPECT_EQ(b, 1u);
    b = (uint16_t)((bucket + 1) & QK_DFW_BUCKET_MASK);
    ASSERT_EQ(qk_vovad_get_dfw_flow_bucket(A, &b), 0u);
    EXPECT_EQ(b, 0u);
    ASSERT_EQ(port_enable(B, 2), 0u);  // any value but 1 frees the table
    EXPECT_EQ(entry(B)->dfw_ready, 0);
    b = bucket;
    ASSERT_EQ(qk_vovad_get_dfw_flow_bucket(B, &b), 0u);
    EXPECT_EQ(b, 0u);
    b = bucket;
    EXPECT_EQ(qk_vovad_get_dfw_flow_bucket(1048, &b), 1u);
    EXPECT_EQ(qk_vovad_get_dfw_flow_bucket(A, nullptr), 1u);
    // The session counters of a port without a table stay as sent.
    qk_dfw_tcp_sess_stats st;
    memset(&st, 0x5a, sizeof st);
    ASSERT_EQ(qk_get_dfw_tcp_sess_stats(B, &st), 0u);
    EXPECT_EQ(st.state[0], 0x5a5a5a5a5a5a5a5aull);
    // Operation 1090 with action 0 answers the port's usage.
    qk_dfw_globals_req g = {};
    ASSERT_EQ(qk_vovad_get_dfw_port_globals(A, &g), 0u);
    EXPECT_EQ(g.port_table_ready, 1);
    EXPECT_EQ(g.port_flow_count, 1u);
    EXPECT_EQ(g.requested_pod_size, 8000u);
}

// A frame from an LTL without a valid port entry is dropped by the ingress
// stage, which records the missing source port in the drop-reason word.
TEST_F(Dfw, TheIngressStageDropsAFrameOfNoPortAndSaysWhy)
{
    const uint8_t flags = qk_debug_print_qkvleafdfw;
    qk_debug_print_qkvleafdfw = (uint8_t)(flags | QKDEBUG_ERROR);
    static std::vector<uint8_t> area(0x10000 + 16);
    qk_log_set_buffer_ptr(area.data(), 0x10000);  // guard words at both ends
    ASSERT_EQ(qk_log_init(), 0u);
    qk_log_start(0);
    qk_log_clear();
    qk_sched_stats_clear();
    segment s(IP_A, IP_B, 40000, 80, SYN, 1);
    s.ctx.src_ltl = 70;  // no port
    EXPECT_EQ(qk_port_vovad_ingress_dfw_stage(&s.ctx), QK_STAGE_DROP);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_DROP_REASON) & QK_DROP_REASON_NO_SRC_PORT, QK_DROP_REASON_NO_SRC_PORT);
    qk_sched_stats_clear();
    s.ctx.dest_ltl = 70;
    EXPECT_EQ(qk_port_vovad_egress_dfw_stage(&s.ctx), QK_STAGE_DROP);
    EXPECT_EQ(qk_sched_stats_get(QK_SS_DROP_REASON), 0u);
    qk_debug_print_qkvleafdfw = flags;
    // Each stage's line names the stage.
    std::string text;
    qk_log_entry_rec_t r{};
    r.cursor = ~0ull;
    while (qk_get_log_entry(0, &r) == 0)
        text += std::string(r.text) + "\n";
    qk_log_exit();
    qk_log_set_buffer_ptr(nullptr, 0);
    EXPECT_NE(text.find("qk_port_vovad_ingress_dfw_stage: Port Entry is NULL for 70"), std::string::npos) << text;
    EXPECT_NE(text.find("qk_port_vovad_egress_dfw_stage: Port Entry is NULL for 70"), std::string::npos) << text;
}

// The timeout phase ends with a port whose last due group it emptied; a
// port due behind it waits for the next pass.
TEST_F(Dfw, ThePassEndsWithAPortItEmptied)
{
    last_polled_value = 0;
    ASSERT_EQ(add(A, 1).status, 0u);  // seen at 1000
    qk_vovad_dfw_flowage();           // 1001: A's group scheduled, A in the first-level heap
    ASSERT_EQ(add(B, 2).status, 0u);  // seen at 1001
    qk_vovad_dfw_flowage();           // 1002: B's
    ASSERT_TRUE(bitset_first_bit(qk_dfw_used(A)) >= 0);
    ASSERT_TRUE(bitset_first_bit(qk_dfw_used(B)) >= 0);
    vovad_uptime = 4001;
    qk_vovad_dfw_flowage();  // 4002: both due, A first
    EXPECT_EQ(entry(A)->dfw_flow_count, 0);
    EXPECT_LT(bitset_first_bit(qk_dfw_used(A)), 0);
    EXPECT_EQ(entry(B)->dfw_flow_count, 1);
    qk_vovad_dfw_flowage();
    EXPECT_EQ(entry(B)->dfw_flow_count, 0);
    EXPECT_EQ(counter(B, QK_DFW_CTR_AGED), 1u);
}


// The requested property size: 32 without flows, then 12 bytes a flow and
// the header rounded up to the next step of 8000 above.
TEST_F(Dfw, TheRequestedPropertySizeGrowsInStepsOf8000)
{
    EXPECT_EQ(qk_dfw_requested_pod_size(A), 32u);
    struct row {
        uint32_t flows, size;
    } rows[] = {{1, 8000}, {663, 8000}, {664, 16000}, {665, 16000}, {1330, 16000}, {1331, 24000}};
    uint32_t n = 0;
    for (const row &r : rows) {
        for (; n < r.flows; n++)
            ASSERT_EQ(add(A, n).status, 0u);
        EXPECT_EQ(qk_dfw_requested_pod_size(A), r.size) << r.flows;
    }
    ASSERT_EQ(port_enable(B, 0), 0u);
    EXPECT_EQ(qk_dfw_requested_pod_size(B), 0u);
    EXPECT_EQ(qk_dfw_requested_pod_size(1048), 0u);
}

// Operation 1087's FTP listing: the control flow, then its data flow under
// the control flow's bucket with last seen 0; the free list's listing.
TEST_F(Dfw, Operation1087ListsFtpPairsAndTheFreeList)
{
    qk_dfw_flow_info ctrl, data;
    ASSERT_NO_FATAL_FAILURE(ftp_open(&ctrl, &data));
    auto *req = new qk_dfw_entry_req();
    req->action = 4;
    req->requested = 100;
    ASSERT_EQ(qk_vovad_get_dfw_entry(A, req), 0u);
    ASSERT_EQ(req->returned, 2u);
    EXPECT_EQ(req->resume, 0u);
    EXPECT_EQ(req->rec[0].key.local_port, 40020u);
    EXPECT_EQ(req->rec[0].flags, ctrl.flags);
    EXPECT_EQ(req->rec[0].bucket, ctrl.bucket);
    EXPECT_EQ(req->rec[0].last_seen, vovad_uptime);
    EXPECT_EQ(req->rec[1].key.local_port, 1025u);
    EXPECT_EQ(req->rec[1].key.remote_port, 20u);
    EXPECT_EQ(req->rec[1].flags, data.flags);
    EXPECT_TRUE(req->rec[1].flags & QK_DFW_FTP_DATA);
    EXPECT_EQ(req->rec[1].bucket, ctrl.bucket);
    EXPECT_EQ(req->rec[1].last_seen, 0u);

    ASSERT_EQ(qk_vovad_dfw_delete_entry(entry(A), &data), 0u);
    memset(req, 0, sizeof *req);
    req->action = 5;
    req->requested = 10;
    req->list = QK_DFW_FREE_LIST;
    ASSERT_EQ(qk_vovad_get_dfw_entry(A, req), 0u);
    ASSERT_EQ(req->returned, 1u);
    EXPECT_EQ(req->rec[0].key.local_port, 1025u);
    EXPECT_EQ(req->rec[0].flags, QK_DFW_DELETED);
    EXPECT_EQ(req->rec[0].bucket, QK_DFW_FREE_LIST);
    delete req;
}

// A PORT command whose argument cannot be parsed drops the control segment
// and counts PARSE_FAIL on the stage's side, in LEARN_ONLY too (where it
// passes).
TEST_F(Dfw, AnUnparsablePortCommandIsDroppedAndCounted)
{
    ASSERT_TRUE(a_to_b(SYN, 100, 0, 40020, 21));
    ASSERT_TRUE(b_to_a(SYN | ACK, 500, 101, 21, 40020));
    ASSERT_TRUE(a_to_b(ACK, 101, 501, 40020, 21));
    {
        segment bad(IP_A, IP_B, 40020, 21, ACK, 101, 501, "PORT 10,0,0,5,4,1234\r\n");
        EXPECT_FALSE(pass(bad, A, B));
    }
    EXPECT_EQ(counter(A, QK_DFW_CTR_PARSE_FAIL), 1u);
    EXPECT_EQ(counter(A, QK_DFW_CTR_PARSE_FAIL + QK_DFW_CTR_EGRESS), 0u);
    ASSERT_EQ(feature(QK_DFW_LEARN_ONLY), 0u);
    segment bad(IP_A, IP_B, 40020, 21, ACK, 101, 501, "PORT 10,0,0,5,4,1234\r\n");
    EXPECT_TRUE(pass(bad, A, B));
    EXPECT_EQ(counter(A, QK_DFW_CTR_PARSE_FAIL), 2u);
    EXPECT_EQ(flow_a(1025, 20), -1);
}

// An established flow parked idle keeps its mark through plain data (the
// lock-free refresh); the next segment that takes the locked path clears it
// and takes the flow off the established-free list.
TEST_F(Dfw, TheLockedPathTakesAParkedFlowOffTheEstablishedFreeList)
{
    ASSERT_NO_FATAL_FAILURE(open());
    qk_dfw_flow_info f = {};
    f.key = {IP_A, IP_B, 40000, 80, 6, {}};
    ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), &f), 0u);
    qk_write_lock(&entry(A)->dfw_lock);
    EXPECT_EQ(qk_dfw_age_flow(entry(A), f.entry), -1);
    qk_write_unlock(&entry(A)->dfw_lock);
    qk_dfw_list_head &est = entry(A)->dfw_table->head[QK_DFW_EST_FREE_LIST];
    ASSERT_EQ(est.count, 1u);
    ASSERT_TRUE(flow_a() & QK_DFW_EST_FREE);
    EXPECT_TRUE(a_to_b(ACK, 101, 501));
    EXPECT_TRUE(flow_a() & QK_DFW_EST_FREE);
    EXPECT_TRUE(a_to_b(FIN | ACK, 101, 501));
    EXPECT_EQ(state_a(), (int)STATE_FIN_RECV);
    EXPECT_FALSE(flow_a() & QK_DFW_EST_FREE);
    EXPECT_EQ(est.count, 0u);
    EXPECT_EQ(est.first, nullptr);
    f = {};
    f.key = {IP_A, IP_B, 40000, 80, 6, {}};
    ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), &f), 0u);
    EXPECT_EQ(f.est_age_count, 0u);
}

// An FTP pair in the property image: the control record, then its data
// record; restored, each flow names the other in its auxiliary key.
TEST_F(Dfw, AnFtpPairSurvivesThePropertyImage)
{
    qk_dfw_flow_info ctrl, data;
    ASSERT_NO_FATAL_FAILURE(ftp_open(&ctrl, &data));
    std::vector<uint8_t> img(8000, 0);
    ASSERT_EQ(qkpod_dfw_state_get(A, img.data(), (uint32_t)img.size()), 0u);
    auto w = [&](size_t at) {
        uint32_t v;
        memcpy(&v, img.data() + at, 4);
        return v;
    };
    EXPECT_EQ(w(16), 0u);  // no plain flow
    EXPECT_EQ(w(20), QK_DFW_FTP_TLV_ENTRIES);
    ASSERT_EQ(w(24), 2u);
    EXPECT_EQ(w(36), (40020u << 16) | 21);
    EXPECT_EQ(w(48), (1025u << 16) | 20);
    EXPECT_EQ(w(4), 56u);
    constexpr uint32_t C = 62;
    create(C, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(qkpod_dfw_state_set(C, img.data(), (uint32_t)img.size()), 0u);
    qk_dfw_flow_info c = {}, d = {};
    c.key = ctrl.key;
    d.key = data.key;
    ASSERT_EQ(qk_vovad_dfw_get_entry(entry(C), &c), 0u);
    ASSERT_EQ(qk_vovad_dfw_get_entry(entry(C), &d), 0u);
    EXPECT_EQ(c.flags, STATE_ESTABLISHED | QK_DFW_FTP_CTRL);
    EXPECT_EQ(d.flags, STATE_ESTABLISHED | QK_DFW_FTP_DATA);
    EXPECT_EQ(memcmp(&c.ftp_aux_key, &data.key, sizeof data.key), 0);
    EXPECT_EQ(memcmp(&d.ftp_aux_key, &ctrl.key, sizeof ctrl.key), 0);
    EXPECT_EQ(counter(C, QK_DFW_CTR_CREATED), 2u);
}

// Frames the stages do not examine pass both without a flow: UDP, IPv6,
// ARP and IPv4 fragments after the first; a TCP first fragment is examined.
TEST_F(Dfw, OnlyTcpAndFirstFragmentsAreExamined)
{
    struct row {
        const char *what;
        uint8_t l3, proto, frag;
        bool passes;
    } rows[] = {{"udp", QK_L3_IPV4, 17, 0, true},       {"ipv6", QK_L3_IPV6, 6, 0, true},
                {"arp", QK_L3_ARP, 0, 0, true},         {"later fragment", QK_L3_IPV4, 6, 1, true},
                {"tcp ack of no flow", QK_L3_IPV4, 6, 0, false}};
    for (const row &r : rows) {
        segment s(IP_A, IP_B, 40000, 80, ACK, 1, 1);
        s.ctx.l3_type = r.l3;
        s.ctx.ip_proto = r.proto;
        s.ctx.ip_frag = r.frag;
        EXPECT_EQ(pass(s, A, B), r.passes) << r.what;
        segment e(IP_A, IP_B, 40000, 80, ACK, 1, 1);
        e.ctx.l3_type = r.l3;
        e.ctx.ip_proto = r.proto;
        e.ctx.ip_frag = r.frag;
        e.ctx.dest_ltl = B;
        EXPECT_EQ(qk_port_vovad_egress_dfw_stage(&e.ctx) == QK_STAGE_CONTINUE, r.passes) << r.what;
    }
    EXPECT_EQ(counter(A, QK_DFW_CTR_NO_CONN), 1u);
    EXPECT_EQ(counter(B, QK_DFW_CTR_NO_CONN + QK_DFW_CTR_EGRESS), 1u);
    EXPECT_EQ(entry(A)->dfw_flow_count, 0);
}

// Data that the ingress check found established passes the egress stage
// unexamined, even where the receiving port has no flow for it.
TEST_F(Dfw, DataPassedAtIngressBypassesTheEgressStage)
{
    ASSERT_NO_FATAL_FAILURE(open());
    qk_dfw_flow_info f = {};
    f.key = {IP_B, IP_A, 80, 40000, 6, {}};
    ASSERT_EQ(qk_vovad_dfw_delete_entry(entry(B), &f), 0u);
    EXPECT_TRUE(a_to_b(ACK, 101, 501));
    segment s(IP_A, IP_B, 40000, 80, ACK, 101, 501);
    s.ctx.dest_ltl = B;
    EXPECT_EQ(qk_port_vovad_egress_dfw_stage(&s.ctx), QK_STAGE_DROP);  // no ingress check before
}

// A data segment whose TCP header is not all mapped, its transport group
// not parsed yet: the ingress stage's parse maps the rest and reads the
// frame's ports, so the flow's data passes.
TEST_F(Dfw, ASegmentWithItsTcpHeaderCutIsParsedWholeAndPasses)
{
    ASSERT_NO_FATAL_FAILURE(open());
    segment s(IP_A, IP_B, 40000, 80, ACK, 101, 501);
    s.ctx.len = (uint32_t)s.frame.size();
    s.ctx.mapped_len = 40;  // the TCP header's first 6 bytes
    s.ctx.parsed_mask = QK_HF_L2 | QK_HF_IPV4;
    s.ctx.l4_sport = s.ctx.l4_dport = 0;
    EXPECT_TRUE(pass(s, A, B));
    EXPECT_EQ(s.ctx.l4_sport, 40000);
    EXPECT_EQ(s.ctx.l4_dport, 80);
    EXPECT_EQ(s.ctx.parsed_mask & QK_HF_L4, QK_HF_L4);
}

// Data of an FTP data connection (port 20) takes the locked path, which
// refreshes its control connection too.
TEST_F(Dfw, FtpDataRefreshesItsControlConnection)
{
    qk_dfw_flow_info ctrl, data;
    ASSERT_NO_FATAL_FAILURE(ftp_open(&ctrl, &data));
    ctrl.entry->last_seen = 10;
    data.entry->last_seen = 10;
    vovad_uptime = 1500;
    EXPECT_TRUE(a_to_b(ACK, 1201, 901, 1025, 20));
    EXPECT_EQ(data.entry->last_seen, 1500u);
    EXPECT_EQ(ctrl.entry->last_seen, 1500u);
    // From the server's port 20 the same, at the server's ingress (its
    // copy of the control connection); a's egress is bypassed.
    qk_dfw_flow_info bctrl = {};
    bctrl.key = {IP_B, IP_A, 21, 40020, 6, {}};
    ASSERT_EQ(qk_vovad_dfw_get_entry(entry(B), &bctrl), 0u);
    bctrl.entry->last_seen = 10;
    ctrl.entry->last_seen = 10;
    EXPECT_TRUE(b_to_a(ACK, 901, 1201, 20, 1025));
    EXPECT_EQ(bctrl.entry->last_seen, 1500u);
    EXPECT_EQ(ctrl.entry->last_seen, 10u);
}

// The full step's rows, on a flow as the lookup found it: the state, the
// sides of the FINs, the sequences; the answer, the action, what it sets.
TEST_F(Dfw, TheFullStepDecidesByStateSideAndSequence)
{
    constexpr uint16_t S1 = 1 << QK_DFW_STAGE_SHIFT, S2 = 2 << QK_DFW_STAGE_SHIFT;
    constexpr uint16_t F2 = 2 << QK_DFW_STAGE2_SHIFT;
    struct row {
        const char *what;
        uint16_t flags;
        uint32_t fin1, fin2;
        uint16_t tcp, sp, dp;
        uint32_t seq, ack;
        uint32_t answer, action, state, acked, ftp_ctrl, new_fin1, new_fin2;
    } rows[] = {
        {"2: ACK from the SYN-ACK's side refreshes", STATE_SYN_ACK_RECV | S1, 1, 0, ACK, 40000, 80, 5, 6, 0,
         QK_DFW_ACT_REFRESH, STATE_SYN_ACK_RECV, 0, 0, 1, 0},
        {"1: ACK from the SYN's side drops", STATE_SYN_RECV | S1, 1, 0, ACK, 40000, 80, 5, 6, QK_DFW_DROP,
         QK_DFW_ACT_NONE, STATE_SYN_RECV, 0, 0, 1, 0},
        {"4: crossed FINs", STATE_FIN_RECV | S2, 200, 0, FIN | ACK, 40000, 80, 600, 200, 0, QK_DFW_ACT_UPDATE,
         STATE_2ND_FIN_RECV, 0, 0, 200, 600},
        {"4: FIN acked and FIN", STATE_FIN_RECV | S2, 200, 0, FIN | ACK, 40000, 80, 600, 201, 0,
         QK_DFW_ACT_UPDATE, STATE_2ND_FIN_RECV, 1, 0, 200, 600},
        {"4: an older ACK changes nothing", STATE_FIN_RECV | S2, 200, 0, FIN | ACK, 40000, 80, 600, 150, 0,
         QK_DFW_ACT_NONE, STATE_FIN_RECV, 0, 0, 200, 0},
        {"6: first FIN acked once", STATE_2ND_FIN_RECV | S2 | F2, 200, 600, ACK, 40000, 80, 5, 300, 0,
         QK_DFW_ACT_UPDATE, STATE_2ND_FIN_RECV, 1, 0, 200, 600},
        {"6: then the second", STATE_2ND_FIN_RECV | S2 | F2 | QK_DFW_FIN1_ACKED, 200, 600, ACK, 40000, 80, 5, 300, 0,
         QK_DFW_ACT_DELETE, STATE_2ND_FIN_RECV, 1, 0, 200, 600},
        {"6: an ACK for neither", STATE_2ND_FIN_RECV | S2 | F2, 200, 600, ACK, 40000, 80, 5, 100, 0,
         QK_DFW_ACT_NONE, STATE_2ND_FIN_RECV, 0, 0, 200, 600},
        {"3: FTP control without port 21", STATE_ESTABLISHED | S1 | QK_DFW_FTP_CTRL, 1, 0, ACK, 40000, 80, 5, 6, 0,
         QK_DFW_ACT_UPDATE, STATE_ESTABLISHED, 0, 0, 1, 0},
        {"7: port 20 without SYN opens", STATE_FTP_DATA | QK_DFW_FTP_DATA, 0, 0, ACK, 1025, 20, 5, 6, 0,
         QK_DFW_ACT_UPDATE, STATE_SYN_RECV, 0, 0, 1, 0},
        {"7: other ports do nothing", STATE_FTP_DATA | QK_DFW_FTP_DATA, 0, 0, ACK, 1025, 80, 5, 6, 0,
         QK_DFW_ACT_NONE, STATE_FTP_DATA, 0, 0, 0, 0},
        {"3: SYN drops", STATE_ESTABLISHED | S1, 1, 0, SYN, 40000, 80, 5, 0, QK_DFW_DROP, QK_DFW_ACT_NONE,
         STATE_ESTABLISHED, 0, 0, 1, 0},
        {"5: SYN drops", STATE_ESTABLISHED_ONE_DIR | S1, 9, 0, SYN, 40000, 80, 5, 0, QK_DFW_DROP, QK_DFW_ACT_NONE,
         STATE_ESTABLISHED_ONE_DIR, 0, 0, 9, 0},
        {"0: unknown", 0, 0, 0, ACK, 40000, 80, 5, 6, QK_DFW_DROP, QK_DFW_ACT_NONE, 0, 0, 0, 0, 0},
        {"9: unknown", 9, 0, 0, ACK, 40000, 80, 5, 6, QK_DFW_DROP, QK_DFW_ACT_NONE, 9, 0, 0, 0, 0},
    };
    for (const row &r : rows) {
        segment s(IP_A, IP_B, r.sp, r.dp, r.tcp, r.seq, r.ack);
        qk_dfw_flow_info info = {};
        info.flags = r.flags;
        info.fin_seq1 = r.fin1;
        info.fin_seq2 = r.fin2;
        qk_dfw_action act = {};
        EXPECT_EQ(qk_dfw_update_fsm(&s.ctx, &info, entry(A), &act, QK_DFW_STAGE_INGRESS), r.answer) << r.what;
        EXPECT_EQ(act.action, r.action) << r.what;
        if (r.action == QK_DFW_ACT_NONE && r.answer == QK_DFW_DROP)
            continue;
        EXPECT_EQ(act.new_state, r.state) << r.what;
        EXPECT_EQ(act.fin1_acked, r.acked) << r.what;
        EXPECT_EQ(act.ftp_ctrl, r.ftp_ctrl) << r.what;
        EXPECT_EQ(act.fin_seq1, r.new_fin1) << r.what;
        EXPECT_EQ(act.fin_seq2, r.new_fin2) << r.what;
    }
    EXPECT_EQ(counter(A, QK_DFW_CTR_SYN), 2u);
}

// A flow already present is not added again; a delete zeroes the cookies;
// operation 1090 reports the free list and 1105 clears the counters.
TEST_F(Dfw, AddDeleteAndThePortOperationsOnTheirResults)
{
    qk_dfw_flow_info f = add(A, 7);
    ASSERT_EQ(f.status, 0u);
    EXPECT_EQ(add(A, 7).status, QK_DFW_ERR);
    EXPECT_EQ(entry(A)->dfw_flow_count, 1);
    EXPECT_EQ(total_dfw_entries, 1);
    qk_dfw_flow_key k = {0x0b000007, 0x0c000000, 1007, 80, 6, {}};
    uint32_t n = 0;
    for (qk_dfw_flow_entry *e = entry(A)->dfw_table->head[qk_dfw_flow_hash(&k) & QK_DFW_BUCKET_MASK].first; e;
         e = e->next)
        n++;
    EXPECT_EQ(n, 1u);
    qk_dfw_flow_info g = {};
    g.key = k;
    ASSERT_EQ(qk_vovad_dfw_get_entry(entry(A), &g), 0u);
    qk_dfw_flow_entry *e = g.entry;
    ASSERT_EQ(qk_vovad_dfw_delete_entry(entry(A), &g), 0u);
    EXPECT_EQ(e->entry_cookie, 0u);
    EXPECT_EQ(e->exit_cookie, 0u);
    EXPECT_EQ(qk_vovad_dfw_delete_entry(entry(A), &g), QK_DFW_NOT_FOUND);
    qk_dfw_globals_req r = {};
    ASSERT_EQ(qk_vovad_get_dfw_port_globals(A, &r), 0u);
    EXPECT_EQ(r.free_list_len, 1u);
    EXPECT_EQ(r.port_flow_count, 0u);
    qk_dfw_port_stats st = {};
    ASSERT_EQ(qk_vovad_get_dfw_port_stats(A, &st), 0u);
    EXPECT_EQ(st.c[QK_DFW_CTR_NO_CONN], 0u);
    EXPECT_FALSE(a_to_b(ACK, 1, 1));
    ASSERT_EQ(qk_vovad_get_dfw_port_stats(A, &st), 0u);
    EXPECT_EQ(st.c[QK_DFW_CTR_NO_CONN], 1u);
    uint32_t ignored = 0;
    ASSERT_EQ(qk_vovad_clear_dfw_port_stats(A, &ignored), 0u);
    ASSERT_EQ(qk_vovad_get_dfw_port_stats(A, &st), 0u);
    EXPECT_EQ(st.c[QK_DFW_CTR_NO_CONN], 0u);
    EXPECT_EQ(qk_vovad_clear_dfw_port_stats(1048, &ignored), 1u);
    EXPECT_EQ(qk_vovad_get_dfw_port_stats(A, nullptr), 1u);
}

// The bucket hash: lookup3's word hash of the key's four words with the
// initial value 0x0902C0DE.
TEST(DfwHash, KnownKeysHashToTheirValues)
{
    struct row {
        qk_dfw_flow_key key;
        uint32_t hash;
    } rows[] = {{{IP_A, IP_B, 40000, 80, 6, {}}, 0x70de2d98},
                {{0, 0, 0, 0, 6, {}}, 0x5ac5f3a0},
                {{0x0a000001, 0x0a000002, 3, 7777, 6, {}}, 0xe797e336}};
    for (const row &r : rows)
        EXPECT_EQ(qk_dfw_flow_hash(&r.key), r.hash) << std::hex << r.hash;
}

// The image holds 664 records for every full 8000 bytes of the host's
// buffer; a restore skips a record equal to one it restored and succeeds.
TEST_F(Dfw, ThePropertyImageHolds664RecordsPer8000Bytes)
{
    for (uint32_t i = 0; i < 665; i++)
        ASSERT_EQ(add(A, i, STATE_ESTABLISHED).status, 0u);
    auto count_in = [](uint32_t size) {
        std::vector<uint8_t> img(size, 0);
        EXPECT_EQ(qkpod_dfw_state_get(A, img.data(), size), 0u);
        uint32_t n, len;
        memcpy(&n, img.data() + 16, 4);
        memcpy(&len, img.data() + 4, 4);
        EXPECT_EQ(len, 32 + 12 * n);
        return n;
    };
    EXPECT_EQ(count_in(8000), 664u);
    EXPECT_EQ(count_in(15999), 664u);
    EXPECT_EQ(count_in(16000), 665u);
    EXPECT_EQ(count_in(7999), 0u);

    // Two equal records: the second is refused, the set answers 0.
    std::vector<uint8_t> img(44 + 12, 0);
    uint32_t words[] = {1, 56, 1, 0, 2, IP_A, IP_B, (40000u << 16) | 80, IP_A, IP_B, (40000u << 16) | 80, 1, 0,
                        0xffffffff};
    memcpy(img.data(), words, sizeof words);
    constexpr uint32_t C = 62;
    create(C, QK_PORT_TYPE_VIRT);
    ASSERT_EQ(qkpod_dfw_state_set(C, img.data(), (uint32_t)img.size()), 0u);
    EXPECT_EQ(entry(C)->dfw_flow_count, 1);
    EXPECT_EQ(counter(C, QK_DFW_CTR_CREATED), 1u);
}

// A series of operation 1087 goes on past the global limit and answers 0;
// a single add refused by it answers 0 too, a duplicate 1.
TEST_F(Dfw, AnAddSeriesGoesOnAtTheGlobalLimit)
{
    qk_dfw_globals_req g = {};
    g.action = QK_DFW_ACTION_SET_MAX;
    g.max_flows = 5;
    ASSERT_EQ(qk_vovad_get_dfw_globals(0, &g), 0u);
    ASSERT_EQ(port_enable(A, 1), 0u);
    auto *req = new qk_dfw_entry_req();
    req->rec[0].key = {0x0a000001, 0x0a000002, 8, 7777, 6, {}};
    EXPECT_EQ(qk_vovad_get_dfw_entry(A, req), 0u);
    EXPECT_EQ(entry(A)->dfw_flow_count, 5);
    memset(req, 0, sizeof *req);
    req->rec[0].key = {0x0a000009, 0x0a000002, 8, 80, 6, {}};
    EXPECT_EQ(qk_vovad_get_dfw_entry(A, req), 0u);
    req->rec[0].key = {0x0a000001, 0x0a000002, 8, 7777, 6, {}};
    req->rec[0].key.remote_port = 7777;
    req->rec[0].key.local_port = 0;  // a series of none
    EXPECT_EQ(qk_vovad_get_dfw_entry(A, req), 0u);
    req->rec[0].key = {0x0a000001, 0x0a000002, 8, 7777, 6, {}};
    req->rec[0].key.remote_port = 7778;  // flow 1 of the series, alone
    req->rec[0].key.local_port = 9;
    req->rec[0].key.local_ip = 0x0a000002;
    req->rec[0].key.remote_ip = 0x0a000003;
    EXPECT_EQ(qk_vovad_get_dfw_entry(A, req), 1u);
    delete req;
    g.max_flows = QK_DFW_DEFAULT_MAX_FLOWS;
    ASSERT_EQ(qk_vovad_get_dfw_globals(0, &g), 0u);
}

// A PORT command in a frame not mapped whole is read from a contiguous copy;
// when no copy can be made the segment is dropped and MAP_FAIL counted.
TEST_F(Dfw, APortCommandInAnUnmappedFrameIsReadFromACopy)
{
    ASSERT_TRUE(a_to_b(SYN, 100, 0, 40020, 21));
    ASSERT_TRUE(b_to_a(SYN | ACK, 500, 101, 21, 40020));
    ASSERT_TRUE(a_to_b(ACK, 101, 501, 40020, 21));
    {
        segment port(IP_A, IP_B, 40020, 21, ACK, 101, 501, "PORT 10,0,0,5,4,1\r\n");
        ASSERT_EQ(hsw_pkt_set_mapped_len(port.ctx.platform_pkt, 54), VMK_OK);
        hsw_fault_arm("vmk_PktPartialCopyWithHeadroom", 1);
        EXPECT_FALSE(pass(port, A, B));
        hsw_fault_arm("vmk_PktPartialCopyWithHeadroom", 0);
    }
    EXPECT_EQ(counter(A, QK_DFW_CTR_MAP_FAIL), 1u);
    EXPECT_EQ(flow_a(1025, 20), -1);
    segment port(IP_A, IP_B, 40020, 21, ACK, 101, 501, "PORT 10,0,0,5,4,1\r\n");
    ASSERT_EQ(hsw_pkt_set_mapped_len(port.ctx.platform_pkt, 54), VMK_OK);
    EXPECT_TRUE(pass(port, A, B));
    EXPECT_EQ(flow_a(1025, 20) & 0xf, (int)STATE_FTP_DATA);
    EXPECT_EQ(counter(A, QK_DFW_CTR_MAP_FAIL), 1u);
}

}  // namespace
