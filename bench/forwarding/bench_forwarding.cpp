// Frames per second through the forwarding stages: the data-path module in
// the process (the test host), two virtual NICs on in-process backends on
// one access VLAN, 64-byte IPv4/UDP frames from one to the other in lists
// of 64, with 1 or 64 flows (source ports). Frames leave through the
// second port's transmit and are taken off its backend.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"

namespace {

const uint8_t MAC_A[6] = {0x02, 0, 0, 0xbe, 0, 1}, MAC_B[6] = {0x02, 0, 0, 0xbe, 0, 2};

struct world {
    hsw_test_host host;
    vmk_SwitchPortID a = 0, b = 0;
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

    world()
    {
        if (!host.start())
            return;
        if (dvs_switch_create("orvalis_tarrow_480q", "dvsb", 1024, "bench") != VMK_OK)
            return;
        dvs_port_config c;
        c.name = "vma";
        memcpy(c.mac, MAC_A, 6);
        if (dvs_port_add("dvsb", &c, &a) != VMK_OK)
            return;
        c.name = "vmb";
        memcpy(c.mac, MAC_B, 6);
        if (dvs_port_add("dvsb", &c, &b) != VMK_OK)
            return;
        uint8_t bd[180] = {};
        bd[4] = 100;  // VLAN 100, vdc 1, software BD 100
        bd[6] = 1;
        bd[36] = 100;
        op(4, 0, bd);
        access(50, 100);
        access(51, 100);
        ok = true;
    }
    ~world()
    {
        if (a)
            dvs_port_remove(a);
        if (b)
            dvs_port_remove(b);
        dvs_switch_destroy("dvsb");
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

void BM_Forward(benchmark::State &state)
{
    static world w;
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start");
        return;
    }
    // Each side speaks once, so both MACs are known.
    hsw_mem_frame learn;
    learn.data = frame(MAC_A, MAC_B, 1);
    hsw_netdev_mem_inject(w.b, &learn, 1);
    learn.data = frame(MAC_B, MAC_A, 1);
    hsw_netdev_mem_inject(w.a, &learn, 1);
    hsw_mem_frame out;
    while (hsw_netdev_mem_pop(w.a, &out) || hsw_netdev_mem_pop(w.b, &out)) {
    }

    const uint32_t flows = (uint32_t)state.range(0);
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = frame(MAC_B, MAC_A, (uint16_t)(1000 + i % flows));
    uint64_t delivered = 0;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.a, list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.b, &out))
            delivered++;
    }
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / (double)(state.iterations() * 64);
}
BENCHMARK(BM_Forward)->Arg(1)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
