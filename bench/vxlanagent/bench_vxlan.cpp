// The VXLAN agent's update tick at its full budget: a table of 5,000 MAC
// nodes all waiting for their report, a data path that exports 300 learned
// MACs a tick (six calls of 50), and every 50th tick the retry walk (500
// nodes seen, 300 reported). The goal is at most a tenth of the 100 ms
// period. Reports are encoded; no supervisor is connected, so none leaves.
#include <benchmark/benchmark.h>

#include <cstring>

#include "agents/vxlan/qk_vxlan_agent.h"
#include "dpa_doubles.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "agents/vxlan/qk_vxlan.h"

namespace {

constexpr uint32_t NODES = 5000, BD = 5001;
uint32_t next_mac = 1;

void fill(vxlan_dp_mac_buf *b)
{
    for (uint32_t i = 0; i < b->count; i++) {
        uint32_t n = next_mac++ % NODES + 1;
        b->e[i] = {0x1b050010, BD, {0x02, 0x65, 0xaa, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n}, {}};
    }
}

void setup()
{
    qk_heap_init();
    qk_mempool_init();
    qk_int32_list_init();
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    dpadbl::dp().answer = [](const dpadbl::call &c, void *b1, uint32_t, void *, uint32_t, uint32_t *st) {
        *st = 0;
        if (c.opcode == VXLAN_OP_FIND_MACDISTR) {
            *static_cast<uint8_t *>(b1) = 1;
            return true;
        }
        if (c.opcode == VXLAN_OP_MAC_LEARN_BULK_EXPORT) {
            fill(static_cast<vxlan_dp_mac_buf *>(b1));
            return true;
        }
        if (c.opcode == VXLAN_OP_LEARN_GET_MAC_ENTRIES) {
            static_cast<vxlan_dp_mac_buf *>(b1)->count = 0;
            return true;
        }
        return false;
    };
    qk_vxlan_init();
    cpm_online = 1;
    uint32_t one[9] = {1, 20, 0x0a000001};
    vxlan_vtep_ip_update(one);
    // Learned on ports whose attach is unknown: they stay flagged.
    for (uint32_t n = 1; n <= NODES; n++) {
        qk_vxlan_mac_node *x = vxlan_node_alloc();
        x->bd = BD;
        x->lif = 0x1b050010;
        x->gif = 0x1c000010;
        x->flags = LOCAL_ADD;
        uint8_t m[6] = {0x02, 0x65, 0xaa, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
        memcpy(x->mac, m, 6);
        vxlan_set_ipv4(&x->vtep_addr, 0x0a000001);
        vxlan_node_insert(x, BD);
        vxlan_set_report_cpm_flag(x);
    }
}

void BM_UpdateTickFullBudget(benchmark::State &state)
{
    static bool ready = (setup(), true);
    (void)ready;
    for (auto _ : state) {
        // Every tick a retry tick: the walk and its report on top.
        num_update_timer_interval = (num_update_timer_interval / 50 + 1) * 50 - 1;
        for (qk_vxlan_mac_node *n = cpm_report_tbl.buckets[0].head; n; n = n->next)
            n->report_tick = 0;
        benchmark::DoNotOptimize(vxlan_update_timer_handler(nullptr));
    }
    state.counters["nodes"] = (double)NODES;
}
BENCHMARK(BM_UpdateTickFullBudget)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
