// Heaps and pools against glibc malloc/free, the ring's write and read, and
// base64 against OpenSSL's EVP block encoder.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <random>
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
