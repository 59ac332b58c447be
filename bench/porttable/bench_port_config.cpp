// Operation 363 on a virtual trunk of 4094 VLANs: the whole list turned on
// and off (membership and two passes of forwarding state per apply). While it
// runs, a frame thread checks the port's admission: the 99th percentile and
// the longest single check bound the time the frames waited on the port's
// forwarding-state lock (the longest also holds any preemption of the
// thread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "qk_datapath.h"
#include "platform/qk_defer.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_binheap.h"

namespace {

uint32_t bench_hwbd(uint32_t, uint32_t vlan, uint32_t)
{
    return vlan + 1;
}
int bench_bd_info(uint32_t hwbd, uint32_t *swbd, uint32_t *seg)
{
    *swbd = hwbd - 1;
    *seg = 0;
    return 1;
}
uint32_t bench_bd_port(uint32_t, uint32_t *)
{
    return 0;
}

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qk_datapath_heap = qk_heap_create("bench_pcfg", 1 << 20, 64u << 20);
    qk_dp_defer_init();
    qk_table_init();
    qk_datapath_porttable_start();
    qk_porttable_ops.encap_get_hwbd = bench_hwbd;
    qk_porttable_ops.bd_info = bench_bd_info;
    qk_porttable_ops.add_bd_port = bench_bd_port;
    qk_porttable_ops.remove_bd_port = bench_bd_port;
    uint32_t virt = QK_PORT_TYPE_VIRT;
    qk_create_port(61, &virt);
}

void BM_Op363Trunk4094(benchmark::State &state)
{
    setup();
    auto on = std::make_unique<qk_port_config_t>(), off = std::make_unique<qk_port_config_t>();
    memset(on.get(), 0, sizeof *on);
    on->ltl = 61;
    on->mode = QK_PORT_MODE_TRUNK;
    on->changed[QK_PCFG_MODE] = on->changed[QK_PCFG_VLAN_LIST] = 1;
    memset(on->vlan_list + 1, QK_CBL_FORWARDING, 4094);
    memcpy(off.get(), on.get(), sizeof *on);
    memset(off->vlan_list, 0, sizeof off->vlan_list);

    qk_port_entry_t *e = qk_get_ltl_port_entry(61);
    std::atomic<bool> stop{false};
    std::vector<int64_t> waits;
    waits.reserve(1 << 24);
    std::thread frames([&] {
        uint32_t vlan = 1;
        while (!stop.load(std::memory_order_relaxed)) {
            auto t0 = std::chrono::steady_clock::now();
            qk_dp_read_begin();
            benchmark::DoNotOptimize(qk_port_admit(e, vlan));
            qk_dp_read_end();
            int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                             .count();
            if (waits.size() < waits.capacity())
                waits.push_back(ns);
            vlan = vlan == 4094 ? 1 : vlan + 1;
        }
    });
    bool flip = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qk_set_port_config(61, (flip ? off : on).get()));
        flip = !flip;
    }
    stop = true;
    frames.join();
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
        state.counters["frame_wait_p99_us"] = (double)waits[waits.size() * 99 / 100] / 1000.0;
        state.counters["frame_wait_max_us"] = (double)waits.back() / 1000.0;
    }
    state.counters["vlans_per_s"] = benchmark::Counter(4094.0 * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Op363Trunk4094)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
