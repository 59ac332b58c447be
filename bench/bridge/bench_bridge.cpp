// MAC table: frame lookups and source learning (the refresh of a known
// address, as every frame does) per second, at 1k, 8k and 32k entries, on
// 1, 4 and 8 threads. The entries are spread over eight domains; the last
// 1000 places of a full table are vNIC MACs. "chain" is the mean length of
// the chains that hold nodes, so the cost of longer chains shows between the
// table sizes.
//
// `bench_bridge --callgrind N` makes N lookups at each table size under
// callgrind's collection (valgrind --tool=callgrind --collect-atstart=no),
// one dump per size; bench/bridge/lookup_figures.sh prints instructions a
// lookup beside the timed figures.
#include <benchmark/benchmark.h>

#include <string>
#include <mutex>
#include <vector>

#include "bench_callgrind.h"
#include "bridge_env.h"
#include "platform/qk_defer.h"

namespace {

constexpr uint32_t DOMAINS = 8;
constexpr uint32_t FIRST_VETH = 60;

struct key {
    uint8_t mac[6];
    uint16_t bd;
    uint32_t ltl;
};

struct table {
    uint32_t entries = 0;
    uint32_t bds[DOMAINS] = {};
    std::vector<key> keys;
};

table &tab()
{
    static table t;
    return t;
}

std::mutex setup_mu;

// (Re)fills the table with n entries.
void fill(uint32_t n)
{
    std::lock_guard<std::mutex> g(setup_mu);
    table &t = tab();
    if (t.entries == n)
        return;
    if (t.entries != 0)
        bt::down();
    bt::up();
    for (uint32_t l = FIRST_VETH; l < FIRST_VETH + 64; l++)
        bt::ports(l).valid = true;
    for (uint32_t d = 0; d < DOMAINS; d++)
        t.bds[d] = bt::vlan_bd((uint16_t)(100 + d), 100 + d);
    t.keys.clear();
    for (uint32_t i = 0; i < n; i++) {
        key k;
        bt::mac_of(i * 2654435761u, k.mac);
        k.bd = (uint16_t)t.bds[i % DOMAINS];
        k.ltl = FIRST_VETH + i % 64;
        if (i < QK_FT_MAX_DYNAMIC) {
            if (bridge_rtupdate(&ft, k.mac, 0, 0, k.ltl, nullptr, 0, k.bd) != 0)
                abort();
        } else {
            bridge_rtnode *node = qk_rtnode_alloc();
            memcpy(node->brt_mac, k.mac, 6);
            node->brt_ltl = k.ltl;
            node->brt_macflags = BRT_MACF_VNIC;
            node->brt_flags = IFBAF_STATIC;
            if (bridge_rtnode_insert(&ft, node, k.bd) != 0)
                abort();
        }
        t.keys.push_back(k);
    }
    t.entries = n;
}

double mean_chain()
{
    uint32_t used = 0;
    uint64_t nodes = 0;
    for (uint32_t i = 0; i < ft.rt_nslots; i++)
        if (ft.rt_slots[i].count) {
            used++;
            nodes += ft.rt_slots[i].count;
        }
    return used ? (double)nodes / used : 0;
}

// The share of entries past the slot's first line of key words (the
// lookups that read a second line), and past the second.
double share_past(uint32_t words)
{
    uint64_t past = 0, nodes = 0;
    for (uint32_t i = 0; i < ft.rt_nslots; i++) {
        uint32_t c = ft.rt_slots[i].count;
        nodes += c;
        past += c > words ? c - words : 0;
    }
    return nodes ? (double)past / nodes : 0;
}

void lookup_loop(benchmark::State &state, bool section)
{
    if (state.thread_index() == 0)
        fill((uint32_t)state.range(0));
    // The loop's start waits for every thread, so the others see the filled table.
    const table &t = tab();
    uint32_t i = (uint32_t)state.thread_index() * 7919u;
    uint64_t hits = 0;
    for (auto _ : state) {
        const key &k = t.keys[i++ % t.keys.size()];
        if (section)
            qk_dp_read_begin();
        hits += bridge_rtlookup(&ft, k.mac, k.bd) == k.ltl;
        if (section)
            qk_dp_read_end();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["chain"] = mean_chain();
        state.counters["past_line0"] = share_past(BRIDGE_RT_INDEX_LINE0);
        state.counters["past_line1"] = share_past(BRIDGE_RT_INDEX_LINE1);
    }
}

// A lookup alone, and inside a frame-path reader section of its own (the
// scheduler opens one section per run of many frames).
void BM_Lookup(benchmark::State &state)
{
    lookup_loop(state, false);
}

void BM_LookupInSection(benchmark::State &state)
{
    lookup_loop(state, true);
}

// The loop of BM_Lookup with a call that does no lookup in place of the
// lookup: what the key stream and the loop cost at each table size.
[[gnu::noinline]] uint32_t no_lookup(const uint8_t *mac, uint32_t bd)
{
    asm volatile("" ::: "memory");
    return mac[5] + bd;
}

void BM_LookupLoopOnly(benchmark::State &state)
{
    fill((uint32_t)state.range(0));
    const table &t = tab();
    uint32_t i = 0;
    uint64_t hits = 0;
    for (auto _ : state) {
        const key &k = t.keys[i++ % t.keys.size()];
        hits += no_lookup(k.mac, k.bd) == k.ltl;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}

void BM_Learn(benchmark::State &state)
{
    if (state.thread_index() == 0)
        fill((uint32_t)state.range(0));
    const table &t = tab();
    uint32_t i = (uint32_t)state.thread_index() * 7919u;
    int32_t bad = 0;
    for (auto _ : state) {
        const key &k = t.keys[i++ % QK_FT_MAX_DYNAMIC % t.keys.size()];
        bad |= bridge_rtupdate(&ft, k.mac, 0, 0, k.ltl, nullptr, 0, k.bd);
    }
    benchmark::DoNotOptimize(bad);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        state.counters["chain"] = mean_chain();
}

BENCHMARK(BM_Lookup)->Arg(1000)->Arg(2048)->Arg(8000)->Arg(32000)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_LookupLoopOnly)->Arg(1000)->Arg(8000)->Arg(32000)->UseRealTime();
BENCHMARK(BM_LookupInSection)->Arg(32000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Learn)->Arg(1000)->Arg(8000)->Arg(32000)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

int callgrind_run(uint64_t lookups)
{
    for (uint32_t n : {1000u, 2048u, 8000u, 32000u}) {
        fill(n);
        const table &t = tab();
        uint64_t hits = 0;
        for (uint32_t i = 0; i < t.keys.size(); i++)  // warm
            hits += bridge_rtlookup(&ft, t.keys[i].mac, t.keys[i].bd) == t.keys[i].ltl;
        uint64_t i = 0;
        bench_callgrind_count(
            lookups,
            [&] {
                const key &k = t.keys[i++ % t.keys.size()];
                hits += bridge_rtlookup(&ft, k.mac, k.bd) == k.ltl;
            },
            [&] { return "lookup entries=" + std::to_string(n) + " lookups=" + std::to_string(lookups); });
        if (hits != t.keys.size() + lookups)
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    return bench_callgrind_main(argc, argv, callgrind_run);
}
