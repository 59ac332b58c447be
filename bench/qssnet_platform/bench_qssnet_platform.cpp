// Event-log entries per second with one and with eight writers, and the packet
// and list wrappers on the packet path.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <hsw/qvs_trq.h>

#include "platform/qk_kernel_log.h"
#include "platform/qk_platform_pktlist.h"
#include "qkdebug_flags.h"

namespace {

// One event log over its 4 MiB buffer, as the module start makes it.
struct bench_log {
    void *buffer;
    bench_log()
    {
        buffer = malloc(QK_LOG_DP_ALLOC_SIZE);
        qk_log_set_buffer_ptr(buffer, QK_LOG_DP_BUFFER_SIZE);
        qk_cbuf_init();
        qk_log_init();
    }
};
bench_log the_log;

// One entry per iteration: a formatted line into the ring (the ring wraps).
void BM_LogPrint(benchmark::State &state)
{
    uint32_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(qk_log_print(1, QKDEBUG_INFO, "port %u state %s seq %u", 50u, "up", n++));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogPrint)->Threads(1)->Threads(8)->UseRealTime();

// The logging macro of an error message: the entry, plus the host-log rate
// window (which lets only 26 lines a window through to the host log).
void BM_LogMacro(benchmark::State &state)
{
    uint32_t n = 0;
    for (auto _ : state)
        QK_LOG(qk_debug_print_qkvmk, QKDEBUG_ERROR, "bench error %u\n", n++);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogMacro)->Threads(1)->Threads(8)->UseRealTime();

void BM_PacketAllocFree(benchmark::State &state)
{
    uint32_t len = (uint32_t)state.range(0);
    for (auto _ : state) {
        qk_platform_pkt_t p = qk_platform_packet_alloc(len);
        benchmark::DoNotOptimize(p);
        qk_platform_packet_free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketAllocFree)->Arg(64)->Arg(1500)->Threads(1)->Threads(8)->UseRealTime();

// A burst of 32 packets appended to a list in caller memory, then released
// with the list: items are packets.
void BM_PktlistAppendRelease(benchmark::State &state)
{
    alignas(16) unsigned char slot[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t l = (qk_platform_pktlist_t)slot;
    constexpr int burst = 32;
    for (auto _ : state) {
        qk_platform_pktlist_clear(l);
        for (int i = 0; i < burst; i++)
            qk_platform_pktlist_enqueue(l, qk_platform_packet_alloc(1500), nullptr);
        qk_platform_pktlist_free(l);
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_PktlistAppendRelease)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

// The host log goes under a host root of the run's own unless one is given.
int main(int argc, char **argv)
{
    char root[] = "/tmp/hsw-bench-XXXXXX";
    bool own = getenv("HSW_HOST_ROOT") == nullptr && mkdtemp(root) != nullptr;
    if (own)
        setenv("HSW_HOST_ROOT", root, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (own)
        std::filesystem::remove_all(root);
    return 0;
}
