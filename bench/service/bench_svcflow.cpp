// The service flow manager on one core: new connections per second (the
// first packet of a new UDP connection makes its pair of flows, the node's
// verdict, permit that the host may apply, is cached on it), and packets per
// second on connections whose verdict is cached at 1k, 64k and 131k flows
// (500, 32,768 and 65,535 connections), each packet taking its flow's
// verdict without the node, for UDP and for TCP (each segment followed by
// the TCP tracking); the flow processing of the service stages on a context
// whose headers are parsed, on the in-process host. Then the list stage's
// completion of frames toward a node: a frame finished in place, one split
// in two layer-2 fragments, a 64 KB TCP send cut into segments, in header
// versions 2 and 1.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "bench_world.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_config.h"
#include "service/qk_sdp.h"
#include "service/qk_skein.h"
#include "service/qk_vns_flow.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xc5, 0, 1}, MAC_B = {0x02, 0, 0, 0xc5, 0, 2};
constexpr uint16_t NODE = 5, PATH = 9;
constexpr uint32_t VLAN = 100;

struct world : bench_world {
    qk_packet_context *ctx = nullptr;
    vns_svc_state state{};
    uint8_t counters[QK_VNS_SVC_COUNTERS] = {};
    world() : bench_world("dvsf", {MAC_A, MAC_B}, VLAN)
    {
        if (!ok)
            return;
        hsw_module_scope scope(host.qssnet_id());
        qk_vns_sdp_vsn_rec r{};
        r.index = NODE;
        r.valid = 1;
        r.mtu = 1500;
        r.type = 2;
        r.bd = 1;
        vns_agent_dpa_sdp_svcpath_cfg_req_t p{};
        p.index = PATH;
        p.valid = 1;
        p.update_ver = 1;
        p.no_of_svc = 1;
        p.is_vsn = 1;
        p.svc[0].node = NODE;
        if (bench_op(702, 0, &r) != 0 || bench_op(703, 0, &p) != 0) {
            ok = false;
            return;
        }
        // No flow times out while a bench runs.
        const uint16_t idle[5] = {120, 600, 4, 4, 4};
        vns_set_flow_timeout(idle);
        std::vector<uint8_t> f = bench_udp_frame(MAC_B, MAC_A, 1000);
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), 128, &pkt) != VMK_OK) {
            ok = false;
            return;
        }
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        ctx = qk_alloc_packet();
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, (qk_hdr_field_mask)(QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4_DPORT | QK_HF_L4_SPORT));
        ctx->src_ltl = 50;
        ctx->dest_ltl = 51;
        ctx->vlan = VLAN;
    }
    // The context as stage 7 leaves it for the flow manager, for connection
    // c (source address and port).
    void prepare(uint32_t c, bool back)
    {
        memset(&state, 0, sizeof state);
        ctx->vns.state = &state;
        ctx->vns.counters = counters;
        ctx->vns.vsn_index = NODE;
        ctx->vns.path_index = PATH;
        ctx->vns.no_of_svc = 1;
        ctx->vns.position = 0;
        ctx->vns.update_ver = 1;
        ctx->service_flags = QK_SVC_F_INGRESS | (back ? QK_SVC_F_DECAP | QK_SVC_F_LOCAL : 0);
        // Sources 11.0.x.y, never the destination 10.0.0.2.
        ctx->ip_sa = 0x0b000000u | (c >> 14);
        ctx->l4_sport = (uint16_t)(1024 + (c & 0x3FFF));
    }
    // A new connection: its first packet, then the node's permit.
    bool connect(uint32_t c)
    {
        vns_flow_result_t r{};
        prepare(c, false);
        if (vns_flow_process_packet(ctx, &r) != VNS_ACT_REDIRECT)
            return false;
        prepare(c, true);
        state.resp_action = VNS_ACT_PERMIT;
        r = {};
        return vns_flow_process_vsn_packet(ctx, &r) == VNS_ACT_PERMIT;
    }
};

world &the_world()
{
    static world w;
    return w;
}

// A TCP data segment of connection c (sequence seq, 64 payload bytes) in
// place of the world's frame: IPv4 at 14, TCP at 34.
struct tcp_world {
    world &w;
    qk_packet_context *ctx = nullptr;
    explicit tcp_world(world &ww) : w(ww)
    {
        std::vector<uint8_t> f = bench_udp_frame(MAC_B, MAC_A, 1000, 14 + 20 + 20 + 64);
        f[14 + 9] = 6;
        uint8_t *t = f.data() + 34;
        memset(t + 4, 0, 16);
        t[12] = 5 << 4;
        t[13] = 0x10;
        t[14] = 0xFF;
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), 128, &pkt) != VMK_OK)
            return;
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        ctx = qk_alloc_packet();
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, (qk_hdr_field_mask)(QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4_DPORT | QK_HF_L4_SPORT));
        ctx->src_ltl = 50;
        ctx->dest_ltl = 51;
        ctx->vlan = VLAN;
    }
    void prepare(uint32_t c, uint32_t seq, uint8_t flags, bool back)
    {
        qk_packet_context *keep = w.ctx;
        w.ctx = ctx;
        w.prepare(c, back);
        w.ctx = keep;
        uint8_t *t = qk_platform_packet_contents(ctx->platform_pkt) + 34;
        const uint32_t s = htonl(seq);
        memcpy(t + 4, &s, 4);
        t[13] = flags;
        t[0] = (uint8_t)(ctx->l4_sport >> 8);
        t[1] = (uint8_t)ctx->l4_sport;
        const uint32_t sa = htonl(ctx->ip_sa);
        memcpy(qk_platform_packet_contents(ctx->platform_pkt) + 26, &sa, 4);
    }
};

tcp_world &the_tcp_world()
{
    static tcp_world t(the_world());
    return t;
}

void BM_NewConnections(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    hsw_module_scope scope(w.host.qssnet_id());
    vns_clear_flowtable();
    uint32_t c = 0;
    for (auto _ : state) {
        if (c == 60000) {
            state.PauseTiming();
            vns_clear_flowtable();
            c = 0;
            state.ResumeTiming();
        }
        if (!w.connect(c++)) {
            state.SkipWithError("a connection was not made");
            break;
        }
    }
    state.counters["connections/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    vns_clear_flowtable();
}

void BM_CachedFlows(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    hsw_module_scope scope(w.host.qssnet_id());
    vns_clear_flowtable();
    const uint32_t conns = (uint32_t)state.range(0);
    for (uint32_t c = 0; c < conns; c++) {
        if (!w.connect(c)) {
            state.SkipWithError("the connections were not made");
            return;
        }
    }
    uint32_t c = 0;
    for (auto _ : state) {
        vns_flow_result_t r{};
        w.prepare(c, false);
        if (vns_flow_process_packet(w.ctx, &r) != VNS_ACT_PERMIT) {
            state.SkipWithError("a packet missed its cached verdict");
            break;
        }
        if (++c == conns)
            c = 0;
    }
    state.counters["flows"] = 2.0 * conns;
    state.counters["packets/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    vns_clear_flowtable();
}

// Cached TCP connections: a SYN to the node, its permit, then data
// segments each followed by the tracking of its direction.
void BM_CachedTcpFlows(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    hsw_module_scope scope(w.host.qssnet_id());
    tcp_world &t = the_tcp_world();
    if (!t.ctx) {
        state.SkipWithError("no TCP frame");
        return;
    }
    vns_clear_flowtable();
    const uint32_t conns = (uint32_t)state.range(0);
    std::vector<uint32_t> seq(conns, 1000);
    for (uint32_t c = 0; c < conns; c++) {
        vns_flow_result_t r{};
        t.prepare(c, seq[c]++, 0x02, false);
        if (vns_flow_process_packet(t.ctx, &r) != VNS_ACT_REDIRECT) {
            state.SkipWithError("a SYN did not go to the node");
            return;
        }
        t.prepare(c, seq[c] - 1, 0x02, true);
        w.state.resp_action = VNS_ACT_PERMIT;
        r = {};
        if (vns_flow_process_vsn_packet(t.ctx, &r) != VNS_ACT_PERMIT) {
            state.SkipWithError("a permit was not taken");
            return;
        }
    }
    uint32_t c = 0;
    for (auto _ : state) {
        vns_flow_result_t r{};
        t.prepare(c, seq[c], 0x10, false);
        seq[c] += 64;
        if (vns_flow_process_packet(t.ctx, &r) != VNS_ACT_PERMIT) {
            state.SkipWithError("a segment missed its cached verdict");
            break;
        }
        if (++c == conns)
            c = 0;
    }
    state.counters["flows"] = 2.0 * conns;
    state.counters["packets/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    vns_clear_flowtable();
}

// The list stage's completion toward a firewall appliance (maximum frame
// 1514): first arg 0 a 1000-byte frame finished in place, 1 a 2000-byte
// frame in two layer-2 fragments, 2 a 64 KB TCP send (MSS 1460) in
// segments; second arg the node's header version (1 or 2). Frames made per
// second and inner bytes per second.
void BM_Completion(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    hsw_module_scope scope(w.host.qssnet_id());
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[NODE];
    static const uint8_t node_mac[6] = {0x02, 0, 0, 0x64, 0, 0x05};
    memcpy(v->mac, node_mac, 6);
    v->mac_flags |= QK_VSN_MAC_RESOLVED;
    v->type = 3;
    v->version = (uint8_t)state.range(1);
    const int mode = (int)state.range(0);
    const size_t size = mode == 0 ? 1000 : mode == 1 ? 2000 : 14 + 20 + 20 + 65000;
    std::vector<uint8_t> f = bench_udp_frame(MAC_B, MAC_A, 1000, size);
    if (mode == 2) {
        f[14 + 9] = 6;
        uint8_t *t = f.data() + 34;
        memset(t + 4, 0, 16);
        t[12] = 5 << 4;
        t[13] = 0x18;
        const uint16_t tl = (uint16_t)(size - 14);
        f[16] = (uint8_t)(tl >> 8);
        f[17] = (uint8_t)tl;
    }
    qk_packet_context *ctx = qk_alloc_packet();
    ctx->pkt_list = qk_packet_own_list(ctx);
    qk_platform_pktlist_clear(ctx->pkt_list);
    uint64_t frames = 0;
    for (auto _ : state) {
        vmk_PktHandle *pkt = nullptr;
        if (vmk_PktAllocWithHeadroom((uint32_t)f.size(), 128, &pkt) != VMK_OK) {
            state.SkipWithError("no packet");
            break;
        }
        vmk_PktCopyBytesIn(pkt, 0, f.data(), (uint32_t)f.size());
        if (mode == 2)
            qk_platform_packet_set_large_tcp(pkt, 1460);
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, (qk_hdr_field_mask)(QK_HF_L2 | QK_HF_IPV4 | QK_HF_L4_DPORT | QK_HF_L4_SPORT));
        ctx->platform_pkt = nullptr;
        ctx->src_ltl = 50;
        ctx->dest_ltl = 51;
        ctx->vlan = VLAN;
        ctx->vns.vsn_index = NODE;
        ctx->vns.path_index = PATH;
        ctx->vns.inner_encap = 1;
        ctx->service_flags = QK_SVC_F_INGRESS | (mode == 2 ? (uint32_t)QK_SVC_F_TSO : 0u);
        if (vns_tun_encap_list(ctx, &pkt, QK_SKEIN_PDU_DATA) != 0 || vns_tun_encap_complete(ctx, pkt) != 0) {
            state.SkipWithError("the completion failed");
            break;
        }
        frames += qk_platform_pktlist_size(ctx->pkt_list);
        qk_platform_pktlist_free(ctx->pkt_list);
    }
    v->type = 2;
    v->version = 2;
    qk_free_packet(ctx);
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter((double)state.iterations() * (double)size, benchmark::Counter::kIsRate);
}

// Frames through the whole pipeline of the in-process host, from port A to
// port B, 256 to a list, over conns connections (1k, 64k and 131k flows):
// bound 1, A bound to the path and every connection's permit cached (the
// flows made as BM_CachedFlows makes them, on the very tuples of the
// frames), so each frame takes its flow's verdict at stage 7; bound 0, the
// same ports unbound. "delivered": the share of the frames B got.
void BM_PortFrames(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    hsw_module_scope scope(w.host.qssnet_id());
    const uint32_t conns = (uint32_t)state.range(0);
    const bool bound = state.range(1) != 0;
    qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[NODE];
    static const uint8_t node_mac[6] = {0x02, 0, 0, 0x64, 0, 0x05};
    memcpy(v->mac, node_mac, 6);
    v->mac_flags |= QK_VSN_MAC_RESOLVED;
    v->version = 2;
    qk_vns_sdp_ppcfg_req_t bind{};
    bind.svcpath_index = PATH;
    bind.ltl = 50;
    if (bench_op(456, bound ? QK_VNS_SDP_PORT_BIND : QK_VNS_SDP_PORT_UNBIND, &bind) != 0) {
        state.SkipWithError("the port was not bound");
        return;
    }
    vns_clear_flowtable();
    if (bound)
        for (uint32_t c = 0; c < conns; c++)
            if (!w.connect(c)) {
                state.SkipWithError("the connections were not made");
                return;
            }
    w.learn();
    constexpr uint32_t LIST = 256;
    std::vector<std::vector<hsw_mem_frame>> lists((conns + LIST - 1) / LIST);
    for (uint32_t c = 0; c < conns; c++) {
        hsw_mem_frame f;
        f.data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1024 + (c & 0x3FFF)), 64, 0x0b000000u | (c >> 14));
        lists[c / LIST].push_back(std::move(f));
    }
    uint64_t sent = 0, delivered = 0;
    size_t at = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        std::vector<hsw_mem_frame> &l = lists[at];
        if (++at == lists.size())
            at = 0;
        hsw_netdev_mem_inject(w.port[0], l.data(), (uint32_t)l.size());
        sent += l.size();
        while (hsw_netdev_mem_pop(w.port[1], &out))
            delivered++;
    }
    w.drain();
    bind.svcpath_index = 0;
    bench_op(456, QK_VNS_SDP_PORT_UNBIND, &bind);
    vns_clear_flowtable();
    state.counters["flows"] = 2.0 * conns;
    state.counters["frames/s"] = benchmark::Counter((double)sent, benchmark::Counter::kIsRate);
    state.counters["delivered"] = sent ? (double)delivered / (double)sent : 0;
}

}  // namespace

BENCHMARK(BM_NewConnections);
BENCHMARK(BM_CachedFlows)->Arg(500)->Arg(32768)->Arg(65535);
BENCHMARK(BM_CachedTcpFlows)->Arg(500)->Arg(32768)->Arg(65535);
BENCHMARK(BM_Completion)->ArgsProduct({{0, 1, 2}, {2, 1}});
BENCHMARK(BM_PortFrames)->ArgsProduct({{500, 32768, 65535}, {0, 1}});
BENCHMARK_MAIN();
