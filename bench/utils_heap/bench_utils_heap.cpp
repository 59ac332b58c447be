// Heaps and pools against glibc malloc/free, the ring's write and read, and
// base64 against OpenSSL's EVP block encoder.
//
// BM_heap_vs_malloc times the named heap and malloc side by side in each
// round, so that the machine's load weighs on both alike: its "ratio" is the
// heap's time over malloc's in that round (goal: at most 3 in every round;
// run with --benchmark_repetitions=N for the min/median/max over N rounds).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <time.h>
#include <vector>

#include "qk_base64.h"
#include "qk_cbuf.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_mempool.h"

namespace {

struct Setup {
    Setup()
    {
        qk_heap_init();
        qk_mempool_init();
    }
} setup;

void BM_malloc_free(benchmark::State &st)
{
    size_t n = (size_t)st.range(0);
    for (auto _ : st) {
        void *p = malloc(n);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_malloc_free)->Arg(32)->Arg(64);

// Every allocation through qk_heap_alloc records the caller and a call trace.
void BM_heap_alloc_free(benchmark::State &st)
{
    qk_heap_t *h = qk_heap_create("bench", 0, 100000000);
    uint32_t n = (uint32_t)st.range(0);
    for (auto _ : st) {
        void *p = qk_heap_alloc(h, n);
        benchmark::DoNotOptimize(p);
        qk_heap_free(h, p);
    }
    qk_heap_destroy(h, 1);
}
BENCHMARK(BM_heap_alloc_free)->Arg(64);

// The same without the call trace (the waiting form takes no caller).
void BM_heap_alloc_wait_free(benchmark::State &st)
{
    qk_heap_t *h = qk_heap_create("benchwait", 0, 100000000);
    uint32_t n = (uint32_t)st.range(0);
    for (auto _ : st) {
        void *p = qk_heap_alloc_wait(h, n);
        benchmark::DoNotOptimize(p);
        qk_heap_free(h, p);
    }
    qk_heap_destroy(h, 1);
}
BENCHMARK(BM_heap_alloc_wait_free)->Arg(64);

// Per iteration, PAIRS allocations of range(0) bytes by each allocator in
// turn (which goes first alternates): range(1) 0 frees each block at once,
// 1 takes BURST blocks and then frees them, oldest first. The heap is
// reached as the daemon's code reaches it (qk_heap_alloc: the caller's name
// and line and the call trace recorded).
constexpr int PAIRS = 4096, BURST = 64;

__attribute__((noinline)) void *heap_take(qk_heap_t *h, uint32_t n) { return qk_heap_alloc(h, n); }

// The thread's CPU time: a round is not charged for the time others on a
// loaded machine take its CPU.
double thread_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

template <class Alloc, class Free>
double timed_pairs(uint32_t n, bool burst, Alloc take, Free give)
{
    void *held[BURST];
    double t0 = thread_ns();
    if (!burst) {
        for (int i = 0; i < PAIRS; i++) {
            void *p = take(n);
            benchmark::DoNotOptimize(p);
            give(p);
        }
    } else {
        for (int i = 0; i < PAIRS; i += BURST) {
            for (void *&p : held) {
                p = take(n);
                benchmark::DoNotOptimize(p);
            }
            for (void *p : held)
                give(p);
        }
    }
    return (thread_ns() - t0) / PAIRS;
}

void BM_heap_vs_malloc(benchmark::State &st)
{
    qk_heap_t *h = qk_heap_create("vsmalloc", 0, 100000000);
    uint32_t n = (uint32_t)st.range(0);
    bool burst = st.range(1) != 0;
    auto m_take = [](uint32_t k) { return malloc(k); };
    auto m_give = [](void *p) { free(p); };
    auto h_take = [h](uint32_t k) { return heap_take(h, k); };
    auto h_give = [h](void *p) { qk_heap_free(h, p); };
    double tm = 0, th = 0;
    bool heap_first = false;
    for (auto _ : st) {
        if (heap_first) {
            th += timed_pairs(n, burst, h_take, h_give);
            tm += timed_pairs(n, burst, m_take, m_give);
        } else {
            tm += timed_pairs(n, burst, m_take, m_give);
            th += timed_pairs(n, burst, h_take, h_give);
        }
        heap_first = !heap_first;
    }
    double it = (double)st.iterations();
    st.counters["malloc_ns"] = tm / it;
    st.counters["heap_ns"] = th / it;
    st.counters["ratio"] = th / tm;
    if (h->objects != 0)
        st.SkipWithError("blocks left on the heap");
    qk_heap_destroy(h, 1);
}
double stat_min(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double stat_max(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }
BENCHMARK(BM_heap_vs_malloc)
    ->ArgsProduct({{16, 64, 256, 1024}, {0, 1}})
    ->ComputeStatistics("min", stat_min)
    ->ComputeStatistics("max", stat_max);

void BM_pool_alloc_free(benchmark::State &st)
{
    qk_mempool_t *mp = qk_mempool_create("bench", 32);
    qk_mempool_prealloc(mp, 256);
    for (auto _ : st) {
        void *p = qk_mempool_alloc(mp);
        benchmark::DoNotOptimize(p);
        qk_mempool_free(mp, p);
    }
    qk_mempool_destroy(mp);
}
BENCHMARK(BM_pool_alloc_free);

// One 144-byte log entry written and read back per iteration.
void BM_ring_write_read(benchmark::State &st)
{
    std::vector<uint8_t> buf(1 << 20);
    qk_cbuf_t cb;
    qk_cbuf_create(&cb, "bench", 0, sizeof(qk_log_entry_t), buf.data(), (uint32_t)buf.size());
    qk_cbuf_start(&cb, 0);
    qk_log_entry_t e = {};
    strcpy(e.text, "a log line of ordinary length for the benchmark");
    uint8_t out[sizeof(qk_log_entry_t) + 8];
    uint64_t pos = QK_CBUF_POSITION_START;
    for (auto _ : st) {
        qk_cbuf_append(&cb, &e);
        qk_cbuf_get_next_entry(&cb, &pos, out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)sizeof e);
}
BENCHMARK(BM_ring_write_read);

std::vector<uint8_t> blob()
{
    std::vector<uint8_t> b(4096);
    std::mt19937 rng(4096);
    for (auto &x : b)
        x = (uint8_t)rng();
    return b;
}

void BM_base64_encode_qk(benchmark::State &st)
{
    auto b = blob();
    std::vector<char> out(qk_base64_encoded_length(b.size()) + 1);
    for (auto _ : st) {
        benchmark::DoNotOptimize(qk_base64_encode(out.data(), b.data(), (int)b.size()));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_base64_encode_qk);

void BM_base64_encode_evp(benchmark::State &st)
{
    auto b = blob();
    std::vector<unsigned char> out(qk_base64_encoded_length(b.size()) + 1);
    for (auto _ : st) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), b.data(), (int)b.size()));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_base64_encode_evp);

void BM_base64_decode_qk(benchmark::State &st)
{
    auto b = blob();
    std::vector<char> text(qk_base64_encoded_length(b.size()) + 1);
    int n = qk_base64_encode(text.data(), b.data(), (int)b.size());
    std::vector<uint8_t> out(b.size() + 3);
    for (auto _ : st) {
        benchmark::DoNotOptimize(qk_base64_decode(out.data(), out.size(), text.data(), n));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_base64_decode_qk);

void BM_base64_decode_evp(benchmark::State &st)
{
    auto b = blob();
    std::vector<unsigned char> text(qk_base64_encoded_length(b.size()) + 1);
    int n = EVP_EncodeBlock(text.data(), b.data(), (int)b.size());
    std::vector<unsigned char> out(b.size() + 3);
    for (auto _ : st) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), n));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)b.size());
}
BENCHMARK(BM_base64_decode_evp);

}  // namespace

BENCHMARK_MAIN();
