// Frames per second through the forwarding stages from a VM port that takes
// part in IP learning, beside the same frames from a port that does not:
// the data-path module in the process (the test host), two virtual NICs on
// in-process backends on one access VLAN, 64-byte IPv4/UDP frames from one
// to the other in lists of 64. With learning, the IP database holds 1,000
// addresses (the sender's among them, 10 on each of 100 ports), so each
// frame costs the lookup of a known address (arg 1: learning on).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_world.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_ipdb.h"
#include "vmk/vmk_module.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xbe, 0, 1}, MAC_B = {0x02, 0, 0, 0xbe, 0, 2};
constexpr uint32_t VLAN = 100, SENDER = 50;
constexpr uint32_t SENDER_IP = 0x0a000001;
constexpr uint16_t OP_SET_VDP_VLANS = 1115;

// The VLAN in the VDP set (the ports' IP learning), or the set empty.
void learning(bool on)
{
    uint8_t bmp[512] = {};
    if (on)
        bmp[VLAN / 8] = (uint8_t)(1u << (VLAN % 8));
    uint32_t n = sizeof bmp;
    bench_op_count(OP_SET_VDP_VLANS, 0, bmp, &n);
}

struct world : bench_world {
    world() : bench_world("dvsi", {MAC_A, MAC_B}, VLAN)
    {
        if (!ok)
            return;
        hsw_module_scope scope(host.qssnet_id());
        const uint32_t hwbd = qk_vlan_to_hwbd(VLAN);
        // 1,000 addresses: the sender's on its port, the rest on LTLs 100-199.
        for (uint32_t i = 0; i < 1000; i++) {
            qk_ipdb_entry r;
            memset(&r, 0, sizeof r);
            r.ip = i == 0 ? SENDER_IP : 0x0b000000 + i;
            r.ltl = i == 0 ? SENDER : 100 + i / 10;
            r.bd = hwbd;
            qk_ipdb_learn_ip(&r);
        }
        ok = qk_ipdb_total_ips() == 1000;
    }
};

void BM_ForwardIpLearning(benchmark::State &state)
{
    static world w;
    if (!bench_ready(state, w))
        return;
    {
        hsw_module_scope scope(w.host.qssnet_id());
        learning(state.range(0) != 0);
    }
    w.learn();
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + i), 64, SENDER_IP);
    bench_pump(state, w, list);
    hsw_module_scope scope(w.host.qssnet_id());
    state.counters["learnt"] = qk_ipdb_total_ips();
}
BENCHMARK(BM_ForwardIpLearning)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
