// NetFlow's cost on one core: 64-byte IPv4/UDP frames in lists of 64 from
// one in-process port to another on one access VLAN (as bench_forwarding),
// over 1, 1k and 64k flows, with no monitor and with an input monitor on the
// sending port, its decision cache on and off; new flows per second; and
// the time operation 195 takes to drain a cache of 65,536 flows. The world
// is the frame benches' (bench/support).
//
// `bench_netflow --callgrind LISTS` runs each case of BM_Frames LISTS lists
// long under callgrind's collection (valgrind --tool=callgrind
// --collect-atstart=no), one dump each named "case=flows:F/monitor:M
// frames=N" (instructions per frame: the dump's total over N), then LISTS
// lists of new flows as "case=newflows/monitor:1 frames=N".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_callgrind.h"
#include "bench_world.h"
#include "monitor/qk_monitor.h"
#include "vmk/vmk_time.h"

namespace {

const std::vector<bench_mac> MAC = {{0x02, 0, 0, 0xbf, 0, 1}, {0x02, 0, 0, 0xbf, 0, 2}};
enum { A, B };
constexpr uint32_t MON = 5, LTL_A = 50;

struct world : bench_world {
    world() : bench_world("dvsn", MAC)
    {
        if (!ok)
            return;
        ok = false;
        hsw_clock_set_virtual(0);
        // The monitor, from the request client.
        std::string path = "/tmp/bench_netflow." + std::to_string(getpid());
        std::string cmd = "/usr/bin/python3 " NFMON_PY " bm " + std::to_string(MON) + " " + path;
        if (system(cmd.c_str()) != 0)
            return;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> req((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        remove(path.c_str());
        uint32_t n = (uint32_t)req.size();
        ok = bench_op_count(814, 0, req.data(), &n) == 0;
    }
};

world &the_world()
{
    static world w;
    return w;
}

// Flow n from A to B: source address 10.1.(n >> 8).(n & 255), source port
// 1000 + n % 16.
std::vector<uint8_t> frame(uint32_t n)
{
    return bench_udp_frame(MAC[B], MAC[A], (uint16_t)(1000 + n % 16), 64, 0x0a010000u | (n & 0xffff));
}

// Every flow out of the cache: the inactive timeout passed, polls until
// empty. The number of polls.
uint32_t age_all()
{
    hsw_clock_advance(16ull * 1000000);
    std::vector<uint8_t> b(16384);
    uint32_t polls = 0;
    do {
        uint32_t n = (uint32_t)b.size();
        bench_op_count(195, 0, b.data(), &n);
        polls++;
    } while (b[4] != 0 || b[5] != 0);
    return polls;
}

void set_monitor(bool on, uint32_t dc)
{
    if (on)
        qk_nf_monitor_install_on_intf(LTL_A, 0, 1, "bm");
    else
        qk_nf_monitor_uninstall_from_intf(LTL_A, 0, 1, "bm");
    bench_op(700, MON, &dc);
}

// The lists of 64 frames that send each of flows flows in turn.
std::vector<std::vector<hsw_mem_frame>> flow_lists(uint32_t flows)
{
    std::vector<std::vector<hsw_mem_frame>> lists((flows + 63) / 64);
    for (uint32_t i = 0; i < lists.size() * 64; i++) {
        hsw_mem_frame f;
        f.data = frame(i % flows);
        lists[i / 64].push_back(f);
    }
    return lists;
}

// Sends lists[k] into port A, moves k on to the next list, and counts in
// *delivered what port B gave out.
void send_next(world &w, const std::vector<std::vector<hsw_mem_frame>> &lists, size_t &k, uint64_t &delivered)
{
    hsw_mem_frame out;
    hsw_netdev_mem_inject(w.port[A], lists[k].data(), (uint32_t)lists[k].size());
    k = k + 1 < lists.size() ? k + 1 : 0;
    while (hsw_netdev_mem_pop(w.port[B], &out))
        delivered++;
}

// Args: flows, monitor (0 none, 1 decision cache on, 2 off).
void BM_Frames(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host or the monitor did not start");
        return;
    }
    const uint32_t flows = (uint32_t)state.range(0), mode = (uint32_t)state.range(1);
    set_monitor(mode != 0, mode == 1 ? 1 : 0);
    w.learn();
    std::vector<std::vector<hsw_mem_frame>> lists = flow_lists(flows);
    uint64_t delivered = 0;
    size_t k = 0;
    for (auto _ : state)
        send_next(w, lists, k, delivered);
    state.counters["Mpps"] = benchmark::Counter((double)state.iterations() * 64 / 1e6, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / (double)(state.iterations() * 64);
    if (mode)
        age_all();
    set_monitor(false, 1);
}
BENCHMARK(BM_Frames)
    ->ArgsProduct({{1, 1024, 65536}, {0, 1, 2}})
    ->ArgNames({"flows", "monitor"})
    ->UseRealTime();

// New flows per second: lists of 64 frames of flows never seen, the cache
// emptied (untimed) before the pool runs short.
void BM_NewFlows(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host or the monitor did not start");
        return;
    }
    set_monitor(true, 1);
    w.learn();
    std::vector<hsw_mem_frame> list(64);
    uint32_t n = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 64; i++)
            list[i].data = frame(n++);
        hsw_netdev_mem_inject(w.port[A], list.data(), 64);
        while (hsw_netdev_mem_pop(w.port[B], &out)) {
        }
        if (n >= 60000) {
            state.PauseTiming();
            age_all();
            n = 0;
            state.ResumeTiming();
        }
    }
    state.counters["flows/s"] = benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate);
    age_all();
    set_monitor(false, 1);
}
BENCHMARK(BM_NewFlows)->UseRealTime();

// The drain of 65,536 flows through operation 195 (timed: the polls only).
void BM_Drain(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host or the monitor did not start");
        return;
    }
    set_monitor(true, 1);
    w.learn();
    uint32_t polls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<hsw_mem_frame> list(64);
        for (uint32_t n = 0; n < 65536 - 64; n += 64) {
            for (uint32_t i = 0; i < 64; i++)
                list[i].data = frame(n + i);
            hsw_netdev_mem_inject(w.port[A], list.data(), 64);
            w.drain();
        }
        state.ResumeTiming();
        polls = age_all();
    }
    state.counters["polls"] = polls;
    set_monitor(false, 1);
}
BENCHMARK(BM_Drain)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The callgrind run: each case of BM_Frames, warmed by one pass over its
// lists (every flow in the cache) and at least 1,040 lists (66,560 frames:
// a long run's state, the flow pool's 65,536 elements each handed out once
// before freed ones come back), then count lists counted; the monitor's
// flows aged out after. 1, with a line on stderr,
// when the world did not start or frames were lost.
int callgrind_run(uint64_t count)
{
    world &w = the_world();
    if (!w.ok) {
        fprintf(stderr, "bench_netflow: the in-process host or the monitor did not start\n");
        return 1;
    }
    for (uint32_t flows : {1u, 1024u, 65536u})
        for (uint32_t mode : {0u, 1u, 2u}) {
            set_monitor(mode != 0, mode == 1 ? 1 : 0);
            w.learn();
            std::vector<std::vector<hsw_mem_frame>> lists = flow_lists(flows);
            size_t k = 0;
            uint64_t delivered = 0;
            auto send = [&] { send_next(w, lists, k, delivered); };
            for (size_t i = 0; i < std::max<size_t>(lists.size(), 1040); i++)
                send();
            delivered = 0;
            const std::string dump = bench_callgrind_count(count, send, [&] {
                return "case=flows:" + std::to_string(flows) + "/monitor:" + std::to_string(mode) +
                       " frames=" + std::to_string(count * 64);
            });
            if (mode)
                age_all();
            set_monitor(false, 1);
            if (delivered != count * 64) {
                fprintf(stderr, "bench_netflow: %s: %lu of %lu delivered\n", dump.c_str(), (unsigned long)delivered,
                        (unsigned long)(count * 64));
                return 1;
            }
        }
    // New flows (BM_NewFlows): count lists of 64 flows never seen (up to
    // 1,024 lists, 65,536 flows), made before the count.
    set_monitor(true, 1);
    w.learn();
    std::vector<std::vector<hsw_mem_frame>> lists(count, std::vector<hsw_mem_frame>(64));
    for (uint32_t n = 0; n < count * 64; n++)
        lists[n / 64][n % 64].data = frame(n);
    uint64_t delivered = 0;
    size_t k = 0;
    hsw_mem_frame out;
    const std::string dump = bench_callgrind_count(
        count,
        [&] {
            hsw_netdev_mem_inject(w.port[A], lists[k].data(), 64);
            k++;
            while (hsw_netdev_mem_pop(w.port[B], &out))
                delivered++;
        },
        [&] { return "case=newflows/monitor:1 frames=" + std::to_string(count * 64); });
    age_all();
    set_monitor(false, 1);
    if (delivered != count * 64) {
        fprintf(stderr, "bench_netflow: %s: %lu of %lu delivered\n", dump.c_str(), (unsigned long)delivered,
                (unsigned long)(count * 64));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return bench_callgrind_main(argc, argv, callgrind_run);
}
