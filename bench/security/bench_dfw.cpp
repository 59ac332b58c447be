// The distributed firewall's costs on the data path's own tables (no host):
// a data segment of an established flow through the ingress and egress
// stages (the lock-free refresh) at 1, 1k and 10k flows on the port (a port
// without a table does not run the stages at all); a connection opened and reset
// (SYN, SYN-ACK, ACK, RST through both stages) on 1 and on 8 ports at once;
// lookups among 250k flows (25 ports of 10k).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/qk_defer.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_datapath.h"
#include "qk_heap.h"
#include "security/qk_dfw.h"

namespace {

constexpr uint32_t FIRST = 60, PORTS = 32;
constexpr uint16_t SYN = 0x02, RST = 0x04, ACK = 0x10;

uint32_t bench_hwbd(uint32_t, uint32_t vlan, uint32_t)
{
    return vlan + 1;
}

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qk_datapath_heap = qk_heap_create("bench_dfw", 1 << 20, 256u << 20);
    qk_platform_vmk_init();
    qk_dp_defer_init();
    qk_table_init();
    qk_datapath_porttable_start();
    qk_porttable_ops.encap_get_hwbd = bench_hwbd;
    for (uint32_t l = FIRST; l < FIRST + PORTS; l++) {
        uint32_t virt = QK_PORT_TYPE_VIRT;
        qk_create_port(l, &virt);
    }
    uint8_t on = QK_DFW_ENABLED;
    qk_vovad_set_dfw_feature_enable(0, &on);
}

void tables(bool on)
{
    for (uint32_t l = FIRST; l < FIRST + PORTS; l++) {
        uint8_t v = on ? 1 : 0;
        qk_vovad_set_dfw_port_enable(l, &v);
    }
    qk_dp_defer_barrier();
}

// A segment's context as the parse leaves it, the TCP header in a buffer.
struct seg {
    uint8_t tcp[20] = {};
    qk_packet_context ctx;
    seg(uint32_t sip, uint32_t dip, uint16_t sp, uint16_t dp, uint16_t flags, uint32_t seq, uint32_t ack)
    {
        memset(&ctx, 0, sizeof ctx);
        auto put32 = [](uint8_t *p, uint32_t v) {
            p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v;
        };
        put32(tcp + 4, seq);
        put32(tcp + 8, ack);
        ctx.l3_type = QK_L3_IPV4;
        ctx.rx_type = QK_RX_IPV4;
        ctx.l4_offset = 34;
        ctx.mapped_len = 54;
        ctx.ip_proto = 6;
        ctx.ip_sa = sip;
        ctx.ip_da = dip;
        ctx.l4_sport = sp;
        ctx.l4_dport = dp;
        ctx.tcp_offset_flags = (uint16_t)(0x5000 | flags);
        ctx.parsed_mask = 0xffffffff;
        ctx.h.raw = tcp;
    }
};

// Through the sender's ingress and the receiver's egress stage: passed.
bool pass(seg &s, uint32_t from, uint32_t to)
{
    s.ctx.src_ltl = from;
    s.ctx.dest_ltl = to;
    s.ctx.bypass_dfw = 0;
    s.ctx.modified = 0;
    return qk_port_vovad_ingress_dfw_stage(&s.ctx) == 0 && qk_port_vovad_egress_dfw_stage(&s.ctx) == 0;
}

bool open_flow(uint32_t a, uint32_t b, uint32_t ipa, uint32_t ipb, uint16_t sp)
{
    seg s1(ipa, ipb, sp, 80, SYN, 100, 0), s2(ipb, ipa, 80, sp, SYN | ACK, 500, 101), s3(ipa, ipb, sp, 80, ACK, 101, 501);
    return pass(s1, a, b) && pass(s2, b, a) && pass(s3, a, b);
}

void BM_EstablishedData(benchmark::State &state)
{
    setup();
    const uint32_t flows = (uint32_t)state.range(0);
    tables(true);
    const uint32_t a = FIRST, b = FIRST + 1;
    std::vector<std::unique_ptr<seg>> data;
    for (uint32_t i = 0; i < flows; i++) {
        uint32_t ipa = 0x0a000000 + i, ipb = 0x0b000000;
        if (!open_flow(a, b, ipa, ipb, 20000)) {
            state.SkipWithError("the flow did not open");
            return;
        }
        data.push_back(std::make_unique<seg>(ipa, ipb, 20000, 80, ACK, 101, 501));
    }
    std::mt19937 rng(7);
    std::vector<uint32_t> order(4096);
    for (uint32_t &o : order)
        o = rng() % (uint32_t)data.size();
    uint32_t k = 0;
    qk_dp_read_begin();
    for (auto _ : state) {
        seg &s = *data[order[k++ & 4095]];
        benchmark::DoNotOptimize(pass(s, a, b));
    }
    qk_dp_read_end();
    state.SetItemsProcessed(state.iterations());
    state.counters["flows"] = flows;
    tables(false);
}
BENCHMARK(BM_EstablishedData)->Arg(1)->Arg(1000)->Arg(10000);

void BM_NewConnections(benchmark::State &state)
{
    setup();
    if (state.thread_index() == 0)
        tables(true);
    const uint32_t a = FIRST + 2 * (uint32_t)state.thread_index(), b = a + 1;
    uint32_t n = 0, failed = 0;
    for (auto _ : state) {
        uint16_t sp = (uint16_t)(1024 + (n++ % 60000));
        // The tick moves on as the ageing timer would move it, so deleted
        // entries leave their grace and are reused.
        if ((n & 1023) == 0)
            __atomic_add_fetch(&vovad_uptime, 1u, __ATOMIC_RELAXED);
        uint32_t ipa = 0x0a000000 + (uint32_t)state.thread_index(), ipb = 0x0b000000;
        failed += !open_flow(a, b, ipa, ipb, sp);
        seg r(ipb, ipa, 80, sp, RST | ACK, 501, 101);
        pass(r, b, a);
    }
    if (failed)
        state.SkipWithError("connections refused");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        tables(false);
}
BENCHMARK(BM_NewConnections)->Threads(1)->Threads(8)->UseRealTime();

void BM_Lookup250k(benchmark::State &state)
{
    setup();
    tables(true);
    constexpr uint32_t per_port = 10000, ports = 25;
    for (uint32_t p = 0; p < ports; p++)
        for (uint32_t i = 0; i < per_port; i++) {
            qk_dfw_flow_info f = {};
            f.key = {0x0a000000 + i, 0x0b000000 + p, 30000, 80, 6, {}};
            f.flags = STATE_ESTABLISHED;
            qk_vovad_dfw_add_entry(qk_get_ltl_port_entry(FIRST + p), &f);
        }
    std::mt19937 rng(9);
    uint32_t hits = 0;
    for (auto _ : state) {
        uint32_t p = rng() % ports, i = rng() % per_port;
        qk_dfw_flow_info f = {};
        f.key = {0x0a000000 + i, 0x0b000000 + p, 30000, 80, 6, {}};
        hits += qk_vovad_dfw_get_entry(qk_get_ltl_port_entry(FIRST + p), &f) == 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["total_flows"] = total_dfw_entries;
    benchmark::DoNotOptimize(hits);
    tables(false);
}
BENCHMARK(BM_Lookup250k);

}  // namespace

BENCHMARK_MAIN();
