// Frames per second through the packet-list scheduler with no-op stages (the
// forwarding double's core stages a port asks for: Ingress, Layer2 choosing a
// destination, Flood, EgressSetup, Egress, and an Egress list stage that
// hands the frames back):
// lists of 1, 8 and 64 frames, 1, 64 or 1024 flows, grouping on or off.
// Frames are UDP/IPv4, 64 bytes, from a virtual port; flows differ in their
// source MAC address and UDP source port. BM_BareLoop is the floor the
// scheduler is measured against: parse Ethernet and IPv4, hash the 5-tuple
// and look it up in a table, frame by frame over the same frames.
//
// `bench_pipeline --callgrind LISTS` runs each case LISTS lists long under
// callgrind's collection (valgrind --tool=callgrind --collect-atstart=no) and
// dumps the counts per case; bench/pipeline/callgrind_frames.sh prints the
// instructions per frame from them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>
#include <x86intrin.h>

#include <hsw/qvs_trq.h>

#include "bench_callgrind.h"
#include "flood/qk_flood.h"
#include "forwarding_double.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_pipeline_log.h"
#include "pipeline/qk_pipeline_ops.h"
#include "pipeline/qk_sched.h"
#include "pipeline/qk_sched_stats.h"
#include "security/qk_security.h"
#include "platform/qk_pktlog.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pkt_inline.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_datapath.h"
#include "qk_heap.h"
#include "vmk/vmk.h"

namespace {

constexpr uint32_t VPORT = 50;
constexpr uint32_t FRAME_LEN = 64;

qk_sched_port g_port;
qk_platform_pktlist_t g_back;  // frames handed back by the Egress list stage

int port_lookup(uint32_t ltl, qk_sched_port *out)
{
    if (ltl != VPORT)
        return 0;
    *out = g_port;
    return 1;
}


std::vector<uint8_t> frame(int flow, bool tcp)
{
    std::vector<uint8_t> f(FRAME_LEN, 0);
    const uint8_t da[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    const uint8_t sa[6] = {0x00, 0x50, 0x56, 0x00, (uint8_t)(flow >> 8), (uint8_t)flow};
    memcpy(f.data(), da, 6);
    memcpy(f.data() + 6, sa, 6);
    f[12] = 0x08;
    f[14] = 0x45;
    f[16] = 0;
    f[17] = FRAME_LEN - 14;
    f[22] = 64;
    f[23] = tcp ? 6 : 17;
    uint8_t ips[8] = {10, 0, 0, 1, 10, 0, 0, 2};
    memcpy(f.data() + 26, ips, 8);
    uint16_t sport = (uint16_t)(1000 + flow);
    f[34] = (uint8_t)(sport >> 8);
    f[35] = (uint8_t)sport;
    f[36] = 0x07;
    f[37] = 0xd0;
    if (tcp) {
        f[46] = 0x50;
        f[47] = 0x10;
    } else {
        f[39] = FRAME_LEN - 34;
    }
    return f;
}

// The frames of a case: with one flow all frames of a list are the flow's;
// with more, consecutive frames belong to different flows.
std::vector<qk_platform_pkt_t> make_frames(int flows, int list_len, bool tcp)
{
    std::vector<qk_platform_pkt_t> pkts;
    int n = flows * list_len;
    for (int i = 0; i < n; i++) {
        std::vector<uint8_t> f = frame(i % flows, tcp);
        qk_platform_pkt_t p = qk_platform_packet_alloc((uint32_t)f.size());
        vmk_PktCopyBytesIn(p, 0, f.data(), (uint32_t)f.size());
        pkts.push_back(p);
    }
    return pkts;
}

void free_frames(std::vector<qk_platform_pkt_t> &pkts)
{
    for (auto p : pkts)
        qk_platform_free_packet(p);
    pkts.clear();
}

// --- The bare loop --------------------------------------------------------------------------

struct flow_entry {
    uint32_t sa, da;
    uint16_t sport, dport;
    uint8_t proto;
    uint8_t used;
    uint32_t hits;
};

constexpr uint32_t FLOW_TABLE_SIZE = 4096;  // a power of two
flow_entry g_flow_table[FLOW_TABLE_SIZE];

inline uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline uint16_t rd16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

inline uint32_t flow_hash(uint32_t sa, uint32_t da, uint16_t sp, uint16_t dp, uint8_t proto)
{
    uint64_t h = ((uint64_t)sa << 32 | da) * 0x9E3779B97F4A7C15ull;
    h ^= ((uint64_t)sp << 24 | (uint64_t)dp << 8 | proto) * 0xC2B2AE3D27D4EB4Full;
    return (uint32_t)(h >> 32);
}

// One frame: Ethernet, IPv4, the 5-tuple, its table entry (linear probing).
// Returns whether the frame found its flow.
inline bool bare_frame(qk_platform_pkt_t p, bool insert)
{
    const uint8_t *m = vmk_PktFrameMappedPointerGet(p);
    if (rd16(m + 12) != 0x0800)
        return false;
    const uint8_t *ip = m + 14;
    uint32_t ihl = (ip[0] & 0x0f) * 4u;
    uint8_t proto = ip[9];
    uint32_t sa = rd32(ip + 12), da = rd32(ip + 16);
    const uint8_t *l4 = ip + ihl;
    uint16_t sp = rd16(l4), dp = rd16(l4 + 2);
    uint32_t i = flow_hash(sa, da, sp, dp, proto) & (FLOW_TABLE_SIZE - 1);
    for (;;) {
        flow_entry &e = g_flow_table[i];
        if (!e.used) {
            if (!insert)
                return false;
            e = {sa, da, sp, dp, proto, 1, 0};
            return true;
        }
        if (e.sa == sa && e.da == da && e.sport == sp && e.dport == dp && e.proto == proto) {
            e.hits++;
            return true;
        }
        i = (i + 1) & (FLOW_TABLE_SIZE - 1);
    }
}

void bare_setup(const std::vector<qk_platform_pkt_t> &pkts)
{
    memset(g_flow_table, 0, sizeof(g_flow_table));
    for (auto p : pkts)
        bare_frame(p, true);
}

__attribute__((noinline)) uint64_t bare_lists(const std::vector<qk_platform_pkt_t> &pkts, int list_len,
                                              uint64_t lists, size_t *next)
{
    uint64_t found = 0;
    for (uint64_t l = 0; l < lists; l++)
        for (int i = 0; i < list_len; i++) {
            found += bare_frame(pkts[*next], false);
            *next = *next + 1 == pkts.size() ? 0 : *next + 1;
        }
    return found;
}

// The stages that answer other than going on (the forwarding double's
// hooks; its other stages are no-op stages): Layer2 picks a destination, the
// Egress list stage hands the frames back.
qk_stage_result layer2(qk_packet_context *c)
{
    c->dest_ltl = 51;
    return QK_STAGE_CONTINUE;
}

qk_stage_result egress_list(qk_packet_context *c)
{
    qk_platform_pktlist_append_inl(g_back, c->pkt_list);
    c->platform_pkt = nullptr;
    return QK_STAGE_CONTINUE;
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
    qk_datapath_scheduler_start();
    g_port.valid = 1;
    g_port.cbl_state = 1;
    g_port.native_vlan = 1;
    g_port.stage_mask = QK_CTX_DEFAULT_STAGE_MASK;  // Ingress, Layer2, Flood, VXLAN Decap, EgressSetup, Egress
    qk_port_reads.port_lookup = port_lookup;
    hsw_forwarding().layer2 = layer2;
    hsw_forwarding().egress_list = egress_list;
    qk_ztg_init();  // the tags' answers of a data path without them
    qk_platform_pktlist_init(&g_back, 0);
}

void sched_knobs(bool grouping)
{
    uint64_t v = grouping;
    qk_set_sched(3, &v);
    v = 1;
    qk_set_sched(14, &v);
}

// Lists of list_len frames through the scheduler; the frames come back (as
// a transmit would take them) and the array keeps their order.
__attribute__((noinline)) void sched_lists(const std::vector<qk_platform_pkt_t> &pkts, int list_len,
                                           uint64_t lists, size_t *next, qk_platform_pktlist_t in)
{
    for (uint64_t l = 0; l < lists; l++) {
        // The host's side (building the list, taking the frames back) in
        // the inline list calls, so the counts are the scheduler's.
        for (int i = 0; i < list_len; i++) {
            qk_platform_pktlist_enqueue_inl(in, pkts[*next]);
            *next = *next + 1 == pkts.size() ? 0 : *next + 1;
        }
        qk_sched_packet_list(VPORT, in, 0, 0);
        while (qk_platform_pktlist_dequeue_inl(g_back)) {
        }
    }
}

void run_lists(benchmark::State &state, bool tcp)
{
    setup_once();
    const int list_len = (int)state.range(0);
    const int flows = (int)state.range(1);
    sched_knobs(state.range(2) != 0);
    std::vector<qk_platform_pkt_t> pkts = make_frames(flows, list_len, tcp);
    qk_platform_pktlist_t in;
    qk_platform_pktlist_init(&in, 0);
    size_t next = 0;
    uint64_t frames = 0;
    hsw_cpu_run_begin();
    uint64_t c0 = __rdtsc();
    for (auto _ : state) {
        sched_lists(pkts, list_len, 1, &next, in);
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
    free_frames(pkts);
}

void BM_BareLoop(benchmark::State &state)
{
    setup_once();
    const int list_len = (int)state.range(0);
    const int flows = (int)state.range(1);
    std::vector<qk_platform_pkt_t> pkts = make_frames(flows, list_len, false);
    bare_setup(pkts);
    size_t next = 0;
    uint64_t frames = 0, found = 0;
    uint64_t c0 = __rdtsc();
    for (auto _ : state) {
        found += bare_lists(pkts, list_len, 1, &next);
        frames += list_len;
    }
    uint64_t c1 = __rdtsc();
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed((int64_t)frames);
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    state.counters["cycles/frame"] = frames ? (double)(c1 - c0) / (double)frames : 0;
    free_frames(pkts);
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
        for (int f : {1, 64, 1024})
            for (int l : {1, 8, 64})
                b->Args({l, f, g});
}

void bare_args(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"list", "flows"});
    for (int f : {1, 64, 1024})
        b->Args({64, f});
}

BENCHMARK(BM_BareLoop)->Apply(bare_args);
BENCHMARK(BM_SchedUdp)->Apply(args);
BENCHMARK(BM_SchedTcp)->Apply(args);

// The callgrind run: 64-frame UDP lists with grouping, for 1, 64 and 1024
// flows, the bare loop and the scheduler on the same frames. Each case warms
// up (contexts, caches, the flow table) before its counted lists.
int callgrind_run(uint64_t lists)
{
    setup_once();
    sched_knobs(true);
    const int list_len = 64;
    qk_platform_pktlist_t in;
    qk_platform_pktlist_init(&in, 0);
    hsw_cpu_run_begin();
    for (int flows : {1, 64, 1024}) {
        std::vector<qk_platform_pkt_t> pkts = make_frames(flows, list_len, false);
        uint64_t warm = (uint64_t)flows + 16;
        size_t next = 0;
        bare_setup(pkts);
        auto name = [&](const char *what) {
            return std::string(what) + " flows=" + std::to_string(flows) + " frames=" +
                   std::to_string(lists * list_len);
        };
        uint64_t found = bare_lists(pkts, list_len, warm, &next);
        bench_callgrind_count(
            1, [&] { found += bare_lists(pkts, list_len, lists, &next); }, [&] { return name("bare"); });
        benchmark::DoNotOptimize(found);

        next = 0;
        sched_lists(pkts, list_len, warm, &next, in);
        bench_callgrind_count(
            1, [&] { sched_lists(pkts, list_len, lists, &next, in); }, [&] { return name("sched"); });
        free_frames(pkts);
    }
    hsw_cpu_run_end();
    vmk_PktListFree(in);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!getenv("HSW_HOST_ROOT"))
        setenv("HSW_HOST_ROOT", "/tmp/hsw-bench-pipeline", 1);
    return bench_callgrind_main(argc, argv, callgrind_run);
}
