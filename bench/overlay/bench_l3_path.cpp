// Frames through the forwarding stages of the data-path module loaded in the
// process (the test host), between two VM ports: with the L3 module's
// registry as the module leaves it at load (the service data path's client,
// no interface: stage 24 returns at once) and full, 8 clients with 4
// interfaces each (stage 24 scans every set; none is the frames'
// destination). Clients are never removed, so the first figure goes first.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_world.h"
#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xbe, 0x24, 1}, MAC_B = {0x02, 0, 0, 0xbe, 0x24, 2};

int32_t sink(qk_packet_context *)
{
    return 0;
}

bench_world &world()
{
    static bench_world w("dvsl3", {MAC_A, MAC_B});
    return w;
}

// Clients registered until the registry holds n (the service data path may
// hold one already), each with 4 interfaces; the number in use.
uint32_t add_clients(bench_world &w, uint32_t n)
{
    hsw_module_scope scope(w.host.qssnet_id());
    uint32_t in_use = 0;
    for (uint32_t app = 1; app <= QK_L3_MAX_APPS; app++)
        in_use += qk_l3_appid_assert(app) == 0;
    for (uint16_t port = 7000; in_use < n; port++) {
        const uint32_t app = qk_l3_mod_init(sink, port);
        if (app == 0 || app > QK_L3_MAX_APPS)
            break;
        in_use++;
        for (uint32_t i = 0; i < 4; i++) {
            const qk_l3_intf_rec r{200 + 4 * app + i, 0x0ae60000u + app};
            if (qk_l3_add_intf(app, &r) != QK_L3_OK)
                return 0;
        }
    }
    return in_use;
}

void BM_ForwardL3Clients(benchmark::State &state)
{
    bench_world &w = world();
    if (!bench_ready(state, w))
        return;
    const uint32_t clients = add_clients(w, (uint32_t)state.range(0));
    if (clients < (uint32_t)state.range(0)) {
        state.SkipWithError("the clients could not be registered");
        return;
    }
    w.learn();
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + i));
    bench_pump(state, w, list);
    state.counters["clients"] = clients;
}
BENCHMARK(BM_ForwardL3Clients)->Arg(0)->Arg(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
