// The message codec: engine encode and decode cost per record (a 100-entry
// beacon-state answer, u32 lists), the walking TLV16 append against the
// optimised builder, and both against libmnl netlink attributes at the same
// record counts. Counters: "records" per second (its inverse is ns/record).
#include <benchmark/benchmark.h>
#include <libmnl/libmnl.h>

#include <cstring>
#include <vector>

#include "hsw_mgr_msgs.h"
#include "qk_agent_heap.h"
#include "tlv_array.h"
#include "tlvu_msg.h"

// The catalogue is expanded twice, first for the declarations and then for the definitions built
// on them. Defining the macro again with identical text is legal whether or not the first header
// undefines it.
#define TLVU_CATALOGUE "bench_msgs.def"
#include "tlvu_msg_declare.h"
#define TLVU_CATALOGUE "bench_msgs.def"
#include "tlvu_msg_define.h"

namespace {

// The global object's constructor runs before main, so the agent heap exists by the time a
// benchmark allocates from it.
struct Setup {
    Setup()
    {
        qk_heap_init();
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    }
} setup;

void set_records(benchmark::State &st, uint64_t records)
{
    // The library divides the total by the elapsed time, and kInvert takes the reciprocal. For
    // example, 100 records over 1,000,000 iterations in 0.5 s give 2e8 records per second, or 5 ns
    // per record.
    st.counters["records"] = benchmark::Counter((double)records * st.iterations(), benchmark::Counter::kIsRate);
    st.counters["ns/record"] = benchmark::Counter((double)records * st.iterations(),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Beacon-state answers: each entry is 579 records.
std::vector<uint8_t> beacon_answer(uint32_t n)
{
    // One block holds the fixed part and n entries behind it. The vector zeroes it, so fields that
    // are not set below encode as zero. The caller must keep the vector alive while it uses a
    // pointer into it.
    std::vector<uint8_t> m(sizeof(hsw_mgr_beacon_state_resp_t) + n * sizeof(hsw_mgr_beacon_state_t));
    auto *r = reinterpret_cast<hsw_mgr_beacon_state_resp_t *>(m.data());
    r->num_entries = n;
    // Entry 0 gets the members 0 to 511, entry 1 gets 1 to 512, so neighbouring entries differ.
    for (uint32_t e = 0; e < n; e++)
        for (uint32_t k = 0; k < 512; k++)
            r->entries[e].members[k] = k + e;
    return m;
}

// Records of an encoded TLV16 message, nested records included.
uint64_t beacon_records(uint32_t n) { return 1 + (uint64_t)n * (1 + 3 + 32 + 32 + 1 + 512); }

void BM_engine_encode_beacon(benchmark::State &st)
{
    auto m = beacon_answer((uint32_t)st.range(0));
    auto *r = reinterpret_cast<hsw_mgr_beacon_state_resp_t *>(m.data());
    FILE *saved = stdout;
    stdout = fopen("/dev/null", "w");  // the count accessor prints at every call
    for (auto _ : st) {
        // With a null buffer and zero length the encoder supplies the buffer, which is freed here.
        // The measured time therefore includes that allocation and free, unlike the u32 encode
        // below, which reuses one buffer.
        void *buf = nullptr;
        uint32_t len = 0, enc = 0;
        hsw_mgr_beacon_state_resp_to_tlv(r, &buf, &len, 0, &enc, 0);
        tlvu_free(buf);
    }
    // stdout is now the only handle on the null stream, so it is closed before the saved stream is
    // put back.
    fclose(stdout);
    stdout = saved;
    set_records(st, beacon_records((uint32_t)st.range(0)));
}
BENCHMARK(BM_engine_encode_beacon)->Arg(1)->Arg(8)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_engine_decode_beacon(benchmark::State &st)
{
    auto m = beacon_answer((uint32_t)st.range(0));
    auto *r = reinterpret_cast<hsw_mgr_beacon_state_resp_t *>(m.data());
    FILE *saved = stdout;
    stdout = fopen("/dev/null", "w");
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    // Encoded once outside the timed loop. enc receives the encoded length, which each decode then
    // takes as its input size.
    hsw_mgr_beacon_state_resp_to_tlv(r, &buf, &len, 0, &enc, 0);
    for (auto _ : st) {
        // Each iteration starts from a null pointer and frees the structure it gets back, so
        // memory does not grow with the iteration count.
        hsw_mgr_beacon_state_resp_t *s = nullptr;
        hsw_mgr_beacon_state_resp_to_struct(&s, buf, (int)enc, 0);
        tlvu_free(s);
    }
    tlvu_free(buf);
    fclose(stdout);
    stdout = saved;
    set_records(st, beacon_records((uint32_t)st.range(0)));
}
BENCHMARK(BM_engine_decode_beacon)->Arg(1)->Arg(8)->Arg(100)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> u32_list(uint32_t n)
{
    std::vector<uint8_t> m(sizeof(b_u32_list_t) + n * 4);
    auto *l = reinterpret_cast<b_u32_list_t *>(m.data());
    l->n = n;
    for (uint32_t i = 0; i < n; i++)
        l->v[i] = i;
    return m;
}

template <bool tlv32>
void BM_engine_encode_u32(benchmark::State &st)
{
    auto m = u32_list((uint32_t)st.range(0));
    auto *l = reinterpret_cast<b_u32_list_t *>(m.data());
    // Leaves 16 bytes of output per 4-byte list value, enough for a value and its record header in
    // either encoding.
    std::vector<uint8_t> out(8 + m.size() * 4);
    for (auto _ : st) {
        // The encoder takes the pointer and the length by address, so both are set again for each
        // call.
        void *buf = out.data();
        uint32_t len = (uint32_t)out.size(), enc = 0;
        if (tlv32)
            b_u32_list32_to_tlv(l, &buf, &len, 0, &enc, 1);
        else
            b_u32_list_to_tlv(l, &buf, &len, 0, &enc, 1);
        benchmark::DoNotOptimize(enc);
    }
    // Counts one record beyond the values: a list of 10 is reported as 11 records.
    set_records(st, (uint64_t)st.range(0) + 1);
}
BENCHMARK(BM_engine_encode_u32<false>)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_engine_encode_u32<true>)->Arg(10)->Arg(100)->Arg(1000);

void BM_engine_decode_u32(benchmark::State &st)
{
    auto m = u32_list((uint32_t)st.range(0));
    void *buf = nullptr;
    uint32_t len = 0, enc = 0;
    // The list is encoded once, and the buffer has to outlive the loop because each decode reads
    // it again.
    b_u32_list_to_tlv(reinterpret_cast<b_u32_list_t *>(m.data()), &buf, &len, 0, &enc, 0);
    for (auto _ : st) {
        b_u32_list_t *s = nullptr;
        b_u32_list_to_struct(&s, buf, (int)enc, 0);
        tlvu_free(s);
    }
    tlvu_free(buf);
    set_records(st, (uint64_t)st.range(0) + 1);
}
BENCHMARK(BM_engine_decode_u32)->Arg(10)->Arg(100)->Arg(1000);

// One allocation and free on the agent heap (a decode makes two).
void BM_tlvu_malloc_free(benchmark::State &st)
{
    for (auto _ : st) {
        void *p = tlvu_malloc(64);
        benchmark::DoNotOptimize(p);
        tlvu_free(p);
    }
}
BENCHMARK(BM_tlvu_malloc_free);

// Building an array of n 4-byte records.
void BM_tlv_array_add_tlv(benchmark::State &st)
{
    uint32_t n = (uint32_t)st.range(0);
    // Each record takes 8 bytes, a 4-byte header and a 4-byte value, after 8 bytes for the array
    // header: 88 bytes for 10 records.
    std::vector<uint8_t> b(8 + n * 8);
    for (auto _ : st) {
        // Clearing the header empties the array. Without it, the next iteration would append
        // behind the old records and run out of room.
        memset(b.data(), 0, 4);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t v = i;
            // Each append walks the records already present, so the cost grows with the square of
            // n: 1,000 appends pass 0 + 1 + ... + 999 = 499,500 records.
            tlv_array_add_tlv((tlv_array_t *)b.data(), (uint32_t)b.size(), 2, 4, &v, 1);
        }
        benchmark::DoNotOptimize(b.data());
    }
    set_records(st, n);
}
BENCHMARK(BM_tlv_array_add_tlv)->Arg(10)->Arg(100)->Arg(1000);

void BM_tlv_array_optim_add_tlv(benchmark::State &st)
{
    uint32_t n = (uint32_t)st.range(0);
    std::vector<uint8_t> b(8 + n * 8);
    for (auto _ : st) {
        // The builder's header is 8 bytes, and all of it is cleared to start an empty array,
        // against 4 bytes for the walking append.
        memset(b.data(), 0, 8);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t v = i;
            tlv_array_optim_add_tlv((tlv_array_optim_t *)b.data(), (uint32_t)b.size(), 2, 4, &v, 1);
        }
        benchmark::DoNotOptimize(b.data());
    }
    set_records(st, n);
}
BENCHMARK(BM_tlv_array_optim_add_tlv)->Arg(10)->Arg(100)->Arg(1000);

void BM_mnl_attr_put_u32(benchmark::State &st)
{
    uint32_t n = (uint32_t)st.range(0);
    std::vector<uint8_t> b(MNL_NLMSG_HDRLEN + n * 8 + 64);
    for (auto _ : st) {
        // Putting the header resets nlmsg_len to the bare header length, so each iteration starts
        // an empty message. Each attribute then adds 8 bytes, the same as a TLV16 record.
        struct nlmsghdr *nlh = mnl_nlmsg_put_header(b.data());
        for (uint32_t i = 0; i < n; i++)
            mnl_attr_put_u32(nlh, 2, i);
        benchmark::DoNotOptimize(nlh->nlmsg_len);
    }
    set_records(st, n);
}
BENCHMARK(BM_mnl_attr_put_u32)->Arg(10)->Arg(100)->Arg(1000);

// Reading n 4-byte records back.
void BM_tlv_array_walk(benchmark::State &st)
{
    uint32_t n = (uint32_t)st.range(0);
    std::vector<uint8_t> b(8 + n * 8);
    for (uint32_t i = 0; i < n; i++)
        tlv_array_add_tlv((tlv_array_t *)b.data(), (uint32_t)b.size(), 2, 4, &i, 1);
    for (auto _ : st) {
        // A null cursor starts at the first record; the call moves it on. It is reset per
        // iteration so that each pass reads the whole array.
        const void *cur = nullptr, *v;
        uint16_t t, l;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; i++) {
            tlv_array_get_next_tlv((const tlv_array_t *)b.data(), &t, &l, &v, 1, &cur);
            uint32_t x;
            // memcpy reads the value without assuming that it is aligned.
            memcpy(&x, v, 4);
            sum += x;
        }
        // Using the sum keeps the compiler from dropping the reads; for n = 10 it is 45.
        benchmark::DoNotOptimize(sum);
    }
    set_records(st, n);
}
BENCHMARK(BM_tlv_array_walk)->Arg(10)->Arg(100)->Arg(1000);

void BM_mnl_attr_parse(benchmark::State &st)
{
    uint32_t n = (uint32_t)st.range(0);
    std::vector<uint8_t> b(MNL_NLMSG_HDRLEN + n * 8 + 64);
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(b.data());
    for (uint32_t i = 0; i < n; i++)
        mnl_attr_put_u32(nlh, 2, i);
    for (auto _ : st) {
        uint32_t sum = 0;
        // mnl_attr_for_each, written out (its cast from void * is C only).
        for (auto *a = static_cast<const struct nlattr *>(mnl_nlmsg_get_payload_offset(nlh, 0));
             mnl_attr_ok(a, (char *)mnl_nlmsg_get_payload_tail(nlh) - (char *)a); a = mnl_attr_next(a)) {
            // The payload size is checked before the value is read, so this loop's time includes a
            // validation step that the TLV walk above does not make.
            if (mnl_attr_validate(a, MNL_TYPE_U32) >= 0)
                sum += mnl_attr_get_u32(a);
        }
        benchmark::DoNotOptimize(sum);
    }
    set_records(st, n);
}
BENCHMARK(BM_mnl_attr_parse)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
