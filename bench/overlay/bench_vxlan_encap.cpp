// The VXLAN encapsulation of a segment frame on one core: the 50-byte outer
// header (Ethernet, IPv4, UDP from the inner flow's port, VXLAN) written in
// front of a VM's IPv4/UDP frame of 64, 512 or 1,450 bytes prepared for a
// remote VTEP, as the encapsulation stage does for each frame of a list.
// With 50 bytes of headroom the header goes in front of the frame; without
// it the frame is copied into a packet with room. Reports frames per second;
// the frames of a batch of 64 are made and freed outside the timing.
// bench_forwarding's BM_Forward is the L2 path beside it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "overlay/qk_overlay.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "vmk/vmk_pkt.h"

namespace {

constexpr uint32_t BATCH = 64;

std::vector<uint8_t> udp_frame(uint32_t size)
{
    std::vector<uint8_t> f(size, 0x5a);
    const uint8_t head[14] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x02, 0x00, 0x50, 0x56, 0x0a, 0x00, 0x01, 0x08, 0x00};
    memcpy(f.data(), head, 14);
    uint8_t *ip = f.data() + 14;
    memset(ip, 0, 28);
    ip[0] = 0x45;
    ip[2] = (uint8_t)((size - 14) >> 8);
    ip[3] = (uint8_t)(size - 14);
    ip[8] = 64;
    ip[9] = 17;
    const uint8_t addrs[8] = {192, 168, 50, 1, 192, 168, 50, 2};
    memcpy(ip + 12, addrs, 8);
    ip[20] = 0x9c;  // source port 40000
    ip[21] = 0x40;
    ip[22] = 0x30;  // destination port 12345
    ip[23] = 0x39;
    ip[24] = (uint8_t)((size - 34) >> 8);
    ip[25] = (uint8_t)(size - 34);
    return f;
}

void BM_Encap(benchmark::State &st)
{
    const uint32_t size = (uint32_t)st.range(0), headroom = (uint32_t)st.range(1);
    const std::vector<uint8_t> f = udp_frame(size);
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    ctx->l3_type = QK_L3_IPV4;
    ctx->l3_offset = 14;
    ctx->len = size;
    ctx->lisp.flags = LISP_L2_UUCAST | LISP_L2_ENCAP_NEEDED;
    ctx->lisp.mtu = 1500;
    ctx->lisp.vni = 5000;
    ctx->lisp.outer_sip = 0x0a430001;
    ctx->lisp.outer_dip = 0x0a430002;
    const uint8_t smac[6] = {0x00, 0x50, 0x56, 0x67, 0x01, 0xfe}, dmac[6] = {0x00, 0x50, 0x56, 0x67, 0x02, 0xfe};
    memcpy(ctx->lisp.outer_smac, smac, 6);
    memcpy(ctx->lisp.outer_dmac, dmac, 6);
    vmk_PktHandle *in[BATCH];
    qk_platform_pkt_t out[BATCH];
    uint64_t made = 0, copied = 0;
    for (auto _ : st) {
        st.PauseTiming();
        for (uint32_t i = 0; i < BATCH; i++) {
            vmk_PktAllocWithHeadroom(size, headroom, &in[i]);
            memcpy(qk_platform_packet_contents(in[i]), f.data(), size);
        }
        st.ResumeTiming();
        for (uint32_t i = 0; i < BATCH; i++) {
            qk_platform_pkt_t clone = nullptr;
            uint32_t extra = 0;
            out[i] = qk_l2lisp_encap_one_pkt(ctx, in[i], &clone, &extra);
        }
        st.PauseTiming();
        for (uint32_t i = 0; i < BATCH; i++) {
            if (!out[i])
                continue;
            made++;
            copied += out[i] != in[i];
            qk_platform_free_packet(out[i]);
        }
        st.ResumeTiming();
    }
    const double frames = (double)st.iterations() * BATCH;
    st.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    st.counters["encapsulated"] = (double)made / frames;
    st.counters["copied"] = (double)copied / frames;
}
BENCHMARK(BM_Encap)->ArgsProduct({{64, 512, 1450}, {50, 0}})->ArgNames({"bytes", "headroom"});

}  // namespace

BENCHMARK_MAIN();
