// A frame bench's main(): the callgrind mode or the benchmarks.
#include "bench_callgrind.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

int bench_callgrind_main(int argc, char **argv,
                         int (*callgrind_run)(uint64_t lists)) {
  if (argc == 3 && strcmp(argv[1], "--callgrind") == 0)
    return callgrind_run(strtoull(argv[2], nullptr, 10));
  // Initialize takes the flags it knows out of argc and argv, so whatever is left over counts as
  // unrecognized and ends the run with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
