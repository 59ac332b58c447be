// The benches' `--callgrind N` mode, run under valgrind --tool=callgrind
// --collect-atstart=no: a counted section per case, each its own dump
// (instructions per frame or lookup: the dump's total over its count).
#pragma once
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

// step() count times with callgrind's collection on, then one dump named
// name() (made once the collection is off, so that its memory is no part of
// the counted section's): that name. A template, so that the counted loop
// is the caller's own code.
template <class Step, class Name>
std::string bench_callgrind_count(uint64_t count, Step &&step, Name &&name) {
  CALLGRIND_TOGGLE_COLLECT;
  for (uint64_t i = 0; i < count; i++)
    step();
  CALLGRIND_TOGGLE_COLLECT;
  std::string dump = name();
  CALLGRIND_DUMP_STATS_AT(dump.c_str());
  return dump;
}

// The same, with prepare() before each step outside the counted section
// (the collection is on around each step alone).
template <class Prepare, class Step, class Name>
std::string bench_callgrind_count_each(uint64_t count, Prepare &&prepare, Step &&step, Name &&name) {
  for (uint64_t i = 0; i < count; i++) {
    prepare();
    CALLGRIND_TOGGLE_COLLECT;
    step();
    CALLGRIND_TOGGLE_COLLECT;
  }
  std::string dump = name();
  CALLGRIND_DUMP_STATS_AT(dump.c_str());
  return dump;
}

// One case of a frame-size run: its name and the argument its start takes.
struct bench_callgrind_case {
    const char *name;
    uint32_t arg;
};

// Each case at 64-, 512- and 1,500-byte frames: start(arg, size) sets the
// case up with its list of 64 frames (false: it could not), 16 lists warm
// it, then count lists are counted in the dump "case=C size=S frames=F";
// send(delivered) sends one list and adds the frames that arrived, stop()
// ends the case. 1, with a line on stderr, when a case could not start or
// lost frames.
template <class Start, class Send, class Stop>
int bench_callgrind_sizes(const char *prog, std::initializer_list<bench_callgrind_case> cases, uint64_t count,
                          Start &&start, Send &&send, Stop &&stop)
{
    for (const bench_callgrind_case &c : cases)
        for (size_t size : {64, 512, 1500}) {
            if (!start(c.arg, size)) {
                fprintf(stderr, "%s: %s: the host did not start or took no session\n", prog, c.name);
                return 1;
            }
            uint64_t delivered = 0;
            for (int i = 0; i < 16; i++)
                send(delivered);
            delivered = 0;
            const std::string dump = bench_callgrind_count(
                count, [&] { send(delivered); },
                [&] {
                    return std::string("case=") + c.name + " size=" + std::to_string(size) +
                           " frames=" + std::to_string(count * 64);
                });
            stop();
            if (delivered != count * 64) {
                fprintf(stderr, "%s: %s: %lu of %lu delivered\n", prog, dump.c_str(), (unsigned long)delivered,
                        (unsigned long)(count * 64));
                return 1;
            }
        }
    return 0;
}

// A bench's main(): `PROG --callgrind LISTS` returns callgrind_run(LISTS);
// any other command line runs the registered benchmarks.
int bench_callgrind_main(int argc, char **argv,
                         int (*callgrind_run)(uint64_t lists));
