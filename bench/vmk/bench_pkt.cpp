// Packet allocation and list throughput of the kernel API stand-in (and the
// spin locks, bench_lock.cpp).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "vmk/vmk.h"

namespace {

void BM_PktAllocFree(benchmark::State &state)
{
    uint32_t len = (uint32_t)state.range(0);
    for (auto _ : state) {
        vmk_PktHandle *p;
        if (vmk_PktAlloc(len, &p) != VMK_OK)
            state.SkipWithError("alloc failed");
        benchmark::DoNotOptimize(p);
        vmk_PktRelease(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PktAllocFree)->Arg(64)->Arg(1500)->Arg(9000)->ThreadRange(1, 8)->UseRealTime();

// A burst of 32 packets appended to a list in caller memory, then released
// with the list.
void BM_PktListAppendRelease(benchmark::State &state)
{
    alignas(16) unsigned char slot[VMK_PKTLIST_MAX_SIZE];
    vmk_PktList l = (vmk_PktList)slot;
    constexpr int burst = 32;
    for (auto _ : state) {
        vmk_PktListInit(l);
        for (int i = 0; i < burst; i++) {
            vmk_PktHandle *p;
            if (vmk_PktAlloc(1500, &p) != VMK_OK)
                state.SkipWithError("alloc failed");
            vmk_PktListAppendPkt(l, p);
        }
        vmk_PktListReleaseAllPkts(l);
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_PktListAppendRelease)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // The host log goes under a scratch host root.
    if (!getenv("HSW_HOST_ROOT"))
        setenv("HSW_HOST_ROOT", "/tmp/hsw-bench-vmk", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
