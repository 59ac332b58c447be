// Micro-segmentation's ingress stage: frames per second from one VM port to
// another of the in-process host (64-byte IPv4/UDP frames in lists of 64)
// with the sender not micro-segmented (arg 0), bound to a table whose rule
// set matches its MAC, every frame taking the port's cache (arg 1), and
// bound to a table of 1,024 rule sets of 1,024 MAC rules that match none of
// two alternating source MACs, every frame looked up in full (arg 2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_world.h"
#include "security/qk_useg.h"
#include "vmk/vmk_module.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xc1, 0, 1}, MAC_B = {0x02, 0, 0, 0xc1, 0, 2}, MAC_C = {0x02, 0, 0, 0xc1, 0, 3};
constexpr uint32_t SENDER = 50;
constexpr uint16_t OP_EPG = 1096, OP_MACRULE = 1099, OP_SET_TBL = 1101;
constexpr uint64_t CACHED = 7, MISSING = 8;
constexpr uint32_t VLAN = 100;

struct world : bench_world {
    world() : bench_world("dvsu", {MAC_A, MAC_B}, VLAN) {}
};

world &the_world()
{
    static world w;
    return w;
}

uint32_t rule_set(uint64_t table, const std::string &name, uint32_t count, const bench_mac &first)
{
    auto r = std::make_unique<qk_useg_macrule_set>();
    memset(r.get(), 0, sizeof *r);
    r->table_id = table;
    r->count = count;
    for (uint32_t i = 0; i < count; i++) {
        memcpy(r->mac[i], first.data(), 6);
        r->mac[i][3] = (uint8_t)(0x10 + (i >> 8));
        r->mac[i][4] = (uint8_t)i;
    }
    if (count == 1)
        memcpy(r->mac[0], first.data(), 6);
    qk_useg_copy_eppdn(r->eppdn, name.c_str());
    return bench_op(OP_MACRULE, 0, r.get());
}

bool tables_ready(void)
{
    static int state = 0;
    if (state)
        return state == 1;
    state = 2;
    if (rule_set(CACHED, "cached", 1, MAC_A) != 0)
        return false;
    qk_useg_epg_req epg;
    memset(&epg, 0, sizeof epg);
    epg.table_id = CACHED;
    qk_useg_copy_eppdn(epg.eppdn, "cached");
    epg.inter_vlan = VLAN;
    epg.switch_mode = 1;
    epg.encap_type = 1;
    epg.vnid = VLAN;
    if (bench_op(OP_EPG, 0, &epg) != 0)
        return false;
    for (uint32_t i = 0; i < QK_USEG_MAX_TABLES; i++)
        if (rule_set(MISSING, "r" + std::to_string(i), QK_USEG_MAX_RULES, MAC_C) != 0)
            return false;
    state = 1;
    return true;
}

void BM_IngressMicrosegment(benchmark::State &state)
{
    world &w = the_world();
    if (!bench_ready(state, w))
        return;
    const int mode = (int)state.range(0);
    {
        hsw_module_scope scope(w.host.qssnet_id());
        if (mode && !tables_ready()) {
            state.SkipWithError("the rule sets were refused");
            return;
        }
        uint64_t table = mode == 0 ? 0 : mode == 1 ? CACHED : MISSING;
        bench_op(OP_SET_TBL, SENDER, &table);
    }
    w.learn();
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, mode == 2 && (i & 1) ? MAC_C : MAC_A, (uint16_t)(1000 + i));
    bench_pump(state, w, list);
    hsw_module_scope scope(w.host.qssnet_id());
    uint64_t none = 0;
    bench_op(OP_SET_TBL, SENDER, &none);
}
BENCHMARK(BM_IngressMicrosegment)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
