// The apply of one changed profile of 990 virtual ports (40 requests of 25
// LTLs, operation 790) through the data path's device of a running hswhost,
// beside a bare loop of the same 40 ioctls.
//
//   ./build/bench/bench_cdm_apply          (starts hswhost under a temporary host root)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "agents/cdm/qk_cdm_download.h"
#include "dpa_call.h"
#include "hostproc.h"
#include "qk_agent_heap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

constexpr uint32_t PP_ID = 5, PORTS = 990;
qk_profile_cfg *prof;

void BM_apply_profile(benchmark::State &state)
{
    for (auto _ : state) {
        // The change mark and the list entry are set again in each iteration, so each timed pass
        // starts from the same pending change of one profile.
        prof->config_change[20] = QK_CFG_OPER_ADD;
        qk_int32_list_add(&qk_modified_ppid_list, PP_ID);
        qk_cdm_apply_config_change();
    }
    // Both benchmarks count 990 ports per iteration, so their rates compare directly as ports per
    // second.
    state.SetItemsProcessed(state.iterations() * PORTS);
}

void BM_bare_ioctls(benchmark::State &state)
{
    static qk_cfg_apply_req_t req;
    static qk_cfg_apply_rsp_t rsp;
    memset(&req, 0, sizeof req);
    req.cfg_type = QK_PROFILE_CFG;
    req.port_cnt = QK_CFG_APPLY_BATCH;
    // This is the same change index that the profile benchmark marks, so both ask for the same
    // kind of change.
    req.change[20] = QK_CFG_OPER_ADD;
    for (auto _ : state) {
        // 990 / 25 is 39, and one more gives 40 requests. They start at LTL 50, 75 and so on; the
        // last covers 1025 to 1049.
        for (uint32_t b = 0; b < PORTS / QK_CFG_APPLY_BATCH + 1; b++) {
            for (uint32_t i = 0; i < QK_CFG_APPLY_BATCH; i++)
                req.ltl[i] = 50 + b * QK_CFG_APPLY_BATCH + i;
            memset(&rsp, 0, sizeof rsp);
            uint32_t one = 1, one2 = 1;
            qk_dpa_call_indirect2(790, PP_ID, QK_DPA_FLAG_OUT | QK_DPA_FLAG_IN | QK_DPA_FLAG_BUF2, &req, sizeof req,
                                  &one, &rsp, sizeof rsp, &one2);
        }
    }
    state.SetItemsProcessed(state.iterations() * PORTS);
}

BENCHMARK(BM_apply_profile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_ioctls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    char root[] = "/tmp/hsw-bench-XXXXXX";
    // mkdtemp writes the generated name over the X's, so root has to be a writable array.
    if (!mkdtemp(root))
        return 2;
    // Set before the host starts and before the device client is initialised, so both run with the
    // temporary root in the environment.
    setenv("HSW_HOST_ROOT", root, 1);
    auto *host = new hostproc::host_proc;
    if (!host->start(hostproc::build_dir() + "/modules", {"--switch", "dvs1 size=1024"})) {
        fprintf(stderr, "hswhost did not start: %s\n", host->seen.c_str());
        return 2;
    }
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_int32_list_init() != 0 || qk_dpa_api_init() != 0)
        return 2;
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    // Entries are pointer-sized: the add below passes &prof, the address of the pointer, not the
    // profile record itself.
    qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, QK_PROFILE_TBL_BUCKETS, nullptr, sizeof(void *),
                                                   qk_int32hash_mempool_create("PROFILE_CFG", sizeof(void *)));
    qk_int32_list_create_data(&qk_modified_ppid_list, 0, nullptr);
    qk_int32_list_create_data(&qk_modified_intf_list, 0, nullptr);
    qk_int32_list_create_data(&qk_modified_nw_id_list, 0, nullptr);
    prof = static_cast<qk_profile_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_profile_cfg)));
    memset(prof, 0, sizeof *prof);
    prof->pp_id = PP_ID;
    qk_int32_list_create_data(&prof->port_list, 0, nullptr);
    // Fills LTLs 50 to 1039, from the same first LTL as the bare requests.
    for (uint32_t l = 50; l < 50 + PORTS; l++)
        qk_int32_list_add(&prof->port_list, l);
    qk_int32hash_tbl_add(qk_profile_cfg_table, PP_ID, &prof);
    // The full profile goes down once here, outside the timed loops.
    qk_download_prof_to_dp(prof);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The client closes while the host still runs, and the directory is removed only after the
    // host has stopped.
    qk_dpa_api_exit();
    host->stop();
    delete host;
    hostproc::sh(std::string("rm -rf ") + root);
    return 0;
}
