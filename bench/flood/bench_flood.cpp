// Flooding a broadcast to a bridge domain of 2, 8 and 64 virtual ports: the
// flood list stage, which clones a context's whole packet list once per
// member, against the per-packet path, which replicates each frame. Frames
// per second are the frames that came in; the members' copies are freed
// after each round.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qk_datapath.h"
#include "flood/qk_flood.h"
#include "ltl/qk_pixmtable.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "vmk/vmk_pkt.h"

namespace {

constexpr uint32_t SRC = 50;
constexpr uint32_t FLOOD = QK_MD_FIRST_LTL + 5;
constexpr uint32_t LIST_FRAMES = 32;

// Creates ports 50 to 114, the source and 64 others, which is as many as the largest benchmark
// argument needs. A larger argument needs more ports here. The flag makes repeated calls harmless.
void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qk_platform_vmk_init();
    qk_mempool_init();
    qk_int32_list_init();
    qk_datapath_heap = qk_heap_create("bench_flood", 1 << 20, 256u << 20);
    qk_dp_defer_init();
    qk_table_init();
    qk_datapath_porttable_start();
    qk_pixm_ltl_map_init();
    qk_md_lists_init();
    qk_packet_init();
    uint32_t virt = QK_PORT_TYPE_VIRT;
    for (uint32_t l = SRC; l <= SRC + 64; l++) {
        qk_create_port(l, &virt);
        qk_port_entry_t *e = qk_get_ltl_port_entry(l);
        e->mode = 0;
        e->cbl_state = 1;
        e->port_type = QK_PORT_TYPE_VIRT;
    }
}

// The domain's members: the source and n others.
void members(uint32_t n)
{
    // Emptied first, because an earlier run may have left more members: going from 64 to 2 must
    // leave only ports 50, 51 and 52.
    qk_pixm_clear_all_list_entry(FLOOD);
    for (uint32_t l = SRC; l <= SRC + n; l++)
        qk_pixm_add_list_entry(FLOOD, l, 0);
}

qk_platform_pkt_t frame()
{
    uint8_t b[64] = {0};
    memset(b, 0xff, 6);
    const uint8_t sa[6] = {0x00, 0x50, 0x56, 0, 0, 1};
    memcpy(b + 6, sa, 6);
    b[12] = 0x08;
    b[13] = 0x06;
    qk_platform_pkt_t p = qk_platform_packet_alloc(sizeof b);
    vmk_PktCopyBytesIn(p, 0, b, sizeof b);
    return p;
}

// Builds a context by hand, with no parsing: the destination and ethertype must agree with the
// bytes frame() writes. The caller gives it back with release().
qk_packet_context *context(uint32_t frames)
{
    qk_packet_context *c = qk_alloc_packet_context();
    c->src_ltl = SRC;
    c->vlan = 100;
    c->bd = 5;
    memset(c->da, 0xff, 6);
    c->ethertype = 0x0806;
    c->parsed_mask |= 0x2;
    c->pkt_list = qk_packet_own_list(c);
    for (uint32_t i = 0; i < frames; i++) {
        qk_platform_pkt_t p = frame();
        qk_platform_pktlist_enqueue(c->pkt_list, p, nullptr);
        // The counters are kept in step with the list by hand: 32 frames make list_count 32 and
        // list_bytes 2048.
        c->list_count++;
        c->list_bytes += 64;
        // The first frame is also the context's current packet. It stays on the list, and
        // release() frees it from there.
        if (i == 0)
            qk_packet_set_platform_pkt(c, p);
    }
    return c;
}

void release(qk_packet_context *c)
{
    // The list is reached through the context, so it is freed first.
    qk_platform_pktlist_free(qk_packet_own_list(c));
    qk_free_packet(c);
}

void BM_FloodListStage(benchmark::State &state)
{
    setup();
    uint32_t n = (uint32_t)state.range(0);
    members(n);
    qk_packet_context *c = context(LIST_FRAMES);
    for (auto _ : state) {
        // Set again every round, so that a round does not depend on what the stage left in the
        // context.
        c->dest_ltl = FLOOD;
        c->flood_list = 1;
        qk_ctx_list a;
        qk_ctx_list_init(&a);
        qk_dp_read_begin();
        qk_flood_list_stage(c, &a);
        qk_dp_read_end();
        for (qk_packet_context *d = a.head; d;) {
            // The link is read before release(), which frees d.
            qk_packet_context *next = d->next;
            // The original context may be on the output list too; it is reused by the next round
            // and released only after the loop.
            if (d != c)
                release(d);
            d = next;
        }
    }
    release(c);
    // Items are incoming frames, copies are per member: with 8 members a round counts 32 items and
    // 256 copies. Freeing the copies is part of the timed loop in both benchmarks.
    state.SetItemsProcessed(state.iterations() * LIST_FRAMES);
    state.counters["copies/s"] =
        benchmark::Counter((double)state.iterations() * LIST_FRAMES * n, benchmark::Counter::kIsRate);
}

void BM_FloodPerPacket(benchmark::State &state)
{
    setup();
    uint32_t n = (uint32_t)state.range(0);
    members(n);
    qk_packet_context *c = context(1);
    for (auto _ : state) {
        c->dest_ltl = FLOOD;
        // The previous round's replicas have been freed, so the old link must not be followed
        // again.
        c->chain_next = nullptr;
        qk_dp_read_begin();
        qk_flood_if_needed(c);
        qk_dp_read_end();
        for (qk_packet_context *r = c->chain_next; r;) {
            qk_packet_context *next = r->chain_next;
            // A replica's frame is freed through its context, so it goes before the context does.
            // The walk starts after c, which is kept for the next round.
            qk_platform_free_packet(r->platform_pkt);
            qk_free_packet(r);
            r = next;
        }
    }
    release(c);
    state.SetItemsProcessed(state.iterations());
    state.counters["copies/s"] = benchmark::Counter((double)state.iterations() * n, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FloodListStage)->Arg(2)->Arg(8)->Arg(64);
BENCHMARK(BM_FloodPerPacket)->Arg(2)->Arg(8)->Arg(64);
BENCHMARK_MAIN();
