// The service flow manager on one core: new connections per second (the
// first packet of a new UDP connection makes its pair of flows, the node's
// verdict, permit that the host may apply, is cached on it), and packets per
// second on connections whose verdict is cached at 1k, 64k and 131k flows
// (500, 32,768 and 65,535 connections), each packet taking its flow's
// verdict without the node; the flow processing of the service stages on a
// context whose headers are parsed, on the in-process host.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "bench_world.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "service/qk_sdp.h"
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
        vns_flow_result r{};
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
        vns_flow_result r{};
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

}  // namespace

BENCHMARK(BM_NewConnections);
BENCHMARK(BM_CachedFlows)->Arg(500)->Arg(32768)->Arg(65535);
BENCHMARK_MAIN();
