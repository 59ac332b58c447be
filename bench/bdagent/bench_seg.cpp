// Segments at their sizes, in process over the data path's recorded call
// channel:
//   BM_global_flags_flip  16,384 segments that follow the global flags, each
//                         used by a service node, flipped 9 -> 8 and back:
//                         every segment is re-created and flushed. Counter
//                         max_gap_ms: the longest time between two heartbeat
//                         checks (a heartbeat is due once a second; the
//                         supervisor sees one at most 1 s + that gap apart)
//   BM_stale_cleanup      65,536 cached VTEPs over those segments, half of
//                         them not sent again after a resynchronisation:
//                         one clean-up removes 32,768. The clean-up checks
//                         no heartbeat: its gap is its whole time
//
//   ./build/bench/bench_seg
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "agents/bd/qk_bd_agent.h"
#include "agents/vxlan/qk_vxlan_agent.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "dpa_doubles.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_cpminfo_api.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "qk_upacket.h"
#include "seg_bd_msgs.h"
#include <hsw/qk_dpa_indirect.h>

using bytes = std::vector<uint8_t>;
using clk = std::chrono::steady_clock;

namespace {

constexpr uint32_t SEGMENTS = 16384, VTEPS = 65536, SWBD0 = 5000;

clk::time_point last_check;
double max_gap_us;

uint32_t timed_clock(void)
{
    clk::time_point now = clk::now();
    if (last_check != clk::time_point{})
        max_gap_us = std::max(max_gap_us, std::chrono::duration<double, std::micro>(now - last_check).count());
    last_check = now;
    return 0;  // the clock stands still: no heartbeat is sent
}

void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}

// A bridge-domain object as the supervisor sends it (TLV16).
bytes bd_object(const std::string &name, uint32_t swbd, uint32_t flags)
{
    std::vector<std::pair<uint16_t, bytes>> recs;
    bytes n(name.begin(), name.end());
    n.push_back(0);
    recs.push_back({32, n});
    for (auto [t, v] : {std::pair<uint16_t, uint32_t>{2, swbd}, {11, swbd}, {12, 0}, {15, flags}, {30, 0}}) {
        bytes b;
        put(b, v, 4);
        recs.push_back({t, b});
    }
    bytes out;
    put(out, (uint32_t)recs.size(), 4);
    for (const auto &[t, v] : recs) {
        put(out, t, 2);
        put(out, (uint32_t)v.size(), 2);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

std::string seg_name(uint32_t i) { return "seg" + std::to_string(i); }

bool start()
{
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_platform_packet_heap_init() != 0 ||
        qk_upacket_init() != 0 || qk_int32_list_init() != 0 || qk_char_list_init() != 0)
        return false;
    dpadbl::reset();
    if (qk_agent_init(0) != 0 || qk_cdm_agent_init() != 0 || qk_bd_agent_init() != 0)
        return false;
    qk_dpa_set_cp_type(1);
    // Segment domains get hardware domain swbd + 1; a flush takes one round.
    dpadbl::dp().answer = [](const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status) {
        if (c.opcode == QK_OP_CREATE_BD && buf && len >= sizeof(qk_bd_agent_info)) {
            auto *bd = static_cast<qk_bd_agent_info *>(buf);
            bd->hwbd = bd->swbd + 1;
            *status = 0;
            return true;
        }
        if (c.opcode == QK_OP_MARK_AND_DELETE && buf) {
            memset(buf, 0, 4);
            *status = 0;
            return true;
        }
        return false;
    };
    // The segments, sent to follow the global flags, each with a service node.
    for (uint32_t i = 0; i < SEGMENTS; i++) {
        bytes obj = bd_object(seg_name(i), SWBD0 + i, QK_VXLAN_CFG_FLAGS_DEFAULT | QK_VXLAN_CFG_NO_OVERRIDE);
        seg_bd_bd_info_t *m = nullptr;
        if (seg_bd_bd_info_to_struct(&m, obj.data(), (int)obj.size(), 0) != 0 || !m)
            return false;
        m->cfg_flags = global_config.vxlan_cfg_flags | QK_VXLAN_CFG_NO_OVERRIDE;
        qk_cfg_holder holder = {};
        if (qk_add_update_vxlan_cfg(m, &holder) != 0 || qk_update_vsn_to_vxlan(seg_name(i).c_str(), 1, 1) != 0)
            return false;
    }
    dpadbl::dp().calls.clear();
    return true;
}

void BM_global_flags_flip(benchmark::State &state)
{
    uint32_t flags = QK_VXLAN_CFG_FLAGS_DEFAULT;
    double worst = 0;
    size_t created = 0;
    for (auto _ : state) {
        flags ^= QK_VXLAN_CFG_UNICAST;
        seg_bd_global_cfg_data_t m = {};
        m.cfg_flags = flags;
        last_check = {};
        max_gap_us = 0;
        qk_cpm_set_clock(timed_clock);
        qk_add_vxlan_global_cfg(&m, CDM_OID_OP_ADD);
        timed_clock();
        worst = std::max(worst, max_gap_us);
        state.PauseTiming();
        created = dpadbl::calls_of(QK_OP_CREATE_BD).size();
        dpadbl::dp().calls.clear();
        state.ResumeTiming();
    }
    state.counters["segments"] = SEGMENTS;
    state.counters["recreated"] = (double)created;
    state.counters["max_gap_ms"] = worst / 1000;
}

void BM_stale_cleanup(benchmark::State &state)
{
    const uint32_t per = VTEPS / SEGMENTS;
    uint32_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every VTEP cached, the resynchronisation raises the sequence
        // numbers and sends the even ones again.
        for (uint32_t i = 0; i < SEGMENTS; i++)
            for (uint32_t k = 0; k < per; k++) {
                qk_vtep_cache_entry_t v = {htonl(0x0a000000u + i * per + k + 1), 0, 3, 0};
                qk_add_vtep_bd_cache(SWBD0 + i, &v);
            }
        for (uint32_t i = 0; i < SEGMENTS; i++) {
            qk_bd_cache_entry *e = qk_find_bd_cache_entry(SWBD0 + i);
            e->bd_dsn++;
            for (uint32_t k = 0; k < per; k += 2) {
                qk_vtep_cache_entry_t v = {htonl(0x0a000000u + i * per + k + 1), 0, 3, 0};
                qk_add_vtep_bd_cache(SWBD0 + i, &v);
            }
        }
        state.ResumeTiming();
        vxlan_remove_dirty_vteps(nullptr, 0, 0x8);
        removed = dpa_stale_vteps_cleared;
    }
    state.counters["cached"] = VTEPS;
    state.counters["removed"] = removed;
}

BENCHMARK(BM_global_flags_flip)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_stale_cleanup)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char **argv)
{
    if (!start())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
