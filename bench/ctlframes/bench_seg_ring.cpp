// Segment worker ring: lists per second through one worker thread, and the
// wake-up latency of a sleeping worker (enqueue to scheduler call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/qk_platform_sched.h"
#include "platform/qk_platform_timer.h"
#include "qk_heap.h"
#include "vmk/vmk.h"
#include "workers/qk_seg_worker.h"
#include "qk_binheap.h"

// The list scheduler, registered as the pipeline's entry point (the worker
// reaches the pipeline only through it): counts and releases.
static std::atomic<uint64_t> g_scheduled_lists{0};
static std::atomic<uint64_t> g_scheduled_packets{0};
static std::atomic<uint64_t> g_calls{0};
static std::atomic<int64_t> g_call_ns{0};

static void bench_sched_list(uint32_t, qk_platform_pktlist_t list, uint32_t, uint32_t)
{
    g_call_ns.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    uint32_t n = vmk_PktListGetCount(list);
    vmk_PktListReleaseAllPkts(list);
    g_scheduled_packets.fetch_add(n, std::memory_order_relaxed);
    g_scheduled_lists.fetch_add(n, std::memory_order_relaxed);  // one packet per list
    g_calls.fetch_add(1, std::memory_order_release);
}

namespace {

void env_up()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    vmk_ModuleID id = hsw_module_create("qssnet");
    hsw_module_set_current(id);
    vmk_HeapCreateProps hp = {};
    hp.module = id;
    vmk_NameInitialize(&hp.name, "qssnet_default_heap");
    hp.initial = 1 << 20;
    hp.max = 512u << 20;
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    vmk_HeapCreate(&hp, &heap);
    vmk_ModuleSetHeapID(id, heap);
    vmk_TimerQueueCreateProps tp = {};
    tp.moduleID = id;
    tp.heapID = heap;
    vmk_NameInitialize(&tp.name, QK_PLATFORM_TIMER_QUEUE_NAME);
    vmk_TimerQueueCreate(&tp, &qk_timer_queue);
    qk_datapath_heap = qk_heap_create("datapath", 20480000, 73728000);
    qk_platform_set_sched_entries(bench_sched_list, nullptr);
}

struct bench_list {
    alignas(16) uint8_t space[VMK_PKTLIST_MAX_SIZE];
    bench_list() { vmk_PktListInit(get()); }
    vmk_PktList get() { return reinterpret_cast<vmk_PktList>(space); }
};

// One list of one 60-byte packet queued for thread 0: the queueing result.
uint32_t queue_one(uint32_t src_ltl)
{
    bench_list l;
    vmk_PktHandle *p = nullptr;
    vmk_PktAlloc(60, &p);
    vmk_PktListAppendPkt(l.get(), p);
    qk_segment_handoff d = {src_ltl, 0, 0, 0};
    return qk_platform_queue_packet_list(QK_SEG_LTL, &d, l.get(), nullptr);
}

// Waits until the scheduler has seen the lists: false when they stop
// coming for 10 s (lists released without being scheduled).
bool wait_scheduled(uint64_t lists)
{
    uint64_t seen = g_scheduled_lists.load(std::memory_order_relaxed);
    auto last = std::chrono::steady_clock::now();
    while (seen < lists) {
        std::this_thread::yield();
        uint64_t now = g_scheduled_lists.load(std::memory_order_relaxed);
        if (now != seen) {
            seen = now;
            last = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(10)) {
            return false;
        }
    }
    return true;
}

// Lists through one ring (each iteration one accepted list); origin runs of the given length (1: every list
// of its own origin, so no merging).
void BM_ring_lists(benchmark::State &state)
{
    env_up();
    qk_platform_dp_thread_init(1);
    const uint32_t run = (uint32_t)state.range(0);
    uint64_t accepted = 0, refused = 0, start = g_scheduled_lists.load();
    uint64_t calls0 = g_calls.load();
    uint32_t i = 0;
    for (auto _ : state) {
        // A full ring refuses (and releases) the list: try again once the
        // worker made room.
        while (queue_one(100 + (i / run) % 2) != 0) {
            refused++;
            std::this_thread::yield();
        }
        i++;
        accepted++;
    }
    if (!wait_scheduled(start + accepted))
        state.SkipWithError("queued lists never reached the scheduler");
    state.SetItemsProcessed((int64_t)accepted);
    state.counters["lists/s"] = benchmark::Counter((double)accepted, benchmark::Counter::kIsRate);
    state.counters["ring_full"] = (double)refused;
    state.counters["lists/call"] = (double)accepted / (double)std::max<uint64_t>(1, g_calls.load() - calls0);
    qk_platform_dp_thread_exit();
}
BENCHMARK(BM_ring_lists)->Arg(1)->Arg(64)->UseRealTime();

// Enqueue to scheduler call, the worker asleep before each list.
void BM_wakeup_latency(benchmark::State &state)
{
    env_up();
    qk_platform_dp_thread_init(1);
    vmk_WorldEventID event = (vmk_WorldEventID)&thr_pltfm_info[0].world_id;
    std::vector<double> us;
    for (auto _ : state) {
        while (hsw_world_waiters(event) == 0)
            std::this_thread::yield();
        uint64_t calls = g_calls.load(std::memory_order_acquire);
        auto t0 = std::chrono::steady_clock::now();
        queue_one(100);
        while (g_calls.load(std::memory_order_acquire) == calls)
            ;
        int64_t t1 = g_call_ns.load(std::memory_order_relaxed);
        double d = (double)(t1 - t0.time_since_epoch().count()) / 1e9;
        state.SetIterationTime(d);
        us.push_back(d * 1e6);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
        state.counters["max_us"] = us.back();
    }
    qk_platform_dp_thread_exit();
}
BENCHMARK(BM_wakeup_latency)->UseManualTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
