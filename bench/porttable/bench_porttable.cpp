// The frame path's admission check of a port (port block and forwarding
// state of the frame's VLAN) on an access port, a virtual trunk and an
// uplink, inside a reader section as the scheduler runs it; and the rate of
// operation 74 toggling a VLAN on a virtual trunk.
#include <benchmark/benchmark.h>

#include "qk_datapath.h"
#include "platform/qk_defer.h"
#include "qk_heap.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_binheap.h"

namespace {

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
    qk_datapath_heap = qk_heap_create("bench_porttable", 1 << 20, 64u << 20);
    qk_dp_defer_init();
    qk_table_init();
    qk_datapath_porttable_start();
    qk_porttable_ops.encap_get_hwbd = bench_hwbd;
    uint32_t virt = QK_PORT_TYPE_VIRT, phys = QK_PORT_TYPE_PHYS, trunk = QK_PORT_MODE_TRUNK;
    qk_create_port(60, &virt);
    qk_create_port(61, &virt);
    qk_create_port(20, &phys);
    qk_set_port_mode(61, &trunk);
    qk_set_port_mode(20, &trunk);
    qk_cbl_req_t r{1, 1, 0, 0};
    qk_set_port_cbl_state(60, &r);
    for (uint16_t v = 10; v < 4000; v += 2) {
        r.vlan = v;
        qk_set_port_cbl_state(61, &r);
        qk_set_port_cbl_state(20, &r);
    }
}

void admit(benchmark::State &state, uint32_t ltl)
{
    setup();
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    uint32_t vlan = 10;
    for (auto _ : state) {
        qk_dp_read_begin();
        benchmark::DoNotOptimize(qk_port_admit(e, vlan));
        qk_dp_read_end();
        vlan = vlan == 3998 ? 10 : vlan + 2;
    }
}

void BM_AdmitAccess(benchmark::State &state)
{
    admit(state, 60);
}
void BM_AdmitVirtualTrunk(benchmark::State &state)
{
    admit(state, 61);
}
void BM_AdmitUplink(benchmark::State &state)
{
    admit(state, 20);
}

// A run of 64 frames in one reader section: the per-frame cost without the
// section's own.
void BM_AdmitVirtualTrunkRun64(benchmark::State &state)
{
    setup();
    qk_port_entry_t *e = qk_get_ltl_port_entry(61);
    for (auto _ : state) {
        qk_dp_read_begin();
        for (uint32_t i = 0; i < 64; i++)
            benchmark::DoNotOptimize(qk_port_admit(e, 10 + 2 * i));
        qk_dp_read_end();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

void BM_Op74ToggleVirtualTrunk(benchmark::State &state)
{
    setup();
    qk_cbl_req_t r{4001, 1, 0, 0};
    for (auto _ : state) {
        r.state ^= 1;
        benchmark::DoNotOptimize(qk_set_port_cbl_state(61, &r));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Op74ToggleUplink(benchmark::State &state)
{
    setup();
    qk_cbl_req_t r{4001, 1, 0, 0};
    for (auto _ : state) {
        r.state ^= 1;
        benchmark::DoNotOptimize(qk_set_port_cbl_state(20, &r));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_AdmitAccess);
BENCHMARK(BM_AdmitVirtualTrunk);
BENCHMARK(BM_AdmitUplink);
BENCHMARK(BM_AdmitVirtualTrunkRun64);
BENCHMARK(BM_Op74ToggleVirtualTrunk);
BENCHMARK(BM_Op74ToggleUplink);
BENCHMARK_MAIN();
