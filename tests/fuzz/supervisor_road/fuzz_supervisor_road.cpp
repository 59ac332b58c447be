// Frames of the supervisor's control channel through the daemon's road:
// aipc_rcv (header checks, acknowledgements, fragments and reassembly,
// duplicates, the multiplexer), HZQ's receive (fragment join, header
// checks) and the agent framework's dispatch of every message HZQ queued.
// An input is a run of records {u16 length, bytes}. A record whose first
// byte has bit 7 set is an HZQ message handed to the framework directly
// (the rest of the record); any other is a frame read from the device, and
// its first byte also moves the virtual clock on (x 100 ms) so timers
// expire along the way. AIPC and the framework start afresh for every
// input (domain 5, the daemon's device record, HZQ bound to the host's
// node); no heap block may have been written past its end, and no
// descriptor may be left when they are torn down.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aipc.h"
#include "aipc_qk.h"
#include "aipc_recv.h"
#include "aipc_send.h"
#include "dpa_aipc_platform.h"
#include "dpa_doubles.h"
#include "dpa_timer.h"
#include "qk_agent.h"
#include "qk_cpminfo_api.h"
#include "qk_demux_api.h"
#include "qk_heap.h"
#include "qk_hzq.h"
#include "qk_mempool.h"
#include "qk_notify.h"
#include "qk_upacket.h"
#include "agents/sample/qk_sample_agent.h"
#include "agents/mping/qk_mping_agent.h"
#include "agents/notify/qk_notify_agent.h"

namespace {

constexpr uint32_t HOST_NODE = 0x0602;
dpa_time_t vnow;
uint32_t now_s;

void vclock(dpa_time_t *t) { *t = vnow; }
uint32_t virtual_now(void) { return now_s; }

// What the framework sends goes nowhere.
int drop_send(uint32_t, uint32_t, uint32_t, qk_upacket_t *pak, aipc_rcp_list_t *, int)
{
    int n = pak->length;
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return n;
}

void dispatch_queued()
{
    while (qk_upacket_t *p = qk_upacket_dequeue(&hzq_recv_q)) {
        qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
        qk_agent_process_msg(&req);
        if (req.pak)
            qk_dpa_hzq_drop(0, &req);
    }
}

qk_upacket_t *descriptor(const uint8_t *bytes, size_t n, size_t at_data)
{
    qk_upacket_t *p = qk_alloc_upacket();
    if (!p)
        return nullptr;
    p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
    if (!p->pkt) {
        qk_free_upacket(p);
        return nullptr;
    }
    p->bufsize = DPA_AIPC_RX_BUF;
    if (n > DPA_AIPC_RX_BUF - at_data)
        n = DPA_AIPC_RX_BUF - at_data;
    memset(p->pkt, 0, at_data);
    memcpy(p->pkt + at_data, bytes, n);
    p->start = p->mac = p->pkt;
    p->length = (int32_t)(at_data + n);
    p->dev = aipc_physical_dev;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The daemon's log lines (on standard output) of every start would
    // bury the fuzzer's own report.
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static aipc_dev_t dev = {"aipc0", 132, 1382, {0x02, 0x5a, 0x3d, 0, 0, 5}};
    // The utility library once (its pool list keeps a lock past its exit).
    static bool utils = qk_heap_init() == 0 && qk_mempool_init() == 0;
    if (!utils)
        abort();
    dpadbl::reset();
    // The card's domain, as the data path answers it to aipc_init.
    dpadbl::dp().out_any[QK_OP_GET_CARD_DOMAIN] = {5, 0, 0, 0};
    vnow = {1000, 0};
    now_s = 100000;
    dpa_timer_set_clock(vclock);
    qk_cpm_set_clock(virtual_now);
    qk_demux_api_clear();
    if (qk_platform_packet_heap_init() != 0 || qk_upacket_init() != 0)
        abort();
    o_init(&dpa_timer_q);
    aipc_init();
    aipc_qk_set_device(&dev);
    if (qk_agent_init(0) != 0 || qk_agent_init(1) != 0)
        abort();
    // The agents that are built: the sample, ping and notification agents.
    if (qk_sample_agent_init() != 0 || qk_mping_agent_init() != 0 || qk_notify_agent_init() != 0)
        abort();
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, HOST_NODE);
    qk_dpa_hzq_set_state();
    hzq_aipc_ops->send = drop_send;
    agent_hzq_queue = 0;

    for (size_t at = 0; at + 2 <= size;) {
        size_t len = (size_t)data[at] << 8 | data[at + 1];
        at += 2;
        if (len > size - at)
            len = size - at;
        uint8_t first = len ? data[at] : 0;
        if (first & 0x80) {
            qk_upacket_t *p = descriptor(data + at + 1, len - 1, AIPC_FRAME_DATA_OFF);
            if (!p)
                break;
            p->cur = p->pkt + AIPC_FRAME_DATA_OFF;
            qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
            qk_agent_process_msg(&req);
            if (req.pak)
                qk_dpa_hzq_drop(0, &req);
        } else {
            vnow.sec += (int32_t)(first / 10);
            vnow.nsec += (int32_t)(first % 10) * 100000000;
            vnow = dpa_time_norm(vnow);
            now_s += first / 10;
            dpa_read_clock();
            aipc_recv_run_timers();
            qk_upacket_t *p = descriptor(data + at, len, 0);
            if (!p)
                break;
            // As the receive loop hands frames on: AIPC's own to aipc_rcv.
            if (len >= AIPC_FRAME_HDR_OFF && memcmp(p->pkt + AIPC_ETH_HDR_LEN, aipc_llc_snap_header, 8) == 0) {
                p->cur = p->pkt + AIPC_FRAME_HDR_OFF;
                aipc_rcv(p, aipc_physical_dev);
                dispatch_queued();
            } else {
                qk_free_upacket_frame(p);
            }
        }
        at += len;
    }
    // A block written past its end shows in its heap's red-zone count when
    // it is freed: every heap must be clean.
    for (qk_heap_t *hp = qk_heap_find_next(nullptr); hp; hp = qk_heap_find_next(hp))
        if (hp->bad_redzone != 0)
            abort();
    qk_notify_agent_exit();
    qk_mping_agent_exit();
    qk_sample_agent_exit();
    qk_agent_exit();
    aipc_exit();
    o_init(&dpa_timer_q);
    if (qk_upacket_in_use() != 0)
        abort();   // a descriptor the road did not give back
    qk_upacket_exit();
    qk_platform_packet_heap_exit();
    qk_cpm_set_clock(nullptr);
    agent_hzq_queue = -1;
    return 0;
}
