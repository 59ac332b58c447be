// One encapsulation profile of 4,094 mappings sent to the 990 virtual ports
// of the profile that uses it (one operation-870 request of 49,136 bytes per
// port) through the data path's device of a running hswhost, beside a bare
// loop of the same 990 ioctls.
//
//   ./build/bench/bench_encap          (starts hswhost under a temporary host root)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "agents/bd/qk_bdagent.h"
#include "dpa_call.h"
#include "hostproc.h"
#include "qk_agent_heap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

// The ports run from 50 to 1039. Both benchmarks and the setup in main use this range, so the two
// loops address the same ports.
constexpr uint32_t PP_ID = 5, PORTS = 990, FIRST_LTL = 50, SWBD = 5001;
// Set by main before the benchmarks run; BM_profile_to_ports reads these globals without checking
// them.
qk_encap_profile_cfg *ep;
bmp4096 all, none;

void BM_profile_to_ports(benchmark::State &state)
{
    // Nothing is undone between iterations: each passes the same full and empty bitmaps again.
    for (auto _ : state)
        qk_process_encap_mapping_bitmaps(ep, &all, &none, QK_ENCAP_PORT_VETH);
    // Both counters are computed from the setup, not measured: 990 calls, and 990 x 49,136 =
    // 48,644,640 bytes per iteration.
    state.counters["calls"] = PORTS;
    state.counters["bytes"] = (double)PORTS * qk_encap_map_list_bytes(QK_VLAN_MAX);
    state.SetItemsProcessed(state.iterations() * PORTS);
}

// The floor for BM_profile_to_ports: the request is built once, outside the timed loop, so the
// difference between the two rows is what the agent spends finding ports and building requests.
void BM_bare_ioctls(benchmark::State &state)
{
    std::vector<uint8_t> buf(qk_encap_map_list_bytes(QK_VLAN_MAX));
    auto *list = reinterpret_cast<qk_encap_map_list *>(buf.data());
    // Records are indexed from zero, so VLAN 1 goes to rec[0] and VLAN 4094 to rec[4093].
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++)
        list->rec[v - 1] = {v, SWBD, QK_ENCAP_MAP_ADD};
    list->count = QK_VLAN_MAX;
    for (auto _ : state)
        for (uint32_t l = FIRST_LTL; l < FIRST_LTL + PORTS; l++) {
            // Only the port changes from call to call; the mappings stay as filled above.
            list->ltl = l;
            // Passed by pointer, so it is set afresh for each call and no call can inherit a
            // length changed by the one before.
            uint32_t bytes = (uint32_t)buf.size();
            qk_dpa_call_indirect1(QK_OP_CREATE_ENCAP_PROF_MAPPINGS, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, list, 0,
                                  &bytes);
        }
    state.SetItemsProcessed(state.iterations() * PORTS);
}

BENCHMARK(BM_profile_to_ports)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_ioctls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char root[] = "/tmp/hsw-bench-XXXXXX";
    if (!mkdtemp(root))
        return 2;
    // Has to precede the start of the host, which is to run under this root.
    setenv("HSW_HOST_ROOT", root, 1);
    auto *host = new hostproc::host_proc;
    if (!host->start(hostproc::build_dir() + "/modules", {"--switch", "dvs1 size=1024"})) {
        fprintf(stderr, "hswhost did not start: %s\n", host->seen.c_str());
        return 2;
    }
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_int32_list_init() != 0 || qk_char_list_init() != 0 ||
        qk_dpa_api_init() != 0)
        return 2;
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, QK_PROFILE_TBL_BUCKETS, nullptr, sizeof(void *),
                                                   qk_int32hash_mempool_create("PROFILE_CFG", sizeof(void *)));
    if (qk_bd_agent_init() != 0)
        return 2;
    auto *prof = static_cast<qk_profile_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_profile_cfg)));
    memset(prof, 0, sizeof *prof);
    prof->pp_id = PP_ID;
    qk_int32_list_create_data(&prof->port_list, 0, nullptr);
    for (uint32_t l = FIRST_LTL; l < FIRST_LTL + PORTS; l++)
        qk_int32_list_add(&prof->port_list, l);
    // The table was created with pointer-sized values, so it is given the address of the pointer,
    // not the profile.
    qk_int32hash_tbl_add(qk_profile_cfg_table, PP_ID, &prof);
    // Configured VLANs kept out of the data path (down), a configured segment.
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++)
        if (qk_vlan_cfg *vc = qk_alloc_add_vlan_cfg_entry(v))
            vc->state = QK_VLAN_STATE_DOWN;
    qk_alloc_add_vxlan_cfg_entry("bdX")->swbd = SWBD;
    std::vector<qk_encap_map_cfg> maps;
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++)
        maps.push_back({"bdX", v, SWBD});
    uint32_t id = 1;
    qk_add_update_encap_profile_cfg("ep", &id, maps.data(), (uint32_t)maps.size());
    ep = qk_find_encap_profile_cfg("ep");
    // With fewer mappings than this, the requests would be smaller than the bytes counter and the
    // bare loop assume.
    if (!ep || ep->num_mappings != QK_VLAN_MAX)
        return 2;
    qk_int32_list_add(&ep->assoc_list, PP_ID);
    bmp4096_init(&none);
    bmp4096_init(&all);
    // A copy, so the benchmark does not hand the agent the profile's own bitmap as an argument.
    bmp4096_copy(&all, &ep->vlan_bmp);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qk_dpa_api_exit();
    host->stop();
    delete host;
    hostproc::sh(std::string("rm -rf ") + root);
    return 0;
}
