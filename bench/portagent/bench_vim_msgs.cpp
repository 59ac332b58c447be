// The VIM port messages: the attach-pending notification (141332) of 32
// entries, half of them KVM ports with their sub-record, and the statistics
// push (141358) of 200 entries, each encoded into a buffer of its size and
// decoded again. Counter "ns/entry": time per entry.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "vim_msgs.h"

namespace {

struct Setup {
    Setup()
    {
        qk_heap_init();
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    }
} setup;

void per_entry(benchmark::State &st, uint64_t entries)
{
    st.counters["ns/entry"] = benchmark::Counter((double)entries * st.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<uint8_t> notification(uint32_t n)
{
    std::vector<uint8_t> m(sizeof(vim_hsw_attach_pending_notify_pld_t) + n * sizeof(vim_hsw_attach_pending_info_t));
    auto *p = reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(m.data());
    p->count = n;
    for (uint32_t i = 0; i < n; i++) {
        vim_hsw_attach_pending_info_t &e = p->entries[i];
        vim_hsw_attach_pending_info_default_init(&e, sizeof e);
        e.cookie = i + 1;
        e.if_index = 0x1b000000 + i;
        strcpy(e.profile_alias, "pg-web-tier");
        e.alias_type = 2;
        e.ds_port_type = i % 2 ? 4 : 1;
        e.ds_port_num = 100 + i;
        strcpy(e.ds_uuid, "6d1c7a3e-0001-4cde-9abc-112233445566");
        strcpy(e.vm_name, "vm-bench");
        strcpy(e.vm_uuid, "4210a1b2-c3d4-e5f6-0718-293a4b5c6d7e");
        e.uuid_type = 1;
        e.port_type = 4;
        strcpy(e.hv.port_key, "kvm-port");
        strcpy(e.hv.pp_guid, "pp-guid-0001");
    }
    return m;
}

std::vector<uint8_t> stats_push(uint32_t n)
{
    std::vector<uint8_t> m(sizeof(vim_hsw_stats_rsp_pld_t) + n * sizeof(vim_hsw_stats_rsp_info_t));
    auto *p = reinterpret_cast<vim_hsw_stats_rsp_pld_t *>(m.data());
    p->count = n;
    for (uint32_t i = 0; i < n; i++) {
        p->entries[i].veth_if_index = 0x1c000000 + i;
        p->entries[i].if_index = 0x1b000000 + i;
        uint64_t *c = &p->entries[i].stats.rx_pkts;
        for (uint32_t k = 0; k < 19; k++)
            c[k] = (uint64_t)i * 1000 + k;
    }
    return m;
}

void BM_AttachPendingEncode(benchmark::State &st)
{
    std::vector<uint8_t> m = notification(32);
    auto *p = reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(m.data());
    uint32_t size = vim_hsw_attach_pending_notify_pld_get_tlv_sz(p), len = 0;
    std::vector<uint8_t> out(size);
    for (auto _ : st) {
        void *b = out.data();
        if (vim_hsw_attach_pending_notify_pld_to_tlv(p, &b, size, 0, &len, 1) != 0)
            st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    per_entry(st, 32);
}

void BM_AttachPendingDecode(benchmark::State &st)
{
    std::vector<uint8_t> m = notification(32);
    auto *p = reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(m.data());
    uint32_t size = vim_hsw_attach_pending_notify_pld_get_tlv_sz(p), len = 0;
    std::vector<uint8_t> wire(size);
    void *b = wire.data();
    vim_hsw_attach_pending_notify_pld_to_tlv(p, &b, size, 0, &len, 1);
    std::vector<uint8_t> room(m.size());
    for (auto _ : st) {
        int need = vim_hsw_attach_pending_notify_pld_get_struct_sz(wire.data(), len);
        if (need < 0 || (size_t)need > room.size()) {
            st.SkipWithError("decode size");
            break;
        }
        auto *d = reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(room.data());
        memset(d, 0, (size_t)need);
        if (vim_hsw_attach_pending_notify_pld_to_struct(d, wire.data(), len) != 0)
            st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(d->count);
    }
    per_entry(st, 32);
}

void BM_StatsPushEncode(benchmark::State &st)
{
    std::vector<uint8_t> m = stats_push(200);
    auto *p = reinterpret_cast<vim_hsw_stats_rsp_pld_t *>(m.data());
    uint32_t size = vim_hsw_stats_rsp_pld_get_tlv_sz(p);
    std::vector<uint8_t> out(size);
    for (auto _ : st) {
        void *b = out.data();
        uint32_t blen = size, n = 0;
        if (vim_hsw_stats_rsp_pld_to_tlv(p, &b, &blen, 0, &n, TLVU_ENCODE_CALLER_BUFFER) != 0)
            st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    per_entry(st, 200);
}

void BM_StatsPushDecode(benchmark::State &st)
{
    std::vector<uint8_t> m = stats_push(200);
    auto *p = reinterpret_cast<vim_hsw_stats_rsp_pld_t *>(m.data());
    void *wire = nullptr;
    uint32_t wlen = 0, n = 0;
    vim_hsw_stats_rsp_pld_to_tlv(p, &wire, &wlen, 0, &n, 0);
    for (auto _ : st) {
        vim_hsw_stats_rsp_pld_t *d = nullptr;
        if (vim_hsw_stats_rsp_pld_to_struct(&d, wire, (int)n, 0) != 0)
            st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(d);
        tlvu_free(d);
    }
    tlvu_free(wire);
    per_entry(st, 200);
}

BENCHMARK(BM_AttachPendingEncode);
BENCHMARK(BM_AttachPendingDecode);
BENCHMARK(BM_StatsPushEncode);
BENCHMARK(BM_StatsPushDecode);

}  // namespace

BENCHMARK_MAIN();
