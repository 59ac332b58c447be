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
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_heap.h"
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
    uint32_t process(const frame_spec &s, vns_flow_result *r = nullptr)
    {
        vns_flow_result fr{};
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
        vns_flow_result fr{};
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
        vns_flow_result fr{};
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
    // SYN with MSS 1460, window scale 15 (kept at 14) and SACK-permitted;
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
    EXPECT_EQ(c->blk[1 - ia].scale, 14u);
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
    vns_flow_result fr{};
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
    // The rest go with the flow.
    vns_clear_flowtable();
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
