// Repinning the 990 virtual ports of a channel over 32 sub-groups: a new
// division of the members (operation 603: every port unpinned, then spread
// evenly), the even spread alone after one sub-group lost its ports, and the
// first-frame selection of one port.
#include <benchmark/benchmark.h>

#include "qk_datapath.h"
#include "platform/qk_defer.h"
#include "qk_heap.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"

namespace {

void no_mac_move(uint32_t, const uint8_t *, uint32_t, uint32_t) {}

qk_sg_record_t division;

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qk_datapath_heap = qk_heap_create("bench_pinning", 1 << 20, 64u << 20);
    qk_dp_defer_init();
    qk_table_init();
    qk_datapath_porttable_start();
    qk_pc_ops.send_mac_move = no_mac_move;
    uint32_t pc = QK_PORT_TYPE_PC, virt = QK_PORT_TYPE_VIRT, index = 0;
    qk_create_port(1040, &pc);
    qk_set_port_pc_entry_index(1040, &index);
    qk_portchannel_table[0].ltl = 1040;
    qk_get_ltl_port_entry(1040)->cbl_state = QK_CBL_FORWARDING;
    for (uint32_t ltl = QK_VETH_LTL_FIRST; ltl <= QK_VETH_LTL_LAST; ltl++) {
        qk_create_port(ltl, &virt);
        qk_get_ltl_port_entry(ltl)->admin_state = QK_PORT_STATE_UP;
    }
    for (uint32_t s = 0; s < QK_PC_SUB_GROUPS; s++) {
        division.pnics[s] = 1;
        division.members[s][0] = QK_UPLINK_LTL_FIRST + s;
    }
}

void BM_Op603Repin990Over32(benchmark::State &state)
{
    setup();
    for (auto _ : state)
        qk_update_channel_members_sgid_chg(0, &division);
    state.SetItemsProcessed(state.iterations() * QK_LTL_NUM_VETH);
}
BENCHMARK(BM_Op603Repin990Over32)->Unit(benchmark::kMicrosecond);

void BM_EvenSpreadAfterLoss(benchmark::State &state)
{
    setup();
    qk_update_channel_members_sgid_chg(0, &division);
    qk_portchannel_entry_t *pce = &qk_portchannel_table[0];
    for (auto _ : state) {
        state.PauseTiming();
        // Sub-group 0's ports move to the others, then come back.
        for (uint32_t ltl = QK_VETH_LTL_FIRST; ltl <= QK_VETH_LTL_LAST; ltl++) {
            qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
            if (e->pinned_sub_grp_id == 1)
                qk_update_pinned_sub_group_id(e, 0, 0);
        }
        state.ResumeTiming();
        qk_repin_veths_equally_across_sgs(0);
        benchmark::DoNotOptimize(pce->sg_num_pinned[0]);
    }
    state.SetItemsProcessed(state.iterations() * QK_LTL_NUM_VETH);
}
BENCHMARK(BM_EvenSpreadAfterLoss)->Unit(benchmark::kMicrosecond);

void BM_SelectOnePort(benchmark::State &state)
{
    setup();
    qk_update_channel_members_sgid_chg(0, &division);
    qk_port_entry_t *e = qk_get_ltl_port_entry(60);
    for (auto _ : state) {
        qk_update_pinned_sub_group_id(e, QK_SUB_GRP_NONE, 0);
        benchmark::DoNotOptimize(qk_get_avail_sgid_and_update(1040, e));
    }
}
BENCHMARK(BM_SelectOnePort);

}  // namespace

BENCHMARK_MAIN();
