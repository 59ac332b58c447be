// The service flow manager in the loaded data path of the in-process test
// host: its tables at start, the state machines and their timers on the
// virtual clock, flow processing of packets toward a node and back (pairs,
// cached verdicts, stale flow ids, time-outs, clearing), service selection
// and the tunnel's checksum completion.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "hostport/qk_uplink_table.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_assert.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
#include "qk_jhash.h"
#include "qk_log.h"
#include "service/qk_sdp.h"
#include "service/qk_vns_flow.h"
#include "test_host.h"
#include "vmk/vmk_lock.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"
#include "vmk/vmk_time.h"

namespace {

constexpr uint32_t VLAN = 10;
constexpr uint32_t VM_A = 70, VM_B = 71;
constexpr uint16_t NODE = 5, PATH = 9;
const uint8_t MAC_A[6] = {0x02, 0, 0, 0x0a, 0, 0x01};
const uint8_t MAC_B[6] = {0x02, 0, 0, 0x0a, 0, 0x02};
constexpr uint32_t IP_A = 0x0a000a01, IP_B = 0x0a000a02;

struct frame_spec {
    uint8_t proto = 17;
    uint16_t sport = 1000, dport = 2000;
    bool a_to_b = true;
    uint16_t total_len = 0;  // 0: the frame's own
    uint32_t len = 64;
    // TCP: sequence, acknowledgement, flags, window, options (padded).
    uint32_t seq = 0, ack = 0;
    uint8_t tcp_flags = 0;
    uint16_t window = 1000;
    std::vector<uint8_t> opts;
};

std::vector<uint8_t> ipv4_frame(const frame_spec &s)
{
    std::vector<uint8_t> f(s.len, 0);
    memcpy(f.data(), s.a_to_b ? MAC_B : MAC_A, 6);
    memcpy(f.data() + 6, s.a_to_b ? MAC_A : MAC_B, 6);
    f[12] = 0x08;
    const uint16_t tl = s.total_len ? s.total_len : (uint16_t)(s.len - 14);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    ip[2] = (uint8_t)(tl >> 8);
    ip[3] = (uint8_t)tl;
    ip[8] = 64;
    ip[9] = s.proto;
    const uint32_t sa = htonl(s.a_to_b ? IP_A : IP_B), da = htonl(s.a_to_b ? IP_B : IP_A);
    memcpy(ip + 12, &sa, 4);
    memcpy(ip + 16, &da, 4);
    uint8_t *l4 = ip + 20;
    l4[0] = (uint8_t)(s.sport >> 8);
    l4[1] = (uint8_t)s.sport;
    l4[2] = (uint8_t)(s.dport >> 8);
    l4[3] = (uint8_t)s.dport;
    if (s.proto == 6) {
        const uint32_t hl = 20 + (uint32_t)((s.opts.size() + 3) / 4 * 4);
        l4[12] = (uint8_t)((hl / 4) << 4);
        const uint32_t seq = htonl(s.seq), ack = htonl(s.ack);
        memcpy(l4 + 4, &seq, 4);
        memcpy(l4 + 8, &ack, 4);
        l4[13] = s.tcp_flags;
        l4[14] = (uint8_t)(s.window >> 8);
        l4[15] = (uint8_t)s.window;
        if (!s.opts.empty())
            memcpy(l4 + 20, s.opts.data(), s.opts.size());
        // The payload is what follows the TCP header in the IP total length.
    }
    return f;
}

class SvcFlow : public ::testing::Test {
protected:
    static hsw_test_host host;
    hsw_module_scope *scope = nullptr;
    uint32_t bd = 0;
    std::vector<qk_packet_context *> ctxs;
    vns_svc_state state{};
    uint8_t counters[QK_VNS_SVC_COUNTERS] = {};

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(host.start());
        hsw_clock_set_virtual(0);
    }
    static void TearDownTestSuite()
    {
        hsw_clock_set_real();
        host.stop();
    }
    void SetUp() override
    {
        ASSERT_TRUE(host.up());
        scope = new hsw_module_scope(host.qssnet_id());
        if (qk_vlan_to_hwbd(VLAN) == 0) {
            qk_bd_info info{};
            info.vlan = VLAN;
            info.vdc = 1;
            info.swbd = VLAN;
            ASSERT_EQ(qk_create_bd(0, &info), 0u);
        }
        bd = qk_vlan_to_hwbd(VLAN);
        for (uint32_t ltl : {VM_A, VM_B}) {
            if (!qk_get_ltl_port_entry_valid(ltl)) {
                uint32_t type = QK_PORT_TYPE_VIRT;
                ASSERT_EQ(qk_create_port(ltl, &type), 0u) << ltl;
            }
        }
        qk_vns_sdp_vsn_rec r{};
        r.index = NODE;
        r.valid = 1;
        r.ip = htonl(0x0a006405);
        r.mtu = 1500;
        r.type = 2;
        r.bd = (uint16_t)bd;
        ASSERT_EQ(call(702, 0, &r), 0u);
        vns_agent_dpa_sdp_svcpath_cfg_req_t p{};
        p.index = PATH;
        p.valid = 1;
        p.update_ver = 1;
        p.no_of_svc = 1;
        p.is_vsn = 1;
        p.svc[0].node = NODE;
        p.svc[0].prof_id = 0x55;
        ASSERT_EQ(call(703, 0, &p), 0u);
        vns_clear_flowtable();
    }
    void TearDown() override
    {
        for (qk_packet_context *c : ctxs) {
            if (c->platform_pkt)
                vmk_PktRelease(c->platform_pkt);
            qk_free_packet(c);
        }
        vns_clear_flowtable();
        qk_vns_sdp_vsn_rec r{};
        r.index = NODE;
        call(702, 0, &r);
        memset(&qk_vns_sdp_svcpath_table[PATH], 0, sizeof(qk_vns_sdp_svcpath));
        delete scope;
    }
    static uint32_t call(uint32_t op, uint32_t key, void *buf = nullptr)
    {
        const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
        if (!o)
            return 0xdead;
        if (o->fn_key)
            return o->fn_key(key);
        uint32_t count = 0;
        if (o->fn_count)
            return o->fn_count(key, buf, &count);
        return o->fn_buf ? o->fn_buf(key, buf) : 0xdead;
    }
    // A context of the frame, evaluated at A's ingress on the path.
    qk_packet_context *ctx_of(const std::vector<uint8_t> &f, bool ingress = true)
    {
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), 128, &pkt) != VMK_OK)
            return nullptr;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        qk_packet_context *ctx = qk_alloc_packet();
        ctxs.push_back(ctx);
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, (qk_hdr_field_mask)(QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4_DPORT | QK_HF_L4_SPORT));
        ctx->src_ltl = f[11] == MAC_A[5] ? VM_A : VM_B;
        ctx->dest_ltl = f[11] == MAC_A[5] ? VM_B : VM_A;
        ctx->vlan = VLAN;
        ctx->bd = (uint16_t)bd;
        memset(&state, 0, sizeof state);
        memset(counters, 0, sizeof counters);
        ctx->vns.state = &state;
        ctx->vns.counters = counters;
        ctx->vns.vsn_index = NODE;
        ctx->vns.path_index = PATH;
        ctx->vns.no_of_svc = 1;
        ctx->vns.update_ver = 1;
        ctx->service_flags = ingress ? QK_SVC_F_INGRESS : QK_SVC_F_EGRESS;
        return ctx;
    }
    uint32_t process(const frame_spec &s, vns_flow_result_t *r = nullptr)
    {
        vns_flow_result_t fr{};
        qk_packet_context *ctx = ctx_of(ipv4_frame(s));
        const uint32_t a = vns_flow_process_packet(ctx, r ? r : &fr);
        return a;
    }
    // The node's answer for the flow id the last packet carried.
    uint32_t answer(const frame_spec &s, uint32_t fid, uint8_t verdict, uint32_t flags)
    {
        qk_packet_context *ctx = ctx_of(ipv4_frame(s));
        state.resp_action = verdict;
        state.flow_id = fid;
        ctx->service_flags |= QK_SVC_F_DECAP | flags;
        vns_flow_result_t fr{};
        return vns_flow_process_vsn_packet(ctx, &fr);
    }
    static uint64_t stat(uint32_t n) { return vns_fm.stats[NODE]->c[n]; }
    static void advance_s(double s)
    {
        for (uint32_t i = 0; i < (uint32_t)(s * 8); i++)
            hsw_clock_advance(125000);
    }
};
hsw_test_host SvcFlow::host;

TEST_F(SvcFlow, TablesAtStartAndIdentifiers)
{
    ASSERT_TRUE(vns_fm.started);
    EXPECT_NE(qk_heap_find("vns-ht"), nullptr);
    EXPECT_NE(qk_heap_find("vns-ft"), nullptr);
    EXPECT_NE(qk_heap_find("vns-ct"), nullptr);
    EXPECT_EQ(vns_flow_timeouts[1], 120000u);
    EXPECT_EQ(vns_ms_to_ticks(vns_flow_timeouts[1]), 960u);
    // Flow index 1 is never handed out; incarnations run 1..63, never 0.
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, NODE);
    const uint32_t f = vns_alloc_flowid(&cr);
    EXPECT_GE(vns_id_index(f), 2u);
    const uint32_t i = vns_id_index(f);
    vns_fm.fid_inc[i] = 62;
    EXPECT_EQ(vns_alloc_flowincid(i), 63u);
    EXPECT_EQ(vns_alloc_flowincid(i), 1u);
    vns_fm.fid_inc[i] = 0;
    vns_free_flowid(i, 0, cr.dp);
    EXPECT_EQ(cr.deltas[14], 1u);
    EXPECT_EQ(cr.deltas[15], 1u);
    // A double release is refused and changes nothing.
    vns_free_flowid(i, 0, cr.dp);
    EXPECT_EQ(cr.deltas[15], 1u);
    // C(0, 0, 0) is 0: both addresses and protocol 0 land in 0 and 0x20000.
    vns_flowkey_t k{};
    k.layer = 3;
    uint32_t h1 = 1, h2 = 1;
    vns_flow_candidates(&k, 1, &h1, &h2);
    EXPECT_EQ(h1, 0u);
    EXPECT_EQ(h2, 0x20000u);
}

TEST_F(SvcFlow, StateMachinesArmTheIdleTimesOfTheirStates)
{
    // A UDP packet makes a pair on the generic machine (32 ticks), a TCP
    // packet a pair on the TCP machine in OPEN (960 ticks), an ICMP echo a
    // layer-3 pair on the generic machine with the ICMP time.
    struct {
        uint8_t proto;
        uint16_t sport;
        uint8_t type;
        uint8_t state;
        uint16_t ticks;
    } rows[] = {{17, 1000, 1, VNS_GEN_OPEN, 32}, {6, 1000, 0, VNS_TCP_OPEN, 960}, {1, 0x0800, 1, VNS_GEN_OPEN, 32}};
    for (auto &r : rows) {
        frame_spec s;
        s.proto = r.proto;
        s.sport = r.sport;
        vns_flow_result_t fr{};
        EXPECT_EQ(process(s, &fr), VNS_ACT_REDIRECT) << (int)r.proto;
        EXPECT_TRUE(fr.flags & 0x8) << (int)r.proto;
        vns_flowentry_t *f = vns_flow_at(state.flow_id);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->valid);
        vns_connentry_t *c = vns_conn_at(f->cid);
        ASSERT_TRUE(c->valid);
        EXPECT_EQ(c->blk[f->index].fsm.type, r.type) << (int)r.proto;
        EXPECT_EQ(c->blk[f->index].fsm.state, r.state) << (int)r.proto;
        EXPECT_EQ(f->last_timer_ticks, r.ticks) << (int)r.proto;
        EXPECT_EQ(c->blk[1 - f->index].fsm.state, r.state) << (int)r.proto;
    }
    // TCP: ackforsyn in OPEN stays; flownotify gives ESTABLISHED; a reset
    // TIMEWAIT for 4 s; TIMEWAIT's time-out destroys the flow.
    frame_spec s;
    s.proto = 6;
    process(s);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    vns_connentry_t *c = vns_conn_at(f->cid);
    vns_fsm_t *m = &c->blk[f->index].fsm;
    EXPECT_EQ(vns_fsm_crank_with_check(m, VNS_TCPEV_ACKFORSYN, 0, c, f, "t"), 0u);
    EXPECT_EQ(m->state, VNS_TCP_OPEN);
    vns_fsm_crank_with_check(m, VNS_TCPEV_FLOWNOTIFY, 0, c, f, "t");
    EXPECT_EQ(m->state, VNS_TCP_ESTABLISHED);
    vns_fsm_crank_with_check(m, VNS_TCPEV_RST, 0, c, f, "t");
    EXPECT_EQ(m->state, VNS_TCP_TIMEWAIT);
    EXPECT_EQ(f->last_timer_ticks, 32u);
    vns_fsm_crank_with_check(m, VNS_TCPEV_TIMEOUT, 0, c, f, "t");
    EXPECT_TRUE(f->flags & VNS_FF_DELETE);
    EXPECT_FALSE(m->valid);
    // A UDP flow whose machine is of the TCP type fails the check and goes.
    s.proto = 17;
    s.sport = 4444;
    process(s);
    f = vns_flow_at(state.flow_id);
    c = vns_conn_at(f->cid);
    c->blk[f->index].fsm.type = 0;
    EXPECT_EQ(vns_fsm_crank_with_check(&c->blk[f->index].fsm, VNS_GENEV_ABORT, 0, c, f, "t"), 0xFFFFFFFFu);
    EXPECT_TRUE(f->flags & VNS_FF_FSM_FAILED);
    EXPECT_TRUE(f->flags & VNS_FF_DELETE);
    // Abort of a UDP flow: CLOSING for half the other-protocol time.
    s.sport = 4445;
    process(s);
    f = vns_flow_at(state.flow_id);
    vns_fsm_pe_update(f, VNS_ACT_ABORT);
    c = vns_conn_at(f->cid);
    EXPECT_EQ(c->blk[f->index].fsm.state, VNS_GEN_CLOSING);
    EXPECT_EQ(f->last_timer_ticks, 16u);
}

TEST_F(SvcFlow, TcpTrackingFollowsBothDirectionsThroughTheirMachines)
{
    // SYN with MSS 1460, window scale 15 (kept as announced) and SACK-permitted;
    // SYN-ACK without scale; the third segment: both ESTABLISHED.
    frame_spec syn;
    syn.proto = 6;
    syn.sport = 40000;
    syn.dport = 80;
    syn.len = 14 + 20 + 32;
    syn.seq = 1000;
    syn.tcp_flags = 0x02;
    syn.opts = {2, 4, 0x05, 0xb4, 3, 3, 15, 4, 2, 1, 1, 0};
    process(syn);
    vns_flowentry_t *fa = vns_flow_at(state.flow_id);
    ASSERT_NE(fa, nullptr);
    vns_connentry_t *c = vns_conn_at(fa->cid);
    const uint32_t ia = fa->index;
    EXPECT_EQ(c->blk[ia].fsm.state, VNS_TCP_S_SEEN);
    EXPECT_EQ(fa->last_timer_ticks, 32u);
    EXPECT_EQ(c->blk[1 - ia].mss, 1460u);
    EXPECT_EQ(c->blk[1 - ia].scale, 15u);
    EXPECT_EQ(c->blk[1 - ia].sack, 1u);
    frame_spec synack = syn;
    synack.a_to_b = false;
    synack.sport = 80;
    synack.dport = 40000;
    synack.seq = 5000;
    synack.ack = 1001;
    synack.tcp_flags = 0x12;
    synack.opts = {2, 4, 0x05, 0xb4};
    synack.len = 14 + 20 + 24;
    process(synack);
    // A SYN without the window-scale option leaves both directions 0.
    EXPECT_EQ(c->blk[ia].scale, 0u);
    EXPECT_EQ(c->blk[1 - ia].scale, 0u);
    EXPECT_EQ(c->blk[ia].fsm.state, VNS_TCP_S_AS_SEEN);
    EXPECT_EQ(c->blk[1 - ia].fsm.state, VNS_TCP_S_OAS_SEEN);
    frame_spec third = syn;
    third.opts.clear();
    third.len = 54;
    third.seq = 1001;
    third.ack = 5001;
    third.tcp_flags = 0x10;
    process(third);
    EXPECT_EQ(c->blk[ia].fsm.state, VNS_TCP_ESTABLISHED);
    EXPECT_EQ(c->blk[1 - ia].fsm.state, VNS_TCP_ESTABLISHED);
    EXPECT_EQ(fa->last_timer_ticks, 960u);
    // FIN each way with its acknowledgement: TIMEWAIT for 2 s.
    frame_spec fin = third;
    fin.tcp_flags = 0x11;
    process(fin);
    frame_spec back = synack;
    back.opts.clear();
    back.len = 54;
    back.seq = 5001;
    back.ack = 1002;
    back.tcp_flags = 0x11;
    process(back);
    frame_spec last = third;
    last.seq = 1002;
    last.ack = 5002;
    last.tcp_flags = 0x10;
    process(last);
    EXPECT_EQ(c->blk[ia].fsm.state, VNS_TCP_TIMEWAIT);
    EXPECT_EQ(c->blk[1 - ia].fsm.state, VNS_TCP_TIMEWAIT);
    EXPECT_EQ(fa->last_timer_ticks, 16u);
    // A SYN with a new initial sequence re-opens the connection under new
    // incarnations.
    const uint32_t old_fid = fa->fid, old_cid = c->cid;
    const uint64_t reopened = stat(31);
    frame_spec again = syn;
    again.seq = 90000;
    process(again);
    EXPECT_NE(fa->fid, old_fid);
    EXPECT_NE(c->cid, old_cid);
    EXPECT_EQ(stat(31), reopened + 1);
    EXPECT_EQ(c->blk[ia].fsm.state, VNS_TCP_S_SEEN);
}

TEST_F(SvcFlow, ASecurityGatewaysStateChecksDenyAnAcknowledgementOfUnsentData)
{
    qk_vns_sdp_vsn_rec r{};
    r.index = NODE;
    r.valid = 1;
    r.mtu = 1500;
    r.type = 1;
    r.tcp_state_check = 4;  // InvalidACK
    r.bd = (uint16_t)bd;
    ASSERT_EQ(call(702, 0, &r), 0u);
    frame_spec syn;
    syn.proto = 6;
    syn.sport = 41000;
    syn.dport = 80;
    syn.seq = 7000;
    syn.tcp_flags = 0x02;
    process(syn);
    frame_spec synack = syn;
    synack.a_to_b = false;
    synack.sport = 80;
    synack.dport = 41000;
    synack.seq = 3000;
    synack.ack = 7001;
    synack.tcp_flags = 0x12;
    process(synack);
    // A's segment acknowledging beyond what B sent: denied, counted.
    frame_spec bad = syn;
    bad.seq = 7001;
    bad.ack = 9999;
    bad.tcp_flags = 0x10;
    const uint64_t failed = stat(58);
    EXPECT_EQ(process(bad), VNS_ACT_DENY);
    EXPECT_EQ(stat(58), failed + 1);
    bad.ack = 3001;
    EXPECT_EQ(process(bad), VNS_ACT_REDIRECT);
}

TEST_F(SvcFlow, VerdictsAreCachedOnThePairAndLaterPacketsTakeThem)
{
    frame_spec s;
    vns_flow_result_t fr{};
    ASSERT_EQ(process(s, &fr), VNS_ACT_REDIRECT);
    const uint32_t fid = state.flow_id;
    ASSERT_TRUE(vns_fid_valid(fid));
    // The same packet again: still redirected, no new connection.
    fr = {};
    EXPECT_EQ(process(s, &fr), VNS_ACT_REDIRECT);
    EXPECT_FALSE(fr.flags & 0x8);
    EXPECT_EQ(state.flow_id, fid);
    // A verdict for this packet only is not cached.
    EXPECT_EQ(answer(s, fid, VNS_ACT_PERMIT, QK_SVC_F_LOCAL | QK_SVC_F_NOCACHE), VNS_ACT_PERMIT);
    EXPECT_EQ(process(s), VNS_ACT_REDIRECT);
    // Permit without local offload is cached but not applied.
    EXPECT_EQ(answer(s, fid, VNS_ACT_PERMIT, 0), VNS_ACT_PERMIT);
    EXPECT_EQ(process(s), VNS_ACT_REDIRECT);
    // Permit with offload: later packets take it.
    EXPECT_EQ(answer(s, fid, VNS_ACT_PERMIT, QK_SVC_F_LOCAL), VNS_ACT_PERMIT);
    EXPECT_EQ(process(s), VNS_ACT_PERMIT);
    EXPECT_EQ(state.svc_action[0], VNS_ACT_PERMIT);
    // A stale incarnation of the flow id is ignored; the flow is found by
    // lookup and takes the new verdict.
    const uint64_t stale = stat(42);
    EXPECT_EQ(answer(s, (fid & ~0xFFu) | ((fid + 1) & 0x3F ? (fid + 1) & 0x3F : 1), VNS_ACT_DENY, QK_SVC_F_LOCAL),
              VNS_ACT_DENY);
    EXPECT_EQ(stat(42), stale + 1);
    EXPECT_EQ(process(s), VNS_ACT_DENY);
    // A verdict above 14 is reported as 15 and nothing is cached.
    EXPECT_EQ(answer(s, state.flow_id, 15, QK_SVC_F_LOCAL), 15u);
}

TEST_F(SvcFlow, IdleFlowsExpireTrafficRefreshesAndClearingEmptiesTheTables)
{
    // UDP lives 32 ticks idle; traffic keeps it.
    frame_spec s;
    process(s);
    const uint32_t fid = state.flow_id;
    vns_flowentry_t *f = vns_flow_at(fid);
    const uint64_t destroyed = stat(8);
    for (int i = 0; i < 4; i++) {
        advance_s(2);
        process(s);
        EXPECT_EQ(state.flow_id, fid) << i;
    }
    // Idle: OPEN times out into CLOSING after 4 s, CLOSING ends the flow
    // 4 s later.
    advance_s(5);
    ASSERT_TRUE(f->valid && f->fid == fid);
    EXPECT_EQ(vns_conn_at(f->cid)->blk[f->index].fsm.state, VNS_GEN_CLOSING);
    advance_s(4);
    EXPECT_FALSE(f->valid && f->fid == fid);
    EXPECT_EQ(stat(8), destroyed + 2);
    // A packet after the expiry makes a new pair with a new flow id.
    process(s);
    EXPECT_NE(state.flow_id, fid);
    // Op 1124's UDP time (seconds) applies to new flows; a stale timer
    // cookie of a freed index is ignored.
    const uint16_t t[5] = {120, 10, 4, 4, 4};
    vns_set_flow_timeout(t);
    s.sport = 1200;
    process(s);
    EXPECT_EQ(vns_flow_at(state.flow_id)->last_timer_ticks, 80u);
    // A timer of an index's earlier incarnation (the index taken again by a
    // newer flow) leaves the newer flow be.
    vns_timeout_handler(nullptr, fid);
    vns_flowentry_t *reused = vns_flow_at(state.flow_id);
    const uint32_t new_fid = reused->fid;
    const uint32_t inc = new_fid & 0xFF;
    const uint32_t stale = (new_fid & ~0xFFu) | (inc > 1 ? inc - 1 : inc + 1);
    const uint8_t machine = vns_conn_at(reused->cid)->blk[reused->index].fsm.state;
    const uint64_t timeouts = stat(22);
    vns_timeout_handler(nullptr, stale);
    EXPECT_TRUE(reused->valid && reused->fid == new_fid);
    EXPECT_EQ(vns_conn_at(reused->cid)->blk[reused->index].fsm.state, machine);
    EXPECT_EQ(stat(22), timeouts);
    const uint16_t d[5] = {120, 4, 4, 4, 4};
    vns_set_flow_timeout(d);
    // Clearing removes every flow (two per connection) and releases them.
    const uint32_t n = vns_clear_flowtable();
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(vns_clear_flowtable(), 0u);
    EXPECT_EQ(vns_clear_flowstats(256), -1);
    EXPECT_EQ(vns_clear_flowstats(NODE), 0);
    EXPECT_EQ(stat(1), 0u);  // no UDP flow alive
    EXPECT_EQ(hsw_lock_rank_violations(), 0u);
}

TEST_F(SvcFlow, ListingsPageTheConnectionsAndOp563ReadsTheCounters)
{
    for (uint16_t p : {3001, 3002, 3003}) {
        frame_spec s;
        s.sport = p;
        process(s);
    }
    // Two records a page: two, the resume cookie, then the last and 0.
    std::vector<uint8_t> b(12 + 106 * 2, 0);
    uint32_t size = (uint32_t)b.size();
    const uint32_t two = 2;
    memcpy(&b[8], &two, 4);
    const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(706);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->fn_count(NODE, b.data(), &size), 0u);
    uint64_t cookie;
    uint32_t n;
    memcpy(&cookie, b.data(), 8);
    memcpy(&n, &b[8], 4);
    EXPECT_EQ(n, 2u);
    EXPECT_NE(cookie, 0u);
    uint32_t sport = 0, proto = b[12 + 6];
    memcpy(&sport, &b[12 + 20], 2);
    EXPECT_EQ(proto, 17u);
    EXPECT_TRUE(sport >= 3001 && sport <= 3003) << sport;
    memcpy(&b[8], &two, 4);
    ASSERT_EQ(o->fn_count(NODE, b.data(), &size), 0u);
    memcpy(&cookie, b.data(), 8);
    memcpy(&n, &b[8], 4);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(cookie, 0u);
    // By path: the same three; another path none; a size off by one byte is
    // refused.
    memset(b.data(), 0, 8);
    memcpy(&b[8], &two, 4);
    ASSERT_EQ(qk_dpa_op_table_lookup(572)->fn_count(PATH, b.data(), &size), 0u);
    memcpy(&n, &b[8], 4);
    EXPECT_EQ(n, 2u);
    memset(b.data(), 0, 8);
    memcpy(&b[8], &two, 4);
    ASSERT_EQ(qk_dpa_op_table_lookup(572)->fn_count(PATH + 1, b.data(), &size), 0u);
    memcpy(&n, &b[8], 4);
    EXPECT_EQ(n, 0u);
    uint32_t bad = size + 1;
    EXPECT_EQ(o->fn_count(NODE, b.data(), &bad), 2u);
    // Operation 563.
    uint64_t st[63];
    uint32_t len = 503;
    EXPECT_EQ(qk_dpa_op_table_lookup(563)->fn_count(NODE, st, &len), 1u);
    len = 504;
    EXPECT_EQ(qk_dpa_op_table_lookup(563)->fn_count(256, st, &len), 2u);
    ASSERT_EQ(qk_dpa_op_table_lookup(563)->fn_count(NODE, st, &len), 0u);
    EXPECT_EQ(st[5], stat(5));
    EXPECT_GE(st[5], 3u);
}

TEST_F(SvcFlow, ChecksumCompletionStaysInsideTheFrame)
{
    // A UDP packet whose checksum field holds the pseudo-header sum.
    frame_spec s;
    s.len = 61;
    std::vector<uint8_t> f = ipv4_frame(s);
    for (uint32_t i = 42; i < f.size(); i++)
        f[i] = (uint8_t)i;
    const uint32_t udp_len = (uint32_t)f.size() - 34;
    f[38] = (uint8_t)(udp_len >> 8);
    f[39] = (uint8_t)udp_len;
    uint32_t pseudo = (IP_A >> 16) + (IP_A & 0xFFFF) + (IP_B >> 16) + (IP_B & 0xFFFF) + 17 + udp_len;
    while (pseudo >> 16)
        pseudo = (pseudo & 0xFFFF) + (pseudo >> 16);
    f[40] = (uint8_t)(pseudo >> 8);
    f[41] = (uint8_t)pseudo;
    qk_packet_context *ctx = ctx_of(f);
    qk_platform_packet_set_must_csum(ctx->platform_pkt);
    ASSERT_EQ(vns_handle_csum_offload(ctx), 0);
    const uint8_t *out = qk_platform_packet_contents(ctx->platform_pkt);
    // The receiver's check: the sum over pseudo-header and segment is 0xFFFF.
    uint32_t sum = (IP_A >> 16) + (IP_A & 0xFFFF) + (IP_B >> 16) + (IP_B & 0xFFFF) + 17 + udp_len;
    for (uint32_t i = 34; i + 1 < f.size(); i += 2)
        sum += (uint32_t)out[i] << 8 | out[i + 1];
    if (udp_len & 1)
        sum += (uint32_t)out[f.size() - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    EXPECT_FALSE(qk_platform_packet_is_must_csum(ctx->platform_pkt));

    // The same segment with its checksum added into a payload word: its
    // checksum comes out 0 and is sent as 0xFFFF (0 says none was computed).
    std::vector<uint8_t> z = f;
    uint32_t w = (uint32_t)(z[42] << 8 | z[43]) + (uint32_t)(out[40] << 8 | out[41]);
    w = (w & 0xFFFF) + (w >> 16);
    z[42] = (uint8_t)(w >> 8);
    z[43] = (uint8_t)w;
    ctx = ctx_of(z);
    qk_platform_packet_set_must_csum(ctx->platform_pkt);
    ASSERT_EQ(vns_handle_csum_offload(ctx), 0);
    out = qk_platform_packet_contents(ctx->platform_pkt);
    EXPECT_EQ(out[40] << 8 | out[41], 0xFFFF);

    // An IPv4 total length past the frame fails, nothing read beyond it.
    s.len = 60;
    s.total_len = 1400;
    ctx = ctx_of(ipv4_frame(s));
    EXPECT_EQ(vns_handle_csum_offload(ctx), -1);
}

TEST_F(SvcFlow, OptionsLengthAndOverheads)
{
    struct {
        uint32_t flags;
        uint8_t words;
    } rows[] = {{0x14, 4}, {0x04, 2}, {0x10, 3}, {0, 1}};
    qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}));
    for (auto &r : rows) {
        vns_calculate_options_len(ctx, r.flags);
        EXPECT_EQ(ctx->vns.opt_len, r.words) << r.flags;
    }
    EXPECT_EQ(vs_encap_verprobe_overhead(1), 50u);
    EXPECT_EQ(vs_encap_verprobe_overhead(0), 30u);
    // A version-2 data PDU: 24 bytes behind 22 of layer 2.
    EXPECT_EQ(vs_encap_overhead(2, 0, 1, 0), 46u);
}

// The per-call counters reach their totals wherever they sit: first and
// last of a run of eight, a run of its own, and the odd ones past the runs.
TEST(SvcCounts, EveryNonZeroCounterReachesItsTotal)
{
    for (uint32_t n : {48u, VNS_FM_STATS}) {
        std::vector<uint8_t> d(n, 0);
        std::vector<uint64_t> total(n, 1000);
        for (uint32_t i : {0u, 7u, 17u, 47u, 56u, 62u})
            if (i < n)
                d[i] = (uint8_t)(i + 1);
        d[n - 1] = 255;
        vns_add_counts(total.data(), d.data(), n);
        for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(total[i], 1000u + d[i]) << n << " " << i;
    }
}

TEST_F(SvcFlow, SelectionSkipsFailOpenNodesAndDropsForFailClosedOnes)
{
    // Two services: node 5 unreachable (no MAC), node 6 reachable.
    qk_vns_sdp_vsn_rec r{};
    r.index = 6;
    r.valid = 1;
    r.mtu = 1500;
    r.type = 2;
    r.bd = (uint16_t)bd;
    ASSERT_EQ(call(702, 0, &r), 0u);
    qk_vns_sdp_vsn_table->vsn[6].mac_flags |= QK_VSN_MAC_RESOLVED;
    qk_vns_sdp_vsn_table->vsn[6].version = 2;
    vns_agent_dpa_sdp_svcpath_cfg_req_t p{};
    p.index = PATH;
    p.valid = 1;
    p.update_ver = 2;
    p.no_of_svc = 2;
    p.is_vsn = 1;
    p.svc[0].node = NODE;
    p.svc[1].node = 6;
    ASSERT_EQ(call(703, 0, &p), 0u);
    qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}));
    ctx->vns.no_of_svc = 2;
    uint32_t drop = 9;
    qk_vns_sdp_vsn_table->vsn[NODE].flags &= ~QK_VSN_FAIL_OPEN;
    EXPECT_EQ(qk_vns_sdp_svcpath_validate_vsn(ctx, 1, &drop), -1);
    EXPECT_EQ(drop, 1u);
    EXPECT_EQ(counters[11], 1u);
    qk_vns_sdp_vsn_table->vsn[NODE].flags |= QK_VSN_FAIL_OPEN;
    ctx->vns.position = 0;
    memset(counters, 0, sizeof counters);
    EXPECT_EQ(qk_vns_sdp_svcpath_validate_vsn(ctx, 1, &drop), 0);
    EXPECT_EQ(drop, 0u);
    EXPECT_EQ(ctx->vns.vsn_index, 6u);
    EXPECT_EQ(ctx->vns.position, 1u);
    // A node without a common version follows its fail mode too.
    qk_vns_sdp_vsn_table->vsn[6].flags |= QK_VSN_NO_COMMON_VER;
    ctx->vns.position = 1;
    EXPECT_EQ(qk_vns_sdp_svcpath_validate_vsn(ctx, 1, &drop), -1);
    EXPECT_EQ(drop, 1u);
    qk_vns_sdp_vsn_rec gone{};
    gone.index = 6;
    call(702, 0, &gone);
}

// Stage 7 on a port bound to the path: the only node is unreachable (its
// MAC unresolved); failing closed it drops the packet (counters 11 and 7),
// failing open the packet skips it (counter 12) and passes.
TEST_F(SvcFlow, TheIngressStageDropsForAnUnreachableNodeThatFailsClosed)
{
    qk_vns_sdp_ppcfg_req_t b{};
    b.svcpath_index = PATH;
    b.ltl = VM_A;
    ASSERT_EQ(call(456, QK_VNS_SDP_PORT_BIND, &b), 0u);
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[NODE];
    ASSERT_FALSE(v.mac_flags & QK_VSN_MAC_RESOLVED);
    for (bool fail_open : {false, true}) {
        if (fail_open)
            v.flags |= QK_VSN_FAIL_OPEN;
        else
            v.flags &= ~QK_VSN_FAIL_OPEN;
        uint64_t before[QK_VNS_SDP_NODE_STATS];
        memcpy(before, v.stats, sizeof before);
        qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}));
        ctx->vns.marks = 0;
        ctx->vns.counters = nullptr;
        ctx->vns.state = nullptr;
        ctx->service_flags = 0;
        EXPECT_EQ(qk_vns_sdp_ingress_stage(ctx), fail_open ? (uint32_t)QK_STAGE_CONTINUE : (uint32_t)QK_STAGE_DROP)
            << fail_open;
        EXPECT_EQ(v.stats[11] - before[11], 1u) << fail_open;
        EXPECT_EQ(v.stats[7] - before[7], fail_open ? 0u : 1u) << fail_open;
        EXPECT_EQ(v.stats[12] - before[12], fail_open ? 1u : 0u) << fail_open;
    }
    b.svcpath_index = 0;
    call(456, QK_VNS_SDP_PORT_UNBIND, &b);
}

// The scheduler's mark (`modified`): a frame whose evaluation ends without
// settling it never lends its decision to a later equal frame of the run (a
// second PDU from a node to the service port would take the first one's
// drop unread); a settled flow gives back the mark other features left.
// ICMP on the service port: a fragmentation-needed message quoting a packet
// to a configured layer-3 node is counted in its counter 40 and goes no
// further; every other ICMP message passes uncounted.
TEST_F(SvcFlow, TooBigMessagesForALayer3NodeAreCountedThereAndDropped)
{
    constexpr uint16_t L3NODE = 7;
    constexpr uint32_t L3IP = 0x0a003207;  // 10.0.50.7
    qk_vns_sdp_vsn_rec r{};
    r.index = L3NODE;
    r.valid = 1;
    r.l3_mode = 1;
    r.ip = htonl(L3IP);
    r.mtu = 1500;
    r.type = 1;
    ASSERT_EQ(call(702, 0, &r), 0u);
    ASSERT_EQ(qk_vns_sdp_vsn_table->vsn[L3NODE].bd, 0u);
    const uint8_t was_enabled = qk_vns_sdp_control.enabled;
    qk_vns_sdp_control.enabled = 1;
    struct row {
        uint8_t type, code;
        uint32_t quoted_dst;
        uint32_t result;
        uint64_t counted;
        const char *what;
    };
    const row rows[] = {
        {3, 4, L3IP, QK_STAGE_DROP, 1, "too big toward the node"},
        {3, 4, 0x0a003208, QK_STAGE_CONTINUE, 0, "too big toward another address"},
        {3, 4, 0x0a006405, QK_STAGE_CONTINUE, 0, "too big toward a layer-2 node's address"},
        {3, 3, L3IP, QK_STAGE_CONTINUE, 0, "port unreachable"},
        {8, 0, L3IP, QK_STAGE_CONTINUE, 0, "echo request"},
    };
    for (const row &w : rows) {
        frame_spec s;
        s.proto = 1;
        s.len = 14 + 20 + 8 + 28;
        std::vector<uint8_t> f = ipv4_frame(s);
        uint8_t *icmp = f.data() + 34;
        memset(icmp, 0, 8);
        icmp[0] = w.type;
        icmp[1] = w.code;
        icmp[6] = 0x05;  // MTU 1400
        icmp[7] = 0x78;
        uint8_t *quoted = icmp + 8;
        quoted[0] = 0x45;
        quoted[9] = 17;
        const uint32_t qs = htonl(0x0a003201), qd = htonl(w.quoted_dst);
        memcpy(quoted + 12, &qs, 4);
        memcpy(quoted + 16, &qd, 4);
        const uint64_t before = qk_vns_sdp_vsn_table->vsn[L3NODE].stats[40];
        qk_packet_context *ctx = ctx_of(f, false);
        ctx->vns.marks = 0x4;
        EXPECT_EQ(qk_vns_sdp_intport_egress_stage(ctx), w.result) << w.what;
        EXPECT_EQ(qk_vns_sdp_vsn_table->vsn[L3NODE].stats[40] - before, w.counted) << w.what;
        EXPECT_EQ(ctx->vns.counters, nullptr) << w.what;
    }
    // Too short to hold the quoted header: not counted.
    frame_spec s;
    s.proto = 1;
    s.len = 14 + 20 + 8 + 8;
    std::vector<uint8_t> f = ipv4_frame(s);
    f[34] = 3;
    f[35] = 4;
    qk_packet_context *ctx = ctx_of(f, false);
    EXPECT_EQ(qk_vns_sdp_l3_handle_icmp_too_big(ctx), -1);
    qk_vns_sdp_control.enabled = was_enabled;
    qk_vns_sdp_vsn_rec gone{};
    gone.index = L3NODE;
    call(702, 0, &gone);
}

// The TCP machine's matrix as text: a heading per state and a line per
// event naming the row's event and the state it leads to.
TEST_F(SvcFlow, TheTcpMatrixDumpsAsTextAndOtherTypesWriteNothing)
{
    std::vector<char> buf(182 * 120 + 1, '\0');
    ASSERT_EQ(qk_vns_sdp_get_fsm(0, buf.data()), 0u);
    std::vector<std::string> lines;
    std::istringstream in(buf.data());
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 182u) << buf.data();
    EXPECT_EQ(lines[0], "# CLOSED:");
    EXPECT_EQ(lines[14], "# OPEN:");
    EXPECT_EQ(lines[6 * 14], "# ESTABLISHED:");
    EXPECT_EQ(lines[12 * 14], "# INVALID:");
    // Row cells: OPEN on a SYN, ESTABLISHED on a FIN, and a cell without a
    // row of its own taking the state's default row.
    EXPECT_EQ(lines[14 + 1 + 2], "  syn -------      : S_SEEN      ");
    EXPECT_EQ(lines[6 * 14 + 1 + 5], "  fin -------      : F_SEEN      ");
    EXPECT_EQ(lines[6 * 14 + 1 + 0], "  default ---      : ESTABLISHED ");
    std::vector<char> other(64, 'x');
    EXPECT_EQ(qk_vns_sdp_get_fsm(1, other.data()), 0u);
    EXPECT_EQ(other[0], 'x') << "the generic machine writes nothing";
    EXPECT_EQ(qk_vns_sdp_get_fsm(0, nullptr), 2u);
}

// Stage codes that no start-up step has release nothing: the flow manager
// runs on.
TEST_F(SvcFlow, AGracefulExitWithAnUnusedCodeReleasesNothing)
{
    for (uint32_t code : {0u, 2u, 14u, 25u, 133u, 135u}) {
        vns_flow_graceful_exit(code);
        ASSERT_EQ(vns_fm.started, 1u) << code;
        ASSERT_NE(vns_fm.flowtable, nullptr) << code;
    }
    frame_spec s;
    process(s);
    EXPECT_TRUE(vns_fid_valid(state.flow_id));
    // Clearing hands the flows' fast-path words over in a buffer of the
    // service data path's heap and gives it back.
    const uint32_t used = qk_heap_get_bytes_used_internal(qk_vns_sdp_heap);
    EXPECT_EQ(vns_clear_flowtable(), 2u);
    EXPECT_EQ(qk_heap_get_bytes_used_internal(qk_vns_sdp_heap), used);
}

// A stage code releases what the start-up built before its step and no
// more: 22 (the bucket locks) keeps the connection and free-list locks and
// the wheel's item, and takes the rest down to the heaps; a start after the
// full teardown builds the flow manager again.
TEST_F(SvcFlow, AStageCodeReleasesWhatTheStepsBeforeItBuilt)
{
    // The wheel's memory is on "vns-tmr", which code 22 destroys: it goes
    // first, as it does at the stop.
    aid_timer_destroy(vns_fm.timer);
    vns_fm.timer = nullptr;
    vns_flow_graceful_exit(22);
    EXPECT_EQ(vns_fm.started, 0u);
    EXPECT_NE(vns_fm.ct_locks, nullptr) << "item 3 is before the entry of code 22";
    EXPECT_NE(vns_fm.ctlock_heap, nullptr);
    EXPECT_NE(vns_fm.cid_fl_lock.handle, nullptr);
    EXPECT_EQ(vns_fm.ht_locks, nullptr);
    EXPECT_EQ(vns_fm.htlock_heap, nullptr);
    EXPECT_EQ(vns_fm.stats_pool, nullptr);
    EXPECT_EQ(vns_fm.frag_pool, nullptr);
    EXPECT_EQ(vns_fm.conntable, nullptr);
    EXPECT_EQ(vns_fm.flowtable, nullptr);
    EXPECT_EQ(vns_fm.bucket_pool, nullptr);
    EXPECT_EQ(vns_fm.hashtable, nullptr);
    EXPECT_EQ(qk_heap_find("vns-ht"), nullptr);
    EXPECT_EQ(qk_heap_find("vns-tmr"), nullptr);
    vns_flow_graceful_exit(24);
    EXPECT_EQ(vns_fm.ct_locks, nullptr);
    EXPECT_EQ(vns_fm.cid_fl_lock.handle, nullptr);
    EXPECT_EQ(qk_heap_find("vns-ctlocks"), nullptr);
    ASSERT_EQ(vns_flow_init(nullptr), 0);
    ASSERT_EQ(vns_fm.started, 1u);
    frame_spec s;
    process(s);
    EXPECT_TRUE(vns_fid_valid(state.flow_id));
}

// The expiry that ends a TCP direction reports its tracking in the note of
// that direction's own index.
TEST_F(SvcFlow, AnExpiryReportsTheEndedDirectionInTheNoteOfItsIndex)
{
    frame_spec syn;
    syn.proto = 6;
    syn.sport = 42000;
    syn.dport = 80;
    process(syn);
    vns_flowentry_t *fwd = vns_flow_at(state.flow_id);
    ASSERT_TRUE(fwd && fwd->valid);
    vns_connentry_t *c = vns_conn_at(fwd->cid);
    for (uint32_t index : {0u, 1u}) {
        vns_flowentry_t *f = vns_flow_at(c->fid[index]);
        ASSERT_TRUE(f && f->valid && (f->index & 1) == index);
        vns_fsm_t *m = &c->blk[index].fsm;
        vns_fsm_crank_with_check(m, VNS_TCPEV_FLOWNOTIFY, 0, c, f, "t");
        vns_fsm_crank_with_check(m, VNS_TCPEV_RST, 0, c, f, "t");
        ASSERT_EQ(m->state, VNS_TCP_TIMEWAIT);
        f->refreshes = 0;
        vns_flow_note notes[2];
        memset(notes, 0, sizeof notes);
        vns_flow_callrec_t cr;
        vns_callrec_init(&cr, NODE);
        const uint32_t h = f->hash;
        vns_bucket_lock(h);
        vns_process_flow_timeout(f, &cr, notes);
        vns_bucket_unlock(h);
        vns_callrec_settle(&cr);
        EXPECT_FALSE(f->valid) << index;
        EXPECT_EQ(notes[index].proto, 6u) << index;
        EXPECT_EQ(notes[1 - index].proto, 0u) << index;
    }
}

// The application's connection callback, when one is installed, sees each
// segment's connection before (phase 0) and after (phase 1) its tracking.
std::vector<std::pair<uint32_t, uint8_t>> cb_calls;
uint64_t cb_context;
void record_cb(uint64_t context, void *rec)
{
    cb_context = context;
    const auto *r = static_cast<const vns_tcpflow_cbrec *>(rec);
    cb_calls.emplace_back(r->cid, r->phase);
}

TEST_F(SvcFlow, TheConnectionCallbackSeesEachSegmentBeforeAndAfterItsTracking)
{
    cb_calls.clear();
    vns_flow_cbinfo[0] = 0x1234;
    vns_flow_cbinfo[3] = reinterpret_cast<uint64_t>(&record_cb);
    frame_spec syn;
    syn.proto = 6;
    syn.sport = 43000;
    syn.dport = 80;
    syn.seq = 5;
    syn.tcp_flags = 0x02;
    process(syn);
    vns_flow_cbinfo[0] = vns_flow_cbinfo[3] = 0;
    const vns_flowentry_t *f = vns_flow_at(state.flow_id);
    ASSERT_TRUE(f && f->valid);
    ASSERT_EQ(cb_calls.size(), 2u);
    EXPECT_EQ(cb_calls[0], std::make_pair(f->cid, (uint8_t)0));
    EXPECT_EQ(cb_calls[1], std::make_pair(f->cid, (uint8_t)1));
    EXPECT_EQ(cb_context, 0x1234u);
    cb_calls.clear();
    process(syn);
    EXPECT_TRUE(cb_calls.empty()) << "none installed";
}

// The listings' selection and what each writes: by port the physical-port
// ids of the deciding flow's LTLs, by path its evaluation ids, the flow
// records' evaluation bits masked by what matched, the per-service actions
// of the services not recorded, byte 4 for a connection with a flow gone.
TEST_F(SvcFlow, ListingsSelectByPortAndPathAndMaskWhatDidNotMatch)
{
    frame_spec s;
    s.sport = 3100;
    process(s);
    vns_flowentry_t *first = vns_flow_at(state.flow_id);
    ASSERT_TRUE(first && first->valid);
    vns_connentry_t *c = vns_conn_at(first->cid);
    vns_flowentry_t *f1 = vns_flow_at(c->fid[1]), *f0 = vns_flow_at(c->fid[0]);
    ASSERT_EQ(f1->sltl, VM_A);
    f1->flags |= VNS_FF_SRC_EVAL | VNS_FF_DST_EVAL;
    f1->dst_eval = PATH + 1;
    f1->src_act[0] = VNS_ACT_PERMIT;
    f1->src_rec = 0;
    qk_port_entry_t *pa = qk_get_ltl_port_entry(VM_A), *pb = qk_get_ltl_port_entry(VM_B);
    ASSERT_TRUE(pa && pb);
    const uint32_t was_a = pa->pp_id, was_b = pb->pp_id;
    pa->pp_id = 0x77;
    pb->pp_id = 0x78;
    std::vector<uint8_t> b(12 + 106, 0xEE);
    // One record a call from the start; the connection's record is the
    // first that matches.
    auto list = [&](uint32_t (*fn)(uint32_t, uint64_t, uint16_t, void *), uint32_t key) -> uint32_t {
        std::fill(b.begin(), b.end(), 0xEE);
        EXPECT_EQ(fn(key, 0, 1, b.data()), 0u);
        uint32_t n;
        memcpy(&n, &b[8], 4);
        return n;
    };
    auto flags_of = [&](uint32_t flow) {
        uint32_t v;
        memcpy(&v, &b[12 + 52 + 26 * flow + 4], 4);
        return v & (VNS_FF_SRC_EVAL | VNS_FF_DST_EVAL);
    };
    struct {
        uint32_t (*fn)(uint32_t, uint64_t, uint16_t, void *);
        uint32_t key;
        uint32_t count;
        uint32_t flow1_bits;
    } rows[] = {
        {vns_get_conns_v3, 0x77, 1, VNS_FF_SRC_EVAL},   // the source port only
        {vns_get_conns_v3, 0x78, 1, VNS_FF_DST_EVAL},   // the destination port only
        {vns_get_conns_v3, 0x79, 0, 0},
        {vns_get_conns_v2, PATH, 1, VNS_FF_SRC_EVAL},   // evaluated at ingress on PATH
        {vns_get_conns_v2, PATH + 1, 1, VNS_FF_DST_EVAL},
        {vns_get_conns_v2, PATH + 2, 0, 0},
        {vns_get_conns, NODE, 1, VNS_FF_SRC_EVAL | VNS_FF_DST_EVAL},  // nothing masked
    };
    for (auto &r : rows) {
        ASSERT_EQ(list(r.fn, r.key), r.count) << r.key;
        if (!r.count)
            continue;
        EXPECT_EQ(flags_of(1), r.flow1_bits) << r.key;
        EXPECT_EQ(b[12 + 4], 0xEE) << "both flows in use: byte 4 not written";
        if (r.fn != vns_get_conns)
            EXPECT_EQ(b[12 + 36], VNS_ACT_PERMIT) << "the ingress action of service 0";
        else
            EXPECT_EQ(b[12 + 32], VNS_ACT_PERMIT);
    }
    // A recorded service keeps the caller's byte.
    f1->src_rec = 1;
    ASSERT_EQ(list(vns_get_conns_v2, PATH), 1u);
    EXPECT_EQ(b[12 + 36], 0xEE);
    // A port without an entry carries no physical-port id, not even all ones.
    const uint32_t dltl = f1->dltl;
    f1->dltl = 2000;
    ASSERT_EQ(qk_get_ltl_port_entry(2000), nullptr);
    EXPECT_EQ(list(vns_get_conns_v3, 0xFFFFFFFFu), 0u);
    f1->dltl = dltl;
    // A UDP connection's flow records keep the caller's TCP fields.
    ASSERT_EQ(list(vns_get_conns, NODE), 1u);
    for (uint32_t i = 16; i < 26; i++)
        EXPECT_EQ(b[12 + 52 + i], 0xEE) << i;
    // Flow 0 gone: byte 4 is 1.
    f0->valid = 0;
    ASSERT_EQ(list(vns_get_conns, NODE), 1u);
    EXPECT_EQ(b[12 + 4], 1u);
    // Flow 1 gone: flow 0 decides; by port both of its bits go, by path
    // what did not match.
    f0->valid = 1;
    f1->valid = 0;
    f0->flags |= VNS_FF_SRC_EVAL | VNS_FF_DST_EVAL;
    f0->src_eval = PATH;
    f0->dst_eval = PATH + 1;
    ASSERT_EQ(list(vns_get_conns_v2, PATH), 1u);
    EXPECT_EQ(flags_of(0), VNS_FF_SRC_EVAL);
    ASSERT_EQ(list(vns_get_conns_v3, 0x78), 1u) << "flow 0's source is B";
    EXPECT_EQ(flags_of(0), 0u);
    // Both gone: listed by every node.
    f0->valid = 0;
    EXPECT_EQ(list(vns_get_conns, NODE + 1), 1u);
    EXPECT_EQ(list(vns_get_conns_v2, PATH + 2), 1u);
    f0->valid = f1->valid = 1;
    // A start at 65536 or beyond lists nothing and ends the walk.
    std::fill(b.begin(), b.end(), 0xEE);
    EXPECT_EQ(vns_get_conns(NODE, 65536, 1, b.data()), 0u);
    uint64_t cookie;
    uint32_t n;
    memcpy(&cookie, b.data(), 8);
    memcpy(&n, &b[8], 4);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(n, 0u);
    pa->pp_id = was_a;
    pb->pp_id = was_b;
}

// The roads of the flow processing by layer: ARP passes without a flow, a
// frame of another protocol makes a layer-2 flow armed for 32 ticks that the
// next frame finds, an ICMP error makes no flow, a later fragment of a TCP
// datagram rides a layer-3 flow toward the node, and a flow marked for
// deletion at ingress while an egress evaluation is due stays.
TEST_F(SvcFlow, EachLayerTakesItsRoadThroughTheFlowManager)
{
    auto run = [&](std::vector<uint8_t> f, vns_flow_result_t *r) {
        qk_packet_context *ctx = ctx_of(f);
        return vns_flow_process_packet(ctx, r);
    };
    frame_spec s;
    std::vector<uint8_t> arp = ipv4_frame(s);
    arp[12] = 0x08;
    arp[13] = 0x06;
    vns_flow_result_t r{};
    EXPECT_EQ(run(arp, &r), VNS_ACT_PASSTHRU);
    EXPECT_EQ(state.flow_id, 0u);

    std::vector<uint8_t> other = ipv4_frame(s);
    other[12] = 0x88;
    other[13] = 0xB5;
    r = {};
    EXPECT_EQ(run(other, &r), VNS_ACT_REDIRECT);
    const uint32_t l2 = state.flow_id;
    ASSERT_TRUE(vns_fid_valid(l2));
    EXPECT_EQ(vns_flow_at(l2)->layer, 2u);
    EXPECT_EQ(vns_flow_at(l2)->last_timer_ticks, 32u);
    r = {};
    run(other, &r);
    EXPECT_EQ(state.flow_id, l2);

    const uint64_t made = stat(5);
    frame_spec icmp;
    icmp.proto = 1;
    icmp.sport = 0x0300;  // destination unreachable
    r = {};
    EXPECT_EQ(run(ipv4_frame(icmp), &r), VNS_ACT_REDIRECT);
    EXPECT_EQ(state.flow_id, 0u);
    EXPECT_EQ(stat(5), made) << "an ICMP error makes no flow";

    frame_spec tcp;
    tcp.proto = 6;
    tcp.sport = 44000;
    std::vector<uint8_t> later = ipv4_frame(tcp);
    later[14 + 6] = 0x00;
    later[14 + 7] = 0x10;  // offset 128 bytes
    r = {};
    EXPECT_EQ(run(later, &r), VNS_ACT_REDIRECT);
    EXPECT_EQ(r.flags & 0x14, 0x14u) << r.flags;
    ASSERT_TRUE(vns_fid_valid(state.flow_id));
    EXPECT_EQ(vns_flow_at(state.flow_id)->layer, 3u);

    // The first fragment gives its layer-3 flow the ports, and the pair the
    // ports the other way round.
    tcp.sport = 44100;
    std::vector<uint8_t> first = ipv4_frame(tcp);
    first[14 + 6] = 0x20;  // more fragments, offset 0
    r = {};
    EXPECT_EQ(run(first, &r), VNS_ACT_REDIRECT);
    vns_flowentry_t *l3 = vns_flow_at(state.flow_id);
    ASSERT_TRUE(l3 && l3->valid && l3->layer == 3);
    EXPECT_EQ(l3->sport, 44100u);
    EXPECT_EQ(l3->dport, 2000u);
    vns_connentry_t *l3c = vns_conn_at(l3->cid);
    const vns_flowentry_t *l3pair = vns_flow_at(l3c->fid[1 - (l3->index & 1)]);
    EXPECT_EQ(l3pair->sport, 2000u);
    EXPECT_EQ(l3pair->dport, 44100u);

    frame_spec u;
    u.sport = 3300;
    process(u);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    const uint32_t fid = f->fid;
    f->flags |= VNS_FF_DELETE | VNS_FF_DST_EVAL;
    const uint64_t skipped = stat(49);
    process(u);
    EXPECT_TRUE(f->valid && f->fid == fid);
    EXPECT_EQ(stat(49), skipped + 1);
    f->flags &= ~VNS_FF_DELETE;
}

// A direction that becomes ESTABLISHED reports it (flags bit 5) only for a
// security gateway, whatever its check setting; a malformed option keeps the
// values found before it; the first reset of a direction resets both
// machines, through the pair event for the other.
TEST_F(SvcFlow, TcpStateChangesAreReportedForSecurityGatewaysAndResetsReachThePair)
{
    struct {
        uint8_t type;
        uint16_t checks;
        bool reported;
    } rows[] = {{2, 0, false}, {1, 0, true}};
    uint16_t port = 45000;
    for (auto &row : rows) {
        qk_vns_sdp_vsn_rec r{};
        r.index = NODE;
        r.valid = 1;
        r.mtu = 1500;
        r.type = row.type;
        r.tcp_state_check = row.checks;
        r.bd = (uint16_t)bd;
        ASSERT_EQ(call(702, 0, &r), 0u);
        frame_spec syn;
        syn.proto = 6;
        syn.sport = ++port;
        syn.dport = 80;
        syn.len = 14 + 20 + 28;
        syn.seq = 1000;
        syn.tcp_flags = 0x02;
        // MSS 1400, window scale 7, then an option whose length byte is 1.
        syn.opts = {2, 4, 0x05, 0x78, 3, 3, 7, 8, 1, 0, 0, 0, 0, 0, 0, 0};
        syn.len = 14 + 20 + 36;
        process(syn);
        vns_flowentry_t *fa = vns_flow_at(state.flow_id);
        ASSERT_TRUE(fa && fa->valid);
        vns_connentry_t *c = vns_conn_at(fa->cid);
        const uint32_t ia = fa->index & 1;
        EXPECT_EQ(c->blk[1 - ia].mss, 1400u);
        EXPECT_EQ(c->blk[1 - ia].scale, 7u);
        frame_spec synack = syn;
        synack.a_to_b = false;
        synack.sport = 80;
        synack.dport = port;
        synack.seq = 5000;
        synack.ack = 1001;
        synack.tcp_flags = 0x12;
        synack.opts = {3, 3, 2, 0};
        synack.len = 14 + 20 + 24;
        process(synack);
        frame_spec third = syn;
        third.opts.clear();
        third.len = 54;
        third.seq = 1001;
        third.ack = 5001;
        third.tcp_flags = 0x10;
        vns_flow_result_t fr{};
        process(third, &fr);
        ASSERT_EQ(c->blk[ia].fsm.state, VNS_TCP_ESTABLISHED);
        EXPECT_EQ((fa->flags & VNS_FF_NOTE) != 0, row.reported) << (int)row.type;
        // Both directions' notes carry a window scale: the result gives them,
        // the packet's (announced by B) first.
        EXPECT_EQ((fr.flags & 0x2) != 0, row.reported) << fr.flags;
        if (row.reported) {
            EXPECT_EQ(fr.wscale_pkt, 2u);
            EXPECT_EQ(fr.wscale_rev, 7u);
            EXPECT_TRUE(fr.flags & 0x10);
        }
        // B's reset: B's machine by its segment, A's through the pair event.
        frame_spec rst = synack;
        rst.opts.clear();
        rst.len = 54;
        rst.seq = 5001;
        rst.ack = 0;
        rst.tcp_flags = 0x04;
        process(rst);
        EXPECT_EQ(c->blk[1 - ia].fsm.state, VNS_TCP_TIMEWAIT);
        EXPECT_EQ(c->blk[ia].fsm.state, VNS_TCP_TIMEWAIT);
        EXPECT_TRUE(c->blk[ia].flags & 0x0010);
    }
}

// Op 1124's setter fills the time-out table; a layer-2 flow is re-armed at
// an expiry after traffic and removed at the first without; clearing one
// node's counters keeps the flows still alive, clearing the table counts
// what it removed.
TEST_F(SvcFlow, Layer2ExpiryTimeOutsAndTheClearingsKeepTheCountsWhole)
{
    const uint16_t t[5] = {60, 10, 2, 5, 7};
    vns_set_flow_timeout(t);
    const uint32_t want[8] = {2000, 60000, 10000, 0, 0, 4000, 5000, 7000};
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(vns_flow_timeouts[i], want[i]) << i;
    const uint16_t d[5] = {120, 4, 4, 4, 4};
    vns_set_flow_timeout(d);

    frame_spec s;
    std::vector<uint8_t> other = ipv4_frame(s);
    other[12] = 0x88;
    other[13] = 0xB5;
    vns_flow_result_t r{};
    vns_flow_process_packet(ctx_of(other), &r);
    const uint32_t fid = state.flow_id;
    vns_flowentry_t *f = vns_flow_at(fid);
    ASSERT_TRUE(f && f->valid && f->layer == 2);
    const uint64_t expired = stat(25), destroyed = stat(11);
    advance_s(3);
    vns_flow_process_packet(ctx_of(other), &r);
    advance_s(2);
    EXPECT_TRUE(f->valid && f->fid == fid) << "traffic since it was armed";
    EXPECT_EQ(stat(25), expired + 1);
    advance_s(4.5);
    EXPECT_FALSE(f->valid && f->fid == fid);
    EXPECT_EQ(stat(25), expired + 2);
    EXPECT_EQ(stat(11), destroyed + 1);

    frame_spec tcp;
    tcp.proto = 6;
    tcp.sport = 46000;
    process(tcp);
    ASSERT_EQ(vns_clear_flowstats(NODE), 0);
    EXPECT_EQ(stat(0), 2u) << "the TCP flows alive";
    EXPECT_EQ(stat(7), 0u);
    EXPECT_EQ(stat(14), 2u) << "flow ids in use";
    EXPECT_EQ(stat(16), 1u) << "connection ids in use";
    EXPECT_EQ(stat(25), 0u);
    EXPECT_EQ(vns_clear_flowtable(), 2u);
    EXPECT_EQ(stat(7), 2u);
    EXPECT_EQ(stat(15), 2u);
    EXPECT_EQ(stat(17), 1u);
}

// The acknowledgement that completes a handshake raises the pair event once;
// an acknowledgement beyond what the other side sent is not taken.
TEST_F(SvcFlow, TheHandshakesLastAckRaisesThePairEventOnce)
{
    frame_spec syn;
    syn.proto = 6;
    syn.sport = 47000;
    syn.dport = 80;
    syn.seq = 1000;
    syn.tcp_flags = 0x02;
    process(syn);
    vns_flowentry_t *fa = vns_flow_at(state.flow_id);
    ASSERT_TRUE(fa && fa->valid);
    vns_connentry_t *c = vns_conn_at(fa->cid);
    const uint32_t ia = fa->index & 1;
    frame_spec synack = syn;
    synack.a_to_b = false;
    synack.sport = 80;
    synack.dport = 47000;
    synack.seq = 5000;
    synack.ack = 1001;
    synack.tcp_flags = 0x12;
    process(synack);
    frame_spec third = syn;
    third.seq = 1001;
    third.ack = 5001;
    third.tcp_flags = 0x10;
    auto track = [&](const frame_spec &seg) {
        qk_packet_context *ctx = ctx_of(ipv4_frame(seg));
        const uint32_t h = fa->hash;
        vns_bucket_lock(h);
        const uint32_t e = vns_process_tcpflow(ctx, fa);
        vns_bucket_unlock(h);
        return e;
    };
    EXPECT_EQ(track(third), (uint32_t)VNS_TCPEV_ACKFORSYN);
    EXPECT_EQ(track(third), 0u);
    EXPECT_EQ(c->blk[1 - ia].rnxt, 5001u);
    third.ack = 9000;
    EXPECT_EQ(track(third), 0u);
    EXPECT_EQ(c->blk[1 - ia].rnxt, 5001u) << "beyond B's next sequence";
    EXPECT_EQ(c->blk[1 - ia].una, 5001u);
}

// The egress side marked without a policy, a peer reply's fresh source
// side, and a deny verdict resetting a TCP flow's machine.
TEST_F(SvcFlow, EgressResultsPeerRepliesAndDenyVerdictsChangeTheFlows)
{
    frame_spec s;
    s.sport = 3400;
    process(s);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    ASSERT_TRUE(f && f->valid);
    vns_connentry_t *c = vns_conn_at(f->cid);
    vns_flowentry_t *pair = vns_flow_at(c->fid[1 - (f->index & 1)]);
    vns_set_flow_egress_result(ctx_of(ipv4_frame(s)));
    EXPECT_TRUE(f->flags & VNS_FF_DST_RESULT);
    EXPECT_FALSE(f->flags & VNS_FF_SRC_RESULT);
    EXPECT_TRUE(pair->flags & VNS_FF_SRC_RESULT);

    for (bool ingress : {true, false}) {
        for (uint32_t i = 0; i < 3; i++)
            f->src_act[i] = VNS_ACT_PERMIT;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s), ingress);
        ctx->service_flags |= 0x8000;
        vns_flow_result_t r{};
        vns_flow_process_packet(ctx, &r);
        for (uint32_t i = 0; i < 3; i++)
            EXPECT_EQ(f->src_act[i], VNS_ACT_REDIRECT) << ingress << i;
        EXPECT_EQ(f->sltl, ingress ? VM_A : 0u);
    }

    frame_spec t;
    t.proto = 6;
    t.sport = 48000;
    process(t);
    vns_flowentry_t *tf = vns_flow_at(state.flow_id);
    vns_connentry_t *tc = vns_conn_at(tf->cid);
    const uint8_t before = tc->blk[tf->index & 1].fsm.state;
    vns_fsm_pe_update(tf, VNS_ACT_PERMIT);
    EXPECT_EQ(tc->blk[tf->index & 1].fsm.state, before);
    vns_fsm_pe_update(tf, VNS_ACT_DENY);
    EXPECT_NE(tc->blk[tf->index & 1].fsm.state, before);
}

// A security gateway's WinVari check denies a segment that pulls the
// offered window's right edge back; a SYN without ACK that re-opens the
// connection resets the flow's cached actions and marks the other
// direction; the node's flow note and window scales reach the blocks.
TEST_F(SvcFlow, WindowChecksReopeningAndTheNodesTcpUpdates)
{
    qk_vns_sdp_vsn_rec r{};
    r.index = NODE;
    r.valid = 1;
    r.mtu = 1500;
    r.type = 1;
    r.tcp_state_check = 2;  // WinVari
    r.bd = (uint16_t)bd;
    ASSERT_EQ(call(702, 0, &r), 0u);
    frame_spec syn;
    syn.proto = 6;
    syn.sport = 49000;
    syn.dport = 80;
    syn.seq = 7000;
    syn.tcp_flags = 0x02;
    process(syn);
    vns_flowentry_t *fa = vns_flow_at(state.flow_id);
    ASSERT_TRUE(fa && fa->valid);
    vns_connentry_t *c = vns_conn_at(fa->cid);
    const uint32_t ia = fa->index & 1;
    frame_spec synack = syn;
    synack.a_to_b = false;
    synack.sport = 80;
    synack.dport = 49000;
    synack.seq = 3000;
    synack.ack = 7001;
    synack.tcp_flags = 0x12;
    process(synack);
    frame_spec third = syn;
    third.seq = 7001;
    third.ack = 3001;
    third.tcp_flags = 0x10;
    third.window = 1000;
    EXPECT_EQ(process(third), VNS_ACT_REDIRECT);
    ASSERT_EQ(c->blk[1 - ia].rwnd, 1000u);
    const uint64_t winvari = stat(60);
    third.window = 10;
    EXPECT_EQ(process(third), VNS_ACT_DENY);
    EXPECT_EQ(stat(60), winvari + 1);
    third.window = 1000;
    EXPECT_EQ(process(third), VNS_ACT_REDIRECT);

    for (uint32_t i = 0; i < 3; i++)
        fa->src_act[i] = fa->dst_act[i] = VNS_ACT_PERMIT;
    frame_spec again = syn;
    again.seq = 90000;
    process(again);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(fa->src_act[i], VNS_ACT_REDIRECT) << i;
        EXPECT_EQ(fa->dst_act[i], VNS_ACT_REDIRECT) << i;
    }
    EXPECT_TRUE(c->blk[1 - ia].flags & 0x0080);

    // A fresh pair: the node's window scales move both OPEN machines on.
    frame_spec t;
    t.proto = 6;
    t.sport = 49100;
    process(t);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    vns_connentry_t *tc = vns_conn_at(f->cid);
    const uint32_t i = f->index & 1;
    vns_update_tcpflow_fsm_and_wndscale(f, 3, 15);
    EXPECT_EQ(tc->blk[i].scale, 3u);
    EXPECT_EQ(tc->blk[1 - i].scale, 15u);
    EXPECT_EQ(tc->blk[i].fsm.state, VNS_TCP_ESTABLISHED);
    EXPECT_EQ(tc->blk[1 - i].fsm.state, VNS_TCP_ESTABLISHED);
    EXPECT_EQ(tc->blk[i].flags & 0x5, 0x5);
    EXPECT_EQ(tc->blk[1 - i].flags & 0x5, 0x5);
    // A note saying both FINs are through ends the direction's machine.
    vns_flow_note n{};
    n.wscale = 15;
    n.mss = 1200;
    n.tcp_flags = 0x004A;
    f->refreshes = 3;
    vns_update_tcp_flow(f, &n);
    EXPECT_EQ(tc->blk[i].scale, 15u);
    EXPECT_EQ(tc->blk[i].mss, 1200u);
    EXPECT_EQ(tc->blk[i].flags & 0x4A, 0x4A);
    EXPECT_EQ(f->refreshes, 0u);
    EXPECT_EQ(tc->blk[i].fsm.state, VNS_TCP_TIMEWAIT);
}

// Marked flows go with the next packet that holds their bucket: a failed
// machine check counts 32, a protocol mismatch 33, each release sets its
// direction's bit, and the connection id freed with the last one is
// credited to the connection's own node.
TEST_F(SvcFlow, MarkedFlowsAreRemovedCountedAndTheirConnectionCreditedToItsNode)
{
    frame_spec s;
    s.sport = 3500;
    process(s);
    vns_flowentry_t *fa = vns_flow_at(state.flow_id);
    ASSERT_TRUE(fa && fa->valid);
    const uint32_t cid = fa->cid;
    vns_connentry_t *c = vns_conn_at(cid);
    vns_flowentry_t *fb = vns_flow_at(c->fid[1 - (fa->index & 1)]);
    constexpr uint16_t OTHER = 7;
    c->vsn = OTHER;
    const uint64_t c32 = stat(32), c33 = stat(33), c17 = stat(17), other17 = vns_fm.stats[OTHER]->c[17];
    fa->flags |= VNS_FF_DELETE | VNS_FF_FSM_FAILED;
    fb->flags |= VNS_FF_DELETE | VNS_FF_BAD_PROTO;
    const uint32_t released_a = (fa->index & 1) ? VNS_CF_REL1 : VNS_CF_REL0;
    process(s);
    EXPECT_FALSE(fa->valid);
    EXPECT_EQ(stat(32), c32 + 1);
    EXPECT_TRUE(c->valid && (c->flags & released_a));
    frame_spec back = s;
    back.a_to_b = false;
    back.sport = s.dport;
    back.dport = s.sport;
    // B's flow is due an egress evaluation: an egress pass removes it.
    vns_flow_result_t r{};
    vns_flow_process_packet(ctx_of(ipv4_frame(back), false), &r);
    EXPECT_FALSE(fb->valid);
    EXPECT_EQ(stat(33), c33 + 1);
    EXPECT_FALSE(c->valid && c->cid == cid);
    EXPECT_EQ(vns_fm.stats[OTHER]->c[17], other17 + 1);
    EXPECT_EQ(stat(17), c17);
}

// A flow removed from the front of its bucket makes room by moving the
// block's last slot (index and check value) into its place; the emptied slot
// names no flow; a flow not in its bucket is counted and left in place.
TEST_F(SvcFlow, RemovalMovesTheBlocksLastSlotIntoThePlaceItLeaves)
{
    frame_spec s;
    s.sport = 3600;
    process(s);
    vns_flowentry_t *a = vns_flow_at(state.flow_id);
    s.sport = 3601;
    s.a_to_b = false;  // another source address: another check value
    process(s);
    vns_flowentry_t *b = vns_flow_at(state.flow_id);
    ASSERT_TRUE(a && b && a->hash != b->hash);
    vns_flowhashbucket_t *ha = vns_fm.hashtable[a->hash], *hb = vns_fm.hashtable[b->hash];
    ASSERT_EQ(vns_bucket_used(ha), 1u);
    ASSERT_EQ(vns_bucket_used(hb), 1u);
    // B's slot moves into A's bucket behind A.
    const uint32_t ahash = a->hash;
    vns_bucket_lock(ahash);
    const uint32_t bslot = hb->slot[0] & ~0xFFu, bcheck = hb->check[0];
    ASSERT_NE(ha->check[0], bcheck);
    ha->slot[1] = bslot | (ha->slot[1] & 0xFFu);
    ha->check[1] = bcheck;
    ha->slot[0] = (ha->slot[0] & ~0xFu) | 2;
    ha->slot[3] = (ha->slot[3] & ~0xFFu) | 2;
    hb->slot[0] = (hb->slot[0] & ~0xFu);
    hb->slot[3] &= ~0xFFu;
    const uint32_t bhash = b->hash;
    b->hash = a->hash;
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, NODE);
    a->flags |= VNS_FF_DELETE;
    ASSERT_EQ(vns_destroy_marked_flow(a, &cr), 1u);
    EXPECT_EQ(ha->slot[0] & ~0xFFu, bslot);
    EXPECT_EQ(ha->check[0], bcheck);
    EXPECT_EQ(ha->slot[1] >> 10, 0x3FFFFFu);
    EXPECT_EQ(ha->check[1], 0u);
    EXPECT_EQ(vns_bucket_used(ha), 1u);
    EXPECT_EQ(vns_bucket_chaincount(ha), 1u);
    EXPECT_FALSE(a->valid);
    // A second removal of A finds it nowhere: counted, nothing moved.
    EXPECT_EQ(vns_flow_hash_delete(a, 0, &cr), 0xFFFFFFFFu);
    EXPECT_EQ(cr.deltas[40], 1u);
    EXPECT_EQ(vns_bucket_used(ha), 1u);
    // B goes back to its own bucket.
    ha->slot[0] = (ha->slot[0] & ~0xFu);
    ha->slot[3] &= ~0xFFu;
    hb->slot[0] = (hb->slot[0] & ~0xFu) | 1;
    hb->slot[3] = (hb->slot[3] & ~0xFFu) | 1;
    b->hash = bhash;
    vns_bucket_unlock(ahash);
    vns_callrec_settle(&cr);
}

// An embryonic flow of the packet's destination is taken by the packet: a
// packet whose flow exists frees it and its connection, a packet without a
// flow makes its connection's forward flow on the embryonic flow's id.
TEST_F(SvcFlow, APacketTakesTheEmbryonicFlowOfItsDestination)
{
    frame_spec s;
    s.sport = 3700;
    process(s);
    const uint32_t fid = state.flow_id;
    vns_flowkey_t k{};
    qk_packet_context *kc = ctx_of(ipv4_frame(s));
    ASSERT_EQ(vns_classify_packet(kc), 4u);
    vns_build_flow_key(kc, &k);
    vns_emb_flow_req_t q{};
    q.ip = k.dip;
    q.port = k.dport;
    q.proto = 17;
    q.vsn = NODE;
    q.action = VNS_ACT_REDIRECT;
    ASSERT_EQ(vns_flow_create_embryonic(0, &q), 0u);
    ASSERT_EQ(vns_emb_flow_count, 1u);
    uint32_t eb = 0;
    vns_flowentry_t *emb = vns_lookup_embryonic_flow(q.ip, q.port, q.proto, &eb);
    ASSERT_NE(emb, nullptr);
    vns_bucket_unlock(eb);
    const uint32_t emb_fid = emb->fid, emb_cid = emb->cid;
    process(s);
    EXPECT_EQ(state.flow_id, fid);
    EXPECT_EQ(vns_emb_flow_count, 0u);
    EXPECT_FALSE(emb->valid && emb->fid == emb_fid) << "freed";
    const vns_connentry_t *ec = vns_conn_at(emb_cid);
    EXPECT_FALSE(ec->valid && ec->cid == emb_cid) << "its connection released";

    ASSERT_EQ(vns_flow_create_embryonic(0, &q), 0u);
    emb = vns_lookup_embryonic_flow(q.ip, q.port, q.proto, &eb);
    ASSERT_NE(emb, nullptr);
    vns_bucket_unlock(eb);
    const uint32_t index = vns_id_index(emb->fid);
    s.sport = 3701;
    vns_flow_result_t r{};
    process(s, &r);
    EXPECT_EQ(vns_emb_flow_count, 0u);
    EXPECT_EQ(vns_id_index(state.flow_id), index);
    EXPECT_TRUE(r.flags & 0x8);
}

// A SYN whose options lie beyond the packet's mapped bytes is read from a
// mapped copy that takes the packet's place.
TEST_F(SvcFlow, ASynWithUnmappedOptionsIsReadFromAMappedCopy)
{
    frame_spec syn;
    syn.proto = 6;
    syn.sport = 49200;
    syn.dport = 80;
    syn.len = 14 + 20 + 32;
    syn.seq = 100;
    syn.tcp_flags = 0x02;
    syn.opts = {2, 4, 0x05, 0xb4, 3, 3, 9, 4, 2, 1, 1, 0};
    const std::vector<uint8_t> f = ipv4_frame(syn);
    vmk_PktHandle *pkt = nullptr;
    ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 128, &pkt), VMK_OK);
    vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
    ASSERT_EQ(hsw_pkt_set_mapped_len(pkt, 14 + 20 + 20), VMK_OK);
    qk_packet_context *ctx = ctx_of(f);
    vmk_PktRelease(ctx->platform_pkt);
    qk_packet_set_platform_pkt(ctx, pkt);
    qk_packet_parse_header(ctx, (qk_hdr_field_mask)(QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4_DPORT | QK_HF_L4_SPORT));
    ASSERT_LT(ctx->mapped_len, (uint32_t)f.size());
    vns_flow_result_t r{};
    vns_flow_process_packet(ctx, &r);
    EXPECT_NE(ctx->platform_pkt, pkt) << "the copy took the packet's place";
    EXPECT_GE(vmk_PktFrameMappedLenGet(ctx->platform_pkt), (uint32_t)f.size());
    EXPECT_GE(ctx->mapped_len, (uint32_t)f.size());
    const vns_flowentry_t *fa = vns_flow_at(state.flow_id);
    ASSERT_TRUE(fa && fa->valid);
    const vns_connentry_t *c = vns_conn_at(fa->cid);
    EXPECT_EQ(c->blk[1 - (fa->index & 1)].mss, 1460u);
    EXPECT_EQ(c->blk[1 - (fa->index & 1)].scale, 9u);
}

TEST_F(SvcFlow, AnUnsettledEvaluationKeepsItsContextUnmatchable)
{
    const uint8_t was_enabled = qk_vns_sdp_control.enabled;
    qk_vns_sdp_control.enabled = 1;
    qk_packet_context *pdu = ctx_of(ipv4_frame(frame_spec{}), false);
    pdu->modified = 0;
    pdu->vns.marks = 0x4;
    EXPECT_EQ(qk_vns_sdp_intport_egress_stage(pdu), (uint32_t)QK_STAGE_DROP);
    EXPECT_EQ(pdu->modified, 1u) << "a PDU the service port dropped";
    pdu->vns.counters = nullptr;
    pdu->vns.state = nullptr;
    qk_vns_sdp_control.enabled = was_enabled;

    for (uint8_t prior : {0, 1}) {
        qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}));
        ctx->modified = prior;
        uint8_t block[QK_VNS_SVC_COUNTERS];
        vns_svc_state st;
        vns_sdp_init_pktctxt(ctx, block, &st, 7);
        EXPECT_EQ(ctx->modified, 1u) << "until the evaluation settles";
        ctx->vns.path_index = PATH;
        ctx->vns.no_of_svc = 1;
        st.layer = 4;
        st.svc_action[0] = VNS_ACT_PERMIT;
        vns_sdp_set_unmatchable(ctx, "INGRESS");
        EXPECT_EQ(ctx->modified, prior) << "a UDP flow whose verdict is cached";
        ctx->vns.counters = nullptr;
        ctx->vns.state = nullptr;
    }
}

}  // namespace

namespace {

uint32_t be32_of(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The frames a context's list holds, in order.
std::vector<std::vector<uint8_t>> list_frames(qk_packet_context *ctx)
{
    std::vector<std::vector<uint8_t>> out;
    for (qk_platform_pkt_t p = qk_platform_pktlist_head(ctx->pkt_list); p; p = qk_platform_pktlist_next(ctx->pkt_list, p)) {
        const uint8_t *b = qk_platform_packet_contents(p);
        out.emplace_back(b, b + qk_platform_packet_length(p));
    }
    return out;
}

}  // namespace

class SvcComplete : public SvcFlow {
protected:
    void SetUp() override
    {
        SvcFlow::SetUp();
        qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[NODE];
        static const uint8_t node_mac[6] = {0x02, 0, 0, 0x64, 0, 0x05};
        memcpy(v->mac, node_mac, 6);
        v->mac_flags |= QK_VSN_MAC_RESOLVED;
        // A firewall appliance: its frames carry the packet's source MAC.
        v->type = 3;
    }
    void TearDown() override
    {
        for (qk_packet_context *c : ctxs)
            if (c->pkt_list)
                qk_platform_pktlist_free(c->pkt_list);
        SvcFlow::TearDown();
    }
    // The node's version and kind, then a context whose packet (taken out of
    // it, as the list stage does) holds an unfinished header in front of an
    // inner UDP frame of inner_len bytes.
    qk_platform_pkt_t prepared(uint8_t version, uint32_t inner_len, qk_packet_context **out,
                               std::vector<uint8_t> *inner = nullptr)
    {
        qk_vns_sdp_vsn_table->vsn[NODE].version = version;
        frame_spec s;
        s.len = inner_len;
        std::vector<uint8_t> f = ipv4_frame(s);
        for (uint32_t i = 42; i < f.size(); i++)
            f[i] = (uint8_t)(i * 7);
        if (inner)
            *inner = f;
        qk_packet_context *ctx = ctx_of(f);
        ctx->pkt_list = qk_packet_own_list(ctx);
        qk_platform_pktlist_clear(ctx->pkt_list);
        ctx->vns.inner_encap = 1;
        qk_platform_pkt_t pkt = ctx->platform_pkt;
        ctx->platform_pkt = nullptr;
        *out = ctx;
        if (vns_tun_encap_list(ctx, &pkt, QK_SKEIN_PDU_DATA) != 0)
            return nullptr;
        return pkt;
    }
};

TEST_F(SvcComplete, AFrameThatFitsKeepsItsHeaderAndLargerOnesSplitInTwoLayer2Fragments)
{
    // Maximum 1514 (MTU 1500): version 1 pieces of 1440 - 64 = 1376 bytes,
    // version 2 pieces of 1408 - 64 = 1344 (the header grows by 48 bytes).
    struct {
        uint8_t version;
        uint32_t inner;
        uint32_t frames;  // 0: dropped
        uint32_t encap, piece;
    } rows[] = {{1, 1440, 1, 74, 0},    {1, 1441, 2, 74, 1376}, {1, 2752, 2, 74, 1376},
                {1, 2753, 0, 74, 1376}, {2, 1200, 1, 46, 0},    {2, 2000, 2, 94, 1344}};
    for (auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "v" << (int)r.version << " inner " << r.inner);
        qk_packet_context *ctx = nullptr;
        std::vector<uint8_t> inner;
        qk_platform_pkt_t pkt = prepared(r.version, r.inner, &ctx, &inner);
        ASSERT_NE(pkt, nullptr);
        const int32_t rc = vns_tun_encap_complete(ctx, pkt);
        auto frames = list_frames(ctx);
        if (r.frames == 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(frames.size(), r.frames);
        std::vector<uint8_t> joined;
        uint32_t seq = 0;
        for (uint32_t i = 0; i < frames.size(); i++) {
            const auto &f = frames[i];
            const uint32_t hdr_len = r.frames == 1 ? (r.version == 1 ? 74u : 46u) : r.encap;
            ASSERT_LE(f.size(), 1514u);
            ASSERT_GT(f.size(), hdr_len);
            // The 802.3 length and the SNAP header of a service frame.
            EXPECT_EQ((uint32_t)(f[12] << 8 | f[13]), f.size() - 14);
            EXPECT_EQ(f[14], 0xAA);
            EXPECT_EQ((uint32_t)(f[20] << 8 | f[21]), 0x0136u);
            const uint8_t *h = f.data() + 22;
            EXPECT_EQ(h[0] & 7, r.version);
            const uint32_t w0 = be32_of(h);
            if (r.version == 1) {
                const uint32_t w3 = be32_of(h + 12);
                EXPECT_EQ(w3 >> 16, f.size() - hdr_len);
                EXPECT_EQ(w3 & 0xFFFF, i == 0 ? 0u : r.piece);
                EXPECT_EQ(w0 & 1, (r.frames == 2 && i == 0) ? 1u : 0u);
                // The CRC of the finished header is its receiver's check.
                uint32_t words[13];
                for (uint32_t k = 0; k < 13; k++)
                    words[k] = be32_of(h + 4 * k);
                const uint16_t crc = (uint16_t)(words[4] >> 16);
                words[4] &= 0xFFFF;
                EXPECT_EQ(vns_tun_crc16_words(words, 13), crc);
                if (i == 0)
                    seq = be32_of(h + 8);
                else
                    EXPECT_EQ(be32_of(h + 8), seq);
            } else if (r.frames == 2) {
                const uint32_t w1 = be32_of(h + 4), w3 = be32_of(h + 12);
                EXPECT_TRUE(w1 & (1u << 30));
                EXPECT_EQ(((w3 >> 16) & 0xFFF) * 16, i == 0 ? 0u : r.piece);
                EXPECT_EQ((w3 >> 28) & 1, i == 0 ? 1u : 0u);
                EXPECT_EQ(w3 & 0xFFFF, f.size() - hdr_len);
                EXPECT_EQ((w0 >> 16) & 0xFF, (r.encap - 22) / 4);  // header words
                if (i == 0)
                    seq = be32_of(h + 16);
                else
                    EXPECT_EQ(be32_of(h + 16), seq);
                EXPECT_NE(seq, 0u);
            }
            joined.insert(joined.end(), f.begin() + hdr_len, f.end());
        }
        EXPECT_EQ(joined, inner);
        if (r.frames == 2) {
            EXPECT_EQ(frames[0].size(), r.encap + r.piece);
        }
    }
}

TEST_F(SvcComplete, ALargeTcpSendLeavesAsSegmentsEachWithItsOwnHeader)
{
    qk_vns_sdp_vsn_table->vsn[NODE].version = 1;
    frame_spec s;
    s.proto = 6;
    s.len = 14 + 20 + 20 + 4000;
    s.tcp_flags = 0x18;
    s.seq = 1000;
    std::vector<uint8_t> f = ipv4_frame(s);
    for (uint32_t i = 54; i < f.size(); i++)
        f[i] = (uint8_t)(i * 3);
    qk_packet_context *ctx = ctx_of(f);
    ctx->pkt_list = qk_packet_own_list(ctx);
    qk_platform_pktlist_clear(ctx->pkt_list);
    ctx->vns.inner_encap = 1;
    qk_platform_packet_set_large_tcp(ctx->platform_pkt, 1460);
    ctx->service_flags |= QK_SVC_F_TSO;
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    ctx->platform_pkt = nullptr;
    ASSERT_EQ(vns_tun_encap_list(ctx, &pkt, QK_SKEIN_PDU_DATA), 0);
    const uint32_t seq_before = vns_encap_seqno;
    // The host's packets and lists: the send's packet became the segments on
    // the context's list, nothing else is kept.
    const int64_t pkts_before = hsw_pkt_outstanding(), lists_before = hsw_pktlist_outstanding();
    ASSERT_EQ(vns_tun_encap_complete(ctx, pkt), 0);
    EXPECT_EQ(hsw_pktlist_outstanding(), lists_before);
    EXPECT_EQ(hsw_pkt_outstanding(), pkts_before - 1 + (int64_t)qk_platform_pktlist_size(ctx->pkt_list));
    auto frames = list_frames(ctx);
    // 4000 bytes in segments of at most 1514 - 74 - 54 = 1386 bytes.
    ASSERT_EQ(frames.size(), 3u);
    std::vector<uint8_t> payload;
    uint32_t tcp_seq = 1000;
    for (uint32_t i = 0; i < frames.size(); i++) {
        const auto &g = frames[i];
        ASSERT_LE(g.size(), 1514u);
        EXPECT_EQ((uint32_t)(g[12] << 8 | g[13]), g.size() - 14);
        const uint8_t *h = g.data() + 22;
        // The first keeps the header's sequence number, each later one a new.
        EXPECT_EQ(be32_of(h + 8), i == 0 ? seq_before : seq_before + i);
        const uint8_t *ip = g.data() + 74 + 14;
        EXPECT_EQ((uint32_t)(ip[2] << 8 | ip[3]), g.size() - 74 - 14);
        EXPECT_EQ(be32_of(ip + 24), tcp_seq);
        const uint32_t n = (uint32_t)g.size() - 74 - 54;
        tcp_seq += n;
        payload.insert(payload.end(), g.begin() + 74 + 54, g.end());
    }
    EXPECT_EQ(payload, std::vector<uint8_t>(f.begin() + 54, f.end()));
}

TEST_F(SvcComplete, ServiceFragmentsPairOnTheirFlowARepeatIsFreedAndTheOldestGivesWay)
{
    // The host's packets: each piece is freed once, when it is joined, given
    // way or dropped as a repeat, or goes with its flow.
    const int64_t live = hsw_pkt_outstanding();
    frame_spec s;
    ASSERT_EQ(process(s), VNS_ACT_REDIRECT);
    const uint32_t fid = state.flow_id;
    vns_flowentry_t *f = vns_flow_at(fid);
    ASSERT_TRUE(f && f->valid);
    uint8_t deltas[VNS_FM_STATS] = {};
    // A piece: its bytes, sequence number, offset and length in its state.
    auto piece = [&](uint32_t seq, uint16_t off, uint8_t fill, uint32_t len) {
        std::vector<uint8_t> b(len, fill);
        if (off == 0)
            b = ipv4_frame(s), b.resize(len, fill);
        qk_packet_context *ctx = ctx_of(b);
        state.frag_seq = seq;
        state.frag_offset = off;
        state.frag_len = (uint16_t)len;
        ctx->service_flags |= QK_SVC_F_FRAG;
        ctx->vns.flow_deltas = deltas;
        return ctx;
    };
    auto pair = [&](qk_packet_context *ctx) {
        vns_bucket_lock(f->hash);
        const uint32_t r = vns_flow_process_fragment(ctx, f);
        vns_bucket_unlock(f->hash);
        return r;
    };
    // The later piece first: held, then joined behind the offset-0 piece.
    qk_packet_context *c = piece(7, 100, 0xBB, 30);
    EXPECT_EQ(pair(c), 0xFFFFFFFFu);
    EXPECT_EQ(c->platform_pkt, nullptr);
    EXPECT_TRUE(c->service_flags & QK_SVC_F_FRAGLIST);
    EXPECT_EQ(f->frags_held, 1);
    c = piece(7, 0, 0xAA, 100);
    ASSERT_EQ(pair(c), 0u);
    ASSERT_NE(c->platform_pkt, nullptr);
    const uint8_t *j = qk_platform_packet_contents(c->platform_pkt);
    ASSERT_EQ(qk_platform_packet_length(c->platform_pkt), 130u);
    EXPECT_EQ(j[99], 0xAA);
    EXPECT_EQ(j[100], 0xBB);
    EXPECT_EQ(c->ip_proto, 17);  // the joined frame is decoded again
    EXPECT_EQ(f->frags_held, 0);
    EXPECT_EQ(f->frag_list, nullptr);

    // A repeat of a held piece (same sequence number and offset) is freed
    // and counted; the held one still pairs.
    c = piece(8, 100, 0xBB, 30);
    EXPECT_EQ(pair(c), 0xFFFFFFFFu);
    c = piece(8, 100, 0xCC, 30);
    EXPECT_EQ(pair(c), 0xFFFFFFFFu);
    EXPECT_EQ(c->platform_pkt, nullptr);
    EXPECT_EQ(deltas[VNS_FS_FRAG_REPEAT], 1);
    EXPECT_EQ(f->frags_held, 1);
    c = piece(8, 0, 0xAA, 100);
    ASSERT_EQ(pair(c), 0u);
    EXPECT_EQ(qk_platform_packet_contents(c->platform_pkt)[100], 0xBB);

    // Twelve unpaired pieces in three elements (their partners lost); the
    // thirteenth takes the place of the oldest, which is freed and counted,
    // and pairs with its partner: a flow whose node lost twelve partners
    // still passes fragmented frames.
    for (uint32_t q = 100; q < 112; q++)
        EXPECT_EQ(pair(piece(q, 64, 0x11, 20)), 0xFFFFFFFFu);
    EXPECT_EQ(f->frags_held, 12);
    EXPECT_EQ(deltas[VNS_FS_FRAG_EVICTED], 0);
    c = piece(200, 100, 0x33, 20);
    EXPECT_EQ(pair(c), 0xFFFFFFFFu);
    EXPECT_EQ(c->platform_pkt, nullptr);
    EXPECT_TRUE(c->service_flags & QK_SVC_F_FRAGLIST);
    EXPECT_EQ(f->frags_held, 12);
    EXPECT_EQ(deltas[VNS_FS_FRAG_EVICTED], 1);
    c = piece(200, 0, 0x22, 100);
    ASSERT_EQ(pair(c), 0u);
    EXPECT_EQ(qk_platform_packet_contents(c->platform_pkt)[100], 0x33);
    EXPECT_EQ(f->frags_held, 11);
    // The freed piece's partner finds none and is held in the free place;
    // it is then the oldest, and the next new piece takes its place.
    EXPECT_EQ(pair(piece(100, 0, 0x22, 60)), 0xFFFFFFFFu);
    EXPECT_EQ(f->frags_held, 12);
    EXPECT_EQ(deltas[VNS_FS_FRAG_EVICTED], 1);
    EXPECT_EQ(pair(piece(201, 64, 0x33, 20)), 0xFFFFFFFFu);
    EXPECT_EQ(deltas[VNS_FS_FRAG_EVICTED], 2);
    EXPECT_EQ(pair(piece(201, 0, 0x22, 60)), 0u);
    EXPECT_EQ(pair(piece(101, 0, 0x22, 60)), 0u);
    EXPECT_EQ(f->frags_held, 10);
    // Emptying the first element makes the second the head; its pieces
    // still pair.
    auto *head = static_cast<vns_fraglist_t *>(f->frag_list);
    vns_fraglist_t *second = head->next;
    EXPECT_EQ(head->count, 2);
    for (uint32_t q = 102; q < 104; q++)
        EXPECT_EQ(pair(piece(q, 0, 0x22, 60)), 0u);
    EXPECT_EQ(f->frag_list, second);
    EXPECT_EQ(pair(piece(104, 0, 0x22, 60)), 0u);
    EXPECT_EQ(f->frags_held, 7);
    // The rest go with the flow; what is left is the contexts' own packets.
    vns_clear_flowtable();
    const auto kept = std::count_if(ctxs.begin(), ctxs.end(), [](qk_packet_context *x) { return x->platform_pkt; });
    EXPECT_EQ(hsw_pkt_outstanding(), live + kept);
}

TEST_F(SvcComplete, FastPathHooksDescribeFlowsAndTakeBackTheirCounts)
{
    frame_spec s;
    s.proto = 6;
    s.tcp_flags = 0x02;
    ASSERT_EQ(process(s), VNS_ACT_REDIRECT);
    const uint32_t fid = state.flow_id;
    vns_flowentry_t *f = vns_flow_at(fid);
    ASSERT_TRUE(f && f->valid);
    vns_connentry_t *ce = vns_conn_at(f->cid);
    ASSERT_NE(ce, nullptr);
    qk_packet_context *ctx = ctx_of(ipv4_frame(s));
    vns_fp_pair_t pr{f, ctx};
    vns_fp_key_t key{};
    vns_fp_conn_key_t ck{};
    ASSERT_EQ(vns_fp_prepare_conn(&pr, nullptr, &ck, &key), 0);
    EXPECT_EQ(key.fid, fid);
    EXPECT_EQ(key.vsn, NODE);
    EXPECT_EQ(ck.cid, f->cid);
    EXPECT_EQ(ck.index, f->index);
    EXPECT_TRUE(ce->flags & VNS_CONN_F_FASTPATH);
    vns_fp_pair_t bad{nullptr, ctx};
    EXPECT_EQ(vns_fp_prepare(&bad, nullptr, nullptr, &key), -1);
    EXPECT_EQ(vns_fp_prepare(&pr, nullptr, nullptr, nullptr), -1);

    // The connection record: cid, then each direction's values 32 bytes apart.
    ce->blk[0].una = 0x11111111;
    ce->blk[1].una = 0x22222222;
    ce->blk[1].checks = 7;
    uint8_t rec[VNS_FP_CONN_REC];
    vns_fp_conn_record(ce, rec);
    uint32_t v;
    memcpy(&v, rec, 4);
    EXPECT_EQ(v, ce->cid);
    memcpy(&v, rec + 4, 4);
    EXPECT_EQ(v, 0x11111111u);
    memcpy(&v, rec + 36, 4);
    EXPECT_EQ(v, 0x22222222u);
    EXPECT_EQ(rec[64], 7);

    // Counts: a zero node count credits only the flow's traffic.
    const uint32_t traffic = f->traffic;
    const uint64_t node43 = qk_vns_sdp_vsn_table->vsn[NODE].stats[43];
    const uint64_t fs61 = stat(61);
    uint32_t counts[5] = {0, 500, 0, 0, 0};
    vns_fp_stats_t sr{{0, 0}, counts};
    EXPECT_EQ(vns_fp_stats_13(&key, &sr), 0);
    EXPECT_EQ(f->traffic, traffic + 500);
    EXPECT_EQ(qk_vns_sdp_vsn_table->vsn[NODE].stats[43], node43);
    counts[0] = 3;
    EXPECT_EQ(vns_fp_stats_14(&key, &sr), 0);
    EXPECT_EQ(qk_vns_sdp_vsn_table->vsn[NODE].stats[44] > 0, true);
    EXPECT_EQ(stat(61), fs61 + 3);
    // The connection action: node count c[3], traffic c[4], checks c[0..2].
    uint32_t cc[5] = {1, 2, 3, 4, 100};
    vns_fp_stats_t sc{{0, 0}, cc};
    const uint64_t fs58 = stat(58);
    EXPECT_EQ(vns_fp_stats_conn(&key, &sc), 0);
    EXPECT_EQ(qk_vns_sdp_vsn_table->vsn[NODE].stats[43], node43 + 4);
    EXPECT_EQ(stat(58), fs58 + 1);
    // A newer incarnation of the entry is still credited; a bad id is not.
    vns_fp_key_t stale = key;
    stale.fid = (fid & ~0xFFu) | (((fid & 0x3F) % 63) + 1);
    EXPECT_EQ(vns_fp_stats_13(&stale, &sr), 0);
    vns_fp_key_t none = key;
    none.fid = 0;
    EXPECT_EQ(vns_fp_stats_13(&none, &sr), 1);
    EXPECT_EQ(vns_fp_stats_13(nullptr, &sr), 2);
    // The fast-path copy of the connection goes with the delete notice.
    uint32_t cid = f->cid;
    EXPECT_EQ(qk_skein_conn_delete_notify(nullptr, &cid), 0);
    EXPECT_FALSE(ce->flags & VNS_CONN_F_FASTPATH);
}

TEST_F(SvcComplete, TowardALayer3NodeAnOversizedFrameLeavesAsTwoIpv4FragmentsOrIsDropped)
{
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[NODE];
    v->type = 1;
    v->version = 2;
    __atomic_fetch_or(&v->flags, QK_VSN_L3_MODE, __ATOMIC_RELEASE);
    // The frame as the per-packet stage leaves it: Ethernet, IPv4 and UDP to
    // port 19999, the unfinished version-2 header, the inner frame (1414
    // bytes, IPv4 without DF).
    frame_spec s;
    s.len = 1414;
    const std::vector<uint8_t> inner = ipv4_frame(s);
    for (uint32_t row = 0; row < 2; row++) {
        v->l3_frag_check = (uint16_t)(row == 0 ? 1 : 0);
        qk_packet_context *ctx = ctx_of(inner);
        qk_skein_encap_params p{};
        p.pdu_type = QK_SKEIN_PDU_DATA;
        p.version = 2;
        p.flags = QK_SKEIN_F_NEW;
        p.svcpath_id = PATH << 4;
        p.ctx = ctx;
        p.src_ltl = ctx->src_ltl;
        p.dst_ltl = ctx->dest_ltl;
        uint8_t hdr[64] = {};
        const int32_t hl = vs2_add_skeinencap(hdr, &p);
        ASSERT_EQ(hl, 24);
        std::vector<uint8_t> f(42, 0);
        f[12] = 0x08;
        uint8_t *ip = f.data() + 14;
        ip[0] = 0x45;
        const uint16_t total = (uint16_t)(28 + hl + inner.size());
        ip[2] = (uint8_t)(total >> 8);
        ip[3] = (uint8_t)total;
        ip[8] = 64;
        ip[9] = 17;
        f[36] = 0x4E;
        f[37] = 0x1F;
        f.insert(f.end(), hdr, hdr + hl);
        f.insert(f.end(), inner.begin(), inner.end());
        ctx = ctx_of(f);
        ctx->pkt_list = qk_packet_own_list(ctx);
        qk_platform_pktlist_clear(ctx->pkt_list);
        ctx->l3.mtu = 1000;
        qk_platform_pkt_t pkt = ctx->platform_pkt;
        ctx->platform_pkt = nullptr;
        ASSERT_EQ(vns_tun_encap_complete(ctx, pkt), 0);
        auto frames = list_frames(ctx);
        if (row == 1) {
            EXPECT_TRUE(frames.empty()) << "no fragmentation setting: dropped";
            continue;
        }
        ASSERT_EQ(frames.size(), 2u);
        uint32_t carried = 0;
        for (uint32_t i = 0; i < 2; i++) {
            const auto &g = frames[i];
            SCOPED_TRACE(i);
            ASSERT_LE(g.size(), 1014u);
            const uint8_t *o = g.data() + 14;
            EXPECT_EQ((uint32_t)(o[2] << 8 | o[3]), g.size() - 14);
            EXPECT_EQ((uint32_t)(g[38] << 8 | g[39]), g.size() - 34);
            uint32_t sum = 0;
            for (uint32_t k = 0; k < 20; k += 2)
                sum += (uint32_t)o[k] << 8 | o[k + 1];
            while (sum >> 16)
                sum = (sum & 0xFFFF) + (sum >> 16);
            EXPECT_EQ(sum, 0xFFFFu) << "outer IPv4 checksum";
            EXPECT_EQ(g[42] & 7, 2) << "finished header";
            const uint8_t *in = g.data() + 42 + hl + 14;
            const uint16_t fo = (uint16_t)(in[6] << 8 | in[7]);
            EXPECT_EQ((fo >> 13) & 1, i == 0 ? 1 : 0) << "more fragments";
            EXPECT_EQ((uint32_t)(fo & 0x1FFF) * 8, carried);
            const uint32_t itl = (uint32_t)(in[2] << 8 | in[3]);
            EXPECT_EQ(itl, g.size() - 42 - hl - 14);
            carried += itl - 20;
        }
        EXPECT_EQ(carried, 1400u - 20u);
    }
    // A firewall appliance in layer-3 mode cannot be given a header here:
    // refused, counted as the node's encapsulation failure.
    v->type = 3;
    const uint64_t failed = v->stats[2];
    qk_packet_context *ctx = ctx_of(inner);
    qk_platform_pkt_t pkt = ctx->platform_pkt;
    ctx->platform_pkt = nullptr;
    EXPECT_EQ(vns_tun_encap_list(ctx, &pkt, QK_SKEIN_PDU_DATA), -1);
    EXPECT_EQ(pkt, nullptr);
    EXPECT_EQ(v->stats[2], failed + 1);
    __atomic_fetch_and(&v->flags, ~QK_VSN_L3_MODE, __ATOMIC_RELEASE);
}

// Stages 7 and 28 on ports bound to the path of one unreachable node that
// fails closed (an evaluation drops and counts 11 or 25): ARP-like frames, a
// done evaluation and frames from the service port pass untouched; stage 28
// skips only on its own mark; an unusable node is skipped (counter 10) and
// the packet passes.
TEST_F(SvcFlow, TheEvaluatingStagesPassWhatTheyMustNotEvaluate)
{
    for (uint32_t ltl : {VM_A, VM_B}) {
        qk_vns_sdp_ppcfg_req_t b{};
        b.svcpath_index = PATH;
        b.ltl = ltl;
        ASSERT_EQ(call(456, QK_VNS_SDP_PORT_BIND, &b), 0u);
    }
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[NODE];
    ASSERT_FALSE(v.mac_flags & QK_VSN_MAC_RESOLVED);
    ASSERT_FALSE(v.flags & QK_VSN_FAIL_OPEN);
    struct row {
        const char *what;
        bool ingress;
        uint16_t ethertype;
        uint8_t marks;
        uint32_t src;  // 0: the frame's port
        bool disabled;
        uint32_t result;
        uint32_t evaluated;  // counter 11 or 25
        uint32_t skipped;    // counter 10 or 24
        uint8_t marks_after;
    };
    const row rows[] = {
        {"ingress IPv4", true, 0x0800, 0, 0, false, QK_STAGE_DROP, 1, 0, 0x1},
        {"ingress ARP", true, 0x0806, 0, 0, false, QK_STAGE_CONTINUE, 0, 0, 0x1},
        {"ingress RARP", true, 0x8035, 0, 0, false, QK_STAGE_CONTINUE, 0, 0, 0x1},
        {"ingress AARP", true, 0x80F3, 0, 0, false, QK_STAGE_CONTINUE, 0, 0, 0x1},
        {"ingress done", true, 0x0800, 0x1, 0, false, QK_STAGE_CONTINUE, 0, 0, 0x1},
        {"egress done before ingress", true, 0x0800, 0x2, 0, false, QK_STAGE_CONTINUE, 0, 0, 0x3},
        {"from the service port", true, 0x0800, 0, QK_VNS_SDP_INTERNAL_LTL, false, QK_STAGE_CONTINUE, 0, 0, 0x1},
        {"ingress, node unusable", true, 0x0800, 0, 0, true, QK_STAGE_CONTINUE, 0, 1, 0x1},
        {"egress after ingress", false, 0x0800, 0x1, 0, false, QK_STAGE_DROP, 1, 0, 0x3},
        {"egress ARP", false, 0x0806, 0, 0, false, QK_STAGE_CONTINUE, 0, 0, 0x2},
        {"egress done", false, 0x0800, 0x2, 0, false, QK_STAGE_CONTINUE, 0, 0, 0x2},
        {"egress from the service port", false, 0x0800, 0, QK_VNS_SDP_INTERNAL_LTL, false, QK_STAGE_CONTINUE, 0,
         0, 0x2},
        {"egress, node unusable", false, 0x0800, 0, 0, true, QK_STAGE_CONTINUE, 0, 1, 0x2},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> f = ipv4_frame(frame_spec{});
        f[12] = (uint8_t)(r.ethertype >> 8);
        f[13] = (uint8_t)r.ethertype;
        qk_packet_context *ctx = ctx_of(f);
        ctx->vns.marks = r.marks;
        ctx->vns.counters = nullptr;
        ctx->vns.state = nullptr;
        ctx->service_flags = 0;
        if (r.src)
            ctx->src_ltl = r.src;
        if (r.disabled)
            v.flags &= ~QK_VSN_ENABLED;
        uint64_t before[QK_VNS_SDP_NODE_STATS];
        memcpy(before, v.stats, sizeof before);
        const uint32_t res = r.ingress ? qk_vns_sdp_ingress_stage(ctx) : qk_vns_sdp_transp_egress_stage(ctx);
        v.flags |= QK_VSN_ENABLED;
        EXPECT_EQ(res, r.result) << r.what;
        EXPECT_EQ(v.stats[r.ingress ? 11 : 25] - before[r.ingress ? 11 : 25], r.evaluated) << r.what;
        EXPECT_EQ(v.stats[r.ingress ? 10 : 24] - before[r.ingress ? 10 : 24], r.skipped) << r.what;
        EXPECT_EQ(v.stats[r.ingress ? 7 : 21] - before[r.ingress ? 7 : 21], r.result == QK_STAGE_DROP ? 1u : 0u)
            << r.what;
        EXPECT_EQ(ctx->vns.marks, r.marks_after) << r.what;
        EXPECT_EQ(ctx->vns.counters, nullptr) << r.what;
    }
    for (uint32_t ltl : {VM_A, VM_B}) {
        qk_vns_sdp_ppcfg_req_t b{};
        b.ltl = ltl;
        call(456, QK_VNS_SDP_PORT_UNBIND, &b);
    }
}

// Selection on a path {security gateway 6, firewall appliance 7} (frames A
// to B: DA is B's MAC, SA is A's): the gateway's bypass of the appliance's
// own traffic, the appliance skipped for inside-to-inside traffic, and on
// egress the appliance's unencapsulated traffic passed back to the gateway.
// Stage 28 hands a selected appliance to stage 34, which ends the egress
// evaluation.
TEST_F(SvcFlow, SelectionAroundASecurityGatewayAndAFirewallAppliance)
{
    constexpr uint16_t SGW = 6, ZFW = 7, ZPATH = 10;
    const uint8_t SGW_MAC[6] = {0x02, 0, 0, 0x0a, 0, 0x66};
    const uint8_t OTHER[6] = {0x02, 0, 0, 0x0a, 0, 0x99};
    for (uint16_t n : {SGW, ZFW}) {
        // A deleted record keeps its other bits: a node is added afresh.
        qk_vns_sdp_vsn_table->vsn[n].flags = 0;
        qk_vns_sdp_vsn_rec r{};
        r.index = n;
        r.valid = 1;
        r.ip = htonl(0x0a006400 + n);
        r.mtu = 1500;
        r.type = n == SGW ? 1 : 3;
        r.bd = (uint16_t)bd;
        ASSERT_EQ(call(702, 0, &r), 0u);
        qk_vns_sdp_vsn_table->vsn[n].version = 2;
        qk_vns_sdp_vsn_table->vsn[n].mac_flags = QK_VSN_MAC_RESOLVED;
    }
    qk_vns_sdp_vsn &g = qk_vns_sdp_vsn_table->vsn[SGW], &z = qk_vns_sdp_vsn_table->vsn[ZFW];
    memcpy(g.mac, SGW_MAC, 6);
    vns_agent_dpa_sdp_svcpath_cfg_req_t p{};
    p.index = ZPATH;
    p.valid = 1;
    p.no_of_svc = 2;
    p.is_vsn = 1;
    p.zfw = 1;
    p.svc[0].node = SGW;
    p.svc[1].node = ZFW;
    ASSERT_EQ(call(703, 0, &p), 0u);
    struct row {
        const char *what;
        bool ingress;
        const uint8_t *zfw_mac;
        bool sgw_bypass;
        bool decap;
        uint16_t selected;
        uint8_t bypass;
    };
    const row rows[] = {
        {"gateway bypasses traffic to the appliance", true, MAC_B, true, false, ZFW, 0x1},
        {"gateway without bypass", true, MAC_B, false, false, SGW, 0},
        {"inside to inside: appliance marked bypassed", true, OTHER, false, false, SGW, 0x2},
        {"egress: appliance's unencapsulated traffic", false, MAC_A, false, false, SGW, 0},
        {"egress: returned by the appliance", false, MAC_A, false, true, ZFW, 0},
        {"egress: returned, the gateway bypasses it", false, MAC_A, true, true, ZFW, 0x1},
        {"egress: inside to inside", false, OTHER, false, false, SGW, 0x2},
    };
    for (const row &r : rows) {
        memcpy(z.mac, r.zfw_mac, 6);
        if (r.sgw_bypass)
            g.flags |= QK_VSN_BYPASS_ZFW;
        else
            g.flags &= ~QK_VSN_BYPASS_ZFW;
        qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}), r.ingress);
        ctx->vns.path_index = ZPATH;
        ctx->vns.no_of_svc = 2;
        ctx->vns.position = r.ingress ? 0 : 1;
        memcpy(ctx->da, MAC_B, 6);
        memcpy(ctx->sa, MAC_A, 6);
        if (r.decap)
            ctx->service_flags |= QK_SVC_F_DECAP;
        uint32_t drop = 9;
        EXPECT_EQ(qk_vns_sdp_svcpath_validate_vsn(ctx, r.ingress, &drop), 0) << r.what;
        EXPECT_EQ(drop, 0u) << r.what;
        EXPECT_EQ(ctx->vns.vsn_index, r.selected) << r.what;
        EXPECT_EQ(ctx->vns.profile_id, 0u) << r.what;
        EXPECT_EQ(state.bypass, r.bypass) << r.what;
    }
    g.flags &= ~QK_VSN_BYPASS_ZFW;

    // Stage 28 toward B bound to the path: a layer-3 appliance that is up
    // (no MAC to compare) is selected and left to stage 34.
    z.mac_flags = 0;
    z.flags |= QK_VSN_L3_MODE | QK_VSN_UP;
    qk_vns_sdp_ppcfg_req_t b{};
    b.svcpath_index = ZPATH;
    b.ltl = VM_B;
    ASSERT_EQ(call(456, QK_VNS_SDP_PORT_BIND, &b), 0u);
    qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}), false);
    ctx->vns.marks = 0x1;
    ctx->vns.counters = nullptr;
    ctx->vns.state = nullptr;
    ctx->stage_mask = 0;
    const uint64_t evaluations = z.stats[14];
    EXPECT_EQ(qk_vns_sdp_transp_egress_stage(ctx), (uint32_t)QK_STAGE_CONTINUE);
    EXPECT_EQ(ctx->vns.vsn_index, ZFW);
    EXPECT_TRUE(ctx->stage_mask & (1ull << 34));
    EXPECT_EQ(ctx->vns.marks, 0x1) << "the egress evaluation is not done yet";
    EXPECT_EQ(z.stats[14], evaluations) << "stage 34 evaluates";
    // Stage 34 with a node gone unusable counts 21 and drops.
    z.flags &= ~QK_VSN_ENABLED;
    const uint64_t drops = z.stats[21];
    EXPECT_EQ(qk_vns_sdp_term_egress_stage(ctx), (uint32_t)QK_STAGE_DROP);
    EXPECT_EQ(z.stats[21], drops + 1);
    EXPECT_EQ(ctx->vns.marks, 0x3);
    z.flags |= QK_VSN_ENABLED;

    b.svcpath_index = 0;
    call(456, QK_VNS_SDP_PORT_UNBIND, &b);
    for (uint16_t n : {SGW, ZFW}) {
        qk_vns_sdp_vsn_rec r{};
        r.index = n;
        call(702, 0, &r);
        qk_vns_sdp_vsn_table->vsn[n].flags = 0;
        qk_vns_sdp_vsn_table->vsn[n].mac_flags = 0;
    }
    memset(&qk_vns_sdp_svcpath_table[ZPATH], 0, sizeof(qk_vns_sdp_svcpath));
}

// The list stage finishes exactly one packet for a usable node: a list of
// another size is an assertion report, and a node gone unusable is a drop;
// either way every packet of the list is freed.
TEST_F(SvcFlow, TheListStageDropsAndFreesWhatItCannotFinish)
{
    struct row {
        const char *what;
        uint32_t packets;
        bool usable;
        uint32_t asserts;
    };
    const row rows[] = {
        {"two packets", 2, true, 1},
        {"no packet", 0, true, 1},
        {"node unusable", 1, false, 0},
    };
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[NODE];
    for (const row &r : rows) {
        qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}));
        vmk_PktRelease(ctx->platform_pkt);
        ctx->platform_pkt = nullptr;
        ctx->pkt_list = qk_packet_own_list(ctx);
        qk_platform_pktlist_clear(ctx->pkt_list);
        const int64_t outstanding = hsw_pkt_outstanding();
        for (uint32_t i = 0; i < r.packets; i++) {
            vmk_PktHandle *p = nullptr;
            ASSERT_EQ(vmk_PktAllocWithHeadroom(64, 128, &p), VMK_OK);
            qk_platform_pktlist_enqueue(ctx->pkt_list, p, nullptr);
        }
        if (!r.usable)
            v.flags &= ~QK_VSN_ENABLED;
        uint32_t before = 0, after = 0;
        qk_datapath_get_assert_cnt(0, &before);
        EXPECT_EQ(qk_vns_sdp_list_stage(ctx, "ENCAP"), (uint32_t)QK_STAGE_DROP) << r.what;
        qk_datapath_get_assert_cnt(0, &after);
        v.flags |= QK_VSN_ENABLED;
        EXPECT_EQ(after - before, r.asserts) << r.what;
        EXPECT_EQ(qk_platform_pktlist_size(ctx->pkt_list), 0u) << r.what;
        EXPECT_EQ(hsw_pkt_outstanding(), outstanding) << r.what;
    }
}

namespace {

// A later service piece: the flow tuple (ten words in network order) in
// front of tail bytes of its data.
std::vector<uint8_t> tuple_piece(const frame_spec &s, uint8_t layer, uint32_t tail)
{
    struct __attribute__((packed)) {
        uint8_t smac[6], dmac[6];
        uint16_t ethertype;
        uint8_t proto, layer;
        uint32_t seg, sip, dip;
        uint16_t sport, dport;
        uint8_t unused[8];
    } t{};
    static_assert(sizeof t == 40);
    memcpy(t.smac, s.a_to_b ? MAC_A : MAC_B, 6);
    memcpy(t.dmac, s.a_to_b ? MAC_B : MAC_A, 6);
    t.ethertype = 0x0800;
    t.proto = s.proto;
    t.layer = layer;
    t.sip = s.a_to_b ? IP_A : IP_B;
    t.dip = s.a_to_b ? IP_B : IP_A;
    t.sport = s.sport;
    t.dport = s.dport;
    uint32_t w[10];
    memcpy(w, &t, sizeof w);
    std::vector<uint8_t> b(40 + tail, 0x5A);
    for (uint32_t i = 0; i < 10; i++) {
        const uint32_t n = htonl(w[i]);
        memcpy(b.data() + 4 * i, &n, 4);
    }
    return b;
}

}  // namespace

// A later piece whose carried flow id is unusable finds its flow by the
// tuple in front of its data and is held there until its partner comes; its
// verdict goes to the reverse flow only (the flow's own is cached from the
// first piece). A piece that the carried flow took is not handed to the
// flow found by lookup as well.
TEST_F(SvcFlow, PiecesFromANodeAreHeldOnceAndALaterPieceLeavesItsFlowsVerdictToTheFirst)
{
    frame_spec s;
    ASSERT_EQ(process(s), VNS_ACT_REDIRECT);
    const uint32_t fid = state.flow_id;
    vns_flowentry_t *f = vns_flow_at(fid);
    ASSERT_TRUE(f && f->valid);
    const uint32_t pfid = vns_get_pair_fid(f->cid, fid);
    vns_flowentry_t *pair = vns_flow_at(pfid);
    ASSERT_TRUE(pair && pair->valid);
    auto acts = [](const vns_flowentry_t *e) {
        return std::vector<uint8_t>{e->src_act[0], e->dst_act[0]};
    };
    const auto own_before = acts(f), pair_before = acts(pair);

    qk_packet_context *ctx = ctx_of(tuple_piece(s, 4, 30));
    ctx->src_ltl = VM_A;
    ctx->dest_ltl = VM_B;
    ctx->vns.marks |= 0x04;  // the segment is the packet's
    state.resp_action = VNS_ACT_PERMIT;
    state.flow_id = 0;
    state.frag_seq = 21;
    state.frag_offset = 100;
    state.frag_len = 30;
    state.residue_len = 40;
    ctx->service_flags |= QK_SVC_F_DECAP | QK_SVC_F_FRAG | QK_SVC_F_NONFIRST | QK_SVC_F_LOCAL;
    const uint64_t recreated = stat(51);
    vns_flow_result_t fr{};
    vns_flow_process_vsn_packet(ctx, &fr);
    EXPECT_EQ(stat(51), recreated) << "found by its tuple";
    EXPECT_EQ(f->frags_held, 1);
    EXPECT_EQ(ctx->platform_pkt, nullptr);
    EXPECT_EQ(acts(f), own_before) << "no verdict from a later piece on its own flow";
    EXPECT_NE(acts(pair), pair_before) << "the reverse flow takes it";
    EXPECT_TRUE(pair->src_act[0] == VNS_ACT_PERMIT || pair->dst_act[0] == VNS_ACT_PERMIT);

    // The first piece of another flow carries this flow's id: this flow
    // holds it and the key differs, so the other flow is looked up; it does
    // not receive the piece a second time.
    frame_spec s2;
    s2.sport = 1001;
    ASSERT_EQ(process(s2), VNS_ACT_REDIRECT);
    vns_flowentry_t *g = vns_flow_at(state.flow_id);
    ASSERT_TRUE(g && g != f);
    ctx = ctx_of(ipv4_frame(s2));
    state.resp_action = VNS_ACT_PERMIT;
    state.flow_id = fid;
    state.frag_seq = 22;
    state.frag_offset = 0;
    state.frag_len = 64;
    ctx->service_flags |= QK_SVC_F_DECAP | QK_SVC_F_FRAG;
    const uint64_t mismatched = stat(43);
    fr = {};
    vns_flow_process_vsn_packet(ctx, &fr);
    EXPECT_EQ(stat(43), mismatched + 1);
    EXPECT_EQ(f->frags_held, 2);
    EXPECT_EQ(g->frags_held, 0);
    EXPECT_EQ(g->frag_list, nullptr);
}

// Flows are placed by two candidate buckets of the lookup2 mix, one in each
// half of the table (the reverse flow hashes over its own direction), a
// miss with equal chains names the second, a fifth flow in a bucket takes an
// overflow block (refused and counted when none is left), the fast-path
// words are appended up to four, and an embryonic flow announced for an
// address, port and protocol becomes the forward flow of the first
// connection to it with its verdict.
TEST_F(SvcFlow, FlowsArePlacedByTwoCandidatesAndEmbryonicFlowsWaitForTheirConnection)
{
    auto C = [](uint32_t a, uint32_t b, uint32_t c) { return qk_jhash_mix(a, b, c); };
    const uint32_t s = IP_A, d = IP_B, sp = 1000, dp = 2000, p = 6;
    vns_flowkey_t k{};
    k.layer = 4;
    k.proto = (uint8_t)p;
    k.sip = s;
    k.dip = d;
    k.sport = (uint16_t)sp;
    k.dport = (uint16_t)dp;
    uint32_t h1 = 0, h2 = 0;
    vns_flow_candidates(&k, 1, &h1, &h2);
    EXPECT_EQ(h1, (C(s, d, sp << 16 | dp) ^ C(s, d, p)) & 0x1FFFF);
    EXPECT_EQ(h2, 0x20000 + ((C(d, s, p | dp << 16) ^ C(d, s, sp)) & 0x1FFFF));
    vns_flow_candidates(&k, 0, &h1, &h2);
    EXPECT_EQ(h1, (C(d, s, dp << 16 | sp) ^ C(d, s, p)) & 0x1FFFF) << "the reverse flow's own direction";
    EXPECT_EQ(h2, 0x20000 + ((C(s, d, p | sp << 16) ^ C(s, d, dp)) & 0x1FFFF));
    // Layer 2: MAC bytes 2-5 and 0-1, the ethertype.
    vns_flowkey_t l2{};
    l2.layer = 2;
    l2.ethertype = 0x88B5;
    memcpy(l2.mac2, MAC_A, 6);
    memcpy(l2.mac1, MAC_B, 6);
    vns_flow_candidates(&l2, 1, &h1, &h2);
    const uint32_t ms = 0x000a0000u | MAC_A[5], md = 0x000a0000u | MAC_B[5], mps = 0x0200, mpd = 0x0200;
    EXPECT_EQ(h1, (C(ms, md, mps << 16 | mpd) ^ C(ms, md, 0x88B5)) & 0x1FFFF);
    EXPECT_EQ(h2, 0x20000 + ((C(md, ms, 0x88B5 | mpd << 16) ^ C(md, ms, mps)) & 0x1FFFF));

    // A miss between two empty chains names the second candidate.
    vns_flow_callrec_t cr;
    vns_callrec_init(&cr, NODE);
    vns_flow_candidates(&k, 1, &h1, &h2);
    uint32_t b = 0;
    EXPECT_EQ(vns_flow_lookup(&k, &cr, &b, 1), nullptr);
    EXPECT_EQ(b, h2);
    EXPECT_EQ(cr.deltas[19], 1u);

    // The reverse flow of a connection is found with the forward key in
    // direction 0.
    frame_spec fs;
    ASSERT_EQ(process(fs), VNS_ACT_REDIRECT);
    vns_flowentry_t *fwd = vns_flow_at(state.flow_id);
    ASSERT_TRUE(fwd && fwd->valid);
    qk_packet_context *ctx = ctx_of(ipv4_frame(fs));
    ASSERT_EQ(vns_classify_packet(ctx), 4u);
    vns_flowkey_t fk{};
    vns_build_flow_key(ctx, &fk);
    vns_flowentry_t *rev = vns_flow_lookup(&fk, &cr, &b, 0);
    ASSERT_NE(rev, nullptr);
    vns_bucket_unlock(b);
    EXPECT_EQ(rev->fid, vns_get_pair_fid(fwd->cid, fwd->fid));
    EXPECT_EQ(rev->sip, IP_B);

    // Fast-path words: equal words append one; a fifth is not stored.
    const uint32_t idx = vns_id_index(fwd->fid);
    vns_map_skein_id(idx, 7, 7);
    EXPECT_EQ(fwd->fp_count, 1);
    vns_map_skein_id(idx, 8, 9);
    vns_map_skein_id(idx, 10, 11);
    EXPECT_EQ(fwd->fp_count, 4);
    EXPECT_EQ(std::vector<uint32_t>(fwd->fp_words, fwd->fp_words + 4), (std::vector<uint32_t>{7, 8, 9, 10}));
    vns_map_skein_id(0, 1, 2);
    vns_map_skein_id(VNS_FLOWS, 1, 2);

    // Five flows in one bucket: the fifth takes an overflow block, refused
    // while no block identifier is left.
    const uint32_t hb = 77;
    std::vector<vns_flowentry_t *> made;
    vns_bucket_lock(hb);
    for (int i = 0; i < 4; i++) {
        vns_flowentry_t *e = vns_init_flowentry(ctx, &cr, hb, 1, 1, 0);
        ASSERT_NE(e, nullptr);
        made.push_back(e);
    }
    EXPECT_EQ(vns_bucket_chaincount(vns_fm.hashtable[hb]), 4u);
    std::vector<uint32_t> ids;
    qk_spin_lock_at(&vns_fm.chain_fl_lock, "test", __LINE__);
    for (uint32_t id; (id = aid_fl_alloc(vns_fm.chain_fl)) != AID_NONE;)
        ids.push_back(id);
    qk_spin_unlock_at(&vns_fm.chain_fl_lock, "test", __LINE__);
    vns_callrec_init(&cr, NODE);
    EXPECT_EQ(vns_init_flowentry(ctx, &cr, hb, 1, 1, 0), nullptr);
    EXPECT_EQ(cr.deltas[37], 1u);
    EXPECT_EQ(cr.deltas[39], 1u);
    qk_spin_lock_at(&vns_fm.chain_fl_lock, "test", __LINE__);
    for (uint32_t id : ids)
        aid_fl_free(vns_fm.chain_fl, (int32_t)id);
    qk_spin_unlock_at(&vns_fm.chain_fl_lock, "test", __LINE__);
    vns_flowentry_t *fifth = vns_init_flowentry(ctx, &cr, hb, 1, 1, 0);
    ASSERT_NE(fifth, nullptr);
    made.push_back(fifth);
    EXPECT_EQ(cr.deltas[47], 1u);
    EXPECT_EQ(vns_bucket_chaincount(vns_fm.hashtable[hb]), 5u);
    EXPECT_NE(vns_bucket_link(vns_fm.hashtable[hb]), 0u);
    for (vns_flowentry_t *e : made)
        vns_flow_hash_delete(e, 1, &cr);
    vns_bucket_unlock(hb);

    // An embryonic flow: refused without a request and when one exists for
    // the same address, port and protocol.
    vns_clear_flowtable();
    EXPECT_EQ(vns_flow_create_embryonic(0, nullptr), 133u);
    vns_emb_flow_req_t q{};
    q.ip = IP_B;
    q.port = 2000;
    q.vsn = NODE;
    q.proto = 17;
    q.action = VNS_ACT_PERMIT;
    q.offload = 1;
    ASSERT_EQ(vns_flow_create_embryonic(0, &q), 0u);
    EXPECT_EQ(vns_emb_flow_count, 1u);
    EXPECT_EQ(vns_flow_create_embryonic(0, &q), 128u);
    EXPECT_EQ(vns_emb_flow_count, 1u);
    uint32_t eb = 0;
    vns_flowentry_t *emb = vns_lookup_embryonic_flow(IP_B, 2000, 17, &eb);
    ASSERT_NE(emb, nullptr);
    vns_bucket_unlock(eb);
    EXPECT_EQ(vns_lookup_embryonic_flow(IP_B, 2001, 17, &eb), nullptr);
    const uint32_t emb_fid = emb->fid;
    // The first packet to it takes the announced verdict at once.
    const uint64_t used = stat(33);
    EXPECT_EQ(process(fs), VNS_ACT_PERMIT);
    EXPECT_EQ(state.flow_id, emb_fid) << "the embryonic flow is the forward flow";
    EXPECT_EQ(vns_emb_flow_count, 0u);
    EXPECT_EQ(stat(33), used + 1);
    EXPECT_EQ(vns_flow_at(emb_fid)->flags & VNS_FF_EMBRYONIC, 0);
}

// The entry points offered to other modules: a node's packet whose carried
// flow id is unusable finds its flow by lookup (delta 50) or makes the pair
// again (delta 51) and caches the verdict; a flow note of the application
// protocol reaches the TCP tracking of the flow its tuple names.
TEST_F(SvcFlow, AnUnusableFlowIdIsLookedUpOrRecreatedAndFlowNotesReachTheirFlow)
{
    frame_spec s;
    s.proto = 6;
    s.tcp_flags = 0x02;
    ASSERT_EQ(process(s), VNS_ACT_REDIRECT);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    ASSERT_TRUE(f && f->valid);
    const uint32_t fid = f->fid, cid = f->cid;
    auto answer_unusable = [&](uint32_t *ids, uint8_t *action, vns_flow_callrec_t *c) {
        qk_packet_context *ctx = ctx_of(ipv4_frame(s));
        EXPECT_EQ(vns_classify_packet(ctx), 4u);
        vns_flowkey_t k{};
        vns_build_flow_key(ctx, &k);
        state.resp_action = VNS_ACT_PERMIT;
        ctx->service_flags |= QK_SVC_F_DECAP | QK_SVC_F_LOCAL;
        vns_callrec_init(c, NODE);
        return vns_process_invalidfid_vsn_packet(ctx, &k, c, ids, action);
    };
    uint32_t ids[2] = {9, 9};
    uint8_t action = 0;
    vns_flow_callrec_t c;
    ASSERT_EQ(answer_unusable(ids, &action, &c), 0u);
    EXPECT_EQ(ids[0], fid);
    EXPECT_EQ(ids[1], cid);
    EXPECT_EQ(action, VNS_ACT_PERMIT);
    EXPECT_EQ(c.deltas[50], 1u);
    EXPECT_EQ(c.deltas[51], 0u);
    EXPECT_EQ(process(s), VNS_ACT_PERMIT) << "the verdict is cached";

    // A flow note with the flow's tuple updates its direction's tracking.
    vns_flow_note n{};
    n.layer = 0x14;  // layer 4, the high bits are not the layer
    n.proto = 6;
    n.seg_word = f->seg;
    n.sip = IP_A;
    n.dip = IP_B;
    n.sport = s.sport;
    n.dport = s.dport;
    n.mss = 1234;
    qk_packet_context *ctx = ctx_of(ipv4_frame(s));
    vns_flow_update_events(ctx, &n);
    EXPECT_EQ(vns_conn_block(vns_conn_at(cid), f->index)->mss, 1234);
    n.sport = (uint16_t)(s.sport + 1);
    n.mss = 999;
    vns_flow_update_events(ctx, &n);
    EXPECT_EQ(vns_conn_block(vns_conn_at(cid), f->index)->mss, 1234) << "another tuple names no flow";
    vns_flow_update_events(ctx, nullptr);

    // The flows are gone: the pair is made again.
    vns_clear_flowtable();
    ASSERT_EQ(answer_unusable(ids, &action, &c), 0u);
    EXPECT_TRUE(vns_fid_valid(ids[0]));
    EXPECT_EQ(c.deltas[51], 1u);
    EXPECT_EQ(action, VNS_ACT_PERMIT);
    vns_flowentry_t *g = vns_flow_at(ids[0]);
    ASSERT_TRUE(g && g->valid);
    EXPECT_EQ(g->cid, ids[1]);
}

// A piece repeating a held one (same sequence number and offset) is
// reported with the flow manager's assertion text.
TEST_F(SvcFlow, ARepeatedPieceIsReportedAsTheFragmentOffsetAssertion)
{
    frame_spec s;
    ASSERT_EQ(process(s), VNS_ACT_REDIRECT);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    ASSERT_TRUE(f && f->valid);
    const std::string text = "ASSERT  vns_flow_process_fragment:  VNS_PKTGET_VNS_FRAGOFFSET(pc) != frag->offset";
    // The event ring keeps every line (the host log's copy is rate-limited).
    auto reports = [&] {
        size_t n = 0;
        qk_log_entry_rec_t r{};
        r.cursor = ~0ull;
        while (qk_get_log_entry(0, &r) == 0)
            n += std::string(r.text).find(text) != std::string::npos;
        return n;
    };
    const size_t before = reports();
    uint8_t deltas[VNS_FM_STATS] = {};
    for (int i = 0; i < 2; i++) {
        qk_packet_context *ctx = ctx_of(std::vector<uint8_t>(30, 0xBB));
        state.frag_seq = 5;
        state.frag_offset = 100;
        state.frag_len = 30;
        ctx->service_flags |= QK_SVC_F_FRAG;
        ctx->vns.flow_deltas = deltas;
        vns_bucket_lock(f->hash);
        EXPECT_EQ(vns_flow_process_fragment(ctx, f), 0xFFFFFFFFu);
        vns_bucket_unlock(f->hash);
    }
    EXPECT_EQ(deltas[VNS_FS_FRAG_REPEAT], 1);
    EXPECT_EQ(reports(), before + 1);
}

// The two pieces of a first IPv4 fragment (a flow of layer 3) are joined on
// their flow; the joined packet, classified again, is still of layer 3 and
// matches the flow it came back for (no mismatch, no new pair).
TEST_F(SvcFlow, AJoinedIpv4FragmentStaysOnItsLayer3Flow)
{
    frame_spec s;
    std::vector<uint8_t> frame = ipv4_frame(s);
    frame[14 + 6] = 0x20;  // more fragments, offset 0
    qk_packet_context *ctx = ctx_of(frame);
    vns_flow_result_t fr{};
    ASSERT_EQ(vns_flow_process_packet(ctx, &fr), VNS_ACT_REDIRECT);
    const uint32_t fid = state.flow_id;
    vns_flowentry_t *f = vns_flow_at(fid);
    ASSERT_TRUE(f && f->valid);
    ASSERT_EQ(f->layer, 3);

    // The later piece first: held on the flow its tuple names.
    ctx = ctx_of(tuple_piece(s, 3 | 0x10, 20));
    ctx->src_ltl = VM_A;
    ctx->dest_ltl = VM_B;
    ctx->vns.marks |= 0x04;
    state.resp_action = VNS_ACT_PERMIT;
    state.flow_id = fid;
    state.frag_seq = 31;
    state.frag_offset = 64;
    state.frag_len = 20;
    state.residue_len = 40;
    ctx->service_flags |= QK_SVC_F_DECAP | QK_SVC_F_FRAG | QK_SVC_F_NONFIRST;
    fr = {};
    vns_flow_process_vsn_packet(ctx, &fr);
    ASSERT_EQ(f->frags_held, 1);

    const uint64_t mismatched = stat(43), recreated = stat(51);
    ctx = ctx_of(frame);
    state.resp_action = VNS_ACT_PERMIT;
    state.flow_id = fid;
    state.frag_seq = 31;
    state.frag_offset = 0;
    state.frag_len = 64;
    ctx->service_flags |= QK_SVC_F_DECAP | QK_SVC_F_FRAG;
    fr = {};
    EXPECT_EQ(vns_flow_process_vsn_packet(ctx, &fr), VNS_ACT_PERMIT);
    ASSERT_NE(ctx->platform_pkt, nullptr);
    EXPECT_EQ(qk_platform_packet_length(ctx->platform_pkt), 84u) << "joined";
    EXPECT_EQ(f->frags_held, 0);
    EXPECT_EQ(stat(43), mismatched);
    EXPECT_EQ(stat(51), recreated);
    EXPECT_EQ(state.layer, 3);
}

// The cached actions carried out on a path of one service: a deny drops, a
// permit or passthru goes on, none drops at a node that fails closed, an
// abort lets only a TCP reset through (any ICMP or TCP packet with the
// inject flag), an unknown code drops; each is counted for its direction
// and every call leaves the packet marked not to offload.
TEST_F(SvcFlow, CachedActionsAreCarriedOutServiceAfterService)
{
    struct row {
        uint8_t action, proto, tcp_flags;
        uint32_t flags;
        bool ingress;
        uint32_t want, counter;
    } rows[] = {
        {VNS_ACT_DENY, 17, 0, 0, true, 1, 6},
        {VNS_ACT_DENY, 17, 0, 0, false, 1, 20},
        {VNS_ACT_DENY, 17, 0, QK_SVC_F_DECAP, true, 1, 4},
        {VNS_ACT_PERMIT, 17, 0, 0, true, 0, 5},
        {VNS_ACT_PERMIT, 17, 0, QK_SVC_F_DECAP, false, 0, 17},
        {VNS_ACT_PASSTHRU, 17, 0, 0, false, 0, 27},
        {VNS_ACT_PASSTHRU, 17, 0, 0, true, 0, 13},
        {VNS_ACT_NONE, 17, 0, 0, true, 1, 31},
        {VNS_ACT_ABORT, 6, 0x04, 0, true, 0, 0},
        {VNS_ACT_ABORT, 6, 0x10, 0, true, 1, 0},
        {VNS_ACT_ABORT, 6, 0x10, QK_SVC_F_INJECT_REV, true, 0, 0},
        {VNS_ACT_ABORT, 17, 0, QK_SVC_F_INJECT_REV, true, 1, 0},
        {7, 17, 0, 0, true, 1, 0},
    };
    for (const row &r : rows) {
        frame_spec s;
        s.proto = r.proto;
        s.tcp_flags = r.tcp_flags;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s), r.ingress);
        ctx->service_flags |= r.flags;
        ctx->flags = 0;
        // A service that lets the packet go on hands its counts to its node.
        const uint64_t merged = qk_vns_sdp_vsn_table->vsn[NODE].stats[r.counter];
        EXPECT_EQ(qk_vns_sdp_egress_redirect_packet(ctx, r.action, r.ingress), r.want)
            << (int)r.action << " proto " << (int)r.proto << " flags " << r.flags;
        if (r.counter) {
            EXPECT_EQ(counters[r.counter] + qk_vns_sdp_vsn_table->vsn[NODE].stats[r.counter] - merged, 1u)
                << (int)r.action << " counter " << r.counter;
        }
        EXPECT_EQ(state.svc_action[0], r.action);
        EXPECT_TRUE(ctx->flags & 0x40) << "offload prevented";
    }
}

// An egress redirect whose channel pinning check was deferred and fails is
// dropped before the node is looked at or the frame wrapped.
TEST_F(SvcFlow, AnEgressRedirectDropsAFrameThatFailsItsDeferredPinningCheck)
{
    // A destination without a port fails the check.
    uint32_t nowhere = 1047;
    while (nowhere > 100 && qk_get_ltl_port_entry_valid(nowhere))
        nowhere--;
    ASSERT_EQ(qk_get_ltl_port_entry_valid(nowhere), nullptr);
    frame_spec s;
    qk_packet_context *ctx = ctx_of(ipv4_frame(s), false);
    ctx->orig_src_ltl = VM_A;
    ctx->dest_ltl = nowhere;
    ctx->flags |= QK_PKT_FLAG_SUBGRP_CHECK;
    const uint64_t mask = ctx->stage_mask, list = ctx->list_stage_mask;
    EXPECT_EQ(qk_vns_sdp_egress_redirect_packet(ctx, VNS_ACT_REDIRECT, 0), 1u);
    EXPECT_EQ(counters[15] + counters[16] + counters[24], 0)
        << "not wrapped, not counted for the node: " << (int)counters[15] << " " << (int)counters[16] << " "
        << (int)counters[24];
    EXPECT_EQ(ctx->stage_mask, mask);
    EXPECT_EQ(ctx->list_stage_mask, list);
    EXPECT_EQ(ctx->orig_src_ltl, (uint32_t)VM_A);
    // Without the deferred check the redirect goes on to the node.
    qk_packet_context *c2 = ctx_of(ipv4_frame(s), false);
    c2->orig_src_ltl = VM_A;
    c2->dest_ltl = nowhere;
    qk_vns_sdp_egress_redirect_packet(c2, VNS_ACT_REDIRECT, 0);
    EXPECT_EQ(counters[15] + counters[16] + counters[24], 1);
}

// The frame of an encapsulated packet: its outer tag moves the service
// header by 4 bytes; the PDU type is read from the unfinished header of
// either version; a packet without a readable header answers 0xFF.
TEST_F(SvcFlow, TheEncapsulatedFramesPduTypeAndHeaderPosition)
{
    struct row {
        bool tagged, l3;
        uint8_t version;
        uint32_t at;
        uint16_t vlan;
    } rows[] = {
        {false, false, 1, 22, 0}, {true, false, 1, 26, 0x123}, {false, true, 2, 42, 0}, {true, true, 2, 46, 0x123},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> f(128, 0);
        if (r.tagged) {
            f[12] = 0x81;
            f[14] = 0x01;
            f[15] = 0x23;
        }
        qk_skein_encap_params p{};
        p.pdu_type = QK_SKEIN_PDU_NOTIFY;
        p.version = r.version;
        p.flags = QK_SKEIN_F_NEW;
        ASSERT_GE(vs_skeinencap_ops.add[r.version](f.data() + r.at, &p), 0);
        qk_packet_context *ctx = ctx_of(f);
        uint32_t tag = 9, at = 0;
        uint16_t vlan = 9;
        EXPECT_EQ(vns_get_encappkt_pdutype(ctx->platform_pkt, r.l3, &tag, &vlan, &at), QK_SKEIN_PDU_NOTIFY)
            << r.at;
        EXPECT_EQ(at, r.at);
        EXPECT_EQ(tag, r.tagged ? 4u : 0u);
        EXPECT_EQ(vlan, r.vlan);
    }
    uint32_t tag = 0, at = 0;
    uint16_t vlan = 0;
    EXPECT_EQ(vns_get_encappkt_pdutype(nullptr, 0, &tag, &vlan, &at), 0xFF);
}

// Control buffers reserve the outer and service header room of their type;
// flow notes of a node are batched in its pending buffer, the second note
// first, 32 bytes each in version 1 and 36 in version 2, sent when the next
// notes would not fit or the node's version changes, and flushed by the
// node's timer unless the node has no common version.
TEST_F(SvcFlow, FlowNotesAreBatchedPerNodeAndSentWhenFullOrTheVersionChanges)
{
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[NODE];
    const uint32_t had_flags = v->flags;
    __atomic_fetch_or(&v->flags, QK_VSN_CONFIGURED | QK_VSN_ENABLED, __ATOMIC_RELEASE);
    const uint8_t node_mac[6] = {0x02, 0, 0, 0x0a, 0x64, 0x05};
    memcpy(v->mac, node_mac, 6);
    v->version = 1;
    const uint32_t max_len = qk_platform_get_default_mtu() - 36;
    // The internal service port's MAC is the source of the frames.
    if (!qk_get_ltl_port_entry_valid(QK_VNS_SDP_INTERNAL_LTL)) {
        uint32_t type = QK_PORT_TYPE_VIRT;
        ASSERT_EQ(qk_create_port(QK_VNS_SDP_INTERNAL_LTL, &type), 0u);
    }
    const uint8_t ltl6_mac[6] = {0x02, 0, 0, 0, 0, 0x06};
    uint32_t mac_len = 6;
    ASSERT_EQ(qk_set_port_mac_addr(QK_VNS_SDP_INTERNAL_LTL, ltl6_mac, &mac_len), 0u);

    struct alloc_row {
        uint32_t l3, type;
        uint8_t version;
        uint32_t room;
    } allocs[] = {
        {0, QK_SKEIN_PDU_VER_PROBE, 0, 30},
        {1, QK_SKEIN_PDU_VER_PROBE, 0, 50},
        {0, QK_SKEIN_PDU_NOTIFY, 1, 22 + (uint32_t)vs1_skeinencap_overhead(QK_SKEIN_PDU_NOTIFY, 0, 0)},
        {1, QK_SKEIN_PDU_NOTIFY, 2, 42 + (uint32_t)vs2_skeinencap_overhead(QK_SKEIN_PDU_NOTIFY, 0, 0)},
    };
    for (const alloc_row &r : allocs) {
        vns_ctrlpkt_buf *b = vns_tun_alloc_controlpkt(r.l3, r.type, r.version);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->hdr_room, r.room) << r.l3 << " " << r.type;
        EXPECT_EQ(b->len, r.room);
        EXPECT_EQ(b->max_len, max_len);
        EXPECT_EQ(b->frame, b->area);
        vns_tun_free_controlpkt(b);
    }

    vns_flow_note fwd{}, rev{};
    fwd.proto = rev.proto = 6;
    fwd.seg_word = rev.seg_word = VLAN;
    fwd.sip = IP_A;
    fwd.dip = IP_B;
    fwd.sport = 1000;
    fwd.dport = 2000;
    fwd.mss = 1460;
    rev.mss = 536;
    fwd.tcp_flags = 0x12;
    rev.tcp_flags = 0x10;
    fwd.src_path = PATH;
    vns_flow_note empty{};
    vns_notify_app(&empty, &empty);
    EXPECT_EQ(v->pending_ctrlpkt, nullptr) << "nothing to send, no buffer";

    vns_notify_app(&rev, &fwd);
    auto *b = static_cast<vns_ctrlpkt_buf *>(v->pending_ctrlpkt);
    ASSERT_NE(b, nullptr);
    const uint32_t room = b->hdr_room;
    ASSERT_EQ(b->len, room + 64u);
    const uint8_t *rec = b->frame + room;
    EXPECT_EQ(rec[0] << 8 | rec[1], (int)VLAN);
    EXPECT_EQ(rec[2], 4);
    EXPECT_EQ(rec[16] << 8 | rec[17], 1460) << "the second note first, MSS in network order";
    EXPECT_EQ(rec[32 + 16] << 8 | rec[32 + 17], 536);

    // The timer's flush sends them (the buffer stays, emptied); not while
    // the node has no common version.
    const uint64_t sent = v->stats[36];
    __atomic_fetch_or(&v->flags, QK_VSN_NO_COMMON_VER, __ATOMIC_RELEASE);
    vns_tun_flush_ctrlpdus(NODE);
    EXPECT_EQ(v->pending_ctrlpkt, b);
    EXPECT_EQ(b->len, room + 64u);
    __atomic_fetch_and(&v->flags, ~QK_VSN_NO_COMMON_VER, __ATOMIC_RELEASE);
    vns_tun_flush_ctrlpdus(NODE);
    EXPECT_EQ(v->stats[36], sent + 1);
    EXPECT_EQ(v->pending_ctrlpkt, b);
    EXPECT_EQ(b->len, room);

    // Full: the note that does not fit sends the batch first.
    const uint32_t fit = (max_len - room) / 32;
    for (uint32_t i = 0; i < fit; i++)
        vns_notify_app_locked(NODE, &empty, &fwd);
    EXPECT_EQ(b->len, room + fit * 32);
    EXPECT_EQ(v->stats[36], sent + 1);
    vns_notify_app_locked(NODE, &empty, &fwd);
    EXPECT_EQ(v->stats[36], sent + 2);
    EXPECT_EQ(b->len, room + 32u);

    // A new version: the pending version-1 records leave first, the next
    // notes go in a version-2 buffer of 36-byte records.
    v->version = 2;
    vns_notify_app_locked(NODE, &rev, &fwd);
    EXPECT_EQ(v->stats[36], sent + 3);
    b = static_cast<vns_ctrlpkt_buf *>(v->pending_ctrlpkt);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->version, 2);
    EXPECT_EQ(b->len, b->hdr_room + 72u);
    EXPECT_EQ(b->frame[b->hdr_room] << 8 | b->frame[b->hdr_room + 1], 0x1001);

    // A failed send loses the batch and returns the buffer.
    memset(v->mac, 0, 6);
    vns_tun_flush_ctrlpdus(NODE);
    EXPECT_EQ(v->pending_ctrlpkt, nullptr);
    EXPECT_EQ(v->stats[36], sent + 3);
    v->version = 0;
    __atomic_store_n(&v->flags, had_flags, __ATOMIC_RELEASE);
}

// The cached action a packet takes from its flow: the side of its
// evaluation, applied only with its offload flag (else a redirect), a
// redirect with a peer reply when the side was made on another path.
TEST_F(SvcFlow, APacketTakesItsFlowsCachedActionOnlyWhereTheNodeAllowedOffload)
{
    struct row {
        bool ingress;
        uint16_t side_path;
        uint8_t act, off;
        uint8_t want;
        bool peer;
    } rows[] = {
        {true, PATH, VNS_ACT_DENY, 1, VNS_ACT_DENY, false},
        {true, PATH, VNS_ACT_DENY, 0, VNS_ACT_REDIRECT, false},
        {true, PATH + 1, VNS_ACT_DENY, 1, VNS_ACT_REDIRECT, true},
        {false, PATH, VNS_ACT_PERMIT, 1, VNS_ACT_PERMIT, false},
        {false, PATH + 1, VNS_ACT_PERMIT, 1, VNS_ACT_REDIRECT, false},
    };
    for (const row &r : rows) {
        frame_spec s;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s), r.ingress);
        vns_flowentry_t f{};
        f.fid = (7u << 8) | 1;
        f.src_path = f.dst_path = r.side_path;
        f.src_act[0] = f.dst_act[0] = r.act;
        f.src_off[0] = f.dst_off[0] = r.off;
        EXPECT_EQ(vns_get_flow_action(ctx, &f), r.want) << r.ingress << " " << r.side_path << " " << (int)r.off;
        EXPECT_EQ((ctx->service_flags & 0x8000) != 0, r.peer) << r.ingress << " " << r.side_path;
        EXPECT_EQ(state.flow_id, f.fid);
        vns_get_flow_cached_actions(ctx, &f);
        EXPECT_EQ(state.svc_action[0], r.off ? r.act : VNS_ACT_REDIRECT);
    }
}

// A node's verdict stored in the flow: on the side of the evaluation when
// that side was made with the packet's path and version, with the node's
// offload flag; above 14 reported as 15; nothing for a fragment's flow or a
// packet without evaluation; an egress-only verdict marks the ingress side
// known; an echo request through a security gateway stores the reverse
// flow's reply action only.
TEST_F(SvcFlow, ANodesVerdictIsStoredOnTheSideOfItsEvaluation)
{
    struct row {
        uint32_t flags;  // service flags beside the evaluation
        bool ingress, egress;
        uint32_t dir;
        uint8_t verdict, ver;
        uint32_t fflags;
        uint8_t want, src_act, dst_act;
        uint32_t set;
    } rows[] = {
        {QK_SVC_F_LOCAL, true, false, 1, VNS_ACT_DENY, 1, 0, VNS_ACT_DENY, VNS_ACT_DENY, VNS_ACT_REDIRECT, 1u << 9},
        {0, true, false, 1, VNS_ACT_PERMIT, 2, 0, VNS_ACT_PERMIT, VNS_ACT_REDIRECT, VNS_ACT_REDIRECT, 0},
        {0, false, true, 1, VNS_ACT_PERMIT, 1, 0, VNS_ACT_PERMIT, VNS_ACT_REDIRECT, VNS_ACT_PERMIT, (1u << 9) | (1u << 10)},
        {0, false, true, 1, VNS_ACT_PERMIT, 1, 1u << 1, VNS_ACT_PERMIT, VNS_ACT_REDIRECT, VNS_ACT_PERMIT, 1u << 10},
        {0, true, false, 0, VNS_ACT_DENY, 1, 0, VNS_ACT_DENY, VNS_ACT_REDIRECT, VNS_ACT_DENY, 1u << 10},
        {0, false, true, 0, VNS_ACT_DENY, 1, 0, VNS_ACT_DENY, VNS_ACT_DENY, VNS_ACT_REDIRECT, (1u << 9) | (1u << 10)},
        {0, false, false, 1, VNS_ACT_DENY, 1, 0, 0, VNS_ACT_REDIRECT, VNS_ACT_REDIRECT, 0},
        {0, true, false, 1, 20, 1, 0, 15, VNS_ACT_REDIRECT, VNS_ACT_REDIRECT, 0},
        {0, true, false, 1, VNS_ACT_DENY, 1, 1u << 4, VNS_ACT_DENY, VNS_ACT_REDIRECT, VNS_ACT_REDIRECT, 0},
    };
    for (const row &r : rows) {
        frame_spec s;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s), true);
        ctx->service_flags = (r.ingress ? (uint32_t)QK_SVC_F_INGRESS : 0u) | (r.egress ? (uint32_t)QK_SVC_F_EGRESS : 0u) | r.flags;
        state.resp_action = r.verdict;
        vns_flowentry_t f{};
        f.fid = (7u << 8) | 1;
        f.flags = r.fflags;
        f.src_path = f.dst_path = PATH;
        f.src_ver = f.dst_ver = r.ver;
        f.src_act[0] = f.dst_act[0] = VNS_ACT_REDIRECT;
        const std::string what = std::to_string(r.ingress) + std::to_string(r.egress) + " dir " +
                                 std::to_string(r.dir) + " verdict " + std::to_string(r.verdict);
        EXPECT_EQ(vns_update_flow_policy_action(ctx, &f, r.dir, 1), r.want) << what;
        EXPECT_EQ(f.src_act[0], r.src_act) << what;
        EXPECT_EQ(f.dst_act[0], r.dst_act) << what;
        EXPECT_EQ(f.flags & ((1u << 9) | (1u << 10)), r.set) << what;
        const bool stored = r.src_act != VNS_ACT_REDIRECT || r.dst_act != VNS_ACT_REDIRECT;
        EXPECT_EQ(f.src_off[0] + f.dst_off[0], stored && (r.flags & QK_SVC_F_LOCAL) ? 1 : 0) << what;
        EXPECT_EQ(state.flow_id, f.fid) << what;
    }

    // An echo request through a security gateway: only the reply action.
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[NODE];
    const uint8_t type = v->type;
    v->type = 1;
    frame_spec s;
    s.proto = 1;
    qk_packet_context *ctx = ctx_of(ipv4_frame(s), true);
    ctx->icmp_type = 8;
    ctx->service_flags |= QK_SVC_F_LOCAL;
    state.resp_action = VNS_ACT_PERMIT;
    vns_flowentry_t f{};
    f.dst_path = PATH;
    f.dst_ver = 1;
    f.dst_act[0] = VNS_ACT_REDIRECT;
    EXPECT_EQ(vns_update_flow_policy_action(ctx, &f, 0, 0), VNS_ACT_PERMIT);
    EXPECT_EQ(f.reply_action, VNS_ACT_PERMIT);
    EXPECT_EQ(f.reply_offload, 1);
    EXPECT_EQ(f.dst_act[0], VNS_ACT_REDIRECT);
    // The echo reply takes it.
    ctx->icmp_type = 0;
    EXPECT_EQ(vns_get_flow_action(ctx, &f), VNS_ACT_PERMIT);
    v->type = type;

    // A new path version: the first refresh forgets the cached actions.
    vns_flowentry_t g{};
    g.src_path = PATH;
    g.src_eval = PATH;
    g.src_ver = 0;
    g.sltl = VM_A;
    g.src_act[0] = VNS_ACT_DENY;
    g.src_off[0] = 1;
    qk_packet_context *c2 = ctx_of(ipv4_frame(frame_spec{}), true);
    EXPECT_EQ(vns_flow_update_eval_id(c2, &g, 1), 1u);
    EXPECT_EQ(g.src_act[0], VNS_ACT_REDIRECT);
    EXPECT_EQ(g.src_off[0], 0);
    EXPECT_EQ(g.src_ver, 1);
    EXPECT_EQ(vns_flow_update_eval_id(c2, &g, 1), 0u);
}

// A redirect wraps the packet for the current node and sends it on as a
// frame from the internal service port in the node's domain: at ingress
// the stages go on, at egress the frame is switched again from Layer2; a
// node whose domain is not valid drops it.
TEST_F(SvcFlow, ARedirectSendsTheWrappedFrameFromTheServicePortInTheNodesDomain)
{
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[NODE];
    const uint32_t had_flags = v->flags;
    __atomic_fetch_or(&v->flags, QK_VSN_CONFIGURED | QK_VSN_ENABLED, __ATOMIC_RELEASE);
    const uint8_t node_mac[6] = {0x02, 0, 0, 0x0a, 0x64, 0x05};
    memcpy(v->mac, node_mac, 6);
    v->mac_flags |= QK_VSN_MAC_RESOLVED;
    v->version = 1;
    if (!qk_get_ltl_port_entry_valid(QK_VNS_SDP_INTERNAL_LTL)) {
        uint32_t type = QK_PORT_TYPE_VIRT;
        ASSERT_EQ(qk_create_port(QK_VNS_SDP_INTERNAL_LTL, &type), 0u);
    }
    const uint8_t ltl6_mac[6] = {0x02, 0, 0, 0, 0, 0x06};
    uint32_t mac_len = 6;
    ASSERT_EQ(qk_set_port_mac_addr(QK_VNS_SDP_INTERNAL_LTL, ltl6_mac, &mac_len), 0u);
    for (bool ingress : {true, false}) {
        frame_spec s;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s), ingress);
        const uint32_t dest = ctx->dest_ltl;
        ctx->orig_src_ltl = VM_A;
        ctx->stage_mask = 1ull << 30;
        ctx->list_stage_mask = 0;
        EXPECT_EQ(qk_vns_sdp_egress_redirect_packet(ctx, VNS_ACT_REDIRECT, ingress), 0u) << ingress;
        EXPECT_EQ(counters[ingress ? 1 : 15], 1) << ingress;
        EXPECT_EQ(ctx->src_ltl, (uint32_t)QK_VNS_SDP_INTERNAL_LTL);
        EXPECT_EQ(ctx->bd, bd);
        EXPECT_EQ(ctx->vlan, VLAN);
        EXPECT_EQ(ctx->dest_ltl, dest);
        EXPECT_EQ(ctx->orig_src_ltl, 0u);
        EXPECT_EQ(ctx->cos, 6);
        EXPECT_TRUE(ctx->flags & 0x40);
        const uint64_t list = ctx->list_stage_mask & ~(1ull << 28);
        if (ingress) {
            EXPECT_EQ(ctx->stage_mask, 1ull << 30) << "the stages go on";
            EXPECT_EQ(list, 0u);
        } else {
            EXPECT_EQ(ctx->stage_mask, 0x10006801000ull);
            EXPECT_EQ(list, 0x10000000008ull);
        }
    }
    // No cached action at a node that fails open: redirected to it.
    {
        qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}), true);
        __atomic_fetch_or(&v->flags, QK_VSN_FAIL_OPEN, __ATOMIC_RELEASE);
        EXPECT_EQ(qk_vns_sdp_egress_redirect_packet(ctx, VNS_ACT_NONE, 1), 0u);
        EXPECT_EQ(counters[31], 1);
        EXPECT_EQ(counters[1], 1);
        __atomic_fetch_and(&v->flags, ~QK_VSN_FAIL_OPEN, __ATOMIC_RELEASE);
    }
    // A firewall appliance's frame is only prepared: the list stage builds
    // its header (stage 17 in a segment, else 34).
    const uint8_t type = v->type;
    v->type = 3;
    struct fw_row {
        bool ingress;
        uint32_t seg;
        uint64_t list;
    } fw_rows[] = {{true, 0, 1ull << 34}, {true, 5000, 1ull << 17}, {false, 0, 1ull << 34}, {false, 5000, 1ull << 34}};
    for (const fw_row &r : fw_rows) {
        qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}), r.ingress);
        ctx->seg = r.seg;
        ctx->list_stage_mask = 0;
        EXPECT_EQ(qk_vns_sdp_egress_redirect_packet(ctx, VNS_ACT_REDIRECT, r.ingress), 0u) << r.ingress << r.seg;
        EXPECT_EQ(ctx->list_stage_mask, r.list) << r.ingress << " " << r.seg;
    }
    v->type = type;
    // The node's domain gone: dropped.
    const uint16_t node_bd = v->bd;
    v->bd = 9300;
    qk_packet_context *ctx = ctx_of(ipv4_frame(frame_spec{}), false);
    EXPECT_EQ(qk_vns_sdp_egress_redirect_packet(ctx, VNS_ACT_REDIRECT, 0), 1u);
    v->bd = node_bd;
    memset(v->mac, 0, 6);
    v->mac_flags &= (uint8_t)~QK_VSN_MAC_RESOLVED;
    v->version = 0;
    __atomic_store_n(&v->flags, had_flags, __ATOMIC_RELEASE);
}

// Each TCP row arms the time of the state it leads to: a SYN 4 s, a reset
// 4 s, a time-out in a middle state 12 s, the last acknowledgement of the
// FINs 2 s, the other rows the TCP time-out; OPEN's time-out ends the flow.
// Events outside the machine are refused and change nothing.
TEST_F(SvcFlow, EachTcpRowArmsTheTimeOfItsNewState)
{
    using E = std::vector<uint8_t>;
    struct row {
        E events;
        uint8_t state;
        uint16_t ticks;
        const char *what;
    };
    const row rows[] = {
        {{VNS_TCPEV_SYN}, VNS_TCP_S_SEEN, 32, "syn"},
        {{VNS_TCPEV_OACKFORSYN}, VNS_TCP_OAS_SEEN, 960, "the other side's SYN acknowledged"},
        {{VNS_TCPEV_SYN, VNS_TCPEV_ACKFORSYN}, VNS_TCP_S_AS_SEEN, 960, "own SYN acknowledged"},
        {{VNS_TCPEV_SYN, VNS_TCPEV_TIMEOUT}, VNS_TCP_TIMEWAIT, 96, "S_SEEN times out"},
        {{VNS_TCPEV_OACKFORSYN, VNS_TCPEV_TIMEOUT}, VNS_TCP_TIMEWAIT, 96, "OAS_SEEN times out"},
        {{VNS_TCPEV_FLOWNOTIFY, VNS_TCPEV_FIN}, VNS_TCP_F_SEEN, 960, "established, FIN"},
        {{VNS_TCPEV_FLOWNOTIFY, VNS_TCPEV_TIMEOUT}, VNS_TCP_TIMEWAIT, 96, "established times out"},
        {{VNS_TCPEV_FLOWNOTIFY, VNS_TCPEV_FIN, VNS_TCPEV_TIMEOUT}, VNS_TCP_TIMEWAIT, 96, "F_SEEN times out"},
        {{VNS_TCPEV_FLOWNOTIFY, VNS_TCPEV_FIN, VNS_TCPEV_ACKFORFIN, VNS_TCPEV_OACKFORFIN}, VNS_TCP_TIMEWAIT, 16,
         "both FINs acknowledged, own first"},
        {{VNS_TCPEV_FLOWNOTIFY, VNS_TCPEV_OACKFORFIN, VNS_TCPEV_FIN, VNS_TCPEV_ACKFORFIN}, VNS_TCP_TIMEWAIT, 16,
         "both FINs acknowledged, the other's first"},
        {{VNS_TCPEV_FLOWNOTIFY, VNS_TCPEV_OACKFORFIN, VNS_TCPEV_TIMEOUT}, VNS_TCP_TIMEWAIT, 96, "OAF_SEEN times out"},
        {{VNS_TCPEV_FLOWNOTIFY, VNS_TCPEV_FIN, VNS_TCPEV_RST}, VNS_TCP_TIMEWAIT, 32, "F_SEEN reset"},
    };
    uint16_t port = 3000;
    for (const row &w : rows) {
        frame_spec s;
        s.proto = 6;
        s.sport = port++;
        process(s);
        vns_flowentry_t *f = vns_flow_at(state.flow_id);
        ASSERT_NE(f, nullptr) << w.what;
        vns_connentry_t *c = vns_conn_at(f->cid);
        vns_fsm_t *m = &c->blk[f->index].fsm;
        ASSERT_EQ(m->state, VNS_TCP_OPEN) << w.what;
        for (uint8_t e : w.events)
            EXPECT_EQ(vns_fsm_crank_with_check(m, e, 0, c, f, "t"), 0u) << w.what << " event " << (int)e;
        EXPECT_EQ(m->state, w.state) << w.what;
        EXPECT_EQ(f->last_timer_ticks, w.ticks) << w.what;
        EXPECT_FALSE(f->flags & VNS_FF_DELETE) << w.what;
    }
    frame_spec s;
    s.proto = 6;
    s.sport = port++;
    process(s);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    vns_connentry_t *c = vns_conn_at(f->cid);
    vns_fsm_t *m = &c->blk[f->index].fsm;
    for (uint8_t e : {(uint8_t)VNS_TCPEV_DEFAULT, (uint8_t)13, (uint8_t)255}) {
        EXPECT_EQ(vns_fsm_crank_with_check(m, e, 0, c, f, "t"), 0xFFFFFFFFu) << (int)e;
        EXPECT_EQ(m->state, VNS_TCP_OPEN) << (int)e;
        EXPECT_TRUE(m->valid) << (int)e;
    }
    vns_fsm_crank_with_check(m, VNS_TCPEV_TIMEOUT, 0, c, f, "t");
    EXPECT_TRUE(f->flags & VNS_FF_DELETE) << "OPEN times out: the flow goes";
    EXPECT_FALSE(m->valid);
    EXPECT_EQ(m->appctx, nullptr);
    // TIMEWAIT's time-out: the flow goes and its machine keeps the state it
    // had (the ended transition writes none).
    s.sport = port++;
    process(s);
    f = vns_flow_at(state.flow_id);
    c = vns_conn_at(f->cid);
    m = &c->blk[f->index].fsm;
    vns_fsm_crank_with_check(m, VNS_TCPEV_RST, 0, c, f, "t");
    vns_fsm_crank_with_check(m, VNS_TCPEV_TIMEOUT, 0, c, f, "t");
    EXPECT_TRUE(f->flags & VNS_FF_DELETE);
    EXPECT_FALSE(m->valid);
    EXPECT_EQ(m->state, VNS_TCP_TIMEWAIT);
}

// The generic machine's times by layer, protocol, state and abort, read
// from the time-out table (each slot given a value of its own here).
TEST_F(SvcFlow, GenericStateTimesComeFromTheSlotOfTheFlowsLayerAndProtocol)
{
    uint32_t saved[8];
    memcpy(saved, vns_flow_timeouts, sizeof saved);
    for (uint32_t i = 0; i < 8; i++)
        vns_flow_timeouts[i] = 1000 * (i + 1) + 2 * i;
    auto slot = [](uint32_t i) { return vns_flow_timeouts[i]; };
    struct row {
        uint8_t layer, proto, state;
        bool abort;
        uint32_t ms;
        const char *what;
    };
    const row rows[] = {
        {3, 1, VNS_GEN_OPEN, false, slot(0), "layer-3 ICMP open"},
        {3, 1, VNS_GEN_CLOSING, false, slot(0), "layer-3 ICMP closing"},
        {3, 47, VNS_GEN_OPEN, false, slot(6), "layer-3 GRE open"},
        {3, 47, VNS_GEN_CLOSING, true, slot(5) >> 1, "layer-3 abort"},
        {3, 47, VNS_GEN_CLOSED, false, 0, "layer-3 closed"},
        {4, 17, VNS_GEN_OPEN, false, slot(2), "UDP open"},
        {4, 17, VNS_GEN_CLOSING, false, slot(2), "UDP closing"},
        {4, 132, VNS_GEN_OPEN, false, slot(5), "SCTP open"},
        {4, 17, VNS_GEN_CLOSING, true, slot(5) >> 1, "UDP abort"},
        {4, 17, VNS_GEN_INVALID, false, 0, "UDP invalid state"},
        {2, 0, VNS_GEN_OPEN, false, slot(7), "layer 2 open"},
        {2, 0, VNS_GEN_CLOSED, true, slot(7), "layer 2 whatever the state"},
    };
    for (const row &w : rows) {
        vns_flowentry_t f{};
        f.layer = w.layer;
        f.proto = w.proto;
        EXPECT_EQ(vns_gen_get_state_timeout(&f, w.state, w.abort), w.ms) << w.what;
    }
    EXPECT_EQ(vns_gen_get_state_timeout(nullptr, VNS_GEN_OPEN, false), 4000u);
    memcpy(vns_flow_timeouts, saved, sizeof saved);
}

// A crank on a machine that is not the flow's destroys the flow: a flow id
// its connection does not hold, a machine of another flow, a TCP flow on the
// generic machine.
TEST_F(SvcFlow, ACrankOnAMachineThatIsNotTheFlowsDestroysTheFlow)
{
    enum { FID, APPCTX, TCP_ON_GENERIC };
    for (int k : {FID, APPCTX, TCP_ON_GENERIC}) {
        frame_spec s;
        s.proto = 6;
        s.sport = (uint16_t)(5000 + k);
        process(s);
        vns_flowentry_t *f = vns_flow_at(state.flow_id);
        ASSERT_NE(f, nullptr);
        vns_connentry_t *c = vns_conn_at(f->cid);
        vns_fsm_t *m = &c->blk[f->index].fsm;
        const uint32_t fid = c->fid[f->index];
        vns_flowentry_t *other = vns_flow_at(c->fid[1 - f->index]);
        if (k == FID)
            c->fid[f->index] ^= 1;
        else if (k == APPCTX)
            m->appctx = other;
        else
            m->type = 1;
        EXPECT_EQ(vns_fsm_crank_with_check(m, VNS_TCPEV_SYN, 0, c, f, "t"), 0xFFFFFFFFu) << k;
        EXPECT_TRUE(f->flags & VNS_FF_FSM_FAILED) << k;
        EXPECT_TRUE(f->flags & VNS_FF_DELETE) << k;
        EXPECT_EQ(m->state, VNS_TCP_OPEN) << k;
        c->fid[f->index] = fid;
        m->appctx = f;
        m->type = 0;
    }
}

// The engine: an event a handler generates runs at once after it; a
// machine type whose matrix is missing runs nothing.
namespace {
uint32_t fsm_test_calls;
uint32_t fsm_test_open(vns_fsm_event_ctx_t *ec, const vns_fsm_transition_t *, vns_flowentry_t *, uint64_t)
{
    fsm_test_calls++;
    vns_fsm_gen_event(ec, VNS_GENEV_CLOSE);
    return 0;
}
uint32_t fsm_test_close(vns_fsm_event_ctx_t *, const vns_fsm_transition_t *, vns_flowentry_t *, uint64_t arg)
{
    fsm_test_calls += 10;
    return (uint32_t)arg;
}
const vns_fsm_transition_t fsm_test_rows[] = {
    {VNS_GEN_CLOSED, VNS_GENEV_OPEN, VNS_GEN_OPEN, 0, 0, fsm_test_open},
    {VNS_GEN_OPEN, VNS_GENEV_CLOSE, VNS_GEN_CLOSING, 0, 0, fsm_test_close},
    {VNS_GEN_CLOSED, VNS_GENEV_INVALID, VNS_GEN_CLOSED, 0, 0, nullptr},
};
}  // namespace

TEST_F(SvcFlow, AGeneratedEventRunsAtOnceAndAMissingMatrixRunsNothing)
{
    frame_spec s;
    s.sport = 6001;
    process(s);
    vns_flowentry_t *f = vns_flow_at(state.flow_id);
    ASSERT_NE(f, nullptr);
    vns_connentry_t *c = vns_conn_at(f->cid);
    vns_fsm_t *m = &c->blk[f->index].fsm;
    ASSERT_EQ(m->type, 1);
    const vns_fsm_desc_t saved = vns_fsm_desc[1];
    vns_fsm_desc_t d = saved;
    d.transitions = fsm_test_rows;
    d.print = nullptr;
    d.matrix = vns_fsm_construct(&d);
    ASSERT_NE(d.matrix, nullptr);
    vns_fsm_desc[1] = d;
    m->state = VNS_GEN_CLOSED;
    fsm_test_calls = 0;
    EXPECT_EQ(vns_fsm_crank_with_check(m, VNS_GENEV_OPEN, 7, c, f, "t"), 7u) << "the last handler's result";
    EXPECT_EQ(fsm_test_calls, 11u);
    EXPECT_EQ(m->state, VNS_GEN_CLOSING);
    EXPECT_EQ(m->event, VNS_GENEV_CLOSE);
    // No matrix: nothing runs.
    m->state = VNS_GEN_CLOSED;
    fsm_test_calls = 0;
    vns_fsm_desc[1].matrix = nullptr;
    EXPECT_EQ(vns_fsm_crank_with_check(m, VNS_GENEV_OPEN, 7, c, f, "t"), 0xFFFFFFFFu);
    EXPECT_EQ(fsm_test_calls, 0u);
    EXPECT_EQ(m->state, VNS_GEN_CLOSED);
    vns_fsm_desc[1] = saved;
    qk_heap_free(qk_vns_sdp_heap, d.matrix);
    m->state = VNS_GEN_OPEN;
}

// A key matches the flow of its own direction (1) or the reverse flow (0):
// addresses, ports at layer 4, segment and protocol for layers 3 and 4; MACs,
// segment and ethertype (not the protocol) at layer 2.
TEST_F(SvcFlow, AFlowKeyMatchesByLayerInEachDirection)
{
    vns_flowentry_t f{};
    f.valid = 1;
    f.proto = 17;
    f.ethertype = 0x0800;
    f.seg = 0x80000123;
    f.sip = IP_A;
    f.dip = IP_B;
    f.sport = 1000;
    f.dport = 2000;
    memcpy(f.smac, MAC_A, 6);
    memcpy(f.dmac, MAC_B, 6);
    auto key = [&](uint8_t layer, bool reverse) {
        vns_flowkey_t k{};
        k.layer = layer;
        k.proto = 17;
        k.ethertype = 0x0800;
        k.seg = 0x80000123;
        k.sip = reverse ? IP_B : IP_A;
        k.dip = reverse ? IP_A : IP_B;
        k.sport = reverse ? 2000 : 1000;
        k.dport = reverse ? 1000 : 2000;
        memcpy(k.mac1, reverse ? MAC_A : MAC_B, 6);
        memcpy(k.mac2, reverse ? MAC_B : MAC_A, 6);
        return k;
    };
    struct row {
        uint8_t layer;
        bool reverse;
        void (*change)(vns_flowkey_t &);
        uint32_t dir;
        bool match;
        const char *what;
    };
    const row rows[] = {
        {4, false, nullptr, 1, true, "layer 4, own direction"},
        {4, true, nullptr, 0, true, "layer 4, reverse"},
        {4, true, nullptr, 1, false, "layer 4, reverse key in the own direction"},
        {4, true, [](vns_flowkey_t &k) { const uint16_t p = k.sport; k.sport = k.dport; k.dport = p; }, 0, false, "layer 4, reverse with ports kept"},
        {4, false, [](vns_flowkey_t &k) { k.sport = 1001; }, 1, false, "layer 4, another port"},
        {4, false, [](vns_flowkey_t &k) { k.seg = 0x80000124; }, 1, false, "layer 4, another segment"},
        {4, false, [](vns_flowkey_t &k) { k.proto = 6; }, 1, false, "layer 4, another protocol"},
        {3, false, [](vns_flowkey_t &k) { k.sport = 7; k.dport = 8; }, 1, true, "layer 3 ignores ports"},
        {3, true, nullptr, 0, true, "layer 3, reverse"},
        {2, false, [](vns_flowkey_t &k) { k.proto = 6; k.sip = 1; }, 1, true, "layer 2 ignores protocol and addresses"},
        {2, true, nullptr, 0, true, "layer 2, reverse"},
        {2, true, nullptr, 1, false, "layer 2, reverse key in the own direction"},
        {2, false, [](vns_flowkey_t &k) { k.ethertype = 0x0806; }, 1, false, "layer 2, another ethertype"},
        {2, false, [](vns_flowkey_t &k) { k.seg = 5; }, 1, false, "layer 2, another segment"},
        {0, false, nullptr, 1, false, "no layer"},
    };
    for (const row &w : rows) {
        vns_flowkey_t k = key(w.layer, w.reverse);
        if (w.change)
            w.change(k);
        EXPECT_EQ(vns_flow_key_match(&k, &f, w.dir), w.match ? 0u : 0xFFFFFFFFu) << w.what;
    }
    f.valid = 0;
    vns_flowkey_t k = key(4, false);
    EXPECT_EQ(vns_flow_key_match(&k, &f, 1), 0xFFFFFFFFu) << "a free flow";
}

// A bucket's slots are compared only for the key's layer and quick-match
// value; a fifth flow sits in the chain block the head links to.
TEST_F(SvcFlow, ABucketChainIsSearchedByLayerAndQuickValueThroughItsLink)
{
    constexpr uint32_t FIRST = VNS_FLOWS - 8, CHAIN = VNS_CHAIN_BLOCKS - 1;
    std::vector<vns_flowentry_t> saved;
    for (uint32_t i = 0; i < 6; i++)
        saved.push_back(*vns_fm.flowtable[FIRST + i]);
    const vns_flowhashbucket_t saved_chain = *vns_fm.chaintable[CHAIN];
    vns_flowhashbucket_t head{};
    vns_flowhashbucket_t *next = vns_fm.chaintable[CHAIN];
    *next = vns_flowhashbucket_t{};
    // Six UDP flows from A on ports 100..105; flow 2 entered as layer 3.
    for (uint32_t i = 0; i < 6; i++) {
        vns_flowentry_t *f = vns_fm.flowtable[FIRST + i];
        *f = vns_flowentry_t{};
        f->valid = 1;
        f->layer = 4;
        f->proto = 17;
        f->sip = IP_A;
        f->dip = IP_B;
        f->sport = (uint16_t)(100 + i);
        f->dport = 53;
        vns_flowhashbucket_t *b = i < 4 ? &head : next;
        const uint32_t slot = i < 4 ? i : i - 4;
        const uint32_t layer = i == 2 ? 3 : 4;
        b->slot[slot] = (FIRST + i) << 10 | (layer - 1) << 8;
        b->check[slot] = IP_A;
    }
    head.slot[0] |= 4;
    head.slot[1] |= CHAIN & 0xFF;
    head.slot[2] |= CHAIN >> 8;
    next->slot[0] |= 2;
    auto find = [&](uint16_t sport, uint32_t check_of_1 = IP_A) {
        head.check[1] = check_of_1;
        vns_flowkey_t k{};
        k.layer = 4;
        k.proto = 17;
        k.sip = IP_A;
        k.dip = IP_B;
        k.sport = sport;
        k.dport = 53;
        return vns_flow_bucket_lookup(&k, &head, 1);
    };
    EXPECT_EQ(find(100), vns_fm.flowtable[FIRST]);
    EXPECT_EQ(find(101, IP_B), nullptr) << "a quick-match value of another source";
    EXPECT_EQ(find(102), nullptr) << "a slot of another layer";
    EXPECT_EQ(find(104), vns_fm.flowtable[FIRST + 4]) << "through the chain link";
    EXPECT_EQ(find(105), vns_fm.flowtable[FIRST + 5]);
    EXPECT_EQ(find(106), nullptr);
    for (uint32_t i = 0; i < 6; i++)
        *vns_fm.flowtable[FIRST + i] = saved[i];
    *vns_fm.chaintable[CHAIN] = saved_chain;
}

// A connection: initialised whole, its flows bound one by one (a flow of
// another protocol is marked), released once both flows are gone.
TEST_F(SvcFlow, AConnectionIsFreedOnceBothItsFlowsAreGone)
{
    uint8_t deltas[VNS_FM_STATS] = {};
    const uint32_t cid = vns_alloc_connid(0, deltas);
    ASSERT_TRUE(vns_cid_valid(cid));
    vns_connentry_t *c = vns_conn_at(cid);
    memset(c, 0x5A, sizeof *c);
    vns_init_connentry(17, cid, NODE);
    EXPECT_EQ(c->valid, 1);
    EXPECT_EQ(c->flags, 0);
    EXPECT_EQ(c->fid[0] | c->fid[1], 0u);
    EXPECT_EQ(c->blk[1].fsm.valid, 0);
    vns_flowentry_t f0{}, f1{};
    f0.fid = 0x1201;
    f0.proto = 17;
    f0.layer = 4;
    f1 = f0;
    f1.fid = 0x1301;
    f1.index = 1;
    f1.proto = 6;
    EXPECT_EQ(vns_bind_flow_to_conn(&f0, cid), 0u) << "no other flow yet";
    EXPECT_FALSE(f0.flags & VNS_FF_BAD_PROTO);
    EXPECT_EQ(vns_bind_flow_to_conn(&f1, cid), f0.fid);
    EXPECT_TRUE(f1.flags & VNS_FF_BAD_PROTO) << "TCP on a UDP connection";
    EXPECT_EQ(c->flags, VNS_CF_BOUND0 | VNS_CF_BOUND1);
    // Flow 0 released, flow 1 still bound: the connection stays.
    c->flags |= VNS_CF_REL0;
    EXPECT_EQ(vns_free_connentry(cid, 77, deltas), 77u);
    EXPECT_EQ(c->valid, 1);
    EXPECT_EQ(c->flags, VNS_CF_REL0 | VNS_CF_BOUND1);
    c->flags |= VNS_CF_REL1;
    EXPECT_EQ(vns_free_connentry(cid, 77, deltas), NODE);
    EXPECT_EQ(c->valid, 0);
    EXPECT_EQ(deltas[17], 1u) << "connection id released";
    EXPECT_EQ(vns_free_connentry(cid, 77, deltas), 77u) << "already free";
    // A layer-2 flow gets no machine; an ICMP flow of layer 3 the generic one.
    const uint32_t cid2 = vns_alloc_connid(0, deltas);
    vns_init_connentry(0, cid2, NODE);
    vns_connentry_t *c2 = vns_conn_at(cid2);
    vns_flowentry_t l2{};
    l2.cid = cid2;
    l2.layer = 2;
    l2.fid = 0x1401;
    vns_initialize_flowfsm(&l2, 0);
    EXPECT_EQ(c2->blk[0].fsm.valid, 0) << "layer 2";
    EXPECT_EQ(c2->fid[0], 0u);
    c2->flags = VNS_CF_REL0;
    vns_free_connentry(cid2, 0, deltas);
    EXPECT_EQ(deltas[17], 2u);
}

// Destroyed flows count by layer and protocol and by their index; the
// deltas reach the node's block up to the count given.
TEST_F(SvcFlow, DestroyedFlowsCountByLayerProtocolAndIndex)
{
    struct row {
        uint8_t layer, proto, index;
        uint32_t kind, side;
    };
    const row rows[] = {{4, 6, 0, 7, 13},  {4, 17, 1, 8, 12}, {4, 132, 0, 9, 13},
                        {3, 1, 1, 10, 12}, {2, 0, 0, 11, 13}};
    for (const row &w : rows) {
        uint8_t d[VNS_FM_STATS] = {};
        vns_flowentry_t f{};
        f.layer = w.layer;
        f.proto = w.proto;
        f.index = w.index;
        vns_update_flowdestroy_stats(&f, 0, d);
        uint32_t total = 0;
        for (uint8_t v : d)
            total += v;
        EXPECT_EQ(d[w.kind], 1u) << (int)w.layer << "/" << (int)w.proto;
        EXPECT_EQ(d[w.side], 1u) << (int)w.layer << "/" << (int)w.proto;
        EXPECT_EQ(total, 2u) << (int)w.layer << "/" << (int)w.proto;
    }
    uint8_t d[VNS_FM_STATS] = {1, 2, 3, 4};
    uint64_t before[4];
    for (uint32_t i = 0; i < 4; i++)
        before[i] = stat(i);
    vns_flowstats_update_locked(NODE, 0, d, 3);
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(stat(i) - before[i], d[i]) << i;
    EXPECT_EQ(stat(3), before[3]) << "beyond the count";
    vns_flowstats_update_locked(300, 0, d, 3);
    // Stateful checks apply to a usable security gateway only.
    EXPECT_FALSE(vns_flowchecks_allowed(NODE)) << "type 2";
    qk_vns_sdp_vsn_table->vsn[NODE].type = 1;
    EXPECT_TRUE(vns_flowchecks_allowed(NODE));
    qk_vns_sdp_vsn_table->vsn[NODE].type = 2;
    EXPECT_FALSE(vns_flowchecks_allowed(300));
}

// Classification and the key: ICMP is layer 3, UDP layer 4; a VXLAN segment
// is marked in the key's segment, the ingress evaluation in its layer byte.
TEST_F(SvcFlow, PacketsClassifyByProtocolAndTheirKeyCarriesSegmentAndDirection)
{
    for (auto [proto, layer] : {std::pair<uint8_t, uint32_t>{1, 3}, {17, 4}, {6, 4}, {47, 3}}) {
        frame_spec s;
        s.proto = proto;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s));
        EXPECT_EQ(vns_classify_packet(ctx), layer) << (int)proto;
        EXPECT_EQ(state.layer, layer) << (int)proto;
    }
    frame_spec s;
    qk_packet_context *ctx = ctx_of(ipv4_frame(s));
    vns_classify_packet(ctx);
    ctx->seg = 0x1234;
    vns_flowkey_t k{};
    vns_build_flow_key(ctx, &k);
    EXPECT_EQ(k.layer, 4 | 0x10);
    EXPECT_EQ((uint32_t)k.seg, 0x80001234u);
    EXPECT_EQ((uint32_t)k.sport, 1000u);
    EXPECT_EQ((uint32_t)k.dport, 2000u);
    EXPECT_EQ((uint32_t)k.sip, IP_A);
    EXPECT_EQ((uint32_t)k.path, (uint32_t)PATH);
    ctx->service_flags = QK_SVC_F_EGRESS;
    vns_build_flow_key(ctx, &k);
    EXPECT_EQ(k.layer, 4);
}

// Stage 27 takes only frames marked as service frames; one that is neither
// IPv4 nor of the service's SNAP protocol counts 32 and 30, a SNAP frame
// that does not decapsulate 29, 28 and 30, each dropped, the counts merged
// into the context's node.
TEST_F(SvcFlow, TheInternalPortStageDropsWhatIsNoServiceFrameAndCountsIt)
{
    const uint8_t was_enabled = qk_vns_sdp_control.enabled;
    qk_vns_sdp_control.enabled = 1;
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[NODE];
    auto frame = [](bool snap) {
        std::vector<uint8_t> f(64, 0);
        memcpy(f.data(), MAC_B, 6);
        memcpy(f.data() + 6, MAC_A, 6);
        if (snap) {
            f[12] = 0;
            f[13] = 50;
            const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x02, 0x5A, 0x3C, 0x01, 0x36};
            memcpy(f.data() + 14, llc, 8);
            memset(f.data() + 22, 0xEE, 20);  // no header of any version
        } else {
            f[12] = 0x08;
            f[13] = 0x06;
        }
        return f;
    };
    struct row {
        bool snap, marked;
        uint32_t result;
        std::vector<uint32_t> counted;
        const char *what;
    };
    const row rows[] = {
        {false, false, QK_STAGE_CONTINUE, {}, "not marked: not the stage's"},
        {false, true, QK_STAGE_DROP, {32, 30}, "ARP"},
        {true, true, QK_STAGE_DROP, {29, 28, 30}, "SNAP that does not decapsulate"},
    };
    for (const row &w : rows) {
        uint64_t before[QK_VNS_SVC_COUNTERS];
        for (uint32_t i = 0; i < QK_VNS_SVC_COUNTERS; i++)
            before[i] = v.stats[i];
        std::vector<uint8_t> f = frame(w.snap);
        vmk_PktHandle *pkt = nullptr;
        ASSERT_EQ(vmk_PktAllocWithHeadroom((uint32_t)f.size(), 128, &pkt), VMK_OK);
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        qk_packet_context *ctx = qk_alloc_packet();
        ctxs.push_back(ctx);
        qk_packet_set_platform_pkt(ctx, pkt);
        // From the internal port toward a port bound to no path: the
        // context keeps its node.
        ctx->src_ltl = 6;
        ctx->dest_ltl = VM_B;
        ctx->vns.vsn_index = NODE;
        ctx->vns.marks = w.marked ? 0x4 : 0;
        EXPECT_EQ(qk_vns_sdp_intport_egress_stage(ctx), w.result) << w.what;
        for (uint32_t i = 0; i < QK_VNS_SVC_COUNTERS; i++) {
            const bool want = std::find(w.counted.begin(), w.counted.end(), i) != w.counted.end();
            EXPECT_EQ(v.stats[i] - before[i], want ? 1u : 0u) << w.what << " counter " << i;
        }
        EXPECT_EQ(ctx->vns.counters, nullptr) << w.what;
    }
    qk_vns_sdp_control.enabled = was_enabled;
}

// A node's response: its verdict bits map to deny, permit, abort, deny; the
// node is alive; an ingress evaluation continues with no destination
// (counter 8), an egress one counts 22; a response without path or node is
// dropped.
TEST_F(SvcFlow, AResponsesVerdictIsMappedAndItsDirectionCounted)
{
    qk_vns_sdp_vsn &v = qk_vns_sdp_vsn_table->vsn[NODE];
    const uint8_t map[4] = {VNS_ACT_DENY, VNS_ACT_PERMIT, VNS_ACT_ABORT, VNS_ACT_DENY};
    for (uint8_t bits = 0; bits < 4; bits++) {
        for (bool ingress : {true, false}) {
            frame_spec s;
            s.sport = (uint16_t)(7000 + bits * 2 + ingress);
            qk_packet_context *ctx = ctx_of(ipv4_frame(s), ingress);
            __atomic_fetch_and(&v.flags, ~QK_VSN_ALIVE, __ATOMIC_RELEASE);
            state.resp_action = (uint8_t)(bits | 4);
            ctx->service_flags |= QK_SVC_F_DECAP;
            const uint64_t in_before = v.stats[8], eg_before = v.stats[22];
            vns_sdp_process_response_pdu(ctx);
            EXPECT_EQ(state.resp_action, map[bits]) << (int)bits;
            EXPECT_TRUE(v.flags & QK_VSN_ALIVE) << (int)bits;
            // Counted in the packet's block, or in the node's once merged.
            EXPECT_EQ(counters[8] + v.stats[8] - in_before, ingress ? 1u : 0u) << (int)bits << ingress;
            EXPECT_EQ(counters[22] + v.stats[22] - eg_before, ingress ? 0u : 1u) << (int)bits << ingress;
            if (ingress) {
                EXPECT_EQ(ctx->dest_ltl, 0u);
            }
        }
    }
    for (int missing : {0, 1}) {
        frame_spec s;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s));
        if (missing)
            ctx->vns.vsn_index = 0;
        else
            ctx->vns.path_index = 0;
        __atomic_fetch_and(&v.flags, ~QK_VSN_ALIVE, __ATOMIC_RELEASE);
        EXPECT_EQ(vns_sdp_process_response_pdu(ctx), QK_STAGE_DROP) << missing;
        EXPECT_FALSE(v.flags & QK_VSN_ALIVE) << missing;
    }
}

// A returned frame goes through the pipeline again as LTL 6's, learning
// nothing: an ingress one from Layer2 on, an egress one to no destination
// through Layer2, Flood and Egress, an egress one to a port with its stages.
TEST_F(SvcFlow, ARecirculatedFrameTakesTheStagesOfItsDirection)
{
    struct row {
        uint32_t flags, dest;
        uint64_t mask;
        uint32_t dest_after;
        const char *what;
    };
    const row rows[] = {
        {QK_SVC_F_INGRESS, 6, 0x10006801000ull, 0, "ingress to LTL 6"},
        {QK_SVC_F_EGRESS, 0, 0x10000801000ull, 0, "egress to no port"},
        {QK_SVC_F_EGRESS, VM_B, 0x5ull, VM_B, "egress to B"},
    };
    for (const row &w : rows) {
        frame_spec s;
        qk_packet_context *ctx = ctx_of(ipv4_frame(s));
        ctx->service_flags = w.flags;
        ctx->dest_ltl = w.dest;
        ctx->stage_mask = 0x5;
        ctx->no_learn = 0;
        ctx->lisp.flags = 0x80;
        vns_sdp_recirculate(ctx);
        EXPECT_EQ(ctx->src_ltl, 6u) << w.what;
        EXPECT_EQ(ctx->dest_ltl, w.dest_after) << w.what;
        EXPECT_EQ(ctx->stage_mask, w.mask) << w.what;
        EXPECT_EQ(ctx->list_stage_mask, 0x10000000008ull) << w.what;
        EXPECT_EQ(ctx->no_learn, 1) << w.what;
        EXPECT_EQ(ctx->lisp.flags & 0x80u, w.flags == QK_SVC_F_INGRESS ? 0u : 0x80u) << w.what;
    }
}
