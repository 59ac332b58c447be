// Utility library: int32 hash table, bitset search and binary heap against
// the standard library.
#include <benchmark/benchmark.h>

#include <cstring>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

#include "bitset.h"
#include "qk_binheap.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

// Sets up the libraries the benches share and the global qk_datapath_heap, from which the hash
// tables are created; qk_heap_init therefore has to come before qk_heap_create.
struct Infra {
    Infra()
    {
        qk_heap_init();
        qk_mempool_init();
        qk_int32_list_init();
        qk_datapath_heap = qk_heap_create("datapath", 20480000, 73728000);
    }
};

// The local static runs the setup once, on the first call, however often the benchmark library
// enters a bench. A bench that uses the hash table, its pool or the binary heap calls this first.
Infra &infra()
{
    static Infra i;
    return i;
}

// The same seed gives the same keys, so both sides of a comparison work on equal input. Setting
// the low bit keeps 0 out and leaves 2^31 possible values; duplicates are not filtered out.
std::vector<uint32_t> keys(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (auto &k : v)
        k = rng() | 1;
    return v;
}

// ---- int32 hash table against std::unordered_map, both with as many buckets as keys.

void BM_Int32Hash_Insert(benchmark::State &state)
{
    infra();
    size_t n = state.range(0);
    auto ks = keys(n, 1);
    qk_mempool_t *pool = qk_int32hash_mempool_create("bench", 4);
    // The limit leaves 1024 entries of slack over the n keys, and the entries are allocated ahead
    // so that this cost stays out of the timed loop.
    qk_mempool_set_max(pool, n + 1024);
    qk_mempool_prealloc(pool, n);
    uint32_t buckets = n;  // load factor 1, as std::unordered_map keeps
    for (auto _ : state) {
        // Creating the table is timed along with the adds, as the map's construction and reserve
        // are in the bench below.
        qk_int32hash_tbl_t *t = qk_int32hash_tbl_create(qk_datapath_heap, buckets, nullptr, 4, pool);
        if (!t) {
            state.SkipWithError("table not created");
            break;
        }
        for (uint32_t k : ks)
            if (qk_int32hash_tbl_add(t, k, &k) != 0)
                state.SkipWithError("add failed");
        // Only building the table is measured, so the clock stands still while it is destroyed.
        state.PauseTiming();
        qk_int32hash_tbl_destroy(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    qk_mempool_destroy(pool);
}

void BM_UnorderedMap_Insert(benchmark::State &state)
{
    size_t n = state.range(0);
    auto ks = keys(n, 1);
    for (auto _ : state) {
        std::unordered_map<uint32_t, uint32_t> m;
        m.reserve(n);
        for (uint32_t k : ks)
            m[k] = k;
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        // Emptied while the clock is stopped; otherwise the destructor at the end of the scope
        // would free all the nodes in timed code.
        m = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Int32Hash_Lookup(benchmark::State &state)
{
    infra();
    size_t n = state.range(0);
    auto ks = keys(n, 1);
    auto probe = keys(n, 2);  // mostly misses
    // Even positions get stored keys, taken in steps of 14 so that the probes do not follow the
    // order of insertion: with n = 1000, probe[2] is ks[14] and probe[200] is ks[400]. Odd
    // positions keep the keys of seed 2.
    for (size_t i = 0; i < n; i += 2)
        probe[i] = ks[(i * 7) % n];  // half hits
    qk_mempool_t *pool = qk_int32hash_mempool_create("bench", 4);
    qk_mempool_set_max(pool, n + 1024);
    qk_int32hash_tbl_t *t = qk_int32hash_tbl_create(qk_datapath_heap, n, nullptr, 4, pool);
    if (!t) {
        state.SkipWithError("table not created");
        return;
    }
    for (uint32_t k : ks)
        qk_int32hash_tbl_add(t, k, &k);
    uint32_t hits = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the "hits" counter reports one pass over the probes, at
        // least n / 2 when all the keys were stored.
        hits = 0;
        for (uint32_t k : probe) {
            uint32_t v;
            hits += qk_int32hash_tbl_read(t, k, &v) == 0;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * n);
    qk_int32hash_tbl_destroy(t);
    qk_mempool_destroy(pool);
}

// Uses the same stored keys and the same probes as BM_Int32Hash_Lookup, so the "hits" counters of
// the two can be checked against each other.
void BM_UnorderedMap_Lookup(benchmark::State &state)
{
    size_t n = state.range(0);
    auto ks = keys(n, 1);
    auto probe = keys(n, 2);
    for (size_t i = 0; i < n; i += 2)
        probe[i] = ks[(i * 7) % n];
    std::unordered_map<uint32_t, uint32_t> m;
    m.reserve(n);
    for (uint32_t k : ks)
        m[k] = k;
    uint32_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (uint32_t k : probe) {
            auto it = m.find(k);
            hits += it != m.end();
        }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = hits;
    state.SetItemsProcessed(state.iterations() * n);
}

// ---- bitset range search over a 4096-bit VLAN bitmap: every run of set bits.

struct Vlans {
    Vlans()
    {
        b = reinterpret_cast<bitset *>(&bm);
        // The bitset functions see the bitmap only through b, so its size and cleared bits must be
        // in place before the first bitset_set_range.
        bm.size = QK_VLAN_BM_SIZE;
        memset(bm.bits, 0, sizeof bm.bits);
        std::mt19937 rng(5);
        // Sparse trunk-like allowed lists: a few ranges and single VLANs.
        for (int i = 0; i < 24; i++) {
            // Two times in three a single VLAN, otherwise a range of 1 to 60. The highest bit
            // possible is 3999 + 59 = 4058, inside the 4096-bit map. Ranges may overlap or touch,
            // so there can be fewer than 24 runs.
            int first = rng() % 4000, len = rng() % 3 ? 1 : 1 + rng() % 60;
            bitset_set_range(b, first, len);
        }
    }
    alignas(4) qk_vlan_bitmap_t bm;
    bitset *b;
};

void BM_Bitset_NextRange(benchmark::State &state)
{
    Vlans v;
    for (auto _ : state) {
        int runs = 0;
        // The range carries the search position from one call to the next, so each iteration needs
        // a fresh one.
        bitset_range r{1, 0};
        while (bitset_next_range(v.b, &r) == 0)
            runs++;
        benchmark::DoNotOptimize(runs);
    }
}

void BM_PlainLoop_NextRange(benchmark::State &state)
{
    Vlans v;
    const uint8_t *bits = v.bm.bits;
    for (auto _ : state) {
        int runs = 0;
        bool in = false;
        for (int n = 0; n < 4096; n++) {
            // Bits are numbered from the most significant end of each byte: VLAN 10 is mask 0x20
            // in byte 1. A run is counted at its first set bit.
            bool set = bits[n / 8] & (0x80 >> (n % 8));
            if (set && !in)
                runs++;
            in = set;
        }
        benchmark::DoNotOptimize(runs);
    }
}

void BM_Bitset_FirstFree(benchmark::State &state)
{
    Vlans v;
    bitset_fill(v.b);
    // The one free bit lies far into the map, so the search has to pass 4000 set bits first.
    bitset_clear_bit(v.b, 4000);
    for (auto _ : state)
        benchmark::DoNotOptimize(bitset_first_free_bit(v.b));
}

void BM_PlainLoop_FirstFree(benchmark::State &state)
{
    Vlans v;
    bitset_fill(v.b);
    bitset_clear_bit(v.b, 4000);
    const uint8_t *bits = v.bm.bits;
    for (auto _ : state) {
        // Stays -1 if no bit is clear; here the loop stops at 4000, which is mask 0x80 in byte
        // 500.
        int found = -1;
        for (int n = 0; n < 4096; n++)
            if (!(bits[n / 8] & (0x80 >> (n % 8)))) {
                found = n;
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}

// ---- binary heap: n adds then n delete-minimum, random keys.

void BM_BinHeap(benchmark::State &state)
{
    infra();
    size_t n = state.range(0);
    auto ks = keys(n, 9);
    // Created once and emptied by every iteration, so each round starts with an empty heap and
    // creation is not timed.
    qk_bheap_t *h = qk_create_bheap(n + 1);
    for (auto _ : state) {
        for (uint32_t k : ks)
            qk_add_bheap(h, k, k);
        // The sum only gives the removed values a use, so it does not matter that it may wrap.
        uint32_t key, value, sum = 0;
        while (qk_peek_bheap(h, &key, &value)) {
            sum += value;
            qk_delmin_bheap(h);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
    qk_destroy_bheap(h);
}

void BM_PriorityQueue(benchmark::State &state)
{
    size_t n = state.range(0);
    auto ks = keys(n, 9);
    using kv = std::pair<uint32_t, uint32_t>;
    std::vector<kv> store;
    store.reserve(n);
    // std::greater puts the smallest key on top, as in the heap above. The reserved vector is
    // moved in so that n pushes need no reallocation.
    std::priority_queue<kv, std::vector<kv>, std::greater<>> q(std::greater<>{}, std::move(store));
    for (auto _ : state) {
        for (uint32_t k : ks)
            q.push({k, k});
        uint32_t sum = 0;
        while (!q.empty()) {
            sum += q.top().second;
            q.pop();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_Int32Hash_Insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMap_Insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Int32Hash_Lookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMap_Lookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Bitset_NextRange);
BENCHMARK(BM_PlainLoop_NextRange);
BENCHMARK(BM_Bitset_FirstFree);
BENCHMARK(BM_PlainLoop_FirstFree);
BENCHMARK(BM_BinHeap)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PriorityQueue)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
