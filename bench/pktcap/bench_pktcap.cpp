// The cost of packet capture. BM_Forward: 64-byte IPv4/UDP frames from one
// virtual NIC to another on one access VLAN, in lists of 64, with capture
// off (0) or with the ingress capture on for the sending port and the
// one-primitive filter "src host 1.2.3.4", which no frame matches (1).
// BM_Export: a full 32 MiB log read entry by entry (operation 262) into
// pcap records, as the export does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_world.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xbf, 0, 1}, MAC_B = {0x02, 0, 0, 0xbf, 0, 2};

uint32_t op_count(uint16_t opcode, uint32_t key, void *buf, uint32_t count)
{
    return bench_op_count(opcode, key, buf, &count);
}
void log_control(uint32_t key, uint64_t value)
{
    bench_op(264, key, &value);
}

bench_world &the_world()
{
    static bench_world w("dvsp", {MAC_A, MAC_B});
    return w;
}

// The ingress capture of LTL 50, on or off, with its filter.
void ingress_capture(bool on)
{
    uint8_t spec[12] = {1, 0, 50, 0, 0, 0, (uint8_t)(on ? 1 : 3), 0};
    bench_op(266, 2, spec);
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
    bench_world &w = the_world();
    if (!bench_ready(state, w))
        return;
    w.learn();
    ingress_capture(state.range(0) != 0);
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + i));
    bench_pump(state, w, list);
    ingress_capture(false);
}
BENCHMARK(BM_Forward)->Arg(0)->Arg(1)->UseRealTime();

void BM_Export(benchmark::State &state)
{
    bench_world &w = the_world();
    if (!bench_ready(state, w))
        return;
    // A 32 MiB log of 66-byte records, filled by unfiltered ingress capture.
    const uint32_t capture = 66;
    log_control(7, 0x2000000);
    log_control(5, capture);
    uint8_t spec[12] = {1, 0, 50, 0, 0, 0, 1, 0};
    bench_op(266, 2, spec);
    log_control(4, 0);
    log_control(1, 0);
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC_B, MAC_A, (uint16_t)(1000 + i));
    hsw_mem_frame out;
    const uint64_t slots = 0x2000000 / (208 + capture);
    for (uint64_t sent = 0; sent < 2 * slots; sent += 64) {
        hsw_netdev_mem_inject(w.port[0], list.data(), 64);
        while (hsw_netdev_mem_pop(w.port[1], &out)) {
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
    bench_op(266, 2, off);
    state.counters["entries/s"] = benchmark::Counter((double)entries, benchmark::Counter::kIsRate);
    state.counters["entries"] = (double)entries / (double)state.iterations();
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
