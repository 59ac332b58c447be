// The policy-download agent's handler on arbitrary bytes: the first input
// byte chooses the form (bit 0 clear: 9060, TLV16; set: 148511, TLV32), the
// rest is the request body, handed to the handler in a received message
// from a supervisor. Users 3, 4 and 9 are registered (9 with callbacks that
// answer with a payload). The agent heap must hold as many bytes after the
// request as before, and no heap block may have been written past its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/qk_pdl_agent.h"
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

namespace {

int answer_cb(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *payload, uint32_t size, uint8_t **rsp,
              uint32_t *rsp_size)
{
    uint32_t n = size > 64 ? 64 : size;
    if (n == 0)
        return 1;
    *rsp = (uint8_t *)qk_heap_alloc(qk_agent_heap, n);
    if (!*rsp)
        return 1;
    memcpy(*rsp, payload, n);  // reads the payload as far as the size it was given
    *rsp_size = n;
    return 0;
}

const qk_pdl_callback_table_t table[] = {{4, answer_cb},  {7, answer_cb},  {10, answer_cb}, {16, answer_cb},
                                         {19, answer_cb}, {22, answer_cb}, {26, answer_cb}, {37, answer_cb},
                                         {11, nullptr}};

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
        qk_upacket_init() != 0)
        return false;
    dpadbl::reset();
    dpadbl::dp().out_any[QK_OP_GET_CARD_DOMAIN] = {5, 0, 0, 0};
    o_init(&dpa_timer_q);
    aipc_init();
    aipc_qk_set_device(&dev);
    if (qk_agent_init(0) != 0 || qk_agent_init(1) != 0 || qk_pdl_agent_init() != 0)
        return false;
    qk_dpa_hzq_bind(0, HZQ_AGENT_SAP);
    qk_dpa_hzq_set_my_addr(0, 0x0602);
    qk_dpa_hzq_set_state();
    hzq_aipc_ops->send = drop_send;
    agent_hzq_queue = 0;
    return qk_install_pdl_callback_table(9, 0, sizeof table / sizeof table[0], table) == 0 &&
           qk_install_pdl_callback_table(3, 1, 3, table) == 0 && qk_install_pdl_callback_table(4, 0, 9, table) == 0;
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
    if (size == 0)
        return 0;
    uint32_t opcode = (data[0] & 1) ? HZQ_OPC_PDL32 : HZQ_OPC_PDL;
    size_t body = size - 1;
    if (body > DPA_AIPC_RX_BUF - AIPC_FRAME_DATA_OFF - QK_HZQ_HDR_SIZE)
        body = DPA_AIPC_RX_BUF - AIPC_FRAME_DATA_OFF - QK_HZQ_HDR_SIZE;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);

    qk_upacket_t *p = qk_alloc_upacket();
    p->pkt = qk_platform_alloc_packet(DPA_AIPC_RX_BUF);
    p->bufsize = DPA_AIPC_RX_BUF;
    uint8_t *f = p->pkt;
    memset(f, 0, AIPC_FRAME_DATA_OFF);
    memset(f, 0xAA, 6);
    const uint8_t sup[6] = {0x02, 0x5a, 0x3d, 0x00, 0x00, 0x99};
    memcpy(f + 6, sup, 6);
    uint8_t *h = f + AIPC_FRAME_DATA_OFF;
    memset(h, 0, QK_HZQ_HDR_SIZE);
    h[3] = HZQ_VERSION;
    const uint32_t words[] = {0x0602, 0x0501, HZQ_AGENT_SAP, 744, opcode, 1, 0x11, 0, 0,
                              (uint32_t)(QK_HZQ_HDR_SIZE + body)};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i++)
        put32(h + 4 + 4 * i, words[i]);
    // A copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
    memcpy(copy, data + 1, body);
    memcpy(h + QK_HZQ_HDR_SIZE, copy, body);
    p->start = p->mac = f;
    p->cur = h;
    p->length = (int32_t)(AIPC_FRAME_DATA_OFF + QK_HZQ_HDR_SIZE + body);
    p->dev = aipc_physical_dev;
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    qk_pdl_handler(&req, opcode, copy, (uint32_t)body);
    free(copy);
    qk_dpa_hzq_drop(0, &req);

    if (qk_heap_get_bytes_used_internal(qk_agent_heap) != before)
        abort();  // the request left agent-heap bytes behind
    for (qk_heap_t *hp = qk_heap_find_next(nullptr); hp; hp = qk_heap_find_next(hp))
        if (hp->bad_redzone != 0)
            abort();
    if (qk_upacket_in_use() != 0)
        abort();
    return 0;
}
