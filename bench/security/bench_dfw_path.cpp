// The firewall's share of a frame's whole path: the data-path module in the
// process (the test host), two virtual NICs on in-process backends on one
// access VLAN, 64-byte TCP data segments of established connections from
// one to the other in lists of 64, over 1, 1k and 10k connections, with the
// firewall off and on (each connection opened by its three-way handshake
// through the same path first).
//
// `bench_dfw_path --callgrind LISTS` runs each case LISTS lists long under
// callgrind's collection (valgrind --tool=callgrind --collect-atstart=no),
// one dump a case named "conns=N dfw=D frames=F" (instructions per frame:
// the dump's total over F).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_callgrind.h"
#include "bench_world.h"

namespace {

const bench_mac MAC_A = {0x02, 0, 0, 0xbd, 0, 1}, MAC_B = {0x02, 0, 0, 0xbd, 0, 2};
constexpr uint16_t OP_DFW_FEATURE = 1092;
constexpr uint8_t SYN = 0x02, ACK = 0x10;
constexpr uint32_t IP_B = 0x0b000001;

void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}
uint16_t csum(const uint8_t *p, size_t n, uint32_t sum = 0)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += (uint32_t)p[n - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return (uint16_t)~sum;
}

// A 64-byte IPv4/TCP frame (6 bytes of data when flags carry no SYN), both
// checksums set.
std::vector<uint8_t> tcp_frame(const bench_mac &dst, const bench_mac &src, uint32_t sip, uint32_t dip, uint16_t sport,
                               uint16_t dport, uint8_t flags, uint32_t seq, uint32_t ack)
{
    std::vector<uint8_t> f(64, 0);
    memcpy(f.data(), dst.data(), 6);
    memcpy(f.data() + 6, src.data(), 6);
    f[12] = 0x08;
    const uint16_t tcp_len = 20 + ((flags & SYN) ? 0 : 6);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    put16(ip + 2, 20u + tcp_len);
    ip[8] = 64;
    ip[9] = 6;
    put32(ip + 12, sip);
    put32(ip + 16, dip);
    put16(ip + 10, csum(ip, 20));
    uint8_t *tcp = ip + 20;
    put16(tcp, sport);
    put16(tcp + 2, dport);
    put32(tcp + 4, seq);
    put32(tcp + 8, ack);
    tcp[12] = 0x50;
    tcp[13] = flags;
    put16(tcp + 14, 65535);
    uint8_t pseudo[12];
    put32(pseudo, sip);
    put32(pseudo + 4, dip);
    pseudo[8] = 0;
    pseudo[9] = 6;
    put16(pseudo + 10, tcp_len);
    uint32_t sum = 0;
    for (int i = 0; i < 12; i += 2)
        sum += (uint32_t)(pseudo[i] << 8 | pseudo[i + 1]);
    put16(tcp + 16, csum(tcp, tcp_len, sum));
    return f;
}

uint32_t ip_of(uint32_t n)
{
    return 0x0a010000 + n;
}

bench_world &the_world()
{
    static bench_world w("dvsf", {MAC_A, MAC_B});
    return w;
}

// The firewall switched to on (1) or off (0); then, on, each connection
// opened: SYN, SYN-ACK, ACK through the path. The connections that opened
// (every SYN-ACK and ACK delivered).
uint32_t firewall(bench_world &w, bool on, uint32_t conns)
{
    uint8_t v = 0;
    bench_op(OP_DFW_FEATURE, 0, &v);
    if (!on)
        return conns;
    v = 1;
    bench_op(OP_DFW_FEATURE, 0, &v);
    w.learn();
    uint32_t open = 0;
    hsw_mem_frame f, out;
    for (uint32_t n = 0; n < conns; n++) {
        const uint32_t a = ip_of(n);
        bool ok = true;
        f.data = tcp_frame(MAC_B, MAC_A, a, IP_B, 20000, 80, SYN, 100, 0);
        hsw_netdev_mem_inject(w.port[0], &f, 1);
        ok = ok && hsw_netdev_mem_pop(w.port[1], &out);
        f.data = tcp_frame(MAC_A, MAC_B, IP_B, a, 80, 20000, SYN | ACK, 500, 101);
        hsw_netdev_mem_inject(w.port[1], &f, 1);
        ok = ok && hsw_netdev_mem_pop(w.port[0], &out);
        f.data = tcp_frame(MAC_B, MAC_A, a, IP_B, 20000, 80, ACK, 101, 501);
        hsw_netdev_mem_inject(w.port[0], &f, 1);
        ok = ok && hsw_netdev_mem_pop(w.port[1], &out);
        open += ok;
        w.drain();
    }
    return open;
}

// Lists of 64 data segments that take the connections in turn.
std::vector<std::vector<hsw_mem_frame>> data_lists(uint32_t conns)
{
    std::vector<std::vector<hsw_mem_frame>> lists((conns + 63) / 64);
    for (uint32_t i = 0; i < lists.size() * 64; i++) {
        hsw_mem_frame f;
        f.data = tcp_frame(MAC_B, MAC_A, ip_of(i % conns), IP_B, 20000, 80, ACK, 101, 501);
        lists[i / 64].push_back(f);
    }
    return lists;
}

// One list in, what reached the receiver out: the frames delivered.
uint64_t send_list(bench_world &w, const std::vector<std::vector<hsw_mem_frame>> &lists, size_t &k)
{
    hsw_netdev_mem_inject(w.port[0], lists[k].data(), (uint32_t)lists[k].size());
    k = k + 1 < lists.size() ? k + 1 : 0;
    uint64_t delivered = 0;
    hsw_mem_frame out;
    while (hsw_netdev_mem_pop(w.port[1], &out))
        delivered++;
    return delivered;
}

// Args: connections, firewall (0 off, 1 on).
void BM_EstablishedData(benchmark::State &state)
{
    bench_world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host did not start");
        return;
    }
    const uint32_t conns = (uint32_t)state.range(0);
    w.learn();
    const uint32_t open = firewall(w, state.range(1) != 0, conns);
    const std::vector<std::vector<hsw_mem_frame>> lists = data_lists(conns);
    uint64_t delivered = 0;
    size_t k = 0;
    for (auto _ : state)
        delivered += send_list(w, lists, k);
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations() * 64, benchmark::Counter::kIsRate);
    state.counters["delivered"] = (double)delivered / (double)(state.iterations() * 64);
    state.counters["opened"] = (double)open / conns;
    firewall(w, false, 0);
}
BENCHMARK(BM_EstablishedData)
    ->ArgsProduct({{1, 1000, 10000}, {0, 1}})
    ->ArgNames({"conns", "dfw"})
    ->UseRealTime();

// The callgrind run: each case warmed by a pass over its connections (and
// 16 lists more) before its counted lists.
int callgrind_run(uint64_t count)
{
    bench_world &w = the_world();
    if (!w.ok) {
        fprintf(stderr, "bench_dfw_path: the in-process host did not start\n");
        return 1;
    }
    for (uint32_t conns : {1u, 1000u, 10000u})
        for (int on : {0, 1}) {
            w.learn();
            const uint32_t open = firewall(w, on != 0, conns);
            const std::vector<std::vector<hsw_mem_frame>> lists = data_lists(conns);
            size_t k = 0;
            uint64_t delivered = 0;
            for (size_t i = 0; i < lists.size() + 16; i++)
                send_list(w, lists, k);
            const std::string name = bench_callgrind_count(
                count, [&] { delivered += send_list(w, lists, k); },
                [&] {
                    return "conns=" + std::to_string(conns) + " dfw=" + std::to_string(on) +
                           " frames=" + std::to_string(count * 64);
                });
            firewall(w, false, 0);
            if (open != conns || delivered != count * 64) {
                fprintf(stderr, "bench_dfw_path: %s: %u of %u opened, %lu of %lu delivered\n", name.c_str(), open,
                        conns, (unsigned long)delivered, (unsigned long)(count * 64));
                return 1;
            }
        }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return bench_callgrind_main(argc, argv, callgrind_run);
}
