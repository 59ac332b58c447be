// Frames per second through the packet-list scheduler with no-op stages (the
// core stages a port asks for: Ingress, Layer2 choosing a destination, Flood,
// EgressSetup, Egress, and an Egress list stage that hands the frames back): lists of 1, 8 and 64 frames, one flow or 64
// flows, grouping on or off. Frames are UDP/IPv4, 128 bytes, from a virtual
// port; flows differ in their source MAC address.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <x86intrin.h>

#include <hsw/qvs_trq.h>

#include "pipeline/qk_forwarding.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/sched_internal.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_heap.h"
#include "vmk/vmk.h"

namespace {

constexpr uint32_t VPORT = 50;
constexpr int MAX_FLOWS = 64;

qk_sched_port g_port;
}  // namespace
qk_platform_pktlist_t g_back;  // frames handed back by the Egress list stage
namespace {

int port_lookup(uint32_t ltl, qk_sched_port *out)
{
    if (ltl != VPORT)
        return 0;
    *out = g_port;
    return 1;
}


std::vector<uint8_t> frame(int flow, bool tcp)
{
    std::vector<uint8_t> f(128, 0);
    const uint8_t da[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    const uint8_t sa[6] = {0x00, 0x50, 0x56, 0x00, 0x01, (uint8_t)flow};
    memcpy(f.data(), da, 6);
    memcpy(f.data() + 6, sa, 6);
    f[12] = 0x08;
    f[14] = 0x45;
    f[16] = 0;
    f[17] = 128 - 14;
    f[22] = 64;
    f[23] = tcp ? 6 : 17;
    uint8_t ips[8] = {10, 0, 0, 1, 10, 0, 0, 2};
    memcpy(f.data() + 26, ips, 8);
    f[34] = 0x03;
    f[35] = 0xe8;
    f[36] = 0x07;
    f[37] = 0xd0;
    if (tcp) {
        f[46] = 0x50;
        f[47] = 0x10;
    } else {
        f[39] = 128 - 34;
    }
    return f;
}

void setup_once()
{
    static bool done;
    if (done)
        return;
    done = true;
    qk_platform_vmk_init();
    qk_mempool_init();
    qk_packet_init();
    qk_scheduler_init();
    g_port.valid = 1;
    g_port.cbl_state = 1;
    g_port.native_vlan = 1;
    g_port.stage_mask = QK_CTX_DEFAULT_STAGE_MASK;  // Ingress, Layer2, Flood, VXLAN Decap, EgressSetup, Egress
    qk_pipeline_ops.port_lookup = port_lookup;
    qk_platform_pktlist_init(&g_back, 0);
}

void run_lists(benchmark::State &state, bool tcp)
{
    setup_once();
    const int list_len = (int)state.range(0);
    const int flows = (int)state.range(1);
    const bool grouping = state.range(2) != 0;
    uint64_t v = grouping;
    qk_set_sched(3, &v);
    v = 1;
    qk_set_sched(14, &v);

    // Enough frames that every list takes the next frames of the flow order.
    const int per_flow = list_len;
    std::vector<qk_platform_pkt_t> pkts;
    for (int i = 0; i < flows * per_flow; i++) {
        std::vector<uint8_t> f = frame(i % flows, tcp);
        qk_platform_pkt_t p = qk_platform_packet_alloc((uint32_t)f.size());
        vmk_PktCopyBytesIn(p, 0, f.data(), (uint32_t)f.size());
        pkts.push_back(p);
    }
    // With one flow all frames of a list are the flow's; with 64 flows
    // consecutive frames belong to different flows.
    qk_platform_pktlist_t in;
    qk_platform_pktlist_init(&in, 0);
    size_t next = 0;
    uint64_t frames = 0;
    hsw_cpu_run_begin();
    uint64_t c0 = __rdtsc();
    for (auto _ : state) {
        for (int i = 0; i < list_len; i++) {
            qk_platform_pktlist_enqueue(in, pkts[next], nullptr);
            next = next + 1 == pkts.size() ? 0 : next + 1;
        }
        qk_sched_packet_list(VPORT, in, 0, 0);
        // The frames come back (as a transmit would take them); the array
        // keeps their order.
        while (qk_platform_pktlist_dequeue(g_back, nullptr)) {
        }
        frames += list_len;
    }
    uint64_t c1 = __rdtsc();
    hsw_cpu_run_end();
    state.SetItemsProcessed((int64_t)frames);
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    state.counters["cycles/frame"] = frames ? (double)(c1 - c0) / (double)frames : 0;
    state.counters["stage_runs/frame"] =
        (double)qk_sched_stage_stat_get(QK_STAGE_STATS_PKT, 12, 0) / (double)(qk_sched_stats_get(QK_SS_PKTS_IN) ?: 1);
    qk_sched_stats_clear();
    vmk_PktListFree(in);
    for (auto p : pkts)
        qk_platform_free_packet(p);
}

void BM_SchedUdp(benchmark::State &state)
{
    run_lists(state, false);
}
void BM_SchedTcp(benchmark::State &state)
{
    run_lists(state, true);
}

void args(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"list", "flows", "grouping"});
    for (int g : {1, 0})
        for (int f : {1, 64})
            for (int l : {1, 8, 64})
                b->Args({l, f, g});
}

BENCHMARK(BM_SchedUdp)->Apply(args);
BENCHMARK(BM_SchedTcp)->Apply(args);

}  // namespace

// The core stages that the scheduler start registers, as no-op stages:
// Layer2 picks a destination, the Egress list stage hands the frames back.
#define QK_BENCH_NOOP(name) \
    qk_stage_result name(qk_packet_context *) { return QK_STAGE_CONTINUE; }
QK_BENCH_NOOP(qk_port_pre_ingress_stage)
QK_BENCH_NOOP(qk_port_ingress_stage)
QK_BENCH_NOOP(qk_port_hswpkt_ingress)
QK_BENCH_NOOP(qk_port_ingress_list_stage)
QK_BENCH_NOOP(qk_layer2_qwpa_lookup)
QK_BENCH_NOOP(qk_flood_stage)
QK_BENCH_NOOP(qk_port_dmac_rewrite_stage)
QK_BENCH_NOOP(qk_egress_setup_stage)
QK_BENCH_NOOP(qk_port_egress_stage)
qk_stage_result qk_port_dmac_rewrite_mid_stage(qk_packet_context *, qk_ctx_list *)
{
    return QK_STAGE_CONTINUE;
}
qk_stage_result qk_layer2_lookup(qk_packet_context *c)
{
    c->dest_ltl = 51;
    return QK_STAGE_CONTINUE;
}
qk_stage_result qk_port_egress_list_stage(qk_packet_context *c)
{
    qk_platform_pktlist_append(g_back, c->pkt_list);
    c->platform_pkt = nullptr;
    return QK_STAGE_CONTINUE;
}

// The host binding module's CPU services, as the loaded module answers them
// (it is not loaded here).
uint32_t qvs_get_cpucnt(void)
{
    return vmk_NumPCPUs();
}
VMK_ReturnStatus qvs_get_cpuid(uint32_t *cpu)
{
    *cpu = vmk_PCPUGet();
    vmk_PCPURelease();
    return VMK_OK;
}

int main(int argc, char **argv)
{
    if (!getenv("HSW_HOST_ROOT"))
        setenv("HSW_HOST_ROOT", "/tmp/hsw-bench-pipeline", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The rest of the forwarding stand-in (modules/qssnet/seams/forwarding_absent.cpp): as the absent subsystem answers.
uint32_t qk_porttable_init(void)
{
    return 0;
}

uint32_t qk_layer2_init(void)
{
    return 0;
}

uint32_t qk_pixmtable_init(void)
{
    return 0;
}

uint32_t qk_flood_init(void)
{
    return 0;
}

// No ingress checks: every frame counts as parsed.
int qk_parse_n_check_packet(qk_packet_context *)
{
    return 0;
}

int qk_flood_list_stage(qk_packet_context *, qk_ctx_list *)
{
    return 1;
}

// The frame is dropped: its packet and context released.
uint32_t qk_datapath_sched(qk_packet_context *ctx)
{
    if (!ctx)
        return 0;
    if (ctx->platform_pkt)
        vmk_PktRelease(ctx->platform_pkt);
    qk_free_packet(ctx);
    return 0;
}

void qk_porttable_exit(void) {}
void qk_layer2_exit(void) {}
void qk_pixmtable_exit(void) {}
void qk_flood_exit(void) {}
