// Remote MAC installs: 10,000 distributed MACs into a segment domain in MAC
// distribution through operation 739 in calls of 50, as the VXLAN agent
// sends them (the data path in process), beside the same 10,000 entries
// through "bridge -batch" as "fdb append MAC dev vx dst IP" on a Linux vxlan
// device in a network namespace (root only; skipped otherwise). The goal is
// at least half the kernel's rate. Each round removes what it installed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/qk_mac_missing.h"
#include "bridge_env.h"

namespace {

// Three domains: a domain holds at most 4096 entries.
constexpr uint32_t MACS = 10000, BATCH = 50, SWBD = 500, DOMAINS = 3;

void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// The calls of one round: add (1) or remove (0) every MAC; a call holds the
// MACs of one domain.
std::vector<std::vector<uint8_t>> batches(uint32_t add)
{
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t first = 0; first < MACS; first += BATCH) {
        uint32_t swbd = SWBD + (first / BATCH) % DOMAINS;
        std::vector<uint8_t> b(4 + 72 * BATCH);
        put32(b.data(), BATCH);
        for (uint32_t i = 0; i < BATCH; i++) {
            uint8_t *e = b.data() + 4 + 72 * i;
            put32(e, 0x1c010000 + first + i);
            put32(e + 4, add);
            put32(e + 8, swbd);
            bt::mac_of(first + i + 1, e + 12);
            put32(e + 20, 10);
            put32(e + 24, 0x0a000002 + (first + i) % 4);
            e[68] = 3;
        }
        out.push_back(b);
    }
    return out;
}

void BM_Op739Installs(benchmark::State &state)
{
    bt::up();
    uint32_t seg[DOMAINS];
    for (uint32_t d = 0; d < DOMAINS; d++) {
        seg[d] = bt::segment_bd(5000 + d, SWBD + d, QK_BD_FEATURE_MACDISTR);
        qk_bd_store(&qk_bd_ptr(seg[d])->vxlan_mode, 1);
    }
    std::vector<std::vector<uint8_t>> add = batches(1), del = batches(0);
    for (auto _ : state) {
        for (std::vector<uint8_t> &b : add) {
            uint32_t count = 72 * BATCH;
            qk_update_bulk_swinstall_macs(0, b.data(), &count);
        }
        state.PauseTiming();
        uint32_t held = 0;
        for (uint32_t h : seg)
            held += bt::entries_in(h);
        state.counters["installed"] = (double)held;
        for (std::vector<uint8_t> &b : del) {
            uint32_t count = 72 * BATCH;
            qk_update_bulk_swinstall_macs(0, b.data(), &count);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * MACS);
    bt::down();
}
BENCHMARK(BM_Op739Installs)->Unit(benchmark::kMillisecond);

int sh(const std::string &cmd) { return system(cmd.c_str()); }

void BM_KernelFdbAppend(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root: a network namespace with a vxlan device");
        return;
    }
    std::string ns = "hswbvx" + std::to_string(getpid()), file = "/tmp/" + ns + ".batch";
    if (sh("ip netns add " + ns) != 0 ||
        sh("ip -n " + ns + " link add vx0 type vxlan id 5000 dstport 4789 local 10.0.0.1 nolearning") != 0 ||
        sh("ip -n " + ns + " link set vx0 up") != 0) {
        state.SkipWithError("no vxlan device");
        sh("ip netns del " + ns + " 2>/dev/null");
        return;
    }
    std::string adds, dels;
    for (uint32_t i = 0; i < MACS; i++) {
        uint8_t m[6];
        bt::mac_of(i + 1, m);
        char line[96];
        snprintf(line, sizeof line, "%02x:%02x:%02x:%02x:%02x:%02x dev vx0", m[0], m[1], m[2], m[3], m[4], m[5]);
        adds += std::string("fdb append ") + line + " dst 10.0.0." + std::to_string(2 + i % 4) + "\n";
        dels += std::string("fdb del ") + line + " dst 10.0.0." + std::to_string(2 + i % 4) + "\n";
    }
    FILE *f = fopen(file.c_str(), "w");
    fwrite(adds.data(), 1, adds.size(), f);
    fclose(f);
    f = fopen((file + ".del").c_str(), "w");
    fwrite(dels.data(), 1, dels.size(), f);
    fclose(f);
    for (auto _ : state) {
        if (sh("ip netns exec " + ns + " bridge -batch " + file) != 0)
            state.SkipWithError("bridge -batch failed");
        state.PauseTiming();
        sh("ip netns exec " + ns + " bridge -batch " + file + ".del");
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * MACS);
    sh("ip netns del " + ns);
    unlink(file.c_str());
    unlink((file + ".del").c_str());
}
BENCHMARK(BM_KernelFdbAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
