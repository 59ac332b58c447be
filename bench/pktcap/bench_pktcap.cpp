// The cost of packet capture. BM_Forward: 64-byte IPv4/UDP frames from one
// virtual NIC to another on one access VLAN, in lists of 64, with capture
// off (0) or with the ingress capture on for the sending port and the
// one-primitive filter "src host 1.2.3.4", which no frame matches (1).
// BM_Export: a full 32 MiB log read entry by entry (operation 262) into
// pcap records, as the export does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/qk_dpa_ops.h"
#include "dvs/dvs.h"
#include "netdev/netdev_mem.h"
#include "test_host.h"

namespace {

const uint8_t MAC_A[6] = {0x02, 0, 0, 0xbf, 0, 1}, MAC_B[6] = {0x02, 0, 0, 0xbf, 0, 2};

uint32_t op(uint16_t opcode, uint32_t key, void *buf)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_buf ? row->fn_buf(key, buf) : 99;
}
uint32_t op_count(uint16_t opcode, uint32_t key, void *buf, uint32_t count)
{
    const qk_dpa_op_impl *row = qk_dpa_op_table_lookup(opcode);
    return row && row->fn_count ? row->fn_count(key, buf, &count) : 99;
}
void log_control(uint32_t key, uint64_t value)
{
    op(264, key, &value);
}

struct world {
    hsw_test_host host;
    vmk_SwitchPortID a = 0, b = 0;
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
        if (!host.start() || dvs_switch_create("orvalis_tarrow_480q", "dvsp", 1024, "bench") != VMK_OK)
            return;
        dvs_port_config c;
        c.name = "vma";
        memcpy(c.mac, MAC_A, 6);
        if (dvs_port_add("dvsp", &c, &a) != VMK_OK)
            return;
        c.name = "vmb";
        memcpy(c.mac, MAC_B, 6);
        if (dvs_port_add("dvsp", &c, &b) != VMK_OK)
            return;
        uint8_t bd[180] = {};
        bd[4] = 100;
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
        dvs_switch_destroy("dvsp");
        host.stop();
    }
};

world &the_world()
{
    static world w;
    return w;
}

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
    f[39] = 26;
    return f;
}

// The ingress capture of LTL 50, on or off, with its filter.
void ingress_capture(bool on)
{
    uint8_t spec[12] = {1, 0, 50, 0, 0, 0, (uint8_t)(on ? 1 : 3), 0};
    op(266, 2, spec);
    uint8_t code[6] = {1, 2, 3, 4, 0x20, 0};
    char text[1024] = "src host 1.2.3.4";
    if (!on)
        strcpy(text, "Unspecified");
    op_count(661, 1, code, sizeof code);
    op_count(662, 1, text, sizeof text);
    log_control(on ? 1 : 2, 0);
}

void BM_Forward(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start");
        return;
    }
    hsw_mem_frame learn, out;
    learn.data = frame(MAC_A, MAC_B, 1);
    hsw_netdev_mem_inject(w.b, &learn, 1);
    learn.data = frame(MAC_B, MAC_A, 1);
    hsw_netdev_mem_inject(w.a, &learn, 1);
    while (hsw_netdev_mem_pop(w.a, &out) || hsw_netdev_mem_pop(w.b, &out)) {
    }
    ingress_capture(state.range(0) != 0);
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = frame(MAC_B, MAC_A, (uint16_t)(1000 + i));
    uint64_t delivered = 0;
    for (auto _ : state) {
        hsw_netdev_mem_inject(w.a, list.data(), (uint32_t)list.size());
        while (hsw_netdev_mem_pop(w.b, &out))
            delivered++;
    }
    ingress_capture(false);
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / (double)(state.iterations() * 64);
}
BENCHMARK(BM_Forward)->Arg(0)->Arg(1)->UseRealTime();

void BM_Export(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start");
        return;
    }
    // A 32 MiB log of 66-byte records, filled by unfiltered ingress capture.
    const uint32_t capture = 66;
    log_control(7, 0x2000000);
    log_control(5, capture);
    uint8_t spec[12] = {1, 0, 50, 0, 0, 0, 1, 0};
    op(266, 2, spec);
    log_control(4, 0);
    log_control(1, 0);
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = frame(MAC_B, MAC_A, (uint16_t)(1000 + i));
    hsw_mem_frame out;
    const uint64_t slots = 0x2000000 / (208 + capture);
    for (uint64_t sent = 0; sent < 2 * slots; sent += 64) {
        hsw_netdev_mem_inject(w.a, list.data(), 64);
        while (hsw_netdev_mem_pop(w.b, &out)) {
        }
    }
    log_control(2, 0);
    std::vector<uint8_t> entry(208 + capture), pcap;
    pcap.reserve(1 << 16);
    uint64_t entries = 0;
    for (auto _ : state) {
        uint64_t cursor = ~0ull;
        for (;;) {
            memset(entry.data(), 0, entry.size());
            memcpy(entry.data() + 8, &cursor, 8);
            if (op_count(262, 0, entry.data(), capture) != 0)
                break;
            memcpy(&cursor, entry.data() + 8, 8);
            uint32_t rec[4];
            memcpy(&rec[0], entry.data(), 8);
            memcpy(&rec[2], entry.data() + 28, 4);
            memcpy(&rec[3], entry.data() + 24, 4);
            pcap.insert(pcap.end(), (uint8_t *)rec, (uint8_t *)rec + 16);
            pcap.insert(pcap.end(), entry.data() + 208, entry.data() + 208 + rec[2]);
            if (pcap.size() >= (1 << 16))
                pcap.clear();
            entries++;
        }
    }
    uint8_t off[12] = {1, 0, 50, 0, 0, 0, 3, 0};
    op(266, 2, off);
    state.counters["entries/s"] = benchmark::Counter((double)entries, benchmark::Counter::kIsRate);
    state.counters["entries"] = (double)entries / (double)state.iterations();
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
