// Remote VTEP lists: 10,000 VTEPs over 100 segment domains (100 each)
// through operation 938 in batches of 30, as the L2 agent sends the
// supervisor's lists (the data path loaded in the in-process test host),
// and the stale sweep that removes them all (a DSN raise of the 100
// domains, operation 743 without any sent again); beside the same 10,000
// through "bridge -batch" as "fdb append 00:00:00:00:00:00 dev vxN dst IP"
// on 100 Linux vxlan devices in a network namespace (root only; skipped
// otherwise). The goal is at least the kernel's rate.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/qk_bd.h"
#include "overlay/qk_vtep.h"
#include "test_host.h"
#include "vmk/vmk_module.h"

namespace {

// Segment s uses 7400 + s both as software domain and as segment id. 100 VTEPs in batches of 30
// make calls of 30, 30, 30 and 10.
constexpr uint32_t SEGMENTS = 100, PER_SEGMENT = 100, BATCH = 30, SWBD = 7400;

// The shift binds tighter than the or, so segment 2, index 4 gives 11.0.2.5. The last byte runs
// from 1 to 100 and never carries into the segment's byte.
uint32_t vtep_ip(uint32_t seg, uint32_t i) { return 0x0b000000u | seg << 8 | (i + 1); }

struct world {
    hsw_test_host host;
    std::vector<uint32_t> hwbd;
    bool ok = false;
    world()
    {
        if (!host.start())
            return;
        // Calls into the data path are made inside its module scope, here and in both benches that
        // use this world.
        hsw_module_scope scope(host.qssnet_id());
        for (uint32_t s = 0; s < SEGMENTS; s++) {
            qk_bd_info info{};
            info.vdc = 1;
            info.swbd = SWBD + s;
            info.seg_id = SWBD + s;
            info.bd_type = QK_BD_TYPE_SEGMENT;
            info.vxlan_mode = 1;
            // A domain counts only if it was created, maps to a nonzero hardware domain and has a
            // VTEP list; one failure leaves ok false.
            if (qk_create_bd(0, &info) != 0 || qk_swbd_to_hwbd(SWBD + s) == 0 ||
                !qk_vtep_bd_get_list(qk_swbd_to_hwbd(SWBD + s)))
                return;
            hwbd.push_back(qk_swbd_to_hwbd(SWBD + s));
        }
        ok = true;
    }
    // Walks each domain's list from a zeroed record until qk_vtep_get_next returns nonzero. A full
    // install should give 10,000, a complete sweep 0.
    uint32_t listed()
    {
        uint32_t n = 0;
        for (uint32_t h : hwbd) {
            qk_vtep_next_rec_t r{};
            while (qk_vtep_get_next(h, &r) == 0)
                n++;
        }
        return n;
    }
};

// Built on first use and shared by both data-path benches. Each of their iterations ends with a
// sweep, so the next one starts from empty lists.
world &the_world()
{
    static world w;
    return w;
}

// The batches of one round: every segment's 100 VTEPs, 30 a call.
std::vector<std::vector<uint32_t>> batches()
{
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t s = 0; s < SEGMENTS; s++)
        for (uint32_t first = 0; first < PER_SEGMENT; first += BATCH) {
            uint32_t n = PER_SEGMENT - first < BATCH ? PER_SEGMENT - first : BATCH;
            // A batch is the domain, the item count and then four words for each item, the address
            // first. There are 400 batches in all.
            std::vector<uint32_t> w = {SWBD + s, n};
            for (uint32_t i = first; i < first + n; i++) {
                const uint32_t item[4] = {vtep_ip(s, i), 0, 1 + i % 8, 0};
                w.insert(w.end(), item, item + 4);
            }
            out.push_back(w);
        }
    return out;
}

void install(std::vector<std::vector<uint32_t>> &b)
{
    for (std::vector<uint32_t> &w : b) {
        // Counts the items alone, without the two leading words. It is set anew for every call
        // because it is passed by pointer.
        uint32_t count = w[1] * QK_VTEP_BATCH_ITEM;
        qk_vtep_list_update_batched_entries(0, w.data(), &count);
    }
}

// The DSN raise of every segment and the sweep of all slots.
void sweep()
{
    std::vector<uint32_t> ids = {SEGMENTS};
    for (uint32_t s = 0; s < SEGMENTS; s++)
        ids.push_back(SWBD + s);
    // The size in bytes of the number of domains and their ids: 101 words, 404 bytes.
    uint32_t count = (uint32_t)(ids.size() * 4);
    // This must come before the removal, because raising the DSN without sending the entries again
    // is what makes them stale.
    qk_increment_vtep_bd_dsn_batched(0, ids.data(), &count);
    std::vector<uint8_t> stale(QK_VTEP_STALE_REQ_SIZE, 0);
    const uint32_t head[2] = {0x2, SEGMENTS};
    memcpy(stale.data(), head, sizeof head);
    for (uint32_t s = 0; s < SEGMENTS; s++) {
        const uint32_t swbd = SWBD + s;
        // The ids follow the two-word head, so the one of segment 5 lies at offset 28.
        memcpy(stale.data() + 8 + 4 * s, &swbd, 4);
    }
    stale[QK_VTEP_STALE_ALL_SLOTS] = 1;
    const uint32_t bytes = QK_VTEP_STALE_SLOT_BYTES;
    memcpy(stale.data() + QK_VTEP_STALE_SLOTS, &bytes, 4);
    uint32_t len = QK_VTEP_STALE_REQ_SIZE;
    qk_remove_dirty_vteps(0, stale.data(), &len);
}

void BM_Op938Installs(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host or its segments did not start");
        return;
    }
    hsw_module_scope scope(w.host.qssnet_id());
    std::vector<std::vector<uint32_t>> b = batches();
    for (auto _ : state) {
        install(b);
        // The check and the sweep are not timed. The sweep is still needed, since otherwise the
        // next iteration would send entries that are already listed.
        state.PauseTiming();
        state.counters["listed"] = (double)w.listed();
        sweep();
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * SEGMENTS * PER_SEGMENT);
}
BENCHMARK(BM_Op938Installs)->Unit(benchmark::kMillisecond);

void BM_StaleSweep(benchmark::State &state)
{
    world &w = the_world();
    if (!w.ok) {
        state.SkipWithError("the in-process host or its segments did not start");
        return;
    }
    hsw_module_scope scope(w.host.qssnet_id());
    std::vector<std::vector<uint32_t>> b = batches();
    for (auto _ : state) {
        // The reverse of BM_Op938Installs: filling the lists is untimed, the sweep is timed, and
        // "left" shows how many entries survived it.
        state.PauseTiming();
        install(b);
        state.ResumeTiming();
        sweep();
        state.PauseTiming();
        state.counters["left"] = (double)w.listed();
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * SEGMENTS * PER_SEGMENT);
}
BENCHMARK(BM_StaleSweep)->Unit(benchmark::kMillisecond);

int sh(const std::string &cmd) { return system(cmd.c_str()); }

void BM_KernelFdbAppend(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root: a network namespace with vxlan devices");
        return;
    }
    // The process id in the name keeps simultaneous runs from sharing a namespace or files.
    std::string ns = "hswbvt" + std::to_string(getpid()), file = "/tmp/" + ns + ".batch";
    std::string devs;
    for (uint32_t s = 0; s < SEGMENTS; s++)
        devs += "link add vx" + std::to_string(s) + " type vxlan id " + std::to_string(SWBD + s) +
                " dstport 4789 local 10.0.0.1 nolearning\nlink set vx" + std::to_string(s) + " up\n";
    FILE *f = fopen((file + ".links").c_str(), "w");
    fwrite(devs.data(), 1, devs.size(), f);
    fclose(f);
    if (sh("ip netns add " + ns) != 0 || sh("ip -n " + ns + " -batch " + file + ".links") != 0) {
        state.SkipWithError("no vxlan devices");
        // Either command may have failed, so the namespace may not exist; the error output of the
        // deletion is dropped for that case.
        sh("ip netns del " + ns + " 2>/dev/null");
        unlink((file + ".links").c_str());
        return;
    }
    std::string adds, dels;
    for (uint32_t s = 0; s < SEGMENTS; s++)
        for (uint32_t i = 0; i < PER_SEGMENT; i++) {
            const uint32_t ip = vtep_ip(s, i);
            char line[96];
            snprintf(line, sizeof line, "00:00:00:00:00:00 dev vx%u dst %u.%u.%u.%u\n", s, ip >> 24, ip >> 16 & 255,
                     ip >> 8 & 255, ip & 255);
            adds += std::string("fdb append ") + line;
            dels += std::string("fdb del ") + line;
        }
    f = fopen(file.c_str(), "w");
    fwrite(adds.data(), 1, adds.size(), f);
    fclose(f);
    f = fopen((file + ".del").c_str(), "w");
    fwrite(dels.data(), 1, dels.size(), f);
    fclose(f);
    for (auto _ : state) {
        // The time includes starting the shell, ip and bridge, once for all 10,000 entries.
        if (sh("ip netns exec " + ns + " bridge -batch " + file) != 0)
            state.SkipWithError("bridge -batch failed");
        state.PauseTiming();
        // Takes the entries off again with the clock stopped, so that the next round appends to
        // empty lists.
        sh("ip netns exec " + ns + " bridge -batch " + file + ".del");
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * SEGMENTS * PER_SEGMENT);
    // Deleting the namespace also removes the vxlan devices in it.
    sh("ip netns del " + ns);
    unlink(file.c_str());
    unlink((file + ".del").c_str());
    unlink((file + ".links").c_str());
}
// Real time is used because the work is done in child processes, whose CPU time the bench's own
// would not show.
BENCHMARK(BM_KernelFdbAppend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
