// Frames per second of the two schedulers on the same traffic: 64-byte
// UDP/IPv4 frames of one flow from access port A to the learned address of
// access port B (VLAN 100), through the real Ingress, Layer2 and Egress
// stages; B's list transmit frees what it is handed. The list scheduler gets
// lists of 64 frames (grouping on, its default knobs); the per-packet
// scheduler gets the same frames one at a time. Building the frames is part
// of both loops. BM_ListSchedulerFlows sends the lists from 1, 64 or 1024
// source MACs behind A (each learned, then refreshed by every frame), one
// after another.
//
// `bench_sched_modes --callgrind LISTS` sends LISTS lists for 1, 64 and 1024
// flows under callgrind's collection (valgrind --tool=callgrind
// --collect-atstart=no), counting only the scheduler call, and dumps the
// counts per case; bench/sched/callgrind_flows.sh prints instructions a frame.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_callgrind.h"
#include "bridge/qk_bd.h"
#include "qk_datapath.h"
#include "switch/qk_datapath_enabled.h"
#include "pipeline/qk_packet.h"
#include "pipeline/qk_sched.h"
#include "pipeline/sched_packet.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "porttable/qk_porttable.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_pkt.h"

namespace {

constexpr uint32_t A = 60, B = 61;
constexpr uint32_t LIST = 64;
const uint8_t MAC_A[6] = {0x02, 0, 0, 0x25, 0x60, 0x01};
const uint8_t MAC_B[6] = {0x02, 0, 0, 0x25, 0x61, 0x01};

uint64_t g_sent;

uint32_t free_tx(uint32_t, void *, qk_platform_pktlist_t list, qk_packet_context *)
{
    while (qk_platform_pkt_t p = qk_platform_pktlist_dequeue(list, nullptr)) {
        g_sent++;
        qk_platform_free_packet(p);
    }
    return 0;
}

std::vector<uint8_t> frame(const uint8_t *da, const uint8_t *sa)
{
    std::vector<uint8_t> f(64, 0);
    for (int i = 0; i < 6; i++) {
        f[i] = da[i];
        f[6 + i] = sa[i];
    }
    f[12] = 0x08;
    const uint8_t ip[28] = {0x45, 0, 0, 50, 0, 1, 0, 0, 64, 17, 0, 0, 10, 25, 0, 1, 10, 25, 0, 2,
                            0x30, 0x39, 0x00, 0x35, 0, 30, 0, 0};
    memcpy(f.data() + 14, ip, sizeof(ip));
    return f;
}

qk_platform_pkt_t packet(const std::vector<uint8_t> &f)
{
    qk_platform_pkt_t p = qk_platform_packet_alloc((uint32_t)f.size());
    vmk_PktCopyBytesIn(p, 0, f.data(), (uint32_t)f.size());
    return p;
}

hsw_test_host *g_host;
hsw_module_scope *g_scope;

bool setup()
{
    g_host = new hsw_test_host();
    if (!g_host->start())
        return false;
    g_scope = new hsw_module_scope(g_host->qssnet_id());
    qk_bd_info info;
    memset(&info, 0, sizeof(info));
    info.vlan = 100;
    info.vdc = 1;
    info.swbd = 100;
    if (qk_create_bd(0, &info) != 0)
        return false;
    for (uint32_t ltl : {A, B}) {
        uint32_t type = QK_PORT_TYPE_VIRT, mode = 0, vlan = 100, admin = 1;
        qk_cbl_req_t r{100, 1, 0, 0};
        if (qk_create_port(ltl, &type) != 0 || qk_set_port_mode(ltl, &mode) != 0 ||
            qk_set_port_native_vlan(ltl, &vlan) != 0 || qk_set_port_cbl_state(ltl, &r) != 0 ||
            qk_set_port_admin_state(ltl, &admin) != 0)
            return false;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        e->tx_list_fn = free_tx;
        e->platform_device = e;
    }
    qk_datapath_enable();
    // B's address is learned from one frame of B.
    qk_packet_context *ctx = qk_alloc_packet();
    qk_packet_set_platform_pkt(ctx, packet(frame(MAC_A, MAC_B)));
    ctx->src_ltl = B;
    qk_datapath_sched(ctx);
    return true;
}

// Lists of LIST frames taken in turn from frames, through the list scheduler.
void run_lists(benchmark::State &state, const std::vector<std::vector<uint8_t>> &frames)
{
    qk_platform_pktlist_t list = nullptr;
    qk_platform_pktlist_init(&list, 0);
    uint64_t before = g_sent;
    size_t next = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < LIST; i++) {
            qk_platform_pktlist_enqueue(list, packet(frames[next]), nullptr);
            next = next + 1 == frames.size() ? 0 : next + 1;
        }
        qk_dp_read_begin();
        qk_sched_packet_list(A, list, 0, 0);
        qk_dp_read_end();
    }
    state.SetItemsProcessed((int64_t)(g_sent - before));
    qk_platform_pktlist_free(list);
    vmk_PktListFree(list);
}

void BM_ListScheduler(benchmark::State &state)
{
    run_lists(state, {frame(MAC_B, MAC_A)});
}
BENCHMARK(BM_ListScheduler);

std::vector<std::vector<uint8_t>> flow_frames(uint32_t flows)
{
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < flows; i++) {
        uint8_t sa[6] = {0x02, 0, 0, 0x26, (uint8_t)(i >> 8), (uint8_t)i};
        frames.push_back(frame(MAC_B, sa));
    }
    return frames;
}

void BM_ListSchedulerFlows(benchmark::State &state)
{
    run_lists(state, flow_frames((uint32_t)state.range(0)));
}
BENCHMARK(BM_ListSchedulerFlows)->Arg(1)->Arg(64)->Arg(1024);

void BM_PerPacketScheduler(benchmark::State &state)
{
    std::vector<uint8_t> f = frame(MAC_B, MAC_A);
    uint64_t before = g_sent;
    for (auto _ : state) {
        for (uint32_t i = 0; i < LIST; i++) {
            qk_packet_context *ctx = qk_alloc_packet();
            qk_packet_set_platform_pkt(ctx, packet(f));
            ctx->src_ltl = A;
            qk_dp_read_begin();
            qk_datapath_sched(ctx);
            qk_dp_read_end();
        }
    }
    state.SetItemsProcessed((int64_t)(g_sent - before));
}
BENCHMARK(BM_PerPacketScheduler);

// Each case warms up (learns its sources) before its counted lists.
int callgrind_run(uint64_t lists)
{
    qk_platform_pktlist_t list = nullptr;
    qk_platform_pktlist_init(&list, 0);
    for (uint32_t flows : {1u, 64u, 1024u}) {
        std::vector<std::vector<uint8_t>> frames = flow_frames(flows);
        size_t next = 0;
        uint64_t warm = flows / LIST + 16;
        auto fill = [&] {
            for (uint32_t i = 0; i < LIST; i++) {
                qk_platform_pktlist_enqueue(list, packet(frames[next]), nullptr);
                next = next + 1 == frames.size() ? 0 : next + 1;
            }
        };
        auto schedule = [&] {
            qk_dp_read_begin();
            qk_sched_packet_list(A, list, 0, 0);
            qk_dp_read_end();
        };
        for (uint64_t l = 0; l < warm; l++) {
            fill();
            schedule();
        }
        bench_callgrind_count_each(lists, fill, schedule, [&] {
            return "sched flows=" + std::to_string(flows) + " frames=" + std::to_string(lists * LIST);
        });
    }
    qk_platform_pktlist_free(list);
    vmk_PktListFree(list);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!setup())
        return 1;
    return bench_callgrind_main(argc, argv, callgrind_run);
}
