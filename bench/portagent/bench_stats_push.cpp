// One statistics push over 990 vEths (5 notifications of 200, 200, 200, 200
// and 190 entries, each encoded; with no supervisor connected nothing is
// sent): the port walk, the port-information and counter reads and the
// encoding, on the in-process call channel (the tests' fake data path on the
// host's device socket, answering as a data path with 990 bound vEths) and
// through the device of a running hswhost with 990 vNICs (run with --device,
// which the plain run does after its own). Beside it, `ip -s -j link show`
// over 990 veth ends in a namespace (root only), as a yardstick of what a
// Linux host takes to list as many ports' counters.
//
//   ./build/bench/bench_stats_push
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dpa_call.h"
#include "dpfake.h"
#include "hostproc.h"
#include "if_index.h"
#include "agents/port/qk_port_stats.h"
#include "agents/port/qk_portagent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_module.h"

namespace {

constexpr uint32_t VETHS = 990, FIRST = 50, CARD = 5;

uint32_t veth_index(uint32_t n)
{
    uint32_t v = 0;
    if_index_veth_init(&v, 100 + n, 0);
    return v;
}

uint32_t lveth_index(uint32_t n)
{
    uint32_t v = 0;
    if_index_lveth_init(&v, CARD, (uint16_t)n, 0);
    return v;
}

// The fake data path: ports 50-1039 valid, each with its vEth index and
// counters.
uint32_t answer(const dpfake_call &c, std::vector<uint8_t> &b1, std::vector<uint8_t> &, bool *handled)
{
    uint32_t ltl = c.ident & 0xFFFF;
    *handled = true;
    switch (c.opcode) {
    case 25: {
        uint32_t next = c.ident < FIRST ? FIRST : c.ident + 1;
        if (next >= FIRST + VETHS)
            return 1;
        memcpy(b1.data(), &next, 4);
        return 0;
    }
    case 44: {
        if (ltl < FIRST || ltl >= FIRST + VETHS)
            return 1;
        memset(b1.data(), 0, b1.size());
        uint32_t v = veth_index(ltl - FIRST);
        memcpy(b1.data(), &ltl, 4);
        memcpy(b1.data() + 4, &v, 4);
        b1[27] = 1;
        return 0;
    }
    case 45: {
        memset(b1.data(), 0, b1.size());
        uint64_t w = ltl * 1000ull;
        for (uint32_t i = 0; i < 28 && (i + 1) * 8 <= b1.size(); i++)
            memcpy(b1.data() + 8 * i, &w, 8);
        return 0;
    }
    case 54: {
        uint32_t card = CARD;
        memcpy(b1.data(), &card, 4);
        return 0;
    }
    default:
        *handled = false;
        return 0;
    }
}

bool agent_up()
{
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_int32_list_init() != 0)
        return false;
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    if (!qk_agent_heap || qk_pixm_agent_init() != 0)
        return false;
    for (uint32_t n = 0; n < VETHS; n++)
        if (qk_attach_veth(lveth_index(n), veth_index(n)) != 0)
            return false;
    return true;
}

// The first vEth's counters read as a push reads them.
bool reads_ok()
{
    std::vector<uint8_t> b(sizeof(vim_hsw_stats_req_pld_t) + sizeof(vim_hsw_stats_req_info_t), 0);
    std::vector<uint8_t> r(sizeof(vim_hsw_stats_rsp_pld_t) + sizeof(vim_hsw_stats_rsp_info_t), 0);
    auto *batch = reinterpret_cast<vim_hsw_stats_req_pld_t *>(b.data());
    auto *rsp = reinterpret_cast<vim_hsw_stats_rsp_pld_t *>(r.data());
    batch->count = 1;
    batch->entries[0].veth_if_index = veth_index(0);
    return qk_agent_port_stats_push_collect(batch, rsp) == 0 && rsp->count == 1;
}

void BM_StatsPush(benchmark::State &state)
{
    if (!reads_ok()) {
        state.SkipWithError("a vEth's counters cannot be read");
        return;
    }
    for (auto _ : state) {
        stats_push_last_time = {0, 0};
        if (qk_stats_collect() != 0)
            state.SkipWithError("push run failed");
    }
    state.SetItemsProcessed(state.iterations() * VETHS);
}

void BM_IpLinkShow(benchmark::State &state, std::string ns)
{
    for (auto _ : state)
        if (hostproc::sh("ip -n " + ns + " -s -j link show > /dev/null") != 0)
            state.SkipWithError("ip failed");
    state.SetItemsProcessed(state.iterations() * VETHS);
}

int run(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int in_process(int argc, char **argv, const char *self)
{
    char root[] = "/tmp/hsw-bench-push-XXXXXX";
    if (!mkdtemp(root))
        return 2;
    setenv("HSW_HOST_ROOT", root, 1);
    vmk_ModuleID mod = hsw_module_create("dpfake_push");
    dpfake_config cfg;
    cfg.answer = answer;
    if (dpfake_register(mod, cfg) != 0 || qk_dpa_api_init() != 0 || !agent_up())
        return 2;
    benchmark::RegisterBenchmark("StatsPush/990vEths/in_process", BM_StatsPush)->Unit(benchmark::kMillisecond);
    run(argc, argv);
    qk_dpa_api_exit();
    dpfake_unregister();
    hsw_module_destroy(mod);
    hostproc::sh(std::string("rm -rf '") + root + "'");
    std::string again = std::string(self) + " --device";
    for (int i = 1; i < argc; i++)
        again += std::string(" '") + argv[i] + "'";
    return system(again.c_str()) == 0 ? 0 : 1;
}

int device(int argc, char **argv)
{
    char root[] = "/tmp/hsw-bench-push-XXXXXX";
    if (!mkdtemp(root))
        return 2;
    setenv("HSW_HOST_ROOT", root, 1);
    hostproc::host_proc host;
    if (!host.start(hostproc::build_dir() + "/modules", {"--switch", "dvs1 size=1024"})) {
        fprintf(stderr, "hswhost did not start: %s\n", host.seen.c_str());
        return 2;
    }
    // 990 vNICs (LTL 50-1039), each bound to its vEth index as an attach
    // acknowledgement binds it.
    for (uint32_t n = 0; n < VETHS; n++) {
        char mac[32];
        snprintf(mac, sizeof mac, "02:00:00:99:%02x:%02x", n >> 8, n & 0xFF);
        hostproc::ctl("vnic add vm" + std::to_string(n) + ".eth0 backend=mem mac=" + mac);
    }
    if (qk_dpa_api_init() != 0 || !agent_up())
        return 2;
    uint32_t card = CARD;
    qk_dpa_call_indirect1(55, 0, QK_DPA_FLAG_IN, &card, sizeof card, nullptr);
    for (uint32_t n = 0; n < VETHS; n++) {
        uint32_t v = veth_index(n);
        uint32_t up = 1;
        qk_dpa_call_indirect1(283, FIRST + n, QK_DPA_FLAG_IN, &v, sizeof v, nullptr);
        qk_dpa_call_indirect1(30, FIRST + n, QK_DPA_FLAG_IN, &up, sizeof up, nullptr);
    }
    benchmark::RegisterBenchmark("StatsPush/990vEths/hswhost_device", BM_StatsPush)->Unit(benchmark::kMillisecond);
    std::string ns = "hswbp" + std::to_string(getpid());
    bool veths = geteuid() == 0 && hostproc::sh("ip netns add " + ns) == 0;
    if (veths) {
        std::string batch = "/tmp/" + ns + ".batch";
        FILE *f = fopen(batch.c_str(), "w");
        for (uint32_t n = 0; f && n < VETHS / 2; n++)
            fprintf(f, "link add a%u type veth peer name b%u\n", n, n);
        if (f)
            fclose(f);
        hostproc::sh("ip -n " + ns + " -batch " + batch + " > /dev/null 2>&1; rm -f " + batch);
        benchmark::RegisterBenchmark("IpLinkShow/990veths", BM_IpLinkShow, ns)->Unit(benchmark::kMillisecond);
    }
    run(argc, argv);
    if (veths)
        hostproc::sh("ip netns del " + ns);
    qk_dpa_api_exit();
    host.stop();
    hostproc::sh(std::string("rm -rf '") + root + "'");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--device") == 0) {
        argv[1] = argv[0];
        return device(argc - 1, argv + 1);
    }
    return in_process(argc, argv, argv[0]);
}
