// Frames per second of a local SPAN session: the data-path module in the
// process (the test host), four virtual NICs on in-process backends on one
// access VLAN, IPv4/UDP frames of 64, 512 and 1,500 bytes from A to B in
// lists of 64. "Forward": no session; "Mirrored": A's receive direction
// copied to D; "Unmonitored": A to B while E's receive direction is copied
// to D. Frames and copies are taken off the backends.
//
// `bench_span --callgrind LISTS` runs each case and size LISTS lists long
// under callgrind's collection (valgrind --tool=callgrind
// --collect-atstart=no), one dump each named "case=C size=S frames=F"
// (instructions per frame: the dump's total over F).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_callgrind.h"
#include "bench_world.h"
#include "monitor/qk_span.h"

namespace {

constexpr uint32_t LTL_A = 50, LTL_E = 53, LTL_D = 52, SESSION = 1;
const std::vector<bench_mac> MAC = {{0x02, 0, 0, 0xbf, 0, 1}, {0x02, 0, 0, 0xbf, 0, 2}, {0x02, 0, 0, 0xbf, 0, 3},
                                    {0x02, 0, 0, 0xbf, 0, 4}};
enum { A, B, D, E };

struct world : bench_world {
    world() : bench_world("dvsm", MAC)
    {
        if (!ok)
            return;
        // The SPAN port on its VLAN, as the agent leaves it.
        uint32_t one = 1;
        bench_op(43, QK_SPAN_LTL, &one);
        uint8_t cbl[6] = {1, 0, 1, 0, 0, 0};
        bench_op(74, QK_SPAN_LTL, cbl);
    }

    // Session 1 copying the receive direction of source to D, or none.
    void session(uint32_t source)
    {
        bench_op_key(246, 0);
        if (!source)
            return;
        qk_span_ssn_data d{};
        d.ssn_id = SESSION;
        qk_span_dest_req dst{};
        dst.ssn_id = SESSION;
        dst.dest_ltl = LTL_D;
        qk_span_src_req src{SESSION, source, 1};
        if (bench_op(99, 0, &d) != 0 || bench_op(158, SESSION, &dst) != 0 || bench_op(160, SESSION, &src) != 0)
            ok = false;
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

// The callgrind run: the cases at each frame size.
int callgrind_run(uint64_t count)
{
    world &w = the_world();
    std::vector<hsw_mem_frame> list;
    uint64_t copies = 0;
    return bench_callgrind_sizes(
        "bench_span", {{"Forward", 0}, {"Mirrored", LTL_A}, {"Unmonitored", LTL_E}}, count,
        [&](uint32_t arg, size_t size) {
            w.session(arg);
            if (!w.ok)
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
