// The segmentation of an encapsulated large TCP packet on one core: a VM's
// 64 KB send at MSS 1448 behind its VXLAN header, cut by the late decision
// into segments within 1500 bytes (1384 bytes of payload each). Reports the
// large packet's bytes per second; ns per segment is the time per iteration
// divided by the 48 segments.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "overlay/qk_overlay.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "vmk/vmk_pkt.h"

namespace {

// Outer headers, inner Ethernet, IPv4, a 32-byte TCP header and payload.
std::vector<uint8_t> vxlan_tcp(uint32_t payload)
{
    std::vector<uint8_t> f(116 + payload, 0x5a);
    memset(f.data(), 0, 116);
    f[12] = 0x08;
    f[14] = 0x45;
    f[16] = (uint8_t)((f.size() - 14) >> 8);
    f[17] = (uint8_t)(f.size() - 14);
    f[23] = 17;
    f[62] = 0x08;
    uint8_t *ip = f.data() + 64;
    ip[0] = 0x45;
    ip[2] = (uint8_t)((52 + payload) >> 8);
    ip[3] = (uint8_t)(52 + payload);
    ip[8] = 64;
    ip[9] = 6;
    ip[32] = 0x80;
    ip[33] = 0x18;
    return f;
}

void BM_VxlanTso64k(benchmark::State &st)
{
    const std::vector<uint8_t> f = vxlan_tcp(65536 - 116 - 200);
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    alignas(16) uint8_t space[QK_PLATFORM_MAX_PKTLIST_SIZE];
    qk_platform_pktlist_t list = reinterpret_cast<qk_platform_pktlist_t>(space);
    qk_platform_pktlist_clear(list);
    ctx->pkt_list = list;
    ctx->dest_ltl = 1048;  // no port: 1500
    ctx->l3_type = QK_L3_IPV4;
    uint64_t segs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        vmk_PktHandle *p = nullptr;
        vmk_PktAllocWithHeadroom((uint32_t)f.size(), 0, &p);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_packet_set_large_tcp(p, 1448);
        qk_platform_pktlist_enqueue(list, p, nullptr);
        st.ResumeTiming();
        vxlan_late_tso(ctx);
        st.PauseTiming();
        segs += qk_platform_pktlist_size(list);
        qk_platform_pktlist_free(list);
        qk_platform_pktlist_clear(list);
        st.ResumeTiming();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)f.size());
    st.counters["segments"] = benchmark::Counter((double)segs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VxlanTso64k);

}  // namespace

BENCHMARK_MAIN();
