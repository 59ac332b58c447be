// A trunk profile allowing all 4,094 VLANs, all configured, attached to and
// detached from 1, 100 and 990 virtual ports of a running hswhost (memory
// backends): the bridge-domain agent's allowed-VLAN items take the VLANs
// into the data path on the first port and out after the last, and the
// profile's change is applied to its ports (operation 790 in requests of 25
// LTLs). Wall time and data-path calls (operation 845 counters) of each
// attach and detach; beside it Open vSwitch (its dummy datapath) adding as
// many ports with trunks=1-4094 in one transaction and deleting them.
//
//   ./build/bench/bench_vlan_trunk        (starts hswhost under a temporary host root)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "agents/bd/bd_cfg.h"
#include "agents/bd/qk_bdagent.h"
#include "agents/cdm/qk_cdm_download.h"
#include "dpa_call.h"
#include "hostproc.h"
#include "ovs_dummy.h"
#include "qk_agent_heap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

constexpr uint32_t PP_ID = 7, FIRST_LTL = 50, MAX_PORTS = 990, OP_TOTAL_STATS = 845, OP_COUNT = 1133;

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The sum of the data path's per-opcode call counters.
uint64_t dp_calls()
{
    static uint32_t counters[OP_COUNT];
    uint32_t bytes = sizeof counters;
    memset(counters, 0, sizeof counters);
    if (qk_dpa_call_indirect1(OP_TOTAL_STATS, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, counters, 0, &bytes) != 0)
        return 0;
    uint64_t sum = 0;
    for (uint32_t c : counters)
        sum += c;
    return sum;
}

uint32_t on_dp_vlans()
{
    uint32_t n = 0;
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++)
        if (qk_vlan_cfg *c = qk_find_vlan_cfg(v); c && (c->flags & QK_VLAN_ON_DP))
            n++;
    return n;
}

void apply(qk_profile_cfg *prof)
{
    prof->config_change[QK_CFG_ALLOWED_VLANS] = QK_CFG_OPER_ADD;
    qk_int32_list_add(&qk_modified_ppid_list, PP_ID);
    qk_cdm_apply_config_change();
}

struct figure {
    double ms;
    uint64_t calls;
};

figure attach(qk_profile_cfg *prof, uint32_t ports)
{
    uint64_t c0 = dp_calls();
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t l = FIRST_LTL; l < FIRST_LTL + ports; l++) {
        qk_add_port_to_profile(prof, l);
        qk_allowed_vlan_attach_hdlr(prof, nullptr, nullptr, l);
    }
    apply(prof);
    figure f{ms_since(t0), 0};
    f.calls = dp_calls() - c0 - 1;  // less the counter read itself
    return f;
}

figure detach(qk_profile_cfg *prof, uint32_t ports)
{
    uint64_t c0 = dp_calls();
    auto t0 = std::chrono::steady_clock::now();
    for (uint32_t l = FIRST_LTL; l < FIRST_LTL + ports; l++) {
        qk_remove_port_from_profile(prof, l);
        qk_allowed_vlan_detach_hdlr(prof, nullptr, nullptr, l);
    }
    figure f{ms_since(t0), 0};
    f.calls = dp_calls() - c0 - 1;
    return f;
}

// Open vSwitch: as many ports added with every VLAN trunked in one
// transaction (ovs-vsctl waits until ovs-vswitchd applied it), then deleted.
bool ovs_figures(ovsd::Switch &sw, uint32_t ports, double *add_ms, double *del_ms)
{
    std::string add = sw.vsctl(), del = sw.vsctl();
    for (uint32_t i = 0; i < ports; i++) {
        std::string p = std::string("t").append(std::to_string(i));
        add += " -- add-port br0 " + p + " trunks=1-4094 -- set Interface " + p + " type=dummy";
        del += " -- del-port br0 " + p;
    }
    int st = 0;
    auto t0 = std::chrono::steady_clock::now();
    ovsd::run(add, &st);
    *add_ms = ms_since(t0);
    if (st != 0)
        return false;
    t0 = std::chrono::steady_clock::now();
    ovsd::run(del, &st);
    *del_ms = ms_since(t0);
    return st == 0;
}

}  // namespace

int main()
{
    char root[] = "/tmp/hsw-bench-XXXXXX";
    if (!mkdtemp(root))
        return 2;
    setenv("HSW_HOST_ROOT", root, 1);
    auto *host = new hostproc::host_proc;
    if (!host->start(hostproc::build_dir() + "/modules", {"--switch", "dvs1 size=1024"})) {
        fprintf(stderr, "hswhost did not start: %s\n", host->seen.c_str());
        return 2;
    }
    for (uint32_t i = 0; i < MAX_PORTS; i++) {
        char mac[32];
        snprintf(mac, sizeof mac, "02:00:00:61:%02x:%02x", i >> 8, i & 0xff);
        std::string out = hostproc::ctl("vnic add vm" + std::to_string(i) + " backend=mem mac=" + mac);
        if (out.find("ok") == std::string::npos) {
            fprintf(stderr, "vnic %u: %s\n", i, out.c_str());
            return 2;
        }
    }
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_int32_list_init() != 0 || qk_char_list_init() != 0 ||
        qk_dpa_api_init() != 0)
        return 2;
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    qk_profile_cfg_table = qk_int32hash_tbl_create(qk_agent_heap, QK_PROFILE_TBL_BUCKETS, nullptr, sizeof(void *),
                                                   qk_int32hash_mempool_create("PROFILE_CFG", sizeof(void *)));
    qk_int32_list_create_data(&qk_modified_ppid_list, 0, nullptr);
    qk_int32_list_create_data(&qk_modified_intf_list, 0, nullptr);
    qk_int32_list_create_data(&qk_modified_nw_id_list, 0, nullptr);
    if (qk_bd_agent_init() != 0)
        return 2;
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++)
        if (qk_vlan_cfg *vc = qk_alloc_add_vlan_cfg_entry(v))
            vc->state = QK_VLAN_STATE_ACTIVE;

    auto *prof = static_cast<qk_profile_cfg *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_profile_cfg)));
    memset(prof, 0, sizeof *prof);
    prof->pp_id = PP_ID;
    qk_int32_list_create_data(&prof->port_list, 0, nullptr);
    prof->cfg.mode = QK_PORT_MODE_TRUNK;
    prof->present[QK_CFG_PORT_MODE] = 1;
    prof->cfg.allowed_vlans = static_cast<qk_cfg_vlan_bmp_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_cfg_vlan_bmp_t)));
    auto *all = reinterpret_cast<bmp4096 *>(prof->cfg.allowed_vlans);
    bmp4096_init(all);
    for (uint32_t v = QK_VLAN_MIN; v <= QK_VLAN_MAX; v++)
        bmp4096_set_bit(all, (int)v);
    prof->present[QK_CFG_ALLOWED_VLANS] = 1;
    qk_int32hash_tbl_add(qk_profile_cfg_table, PP_ID, &prof);
    qk_update_pp_if_id_vlan(CDM_OID_TYPE_PROFILE, &prof->pp_id, QK_VLAN_REF_ADD, all);
    qk_download_prof_to_dp(prof);

    ovsd::Switch sw;
    std::string why;
    bool ovs = ovsd::installed() && sw.start(&why);
    if (!ovs)
        fprintf(stderr, "Open vSwitch not run: %s\n", why.c_str());

    printf("%-6s %12s %10s %10s %12s %10s %10s %12s %12s\n", "ports", "attach ms", "dp calls", "vlans on", "detach ms",
           "dp calls", "vlans on", "ovs add ms", "ovs del ms");
    for (uint32_t ports : {1u, 100u, 990u}) {
        figure a = attach(prof, ports);
        uint32_t up = on_dp_vlans();
        figure d = detach(prof, ports);
        uint32_t left = on_dp_vlans();
        double oa = 0, od = 0;
        if (ovs && !ovs_figures(sw, ports, &oa, &od))
            fprintf(stderr, "Open vSwitch failed for %u ports\n", ports);
        printf("%-6u %12.1f %10llu %10u %12.1f %10llu %10u %12.1f %12.1f\n", ports, a.ms, (unsigned long long)a.calls,
               up, d.ms, (unsigned long long)d.calls, left, oa, od);
        fflush(stdout);
    }
    qk_dpa_api_exit();
    host->stop();
    delete host;
    hostproc::sh(std::string("rm -rf ") + root);
    return 0;
}
