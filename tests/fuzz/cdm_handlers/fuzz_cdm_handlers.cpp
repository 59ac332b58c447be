// The configuration agent's handlers on arbitrary bytes: the first input
// byte chooses the request (bit 0 clear: CDM_CONFIG_UPDATE, set: CDM_SYNC;
// bit 1 set: a CDM_SYNC follows the update), the rest is the request body,
// handed over in a received message from a supervisor. The agent starts
// and stops around every input: the agent heap must hold as many bytes
// after the stop as before the start, and no heap block may have been
// written past its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/qk_cdm_agent.h"
#include "aipc.h"
#include "aipc_qk.h"
#include "cdm/qk_cdm_cfg.h"
#include "cdm/qk_cdm_od.h"
#include "cdm/qk_cdm_update.h"
#include "dpa_aipc_platform.h"
#include "dpa_doubles.h"
#include "dpa_timer.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_hzq.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "qk_upacket.h"

namespace {

int drop_send(uint32_t, uint32_t, uint32_t, qk_upacket_t *pak, aipc_rcp_list_t *, int)
{
    int n = pak->length;
    qk_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    qk_free_upacket(pak);
    return n;
}

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

bool start()
{
    static aipc_dev_t dev = {"aipc0", 132, 1382, {0x02, 0x5a, 0x3d, 0, 0, 5}};
    if (qk_heap_init() != 0 || qk_mempool_init() != 0 || qk_platform_packet_heap_init() != 0 ||
        qk_upacket_init() != 0 || qk_int32_list_init() != 0 || qk_char_list_init() != 0)
        return false;
    dpadbl::reset();
    o_init(&dpa_timer_q);
    aipc_init();
    aipc_qk_set_device(&dev);
    if (qk_agent_init(0) != 0 || qk_agent_init(1) != 0)
        return false;
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, 0x0602);
    qk_dpa_hzq_set_state();
    hzq_aipc_ops->send = drop_send;
    agent_hzq_queue = 0;
    return true;
}

void deliver(uint32_t opcode, const uint8_t *body, size_t len)
{
    size_t size = AIPC_FRAME_DATA_OFF + QK_HZQ_HDR_SIZE + len;
    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet((uint32_t)size);
    p->bufsize = (uint32_t)size;
    uint8_t *f = p->pkt;
    memset(f, 0, AIPC_FRAME_DATA_OFF);
    memset(f, 0xAA, 6);
    const uint8_t sup[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};
    memcpy(f + 6, sup, 6);
    uint8_t *h = f + AIPC_FRAME_DATA_OFF;
    memset(h, 0, QK_HZQ_HDR_SIZE);
    h[3] = HZQ_VERSION;
    const uint32_t words[] = {0x0602, 0x0501, HZQ_AGENT_SAP, 744, opcode, 1, 0x11, 0, 0,
                              (uint32_t)(QK_HZQ_HDR_SIZE + len)};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i++)
        put32(h + 4 + 4 * i, words[i]);
    // The handler gets a copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
    memcpy(copy, body, len);
    memcpy(h + QK_HZQ_HDR_SIZE, copy, len);
    p->start = p->mac = f;
    p->cur = h;
    p->length = (int32_t)size;
    p->dev = aipc_physical_dev;
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    if (opcode == HZQ_OPC_CDM_SYNC)
        qk_cdm_sync_req_handler(&req, opcode, copy, (uint32_t)len);
    else
        qk_cdm_config_update_handler(&req, opcode, copy, (uint32_t)len);
    free(copy);
    qk_dpa_hzq_drop(0, &req);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    if (!start())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    if (qk_cdm_agent_init() != 0)
        abort();
    if (data[0] & 1) {
        deliver(HZQ_OPC_CDM_SYNC, data + 1, size - 1);
    } else {
        deliver(HZQ_OPC_CDM_CONFIG_UPDATE, data + 1, size - 1);
        if (data[0] & 2) {
            const uint8_t all[] = {0, 0, 0, 1, 0, 16, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
            deliver(HZQ_OPC_CDM_SYNC, all, sizeof all);
        }
    }
    qk_cdm_agent_exit();
    dpadbl::dp().calls.clear();
    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();  // the agent left agent-heap bytes behind
    for (qk_heap_t *hp = qk_heap_find_next(nullptr); hp; hp = qk_heap_find_next(hp))
        if (hp->bad_redzone != 0)
            abort();
    if (qk_upacket_in_use() != 0)
        abort();
    return 0;
}
