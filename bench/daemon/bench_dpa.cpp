// The daemon's data-path call channel: round trips through the device
// client to a data path served on the device "qssnet" (the recording fake of
// the tests, in-process, over the host's device socket), with p50 and p99;
// and the epoll emulation's wait against the kernel's epoll.
#include <benchmark/benchmark.h>

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "core/dpa_epoll.h"
#include "dpfake.h"
#include "vmk/vmk_module.h"

namespace {

// Sorts the caller's samples in place and picks by index: with 2,000 samples, p50 is element 1000
// and p99 element 1980. Without samples no counters are set.
void report_percentiles(benchmark::State &state, std::vector<double> &us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_CallRoundTrip(benchmark::State &state)
{
    uint32_t len = (uint32_t)state.range(0);
    // A length of 0 still gets a one-byte buffer, but the call is then made with the key-only flag
    // and a null pointer.
    std::vector<uint8_t> buf(len ? len : 1, 0x5A);
    uint8_t flags = len ? (QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT) : QK_DPA_FLAG_KEY_ONLY;
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uint32_t st = qk_dpa_call_indirect_simple(700, 1, flags, len ? buf.data() : nullptr, len);
        auto t1 = std::chrono::steady_clock::now();
        if (st != 0)
            state.SkipWithError("call failed");
        // Only the call lies between t0 and t1. Storing the sample and clearing the fake count
        // towards the benchmark's own time but not the percentiles.
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (us.size() % 4096 == 0)
            dpfake_clear();  // the fake keeps each call
    }
    state.SetItemsProcessed(state.iterations());
    // The payload travels in both directions, so a length of 1148 counts as 2296 bytes.
    state.SetBytesProcessed(state.iterations() * (int64_t)len * 2);
    report_percentiles(state, us);
}
// Wall time includes the wait for the answer, which the calling thread's CPU time would leave out.
BENCHMARK(BM_CallRoundTrip)->Arg(0)->Arg(1148)->Arg(256 * 1024)->UseRealTime();

// One wait with one ready descriptor among n.
template <bool Emulated>
void BM_EpollWait(benchmark::State &state)
{
    int n = (int)state.range(0);
    std::vector<int> rd, wr;
    int ep = Emulated ? qk_epoll_create1(0) : epoll_create1(0);
    for (int i = 0; i < n; i++) {
        int p[2];
        if (pipe(p) != 0)
            abort();
        rd.push_back(p[0]);
        wr.push_back(p[1]);
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.u64 = (uint64_t)i;
        (Emulated ? qk_epoll_ctl : epoll_ctl)(ep, EPOLL_CTL_ADD, p[0], &e);
    }
    // The byte is never read, so the level-triggered descriptor stays ready and each wait finds
    // one event, on the last pipe added.
    if (write(wr[n - 1], "x", 1) != 1)
        abort();
    // Room for 128 events matches the largest descriptor count registered below. The zero timeout
    // makes the wait return without sleeping.
    epoll_event out[128];
    for (auto _ : state)
        benchmark::DoNotOptimize((Emulated ? qk_epoll_wait : epoll_wait)(ep, out, 128, 0));
    if (Emulated)
        qk_epoll_close(ep);
    else
        close(ep);
    for (int i = 0; i < n; i++) {
        close(rd[i]);
        close(wr[i]);
    }
}
BENCHMARK_TEMPLATE(BM_EpollWait, true)->Arg(8)->Arg(64)->Arg(128);
BENCHMARK_TEMPLATE(BM_EpollWait, false)->Arg(8)->Arg(64)->Arg(128);

}  // namespace

int main(int argc, char **argv)
{
    char root[] = "/tmp/hsw-bench-dpa-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    vmk_ModuleID mod = hsw_module_create("dpfake_bench");
    // The fake is registered before the client is initialised, so the device is already served
    // when the client starts.
    if (dpfake_register(mod, dpfake_config{}) != 0 || qk_dpa_api_init() != 0)
        return 1;
    qk_epoll_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Teardown runs in reverse: the client, then the fake, then the module that it was registered
    // under.
    qk_dpa_api_exit();
    dpfake_unregister();
    hsw_module_destroy(mod);
    std::string cmd = std::string("rm -rf '") + root + "'";
    // A failed removal of the temporary directory turns the exit status into 1.
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
