// Stage 24 "L3 Mod Decap-Rcv" per frame on one core: with no client (the
// stage is not even enabled then, but runs as the first test), and with 8
// clients of 4 interfaces each for a frame to no client interface (the
// common case: every set scanned) and for a UDP frame to the last client's
// port; and qk_sw_tso cutting a 64 KB TCP frame into 1,400-byte frames
// (bytes per second of the large frame).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "vmk/vmk_pkt.h"

namespace {

int32_t sink(qk_packet_context *)
{
    return 0;
}

std::vector<uint8_t> udp_frame(uint16_t dport)
{
    std::vector<uint8_t> f(64, 0);
    const uint8_t h[38] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45, 0, 0, 50, 0, 1, 0, 0, 64, 17,
                           0,    0, 10, 0, 0, 9, 10, 0, 0, 1, 0x30, 0x39, (uint8_t)(dport >> 8), (uint8_t)dport};
    memcpy(f.data(), h, sizeof h);
    return f;
}

struct stage_rig {
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context) + QK_PLATFORM_MAX_PKTLIST_SIZE]()};
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    vmk_PktHandle *pkt = nullptr;
    stage_rig(uint16_t dport, uint32_t dest)
    {
        auto f = udp_frame(dport);
        vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &pkt);
        memcpy(qk_platform_packet_contents(pkt), f.data(), f.size());
        qk_packet_set_platform_pkt(ctx, pkt);
        qk_packet_parse_header(ctx, QK_HF_L2 | QK_HF_IP_PROTO | QK_HF_L4_DPORT);
        ctx->dest_ltl = dest;
    }
    ~stage_rig() { qk_platform_packet_free(pkt); }
};

bool clients_made;
void make_clients()
{
    if (clients_made)
        return;
    clients_made = true;
    if (!qk_datapath_heap)
        qk_datapath_heap = qk_heap_create("datapath", 1 << 20, 1 << 22);
    for (uint32_t c = 0; c < 8; c++) {
        uint32_t app = qk_l3_mod_init(sink, (uint16_t)(7000 + c));
        for (uint32_t i = 0; i < 4; i++) {
            const qk_l3_intf_rec r{100 + 4 * c + i, 0x0a000001u + c};
            qk_l3_add_intf(app, &r);
        }
    }
}

void BM_Stage24NoClient(benchmark::State &st)
{
    stage_rig r(53, 60);
    for (auto _ : st)
        benchmark::DoNotOptimize(qk_l3_decap_receive_stage(r.ctx));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Stage24NoClient);

void BM_Stage24ClientsOtherPort(benchmark::State &st)
{
    make_clients();
    stage_rig r(53, 60);
    for (auto _ : st)
        benchmark::DoNotOptimize(qk_l3_decap_receive_stage(r.ctx));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Stage24ClientsOtherPort);

void BM_Stage24ClientsDelivered(benchmark::State &st)
{
    make_clients();
    stage_rig r(7007, 131);
    for (auto _ : st)
        benchmark::DoNotOptimize(qk_l3_decap_receive_stage(r.ctx));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_Stage24ClientsDelivered);

std::vector<uint8_t> tcp_frame(uint32_t payload)
{
    std::vector<uint8_t> f(54 + payload, 0);
    const uint32_t total = 40 + payload;
    const uint8_t h[48] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45, 0, (uint8_t)(total >> 8),
                           (uint8_t)total, 0, 1, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 0x9c, 0x40, 0x13,
                           0x89, 0, 0, 0, 1, 0, 0, 0, 1, 0x50, 0x18};
    memcpy(f.data(), h, sizeof h);
    return f;
}

void BM_SwTso64k(benchmark::State &st)
{
    const uint32_t payload = 64000;  // a 64,054-byte frame
    auto f = tcp_frame(payload);
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    auto *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    qk_platform_pktlist_t list = nullptr;
    qk_platform_pktlist_init(&list, 0);
    for (auto _ : st) {
        st.PauseTiming();
        vmk_PktHandle *p = nullptr;
        vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_packet_set_large_tcp(p, 1460);
        st.ResumeTiming();
        qk_platform_pkt_t slot = p;
        benchmark::DoNotOptimize(qk_sw_tso(ctx, &slot, list, 14, 1400));
        st.PauseTiming();
        qk_platform_pkt_t q;
        while ((q = qk_platform_pktlist_dequeue(list, nullptr)) != nullptr)
            qk_platform_packet_free(q);
        st.ResumeTiming();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)f.size());
    qk_platform_pktlist_free(list);
}
BENCHMARK(BM_SwTso64k);

}  // namespace

BENCHMARK_MAIN();
