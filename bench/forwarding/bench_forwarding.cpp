// Frames per second through the forwarding stages: the data-path module in
// the process (the test host), two virtual NICs on in-process backends on
// one access VLAN, 64-byte IPv4/UDP frames from one to the other in lists
// of 64, with 1 or 64 flows (source ports). Frames leave through the
// second port's transmit and are taken off its backend.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_world.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xbe, 0, 1}, MAC_B = {0x02, 0, 0, 0xbe, 0, 2};

void BM_Forward(benchmark::State &state)
{
    static bench_world w("dvsb", {MAC_A, MAC_B});
    if (!bench_ready(state, w))
        return;
    w.learn();
    const uint32_t flows = (uint32_t)state.range(0);
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + i % flows));
    bench_pump(state, w, list);
}
BENCHMARK(BM_Forward)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
