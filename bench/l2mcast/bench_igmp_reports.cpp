// IGMP reports per second, notification 36 to operation 356 through the
// daemon's call channel (the recording data path of the tests on the host's
// device socket): a v2 join and a v2 leave with fast leave of one port in a
// domain holding 1, 100 or 10,000 groups, each programming the group once;
// beside a bare loop of the same operation-356 calls.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/bd/qk_bdagent.h"
#include "core/dpa_agents.h"
#include "dpa_call.h"
#include "dpfake.h"
#include "agents/l2mcast/qk_igmp_snoop.h"
#include "qk_agent.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint16_t BD = 10;
constexpr uint32_t PORT = 60;

std::vector<uint8_t> report(uint8_t type, uint32_t group)
{
    std::vector<uint8_t> p(14 + 24 + 8, 0);
    p[12] = 0x08;
    uint8_t *ip = p.data() + 14;
    ip[0] = 0x46;
    ip[3] = 32;
    ip[8] = 1;
    ip[9] = 2;
    ip[12] = 10, ip[15] = 1;
    ip[16] = 224, ip[19] = 2;
    ip[20] = 0x94, ip[21] = 4;
    uint32_t sum = 0;
    for (int i = 0; i < 24; i += 2)
        sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = (uint8_t)(~sum >> 8), ip[11] = (uint8_t)~sum;
    uint8_t *g = ip + 24;
    g[0] = type;
    for (int i = 0; i < 4; i++)
        g[4 + i] = (uint8_t)(group >> (24 - 8 * i));
    std::vector<uint8_t> n(12 + p.size());
    uint32_t ltl = PORT, gltl = PORT;
    uint16_t bd = BD, len = (uint16_t)p.size();
    memcpy(n.data(), &ltl, 4);
    memcpy(n.data() + 4, &gltl, 4);
    memcpy(n.data() + 8, &bd, 2);
    memcpy(n.data() + 10, &len, 2);
    memcpy(n.data() + 12, p.data(), p.size());
    return n;
}

// The domain with a router port and n groups of one member each.
void fill(uint32_t n)
{
    qk_igmp_snoop_clear_bd_groups_ext(BD);
    qk_igmp_snoop_bd_cfg_t *b = qk_igmp_snoop_get_bd_cfg(BD);
    qk_igmp_lock("bench");
    qk_igmp_snoop_add_update_v4_grp(b, 0, 0x0A000064, 18, 18, 2, 0);
    for (uint32_t i = 1; i <= n; i++)
        qk_igmp_snoop_add_update_v4_grp(b, 0xEF000000 + i, 0x0A000002, 50, 50, 2, 0);
    qk_igmp_unlock("bench");
    dpfake_clear();
}

void BM_ReportToSetGroup(benchmark::State &state)
{
    uint32_t n = (uint32_t)state.range(0);
    fill(n);
    uint32_t group = 0xEF000000 + (n + 1) / 2;  // a group in the middle of the list
    std::vector<uint8_t> join = report(0x16, group), leave = report(0x17, group);
    uint64_t i = 0;
    for (auto _ : state) {
        qk_igmp_snoop_v4_pkt_notify_handler(join.data());
        qk_igmp_snoop_v4_pkt_notify_handler(leave.data());
        if (++i % 2048 == 0)
            dpfake_clear();
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_ReportToSetGroup)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();

// The same two operation-356 records per iteration, called directly.
void BM_BareSetGroup(benchmark::State &state)
{
    uint32_t rec_join[6] = {0xEF000001, 0, BD | (3u << 16), 50, PORT, 18};
    uint32_t rec_leave[5] = {0xEF000001, 0, BD | (2u << 16), 50, 18};
    uint64_t i = 0;
    for (auto _ : state) {
        uint32_t c1 = sizeof rec_join, c2 = sizeof rec_leave;
        qk_dpa_call_indirect1(QK_OP_L2MCAST_SET_GROUP, BD, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec_join, 0, &c1);
        qk_dpa_call_indirect1(QK_OP_L2MCAST_SET_GROUP, BD, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec_leave, 0, &c2);
        if (++i % 2048 == 0)
            dpfake_clear();
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_BareSetGroup)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    char root[] = "/tmp/hsw-bench-igmp-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    setenv("HSW_HOST_ROOT", root, 1);
    vmk_ModuleID mod = hsw_module_create("dpfake_bench");
    if (dpfake_register(mod, dpfake_config{}) != 0 || qk_dpa_api_init() != 0)
        return 1;
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_int32_list_init() != 0 || qk_char_list_init() != 0 ||
        qk_agent_init(0) != 0 || qk_l2mcast_agent_init() != 0 || qk_bd_agent_init() != 0)
        return 1;
    qk_vlan_cfg *v = qk_alloc_add_vlan_cfg_entry(BD);
    if (!v || qk_vlan_igmp_snp_cfg_push_dp(BD, &v->igmp_snp_cfg) != 0)
        return 1;
    qk_igmp_snoop_set_vlan_fast_leave(BD, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    qk_bd_agent_exit();
    qk_l2mcast_agent_exit();
    qk_dpa_api_exit();
    dpfake_unregister();
    hsw_module_destroy(mod);
    std::string cmd = std::string("rm -rf '") + root + "'";
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
