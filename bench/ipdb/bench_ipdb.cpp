// Frames per second through the forwarding stages from a VM port that takes
// part in IP learning, beside the same frames from a port that does not:
// the data-path module in the process (the test host), two virtual NICs on
// in-process backends on one access VLAN, 64-byte IPv4/UDP frames from one
// to the other in lists of 64. With learning, the IP database holds 1,000
// addresses (the sender's among them, 10 on each of 100 ports), so each
// frame costs the lookup of a known address (arg 1: learning on).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_ipdb.h"
#include "dvs/dvs.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"
#include "vmk/vmk_module.h"

namespace {

const uint8_t MAC_A[6] = {0x02, 0, 0, 0xbe, 0, 1}, MAC_B[6] = {0x02, 0, 0, 0xbe, 0, 2};
constexpr uint32_t VLAN = 100, SENDER = 50;
constexpr uint32_t SENDER_IP = 0x0a000001;
constexpr uint16_t OP_SET_VDP_VLANS = 1115;

struct world {
    hsw_test_host host;
    vmk_SwitchPortID a = 0, b = 0;
    uint32_t hwbd = 0;
    bool ok = false;

    static uint32_t op(uint16_t opcode, uint32_t key, void *buf)
    {
        const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
        return row && row->fn_buf ? row->fn_buf(key, buf) : 99;
    }
    static void access(uint32_t ltl, uint32_t vlan)
    {
        uint32_t mode = 0;
        op(32, ltl, &mode);
        op(43, ltl, &vlan);
        uint8_t cbl[6] = {(uint8_t)vlan, (uint8_t)(vlan >> 8), 1, 0, 0, 0};
        op(74, ltl, cbl);
    }
    // The VLAN in the VDP set (the ports' IP learning), or the set empty.
    static void learning(bool on)
    {
        uint8_t bmp[512] = {};
        if (on)
            bmp[VLAN / 8] = (uint8_t)(1u << (VLAN % 8));
        uint32_t n = sizeof bmp;
        const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(OP_SET_VDP_VLANS);
        if (row && row->fn_count)
            row->fn_count(0, bmp, &n);
    }

    world()
    {
        if (!host.start())
            return;
        if (dvs_switch_create("orvalis_tarrow_480q", "dvsi", 1024, "bench") != VMK_OK)
            return;
        dvs_port_config c;
        c.name = "vma";
        memcpy(c.mac, MAC_A, 6);
        if (dvs_port_add("dvsi", &c, &a) != VMK_OK)
            return;
        c.name = "vmb";
        memcpy(c.mac, MAC_B, 6);
        if (dvs_port_add("dvsi", &c, &b) != VMK_OK)
            return;
        uint8_t bd[180] = {};
        bd[4] = VLAN;
        bd[6] = 1;
        bd[36] = VLAN;
        op(4, 0, bd);
        access(50, VLAN);
        access(51, VLAN);
        hsw_module_scope scope(host.qssnet_id());
        hwbd = qk_vlan_to_hwbd(VLAN);
        // 1,000 addresses: the sender's on its port, the rest on LTLs 100-199.
        for (uint32_t i = 0; i < 1000; i++) {
            qk_ipdb_entry r;
            memset(&r, 0, sizeof r);
            r.ip = i == 0 ? SENDER_IP : 0x0b000000 + i;
            r.ltl = i == 0 ? SENDER : 100 + i / 10;
            r.bd = hwbd;
            qk_ipdb_learn_ip(&r);
        }
        ok = qk_ipdb_total_ips() == 1000;
    }
    ~world()
    {
        if (a)
            dvs_port_remove(a);
        if (b)
            dvs_port_remove(b);
        dvs_switch_destroy("dvsi");
        host.stop();
    }
};

std::vector<uint8_t> frame(const uint8_t *dst, const uint8_t *src, uint16_t sport)
{
    std::vector<uint8_t> f(64, 0);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    uint8_t ip[20] = {0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = ~sum & 0xffff;
    ip[10] = (uint8_t)(sum >> 8);
    ip[11] = (uint8_t)sum;
    memcpy(f.data() + 14, ip, 20);
    f[34] = (uint8_t)(sport >> 8);
    f[35] = (uint8_t)sport;
    f[36] = 0x30;
    f[37] = 0x39;
    f[38] = 0;
    f[39] = 26;
    return f;
}

void BM_ForwardIpLearning(benchmark::State &state)
{
    static world w;
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start");
        return;
    }
    {
        hsw_module_scope scope(w.host.qssnet_id());
        world::learning(state.range(0) != 0);
    }
    hsw_mem_frame learn, out;
    learn.data = frame(MAC_A, MAC_B, 1);
    hsw_netdev_mem_inject(w.b, &learn, 1);
    learn.data = frame(MAC_B, MAC_A, 1);
    hsw_netdev_mem_inject(w.a, &learn, 1);
    while (hsw_netdev_mem_pop(w.a, &out) || hsw_netdev_mem_pop(w.b, &out)) {
    }
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = frame(MAC_B, MAC_A, (uint16_t)(1000 + i));
    uint64_t delivered = 0;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.a, list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.b, &out))
            delivered++;
    }
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / (double)(state.iterations() * 64);
    hsw_module_scope scope(w.host.qssnet_id());
    state.counters["learnt"] = qk_ipdb_total_ips();
}
BENCHMARK(BM_ForwardIpLearning)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
