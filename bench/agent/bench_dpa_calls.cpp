// Call round trips per second through the data path's device: an operation
// without buffers (op 2; while its row is empty the dispatcher answers 2
// after the lookup), a 1148-byte
// in-and-out record (op 234) and a 256 KiB answer (op 233), with one and
// with four client threads, each on its own open of the device; and the two
// small reads an exported NetFlow datagram makes (uptime, op 381; wall
// clock, op 1011), one thread.
//
//   ./build/bench/bench_agent          (starts hswhost under a temporary host root)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dpcall.h"
#include "hostproc.h"

namespace {

hostproc::host_proc *host;

struct call_case {
    uint16_t opcode;
    uint32_t len;
};

void BM_call(benchmark::State &state, call_case c)
{
    int fd = dpcall::open_device();
    if (fd < 0) {
        state.SkipWithError("cannot open the data path's device");
        return;
    }
    dpcall::op o;
    o.opcode = c.opcode;
    o.mode = (uint8_t)dpcall::mode_of(c.opcode);
    o.buf1.assign(c.len, 0);
    for (auto _ : state) {
        dpcall::result r = dpcall::call(fd, o);
        // Whatever the handler answers (op 2 is refused while its row is
        // empty); only a call that did not reach the dispatcher stops the run.
        if (r.status == 0xFFFFFFFFu) {
            state.SkipWithError(("status " + std::to_string(r.status)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)c.len);
    dpcall::close_device(fd);
}

BENCHMARK_CAPTURE(BM_call, op2_no_buffers, call_case{2, 0})->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_call, op234_1148_bytes, call_case{234, 1148})->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_call, op233_256KiB, call_case{233, 0x40000})->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_call, op381_uptime, call_case{381, 8})->UseRealTime();
BENCHMARK_CAPTURE(BM_call, op1011_wall_clock, call_case{1011, 16})->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    char root[] = "/tmp/hsw-bench-XXXXXX";
    if (!mkdtemp(root))
        return 2;
    setenv("HSW_HOST_ROOT", root, 1);
    host = new hostproc::host_proc;
    if (!host->start(hostproc::build_dir() + "/modules", {})) {
        fprintf(stderr, "hswhost did not start: %s\n", host->seen.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host->stop();
    delete host;
    hostproc::sh(std::string("rm -rf ") + root);
    return 0;
}
