// L3 LISP in the loaded data path of the in-process test host: the
// one-packet encapsulation of a 98-byte IPv4 frame (an inner ping) into the
// 36-byte LISP header, beside the VXLAN one-packet encapsulation of the same
// frame into its 50-byte header (the goal: L3 LISP at 0.7x VXLAN's rate or
// better); and longest-match look-ups in a map cache of 5,000 random
// prefixes, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "overlay/qk_l3lisp.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "porttable/qk_port_entry.h"
#include "test_host.h"
#include "vmk/vmk_module.h"
#include "vmk/vmk_pkt.h"

namespace {

uint32_t ip_mask(uint32_t len)
{
    return len == 0 ? 0 : 0xffffffffu << (32 - len);
}

hsw_test_host &host()
{
    static hsw_test_host h;
    static bool started = h.start();
    (void)started;
    return h;
}

// Ethernet + IPv4 (10.1.1.10 -> 10.2.2.20, TTL 64) + ICMP echo: 98 bytes.
std::vector<uint8_t> frame()
{
    std::vector<uint8_t> f(98, 0);
    const uint8_t head[] = {0x02, 0x5a, 0x3d, 0x90, 0x00, 0x01, 0x02, 0, 0, 0x73, 0, 0x0a, 0x08, 0x00,
                            0x45, 0x00, 0x00, 0x54, 0x12, 0x34, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00,
                            0x0a, 0x01, 0x01, 0x0a, 0x0a, 0x02, 0x02, 0x14, 0x08};
    memcpy(f.data(), head, sizeof head);
    return f;
}

struct encap_fixture {
    std::unique_ptr<uint8_t[]> mem{new uint8_t[sizeof(qk_packet_context)]()};
    qk_packet_context *ctx = reinterpret_cast<qk_packet_context *>(mem.get());
    vmk_PktHandle *pkt = nullptr;
    std::vector<uint8_t> f = frame();
    hsw_module_scope scope{host().qssnet_id()};

    encap_fixture()
    {
        vmk_PktAllocWithHeadroom((uint32_t)f.size(), 64, &pkt);
        ctx->l3_type = QK_L3_IPV4;
        ctx->rx_type = QK_RX_IPV4;
        ctx->l3_offset = 14;
        ctx->l4_type = QK_L4_ICMP;
        ctx->ip_proto = 1;
        // A port of the table as the destination: the path MTU is asked
        // of it (and is unknown: the L3 step goes on).
        for (uint32_t ltl = 1; ltl < 1048 && ctx->dest_ltl == 0; ltl++)
            if (qk_get_ltl_port_entry_valid(ltl))
                ctx->dest_ltl = ltl;
        ctx->lisp.outer_dip = 0x0a210009;
        ctx->lisp.outer_sip = 0x0a210005;
        ctx->lisp.vni = 5000;
        ctx->lisp.mtu = 9000;
        const uint8_t nh[6] = {0x02, 0, 0, 0x33, 0, 0x09};
        memcpy(ctx->lisp.outer_dmac, nh, 6);
    }
    ~encap_fixture() { qk_platform_packet_free(pkt); }
    // The frame written anew at the packet's start.
    void refill() { memcpy(qk_platform_packet_contents(pkt), f.data(), f.size()); }
};

void BM_L3LispEncapOnePacket(benchmark::State &state)
{
    encap_fixture x;
    for (auto _ : state) {
        x.refill();
        qk_platform_pkt_t out = qk_l3lisp_encap_one_pkt(x.ctx, x.pkt);
        benchmark::DoNotOptimize(out);
        qk_platform_packet_push(x.pkt, QK_LISP_HDR_LEN);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_L3LispEncapOnePacket);

void BM_VxlanEncapOnePacket(benchmark::State &state)
{
    encap_fixture x;
    for (auto _ : state) {
        x.refill();
        qk_platform_pkt_t clone = nullptr;
        uint32_t extra = 0;
        qk_platform_pkt_t out = qk_l2lisp_encap_one_pkt(x.ctx, x.pkt, &clone, &extra);
        benchmark::DoNotOptimize(out);
        qk_platform_packet_push(x.pkt, QK_VXLAN_HDR_LEN);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VxlanEncapOnePacket);

std::vector<uint32_t> g_keys;

void BM_LongestMatch5000(benchmark::State &state)
{
    hsw_module_scope scope(host().qssnet_id());
    if (state.thread_index() == 0) {
        lisp_delete_all_mappings(&lisp_mapcache, 1);
        std::mt19937 rng(5000);
        g_keys.clear();
        uint32_t added = 0;
        while (added < 5000) {
            uint32_t len = 8 + rng() % 25, addr = rng() & ip_mask(len);
            qk_lisp_addr eid{}, loc{};
            eid.family = loc.family = QK_LISP_AF_IPV4;
            eid.addr.ipv4 = addr;
            eid.prefix_len = len;
            loc.addr.ipv4 = 0x0a210009;
            if (lisp_add_mapping_remote(&lisp_mapcache, &eid, &loc, QK_LISP_CACHE_COMPLETE, 0, 1, 1440, 0, 0))
                added++;
            g_keys.push_back(addr | (rng() & ~ip_mask(len)));
        }
    }
    size_t i = (size_t)state.thread_index() * 7919;
    for (auto _ : state) {
        qk_lisp_addr k{};
        k.family = QK_LISP_AF_IPV4;
        k.addr.ipv4 = g_keys[i++ % g_keys.size()];
        k.prefix_len = 32;
        qk_lisp_mapping *m = lisp_find_mapping(&lisp_mapcache, &k, 0);
        if (m)
            lisp_unlock_cache_entry(m, 1);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LongestMatch5000)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
