// Operation 790 applying a profile to 25 trunk ports and to 25 access ports,
// and operation 906 resetting 1,030 ports (32 uplinks, 990 virtual ports,
// 8 channels; argument 0: no stored configuration, so every port is reset;
// 1: the profile's configuration is stored, so every port keeps it until its
// download), on the real port table, bridge-domain tables and store. The
// counter "lock_us" is the time the switch-wide port lock was held per
// operation: the frame path stalls for that long.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <set>

#include "cfg_apply_env.h"
#include "config/qk_cfg_apply.h"
#include "feature_calls.h"
#include "hostprop/qk_hostprop.h"
#include "channel/qk_pc_table.h"
#include "trq_double.h"

namespace {

uint32_t link_up(void *, uint32_t)
{
    return 1;
}

// The configuration-apply environment outside a test run.
class Env : public ca::Apply {
public:
    void TestBody() override {}
    void up()
    {
        SetUp();
        // The reset clears the interface records of the virtual ports it
        // resets through the host properties' table, which their start fills.
        qk_hostprop_ops_fill();
        link = qk_pc_link_platform;
        link.get_link_state = link_up;
        qk_pc_ops.link_platform = &link;
    }
    void down()
    {
        qk_pc_ops.link_platform = nullptr;
        feature_double_reset();
        TearDown();
    }
    using ca::Apply::port;
    using ca::Apply::vlan;
    qk_pc_link_platform_t link;
};

// A profile record: up, the mode, VLANs and a set of feature attributes.
std::unique_ptr<qk_cfg_for_dp_t> profile(bool trunk)
{
    auto r = std::make_unique<qk_cfg_for_dp_t>();
    qk_set_prof_intf_cfg_defaults(r.get());
    r->cfg_type = QK_PROFILE_CFG;
    r->admin_state = 1;
    r->config_change[12] = QK_CFG_OPER_ADD;
    r->port_mode = trunk ? QK_PORT_MODE_TRUNK : QK_PORT_MODE_ACCESS;
    r->config_change[1] = QK_CFG_OPER_ADD;
    if (trunk) {
        uint32_t size = 512;
        memcpy(r->allowed_vlans, &size, 4);
        for (uint32_t v = 10; v < 40; v++)
            r->allowed_vlans[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
        r->config_change[5] = QK_CFG_OPER_ADD;
        r->native_vlan = 10;
        r->config_change[4] = QK_CFG_OPER_ADD;
    } else {
        r->access_vlan = 20;
        r->config_change[2] = QK_CFG_OPER_ADD;
    }
    r->dhcp_rate = 500;
    r->mcast_rate_type = 2;
    r->mcast_rate = 64000;
    r->sgt = 10;
    for (uint32_t id : {43u, 44u, 45u, 46u, 47u, 56u, 57u, 58u, 50u, 51u, 54u, 36u, 37u, 18u, 27u, 28u, 40u})
        r->config_change[id] = QK_CFG_OPER_ADD;
    strcpy(r->macacl_in, "mac-in");
    strcpy(r->mon_out_name, "mon");
    return r;
}

void apply_25(benchmark::State &state, bool trunk)
{
    Env env;
    env.up();
    for (uint16_t v = 10; v < 40; v++)
        env.vlan(v);
    auto rec = profile(trunk);
    qk_download_config(7, rec.get());
    auto req = std::make_unique<qk_cfg_apply_req_t>();
    auto rsp = std::make_unique<qk_cfg_apply_rsp_t>();
    memset(req.get(), 0, sizeof *req);
    req->cfg_type = QK_PROFILE_CFG;
    for (uint32_t i = 0; i < 25; i++) {
        env.port(60 + i);
        req->ltl[req->port_cnt++] = 60 + i;
    }
    memcpy(req->change, rec->config_change, sizeof req->change);
    trq_double().held_ns = trq_double().holds = 0;
    uint32_t bad = 0;
    for (auto _ : state) {
        feature_double().calls.clear();
        if (qk_apply_config_change(7, req.get(), rsp.get()) != 0 || rsp->count != 25 || rsp->status[24].state != 1)
            bad++;
    }
    const double holds = (double)trq_double().holds;
    state.counters["lock_us"] = holds ? (double)trq_double().held_ns / holds / 1000.0 : 0;
    state.counters["lock_holds_per_op"] = holds / (double)state.iterations();
    state.counters["failed"] = bad;
    env.down();
}

void BM_Apply790_25Trunk(benchmark::State &state)
{
    apply_25(state, true);
}
void BM_Apply790_25Access(benchmark::State &state)
{
    apply_25(state, false);
}

void BM_Reset906_1030Ports(benchmark::State &state)
{
    Env env;
    env.up();
    static uint32_t host_ids[1048];
    uint32_t bad = 0;
    double ports = 0;
    trq_double().held_ns = trq_double().holds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 32 uplinks, 990 virtual ports and 8 channels, each with a host
        // device (the channels' are not read), and a stored profile. Every
        // host device answers as a host uplink port: the host module's
        // virtual-NIC calls (link state) need the module loaded.
        for (uint32_t ltl = 18; ltl <= 1047; ltl++) {
            qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
            if (!e || !e->valid)
                e = env.port(ltl, ltl < 50 ? 1 : ltl < 1040 ? 2 : 3);
            if (!e)
                continue;
            if (ltl < 1040) {
                host_ids[ltl] = 0x7000000 + ltl;
                trq_double().port_types[host_ids[ltl]] = 0;
                e->platform_device = &host_ids[ltl];
            }
            e->pp_id = 7;
        }
        auto rec = profile(false);
        if (state.range(0))
            qk_download_config(7, rec.get());
        feature_double().calls.clear();
        state.ResumeTiming();
        if (qk_cleanup_dp_hsw_reset(0) != 0)
            bad++;
        state.PauseTiming();
        std::set<uint32_t> reset;
        for (const feature_call &c : feature_calls("qk_set_dhcps_config"))
            reset.insert(c.ltl);
        ports = (double)reset.size();
        state.ResumeTiming();
    }
    state.counters["ports_reset"] = ports;
    const double holds = (double)trq_double().holds;
    state.counters["lock_us"] = holds ? (double)trq_double().held_ns / holds / 1000.0 : 0;
    state.counters["lock_holds_per_op"] = holds / (double)state.iterations();
    state.counters["failed"] = bad;
    env.down();
}

BENCHMARK(BM_Apply790_25Trunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Apply790_25Access)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reset906_1030Ports)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
