// The EVB agent's main-thread costs: a keep-alive sweep over 1,000
// associated VSIs (reported as a share of the 10.49 s period it runs in),
// and ECP request/acknowledgement exchanges with a bridge that acks at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aipc/aipc.h"
#include "aipc/dpa_timer.h"
#include "dpa_doubles.h"
#include "agents/evb/vdp.h"
#include "framework/qk_notify.h"
#include "qk_byteorder.h"
#include "codec/qk_agent_heap.h"
#include "qk_glist.h"
#include "qk_mempool.h"

namespace {

constexpr uint32_t VSIS = 1000;

// Stands in for the data path. For opcode 44, a key of 50 or more gets 0 in byte 24 and 100 + key
// % 50 at offset 32, so key 73 yields 123; lower keys get 1 in both places. Returning false means
// the opcode has no answer here.
bool answer(const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status)
{
    uint8_t *b = static_cast<uint8_t *>(buf);
    *status = 0;
    switch (c.opcode) {
    case 44:
        memset(b, 0, len);
        b[24] = c.key >= 50 ? 0 : 1;
        qk_put_host16(b + 32, c.key >= 50 ? (uint16_t)(100 + c.key % 50) : 1);
        return true;
    case 68:
        memset(b, 0, 6);
        qk_put_be32(b + 2, c.key);
        return true;
    case 621:
        qk_put_host32(b, 5);
        return true;
    case 48:
        memset(b, 0, len);
        qk_put_host32(b + 8, 18);
        return true;
    case 977:
        return true;
    default:
        return false;
    }
}

// Builds the bridge's acknowledgement for seq and feeds it straight into the receive path: an
// 8-byte head with the port and the length 18 (stored as 18 << 1 | 1 = 37), then the 18 bytes
// themselves.
void ack(uint16_t seq, uint32_t ltl = 18)
{
    uint8_t piece[8 + 18] = {};
    qk_put_host32(piece, ltl);
    qk_put_host16(piece + 6, 18 << 1 | 1);
    piece[8 + 14] = 0x14;
    piece[8 + 15] = 0x01;
    qk_put_host16(piece + 8 + 16, seq);
    qk_ecp_proto_rx_pdu(piece);
}

// Reads the sequence number from bytes 24 and 25 of the newest recorded call, high byte first. The
// list must not be empty, and the newest call must be the payload about to be acknowledged.
uint16_t last_seq()
{
    const dpadbl::call &c = dpadbl::dp().calls.back();
    return (uint16_t)(c.in[24] << 8 | c.in[25]);
}

void start()
{
    // Both benchmarks call start(), and the library may run each several times, so the agent and
    // its VSIs are set up once per process.
    static bool up = false;
    if (up)
        return;
    up = true;
    if (!freopen("/dev/null", "w", stderr))
        return;
    dpadbl::reset();
    dpadbl::dp().answer = answer;
    // The daemon's start before its agents: heaps, pools, lists, the agent heap.
    qk_heap_init();
    qk_mempool_init();
    qk_list_init();
    qk_aipc_heap_init();
    qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
    o_init(&dpa_timer_q);
    qk_dpa_notify_init();
    uint32_t on = 1;
    qk_evb_handle_evb_status_notification(nullptr, HZQ_OPC_EVB_STATUS, &on, 4);
    // 1,000 VSIs, associated: the operational associate, waiting for the sweep.
    for (uint32_t l = 50; l < 50 + VSIS; l++) {
        qk_vdp_veth_comingup(l, nullptr, nullptr);
        ack(last_seq());
        vdp_vsi_t *v = vdp_get_vsi_from_veth_ltl(evb_global.store, l);
        vdp_cancel_timer(&v->rwd_timer);
        // The command moves from sys_cmd to operCmd; clearing sys_cmd leaves a single pointer to
        // it.
        v->operCmd = v->sys_cmd;
        v->sys_cmd = nullptr;
        v->machine_state = VDP_STATION_WAIT_SYS_CMD;
    }
}

void BM_KeepAliveSweep1000(benchmark::State &state)
{
    start();
    vdp_store_t *s = evb_global.store;
    std::vector<vdp_vsi_t *> all;
    for (uint32_t b = 0; b < VDP_BUCKETS; b++)
        for (vdp_vsi_t *v = s->vsi_table[b]; v; v = v->next)
            all.push_back(v);
    double swept = 0;
    for (auto _ : state) {
        // Outside the timing, every VSI is put back to the same waiting state, so each iteration
        // sweeps all of them.
        state.PauseTiming();
        for (vdp_vsi_t *v : all) {
            vdp_cancel_timer(&v->rwd_timer);
            v->machine_state = VDP_STATION_WAIT_SYS_CMD;
            v->wait_flag = 1;
        }
        dpadbl::dp().calls.clear();
        s->reInitKeepAliveTime = 1;
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        vdp_store_vsi_urp_lost(s);  // cancels the tick and sweeps now
        swept += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        // Every payload acked so the next sweep finds the queue empty.
        while (!dpadbl::dp().calls.empty() && dpadbl::dp().calls.back().opcode == 977) {
            // An ack can release the next queued payload, which shows up as a new call. If the
            // count stays the same nothing more was sent, and the loop must end.
            size_t n = dpadbl::dp().calls.size();
            ack(last_seq());
            if (dpadbl::dp().calls.size() == n)
                break;
        }
        state.ResumeTiming();
    }
    state.counters["vsis"] = (double)all.size();
    // Mean seconds per sweep over the period: 1.05 ms gives about 0.01 percent.
    state.counters["share_of_period_pct"] = swept / (double)state.iterations() / 10.48576 * 100.0;
}
BENCHMARK(BM_KeepAliveSweep1000)->Unit(benchmark::kMicrosecond);

void BM_EcpExchange(benchmark::State &state)
{
    start();
    const uint8_t payload[64] = {0x0A, 0x10};
    for (auto _ : state) {
        // Clearing keeps the record from growing with the iterations.
        dpadbl::dp().calls.clear();
        ecp_send_ulp_payload(QK_ECP_ULP_VDP, payload, sizeof payload, 19);
        // The ack names port 19, the same one the payload went out on.
        ack(last_seq(), 19);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcpExchange);

}  // namespace

BENCHMARK_MAIN();
