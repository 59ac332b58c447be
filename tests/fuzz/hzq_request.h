// For fuzz targets of the daemon's HZQ handlers: the agents' start-up steps
// (pools, the AIPC device, agent queues 0 and 1, the HZQ on the agent SAP as
// node 0x0602 with its sends dropped), a request as a received message from
// the supervisor, and the checks after one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "aipc.h"
#include "aipc_qk.h"
#include "dpa_aipc_platform.h"
#include "dpa_doubles.h"
#include "dpa_timer.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_hzq.h"
#include "qk_mempool.h"
#include "qk_upacket.h"

namespace hzqfuzz {

inline const uint8_t SUP_MAC[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};
// The longest body a received message holds.
inline constexpr size_t MAX_BODY = DPA_AIPC_RX_BUF - AIPC_FRAME_DATA_OFF - QK_HZQ_HDR_SIZE;

inline int drop_send(uint32_t, uint32_t, uint32_t, qk_upacket_t *pak, aipc_rcp_list_t *, int)
{
    int n = pak->length;
    dpa_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return n;
}

inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// The heaps, memory pools, packet heap and upackets.
inline bool pools()
{
    return qk_heap_init() == 0 && qk_mempool_init() == 0 && qk_platform_packet_heap_init() == 0 &&
           qk_upacket_init() == 0;
}

// The timer queue, AIPC and its device.
inline void aipc_up()
{
    static aipc_dev_t dev = {"aipc0", 132, 1382, {0x02, 0x5a, 0x3d, 0, 0, 5}};
    o_init(&dpa_timer_q);
    aipc_init();
    aipc_qk_set_device(&dev);
}

inline bool agents_up() { return qk_agent_init(0) == 0 && qk_agent_init(1) == 0; }

// The HZQ bound on queue 0 as node 0x0602, its sends dropped.
inline void hzq_up()
{
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, 0x0602);
    qk_dpa_hzq_set_state();
    hzq_aipc_ops->send = drop_send;
    agent_hzq_queue = 0;
}

// A request of the opcode from the supervisor (node 0x0501) with the body,
// as a received message in a packet of bufsize bytes.
inline qk_upacket_t *message(uint32_t opcode, const uint8_t *body, size_t len, uint32_t bufsize)
{
    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet(bufsize);
    p->bufsize = bufsize;
    uint8_t *f = p->pkt;
    memset(f, 0, AIPC_FRAME_DATA_OFF);
    memset(f, 0xAA, 6);
    memcpy(f + 6, SUP_MAC, 6);
    uint8_t *h = f + AIPC_FRAME_DATA_OFF;
    memset(h, 0, QK_HZQ_HDR_SIZE);
    h[3] = HZQ_VERSION;
    const uint32_t words[] = {0x0602, 0x0501, HZQ_AGENT_SAP, 744, opcode, 1, 0x11, 0, 0,
                              (uint32_t)(QK_HZQ_HDR_SIZE + len)};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i++)
        put32(h + 4 + 4 * i, words[i]);
    memcpy(h + QK_HZQ_HDR_SIZE, body, len);
    p->start = p->mac = f;
    p->cur = h;
    p->length = (int32_t)(AIPC_FRAME_DATA_OFF + QK_HZQ_HDR_SIZE + len);
    p->dev = aipc_physical_dev;
    return p;
}

// Aborts when the agent heap holds other than before bytes, a heap block
// was written past its end or an upacket is still in use.
inline void check_heaps(uint32_t before)
{
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();  // agent-heap bytes left behind
    for (qk_heap_t *hp = qk_heap_find_next(nullptr); hp; hp = qk_heap_find_next(hp))
        if (hp->bad_redzone != 0)
            abort();
    if (qk_upacket_in_use() != 0)
        abort();
}

}  // namespace hzqfuzz
