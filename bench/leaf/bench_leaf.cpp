// Leaf-mode VXLAN encapsulation of one frame on one core: the 50-byte outer
// header written into the frame's headroom (the common path), for a small
// and a large inner IPv4 frame, and the split of a too-large frame in two.
// Each round gives the headroom back so that the same frames are reused.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "leaf/qk_leaf.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_port_entry.h"
#include "vmk/vmk_pkt.h"
#include "vmk/vmk_pktlist.h"

namespace {

std::vector<uint8_t> ipv4_frame(uint32_t len)
{
    std::vector<uint8_t> f(len, 0);
    const uint8_t hdr[34] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02, 0x00, 0x50, 0x56, 0x00, 0x00, 0x01, 0x08, 0x00,
                             0x45, 0x00, (uint8_t)((len - 14) >> 8), (uint8_t)(len - 14), 0, 0, 0, 0, 64, 17, 0, 0,
                             192, 168, 1, 1, 192, 168, 1, 2};
    memcpy(f.data(), hdr, sizeof(hdr));
    f[34] = 0x30;
    f[36] = 0x30;
    return f;
}

struct rig {
    std::unique_ptr<qk_packet_context> ctx = std::make_unique<qk_packet_context>();
    std::unique_ptr<qk_port_entry_t> uplink = std::make_unique<qk_port_entry_t>();
    qk_platform_pktlist_t list{};
    alignas(16) uint8_t space[QK_PLATFORM_MAX_ITER_SIZE] = {};
    explicit rig(uint32_t len)
    {
        memset(ctx.get(), 0, sizeof(qk_packet_context));
        memset(uplink.get(), 0, sizeof(qk_port_entry_t));
        uplink->mtu = 1500;
        qk_platform_pktlist_init(&list, 0);
        auto f = ipv4_frame(len);
        vmk_PktHandle *p = nullptr;
        vmk_PktAllocWithHeadroom(len, 128, &p);
        memcpy(qk_platform_packet_contents(p), f.data(), len);
        qk_platform_pktlist_enqueue(list, p, nullptr);
        const uint8_t mac[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
        memcpy(ctx->leaf_mac, mac, 6);
        ctx->encap_src_ip = 0x0100000a;
        ctx->leaf_word = 0x030201ef;
        ctx->encap_id = (2u << 24) | 5000;
    }
    ~rig()
    {
        qk_platform_pktlist_free(list);
        vmk_PktListFree(list);
    }
    qk_platform_iter_t iter() { return reinterpret_cast<qk_platform_iter_t>(space); }
};

void BM_LeafEncapOne(benchmark::State &state)
{
    rig r((uint32_t)state.range(0));
    for (auto _ : state) {
        qk_platform_iter_start(r.iter(), r.list);
        uint8_t added = 0;
        qk_platform_pkt_t p = qk_qwpa_vxlan_encap_one_pkt(r.ctx.get(), qk_platform_iter_get_pkt(r.iter()), r.iter(),
                                                          &added, r.uplink.get());
        benchmark::DoNotOptimize(p);
        qk_platform_packet_push(p, QK_VXLAN_HDR_LEN);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeafEncapOne)->Arg(98)->Arg(1400);

// A 1480-byte frame leaves as two fragments; the list is rebuilt each round.
void BM_LeafEncapFragment(benchmark::State &state)
{
    rig r(64);
    auto f = ipv4_frame(1480);
    for (auto _ : state) {
        qk_platform_pktlist_free(r.list);
        vmk_PktHandle *p = nullptr;
        vmk_PktAllocWithHeadroom(1480, 128, &p);
        memcpy(qk_platform_packet_contents(p), f.data(), f.size());
        qk_platform_pktlist_enqueue(r.list, p, nullptr);
        qk_platform_iter_start(r.iter(), r.list);
        uint8_t added = 0;
        benchmark::DoNotOptimize(
            qk_qwpa_vxlan_encap_one_pkt(r.ctx.get(), p, r.iter(), &added, r.uplink.get()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeafEncapFragment);

}  // namespace

BENCHMARK_MAIN();
