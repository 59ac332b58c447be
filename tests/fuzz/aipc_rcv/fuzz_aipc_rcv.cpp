// aipc_rcv on arbitrary frames. An input is a run of records {u16 length,
// bytes}: each record is one frame read from the control-packet device,
// and the virtual clock moves on by its first byte x 100 ms before it, so
// reassembly, duplicate and retransmission timers expire along the way. The
// transport is started afresh for every input (domain 5, the daemon's
// device, client 0 and a reliable message of 3 fragments pending), and no
// descriptor may be left when it is torn down.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aipc.h"
#include "agents/pfm/qk_pfm_agent.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "core/dpa_fifo.h"
#include "core/dpa_helper.h"
#include "core/dpa_module.h"
#include "framework/qk_agent.h"
#include "framework/qk_demux_api.h"
#include "aipc_qk.h"
#include "aipc_recv.h"
#include "aipc_send.h"
#include "dpa_aipc_platform.h"
#include "dpa_doubles.h"
#include "dpa_timer.h"
#include "qk_mempool.h"

namespace {

dpa_time_t vnow;
void vclock(dpa_time_t *t) { *t = vnow; }

int client_rx(qk_upacket_queue_t *q, aipc_rcp_list_t *rcv)
{
    uint32_t total = 0;
    for (qk_upacket_t *p = q->head; p; p = p->nxt)
        total += (uint32_t)(p->start + p->length - p->cur);
    (void)total;
    rcv->count = 1;
    rcv->recepients[0].addr = 0x0602;
    return 0;
}

// The data path behind the call channel double: every out-buffer zeroed,
// the card's domain and number 5.
bool dp_answer(const dpadbl::call &c, void *buf, uint32_t len, void *, uint32_t, uint32_t *status)
{
    memset(buf, 0, len);
    if (c.opcode == 63 || c.opcode == 54) {
        uint32_t v = 5;
        memcpy(buf, &v, 4);
    }
    *status = 0;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static aipc_dev_t dev = {"aipc0", 132, 1382, {0x02, 0x5a, 0x3d, 0, 0, 5}};
    vnow = {1000, 0};
    dpa_timer_set_clock(vclock);
    // The daemon's other subsystems: the shared doubles, nothing recorded
    // from an earlier input.
    dpadbl::reset();
    dpadbl::dp().answer = dp_answer;
    // The utility library once (its pool list keeps a lock past its exit).
    static bool utils = qk_heap_init() == 0 && qk_mempool_init() == 0;
    if (!utils || qk_platform_packet_heap_init() != 0 || qk_upacket_init() != 0)
        abort();
    o_init(&dpa_timer_q);
    aipc_init();
    aipc_qk_set_device(&dev);
    register_aipc_client(0, client_rx);
    aipc_my_addr_add(0x0602);
    qk_upacket_t *m = qk_alloc_upacket();
    m->pkt = qk_platform_alloc_packet(180 + 3000);
    m->bufsize = 180 + 3000;
    m->start = m->cur = m->pkt + 180;
    m->length = 3000;
    aipc_send(0, 0x0602, 0x0501, m, nullptr, 1);

    for (size_t at = 0; at + 2 <= size;) {
        size_t len = (size_t)data[at] << 8 | data[at + 1];
        at += 2;
        if (len > size - at)
            len = size - at;
        uint32_t step = len ? data[at] : 0;
        vnow.sec += (int32_t)(step / 10);
        vnow.nsec += (int32_t)(step % 10) * 100000000;
        vnow = dpa_time_norm(vnow);
        dpa_read_clock();
        aipc_recv_run_timers();
        qk_upacket_t *p = qk_alloc_upacket();
        if (!p)
            break;
        p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
        p->bufsize = DPA_AIPC_RX_BUF;
        size_t n = len < DPA_AIPC_RX_BUF ? len : DPA_AIPC_RX_BUF;
        memcpy(p->pkt, data + at, n);
        p->length = (int32_t)n;
        p->start = p->mac = p->pkt;
        p->cur = p->pkt + AIPC_FRAME_HDR_OFF;
        p->dev = aipc_physical_dev;
        aipc_rcv(p, aipc_physical_dev);
        at += len;
    }
    aipc_exit();
    o_init(&dpa_timer_q);
    if (qk_upacket_in_use() != 0)
        abort();
    qk_upacket_exit();
    qk_platform_packet_heap_exit();
    return 0;
}
