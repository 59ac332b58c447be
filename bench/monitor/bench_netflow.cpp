// NetFlow's cost on one core: 64-byte IPv4/UDP frames in lists of 64 from
// one in-process port to another on one access VLAN (as bench_forwarding),
// over 1, 1k and 64k flows, with no monitor and with an input monitor on the
// sending port, its decision cache on and off; new flows per second; and
// the time operation 195 takes to drain a cache of 65,536 flows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "monitor/qk_monitor.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"
#include "vmk/vmk_time.h"

namespace {

const uint8_t MAC_A[6] = {0x02, 0, 0, 0xbf, 0, 1}, MAC_B[6] = {0x02, 0, 0, 0xbf, 0, 2};
constexpr uint32_t MON = 5;

const qk_dpa_op_impl *row(uint16_t opcode)
{
    return qk_dpa_op_table_lookup(opcode);
}
uint32_t op(uint16_t opcode, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *r = row(opcode);
    return r && r->fn_buf ? r->fn_buf(key, buf) : 99;
}
uint32_t op_count(uint16_t opcode, uint32_t key, std::vector<uint8_t> &b)
{
    const qk_dpa_op_impl *r = row(opcode);
    uint32_t n = (uint32_t)b.size();
    return r && r->fn_count ? r->fn_count(key, b.data(), &n) : 99;
}

struct world {
    hsw_test_host host;
    vmk_SwitchPortID a = 0, b = 0;
    bool ok = false;

    static void access(uint32_t ltl, uint32_t vlan)
    {
        uint32_t mode = 0;
        op(32, ltl, &mode);
        op(43, ltl, &vlan);
        uint8_t cbl[6] = {(uint8_t)vlan, (uint8_t)(vlan >> 8), 1, 0, 0, 0};
        op(74, ltl, cbl);
    }

    world()
    {
        if (!host.start())
            return;
        if (dvs_switch_create("orvalis_tarrow_480q", "dvsn", 1024, "bench") != VMK_OK)
            return;
        dvs_port_config c;
        c.name = "vma";
        memcpy(c.mac, MAC_A, 6);
        if (dvs_port_add("dvsn", &c, &a) != VMK_OK)
            return;
        c.name = "vmb";
        memcpy(c.mac, MAC_B, 6);
        if (dvs_port_add("dvsn", &c, &b) != VMK_OK)
            return;
        uint8_t bd[180] = {};
        bd[4] = 100;
        bd[6] = 1;
        bd[36] = 100;
        op(4, 0, bd);
        access(50, 100);
        access(51, 100);
        hsw_clock_set_virtual(0);
        // The monitor, from the request client.
        std::string path = "/tmp/bench_netflow." + std::to_string(getpid());
        std::string cmd = "/usr/bin/python3 " NFMON_PY " bm " + std::to_string(MON) + " " + path;
        if (system(cmd.c_str()) != 0)
            return;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> req((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        remove(path.c_str());
        if (op_count(814, 0, req) != 0)
            return;
        ok = true;
    }
    ~world()
    {
        if (a)
            dvs_port_remove(a);
        if (b)
            dvs_port_remove(b);
        dvs_switch_destroy("dvsn");
        host.stop();
    }
};

world &the_world()
{
    static world w;
    return w;
}

// Flow n: source address 10.1.(n >> 8).(n & 255), source port 1000 + n % 16.
std::vector<uint8_t> frame(const uint8_t *dst, const uint8_t *src, uint32_t n)
{
    std::vector<uint8_t> f(64, 0);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    uint8_t ip[20] = {0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 10, 1, (uint8_t)(n >> 8), (uint8_t)n, 10, 0, 0, 2};
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = ~sum & 0xffff;
    ip[10] = (uint8_t)(sum >> 8);
    ip[11] = (uint8_t)sum;
    memcpy(f.data() + 14, ip, 20);
    uint16_t sport = (uint16_t)(1000 + n % 16);
    f[34] = (uint8_t)(sport >> 8);
    f[35] = (uint8_t)sport;
    f[36] = 0x30;
    f[37] = 0x39;
    f[39] = 26;
    return f;
}

void drain(world &w)
{
    hsw_mem_frame out;
    while (hsw_netdev_mem_pop(w.a, &out) || hsw_netdev_mem_pop(w.b, &out)) {
    }
}

// Every flow out of the cache: the inactive timeout passed, polls until
// empty. The number of polls.
uint32_t age_all()
{
    hsw_clock_advance(16ull * 1000000);
    std::vector<uint8_t> b(16384);
    uint32_t polls = 0;
    do {
        op_count(195, 0, b);
        polls++;
    } while (b[4] != 0 || b[5] != 0);
    return polls;
}

void set_monitor(bool on, uint32_t dc)
{
    if (on)
        qk_nf_monitor_install_on_intf(50, 0, 1, "bm");
    else
        qk_nf_monitor_uninstall_from_intf(50, 0, 1, "bm");
    op(700, MON, &dc);
}

void learn(world &w)
{
    hsw_mem_frame l;
    l.data = frame(MAC_A, MAC_B, 0);
    hsw_netdev_mem_inject(w.b, &l, 1);
    l.data = frame(MAC_B, MAC_A, 0);
    hsw_netdev_mem_inject(w.a, &l, 1);
    drain(w);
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
    learn(w);
    std::vector<std::vector<hsw_mem_frame>> lists((flows + 63) / 64);
    for (uint32_t i = 0; i < lists.size() * 64; i++) {
        hsw_mem_frame f;
        f.data = frame(MAC_B, MAC_A, i % flows);
        lists[i / 64].push_back(f);
    }
    uint64_t delivered = 0;
    size_t k = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.a, lists[k].data(), (uint32_t)lists[k].size());
        k = k + 1 < lists.size() ? k + 1 : 0;
        while (hsw_netdev_mem_pop(w.b, &out))
            delivered++;
    }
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
    learn(w);
    std::vector<hsw_mem_frame> list(64);
    uint32_t n = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 64; i++)
            list[i].data = frame(MAC_B, MAC_A, n++);
        hsw_netdev_mem_inject(w.a, list.data(), 64);
        while (hsw_netdev_mem_pop(w.b, &out)) {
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
    learn(w);
    uint32_t polls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<hsw_mem_frame> list(64);
        for (uint32_t n = 0; n < 65536 - 64; n += 64) {
            for (uint32_t i = 0; i < 64; i++)
                list[i].data = frame(MAC_B, MAC_A, n + i);
            hsw_netdev_mem_inject(w.a, list.data(), 64);
            drain(w);
        }
        state.ResumeTiming();
        polls = age_all();
    }
    state.counters["polls"] = polls;
    set_monitor(false, 1);
}
BENCHMARK(BM_Drain)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
