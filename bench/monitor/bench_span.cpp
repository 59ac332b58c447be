// Frames per second of a local SPAN session: the data-path module in the
// process (the test host), four virtual NICs on in-process backends on one
// access VLAN, IPv4/UDP frames of 64, 512 and 1,500 bytes from A to B in
// lists of 64. "Forward": no session; "Mirrored": A's receive direction
// copied to D; "Unmonitored": A to B while E's receive direction is copied
// to D. Frames and copies are taken off the backends.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "monitor/qk_span.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"

namespace {

constexpr uint32_t LTL_A = 50, LTL_E = 53, LTL_D = 52, SESSION = 1;
const uint8_t MAC[4][6] = {{0x02, 0, 0, 0xbf, 0, 1}, {0x02, 0, 0, 0xbf, 0, 2}, {0x02, 0, 0, 0xbf, 0, 3},
                           {0x02, 0, 0, 0xbf, 0, 4}};
enum { A, B, D, E };

uint32_t op(uint16_t opcode, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_buf ? row->fn_buf(key, buf) : 99;
}
uint32_t op_key(uint16_t opcode, uint32_t key)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_key ? row->fn_key(key) : 99;
}

struct world {
    hsw_test_host host;
    vmk_SwitchPortID port[4] = {};
    bool ok = false;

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
        if (dvs_switch_create("orvalis_tarrow_480q", "dvsm", 1024, "bench") != VMK_OK)
            return;
        const char *names[4] = {"vma", "vmb", "vmd", "vme"};
        for (int i = 0; i < 4; i++) {
            dvs_port_config c;
            c.name = names[i];
            memcpy(c.mac, MAC[i], 6);
            if (dvs_port_add("dvsm", &c, &port[i]) != VMK_OK)
                return;
        }
        uint8_t bd[180] = {};
        bd[4] = 100;  // VLAN 100, vdc 1, software BD 100
        bd[6] = 1;
        bd[36] = 100;
        op(4, 0, bd);
        for (uint32_t ltl = 50; ltl < 54; ltl++)
            access(ltl, 100);
        // The SPAN port on its VLAN, as the agent leaves it.
        uint32_t one = 1;
        op(43, QK_SPAN_LTL, &one);
        uint8_t cbl[6] = {1, 0, 1, 0, 0, 0};
        op(74, QK_SPAN_LTL, cbl);
        ok = true;
    }
    ~world()
    {
        for (vmk_SwitchPortID p : port)
            if (p)
                dvs_port_remove(p);
        dvs_switch_destroy("dvsm");
        host.stop();
    }

    void drain()
    {
        hsw_mem_frame out;
        for (vmk_SwitchPortID p : port)
            while (hsw_netdev_mem_pop(p, &out)) {
            }
    }
    // Session 1 copying the receive direction of source to D, or none.
    void session(uint32_t source)
    {
        op_key(246, 0);
        if (!source)
            return;
        qk_span_ssn_data d{};
        d.ssn_id = SESSION;
        qk_span_dest_req dst{};
        dst.ssn_id = SESSION;
        dst.dest_ltl = LTL_D;
        qk_span_src_req src{SESSION, source, 1};
        if (op(99, 0, &d) != 0 || op(158, SESSION, &dst) != 0 || op(160, SESSION, &src) != 0)
            ok = false;
    }
};

std::vector<uint8_t> frame(const uint8_t *dst, const uint8_t *src, uint16_t sport, size_t size)
{
    std::vector<uint8_t> f(size, 0);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    uint16_t ip_len = (uint16_t)(size - 14);
    uint8_t ip[20] = {0x45, 0, (uint8_t)(ip_len >> 8), (uint8_t)ip_len, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1,
                      10, 0, 0, 2};
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
    sum = (sum & 0xffff) + (sum >> 16);
    sum = ~sum & 0xffff;
    ip[10] = (uint8_t)(sum >> 8);
    ip[11] = (uint8_t)sum;
    memcpy(f.data() + 14, ip, 20);
    uint16_t udp_len = (uint16_t)(ip_len - 20);
    f[34] = (uint8_t)(sport >> 8);
    f[35] = (uint8_t)sport;
    f[36] = 0x30;
    f[37] = 0x39;
    f[38] = (uint8_t)(udp_len >> 8);
    f[39] = (uint8_t)udp_len;
    return f;
}

world &the_world()
{
    static world w;
    return w;
}

// A to B with the session copying source's receive direction (0: none).
void run(benchmark::State &state, uint32_t source)
{
    world &w = the_world();
    w.session(source);
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start or refused the session");
        return;
    }
    const size_t size = (size_t)state.range(0);
    // Each side speaks once, so both MACs are known.
    hsw_mem_frame learn;
    for (int i : {B, D, E}) {
        learn.data = frame(MAC[A], MAC[i], 1, 64);
        hsw_netdev_mem_inject(w.port[i], &learn, 1);
    }
    learn.data = frame(MAC[B], MAC[A], 1, 64);
    hsw_netdev_mem_inject(w.port[A], &learn, 1);
    w.drain();

    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = frame(MAC[B], MAC[A], (uint16_t)(1000 + i), size);
    uint64_t delivered = 0, copies = 0;
    hsw_mem_frame out;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.port[A], list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.port[B], &out))
            delivered++;
        while (hsw_netdev_mem_pop(w.port[D], &out))
            copies++;
    }
    double frames = (double)state.iterations() * 64;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / frames;
    state.counters["copies"] = (double)copies / frames;
    w.session(0);
}

void BM_Forward(benchmark::State &state)
{
    run(state, 0);
}
void BM_Mirrored(benchmark::State &state)
{
    run(state, LTL_A);
}
void BM_Unmonitored(benchmark::State &state)
{
    run(state, LTL_E);
}
BENCHMARK(BM_Forward)->Arg(64)->Arg(512)->Arg(1500)->UseRealTime();
BENCHMARK(BM_Mirrored)->Arg(64)->Arg(512)->Arg(1500)->UseRealTime();
BENCHMARK(BM_Unmonitored)->Arg(64)->Arg(512)->Arg(1500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
