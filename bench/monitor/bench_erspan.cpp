// Frames per second of an ERSPAN session: the data-path module in the
// process (the test host), four virtual NICs on in-process backends on one
// access VLAN, IPv4/UDP frames of 64, 512 and 1,500 bytes from A to B in
// lists of 64. "Forward": no session; "TypeII", "TypeIII": A's receive
// direction wrapped for the collector behind D and sent from the
// L3-control vmknic E. Frames and ERSPAN copies are taken off the backends.
//
// `bench_erspan --callgrind LISTS` runs each case and size LISTS lists long
// under callgrind's collection (valgrind --tool=callgrind
// --collect-atstart=no), one dump each named "case=C size=S frames=F"
// (instructions per frame: the dump's total over F).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <hsw/qk_stun.h>

#include <cstring>
#include <vector>

#include "bench_callgrind.h"
#include "bench_world.h"
#include "monitor/qk_span.h"

namespace {

constexpr uint32_t LTL_A = 50, LTL_E = 53, SESSION = 1;
constexpr uint32_t SRC_IP = 0x0a1b0005, COLL_IP = 0x0a1b0009;  // 10.27.0.5, 10.27.0.9
const std::vector<bench_mac> MAC = {{0x02, 0, 0, 0xbe, 0, 1}, {0x02, 0, 0, 0xbe, 0, 2}, {0x02, 0, 0, 0xbe, 0, 3},
                                    {0x02, 0, 0, 0xbe, 0, 4}};
const bench_mac MAC_COLL = {0x02, 0, 0, 0xbe, 0, 9};
enum { A, B, D, E };

// The collector's answer to E's request, from behind D.
std::vector<uint8_t> arp_reply()
{
    std::vector<uint8_t> f(60, 0);
    memcpy(f.data(), MAC[E].data(), 6);
    memcpy(f.data() + 6, MAC_COLL.data(), 6);
    const uint8_t body[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2};
    memcpy(f.data() + 12, body, sizeof body);
    memcpy(f.data() + 22, MAC_COLL.data(), 6);
    uint32_t spa = htonl(COLL_IP), tpa = htonl(SRC_IP);
    memcpy(f.data() + 28, &spa, 4);
    memcpy(f.data() + 32, MAC[E].data(), 6);
    memcpy(f.data() + 38, &tpa, 4);
    return f;
}

struct world : bench_world {
    world() : bench_world("dvse", MAC)
    {
        if (!ok)
            return;
        // The SPAN port on its VLAN, as the agent leaves it; E the
        // L3-control vmknic with the tunnel's address.
        uint32_t one = 1, len = 6;
        bench_op(43, QK_SPAN_LTL, &one);
        uint8_t cbl[6] = {1, 0, 1, 0, 0, 0};
        bench_op(74, QK_SPAN_LTL, cbl);
        uint8_t mac_e[6];
        memcpy(mac_e, MAC[E].data(), 6);
        if (bench_op_count(67, LTL_E, mac_e, &len) != 0 || bench_op(238, LTL_E, &one) != 0)
            ok = false;
        qk_span_set_dp_ip_addr(htonl(SRC_IP));
    }

    // Session 1 of header version hdrver (0: none) wrapping A's receive
    // direction; true once a frame of A reaches D wrapped.
    bool session(uint32_t hdrver)
    {
        bench_op_key(246, 0);
        if (!hdrver)
            return true;
        qk_span_ssn_data d{};
        d.ssn_id = SESSION;
        d.ssn_type = QK_SPAN_TYPE_ERSPAN;
        d.dest_ip = COLL_IP;
        d.erspan_id = 100;
        d.ttl = 64;
        d.dscp = 46;
        d.mtu = 9000;
        d.hdrver = hdrver;
        qk_span_src_req src{SESSION, LTL_A, 1};
        if (bench_op(448, 0, &d) != 0 || bench_op(160, SESSION, &src) != 0)
            return false;
        learn();
        hsw_mem_frame f;
        f.data = arp_reply();
        hsw_netdev_mem_inject(port[D], &f, 1);
        drain();
        f.data = bench_udp_frame(MAC[B], MAC[A], 999);
        hsw_netdev_mem_inject(port[A], &f, 1);
        size_t wrapped = 0;
        hsw_mem_frame out;
        while (hsw_netdev_mem_pop(port[D], &out))
            wrapped += out.data.size() > f.data.size() && out.data[23] == 47;
        drain();
        return wrapped == 1;
    }
};

world &the_world()
{
    static world w;
    return w;
}

// The list of 64 frames from A to B.
std::vector<hsw_mem_frame> frames(size_t size)
{
    std::vector<hsw_mem_frame> list(64);
    for (uint32_t i = 0; i < 64; i++)
        list[i].data = bench_udp_frame(MAC[B], MAC[A], (uint16_t)(1000 + i), size);
    return list;
}

// The list into A; what B and D receive taken off and counted.
void send_list(world &w, std::vector<hsw_mem_frame> &list, uint64_t &delivered, uint64_t &copies)
{
    hsw_mem_frame out;
    hsw_netdev_mem_inject(w.port[A], list.data(), (uint32_t)list.size());
    while (hsw_netdev_mem_pop(w.port[B], &out))
        delivered++;
    while (hsw_netdev_mem_pop(w.port[D], &out))
        copies++;
}

void run(benchmark::State &state, uint32_t hdrver)
{
    world &w = the_world();
    if (!w.ok || !w.session(hdrver)) {
        state.SkipWithError("the in-process host did not start, refused the session or sent no ERSPAN frame");
        return;
    }
    const size_t size = (size_t)state.range(0);
    w.learn();
    std::vector<hsw_mem_frame> list = frames(size);
    uint64_t delivered = 0, copies = 0;
    for (auto _ : state)
        send_list(w, list, delivered, copies);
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
void BM_TypeII(benchmark::State &state)
{
    run(state, 2);
}
void BM_TypeIII(benchmark::State &state)
{
    run(state, 3);
}
BENCHMARK(BM_Forward)->Arg(64)->Arg(512)->Arg(1500)->UseRealTime();
BENCHMARK(BM_TypeII)->Arg(64)->Arg(512)->Arg(1500)->UseRealTime();
BENCHMARK(BM_TypeIII)->Arg(64)->Arg(512)->Arg(1500)->UseRealTime();

// The callgrind run: the cases at each frame size.
int callgrind_run(uint64_t count)
{
    world &w = the_world();
    std::vector<hsw_mem_frame> list;
    uint64_t copies = 0;
    return bench_callgrind_sizes(
        "bench_erspan", {{"Forward", 0}, {"TypeII", 2}, {"TypeIII", 3}}, count,
        [&](uint32_t arg, size_t size) {
            if (!w.ok || !w.session(arg))
                return false;
            w.learn();
            list = frames(size);
            return true;
        },
        [&](uint64_t &delivered) { send_list(w, list, delivered, copies); }, [&] { w.session(0); });
}

}  // namespace

int main(int argc, char **argv)
{
    return bench_callgrind_main(argc, argv, callgrind_run);
}
