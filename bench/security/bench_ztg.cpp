// Security-group tags: frames per second from one VM port to another of the
// in-process host (64, 512 and 1,500-byte IPv4/UDP frames in lists of 64),
// leaving the receiving port tagged (the sender ZTG-enabled, the receiver
// propagating) beside untagged (arg 1: tagged); frames per second from an
// uplink whose untagged IPv4 takes its source tag from 25,000 IP-SGT
// bindings (the uplink ZTG-enabled) beside the uplink not enabled (arg 1:
// enabled); and the frame path's look-up of a source address among the
// bindings.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_world.h"
#include "dvs/vmk_portset.h"
#include "security/qk_ztg.h"
#include "vmk/vmk_module.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xbf, 0, 1}, MAC_B = {0x02, 0, 0, 0xbf, 0, 2};
constexpr uint32_t SENDER = 50, RECEIVER = 51;
constexpr uint16_t OP_PORT_ENABLE = 922, OP_PORT_PROPAGATE = 925, OP_IPSGT_UPDATE = 1117;
constexpr uint32_t BINDINGS = 25000;

// The sender keeps SGT 0: a port with an SGT takes part in IP learning,
// whose helper queue a burst of frames overruns.
void tagging(bool on)
{
    uint8_t v = on ? 1 : 0;
    bench_op(OP_PORT_ENABLE, SENDER, &v);
    bench_op(OP_PORT_PROPAGATE, RECEIVER, &v);
}

const bench_mac UPLINK_MAC = {0x00, 0x1b, 0x21, 0xbf, 0, 9}, PEER_MAC = {0x02, 0, 0, 0xbf, 0, 9};
constexpr uint32_t UPLINK = 18;

struct world : bench_world {
    // An uplink (LTL 18) on the VLAN besides the two VM ports.
    vmk_SwitchPortID uplink = 0;
    world() : bench_world("dvsz", {MAC_A, MAC_B})
    {
        if (!ok)
            return;
        dvs_port_config c;
        c.name = "vmnic0";
        c.uplink = true;
        memcpy(c.mac, UPLINK_MAC.data(), 6);
        ok = dvs_port_add(sw.c_str(), &c, &uplink) == VMK_OK;
        if (!ok)
            return;
        hsw_module_scope scope(host.qssnet_id());
        bench_access_port(UPLINK, 100);
    }
};

world &the_world()
{
    static world w;
    return w;
}

void BM_ForwardTagged(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    {
        hsw_module_scope scope(w.host.qssnet_id());
        tagging(state.range(1) != 0);
    }
    w.learn();
    const size_t size = (size_t)state.range(0);
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + i), size);
    uint64_t delivered = 0, tagged = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.port[0], list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.port[1], &out)) {
            delivered++;
            tagged += out.data.size() == size + QK_ZTG_TAG_LEN;
        }
    }
    const double sent = (double)state.iterations() * 64;
    state.counters["frames/s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / sent;
    state.counters["tagged"] = (double)tagged / sent;
    // The sender's receive headroom (set with its tag settings).
    uint32_t room = 0;
    vmk_PortGetHeadroomLen(w.port[0], &room);
    state.counters["headroom"] = (double)room;
    hsw_module_scope scope(w.host.qssnet_id());
    tagging(false);
}
BENCHMARK(BM_ForwardTagged)->ArgsProduct({{64, 512, 1500}, {0, 1}})->UseRealTime();

// 25,000 bindings 10.0.0.0 up (SGTs 1-100), once; false when refused.
bool bindings_filled()
{
    static bool filled = false;
    if (!filled) {
        std::vector<uint8_t> req(QK_ZTG_IPSGT_HEAD + QK_ZTG_IPSGT_REC * BINDINGS, 0);
        const uint32_t content = 2, n = BINDINGS, opcode = 1;
        memcpy(&req[0], &content, 4);
        memcpy(&req[4], &n, 4);
        for (uint32_t i = 0; i < BINDINGS; i++) {
            uint8_t *r = &req[QK_ZTG_IPSGT_HEAD + QK_ZTG_IPSGT_REC * i];
            const uint32_t ip = 0x0a000000 + i;
            const uint16_t sgt = (uint16_t)(i % 100 + 1);
            memcpy(r + 4, &opcode, 4);
            memcpy(r + 8, &ip, 4);
            memcpy(r + 12, &sgt, 2);
        }
        uint32_t len = (uint32_t)req.size();
        filled = bench_op_count(OP_IPSGT_UPDATE, 0, req.data(), &len) == 0;
    }
    return filled;
}

// 64-byte frames from a peer behind the uplink to the receiver, from 64
// bound source addresses.
void BM_ForwardFromUplink(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    {
        hsw_module_scope scope(w.host.qssnet_id());
        if (!bindings_filled()) {
            state.SkipWithError("the bindings were refused");
            return;
        }
        uint8_t v = state.range(0) != 0 ? 1 : 0;
        bench_op(OP_PORT_ENABLE, UPLINK, &v);
    }
    w.learn();
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, PEER_MAC, (uint16_t)(1000 + i), 64, 0x0a000000 + 7 * i);
    uint64_t delivered = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.uplink, list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.port[1], &out))
            delivered++;
    }
    const double sent = (double)state.iterations() * 64;
    state.counters["frames/s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / sent;
    hsw_module_scope scope(w.host.qssnet_id());
    uint8_t off = 0;
    bench_op(OP_PORT_ENABLE, UPLINK, &off);
}
BENCHMARK(BM_ForwardFromUplink)->Arg(0)->Arg(1)->UseRealTime();

void BM_IpSgtLookup(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    hsw_module_scope scope(w.host.qssnet_id());
    if (!bindings_filled()) {
        state.SkipWithError("the bindings were refused");
        return;
    }
    uint32_t i = 0, found = 0;
    for (auto _ : state) {
        uint16_t sgt;
        found += (uint32_t)qk_ztg_ipsgt_lookup(0x0a000000 + (i++ % BINDINGS), &sgt);
        benchmark::DoNotOptimize(sgt);
    }
    state.counters["found"] = (double)found / (double)state.iterations();
}
BENCHMARK(BM_IpSgtLookup)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
