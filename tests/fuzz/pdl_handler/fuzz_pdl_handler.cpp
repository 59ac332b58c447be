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

#include "agents/pdl/qk_pdl_agent.h"
#include "../hzq_request.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"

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

bool start()
{
    if (!hzqfuzz::pools())
        return false;
    dpadbl::reset();
    dpadbl::dp().out_any[QK_OP_GET_CARD_DOMAIN] = {5, 0, 0, 0};
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up() || qk_pdl_agent_init() != 0)
        return false;
    hzqfuzz::hzq_up();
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
    if (body > hzqfuzz::MAX_BODY)
        body = hzqfuzz::MAX_BODY;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);

    // A copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
    memcpy(copy, data + 1, body);
    qk_upacket_t *p = hzqfuzz::message(opcode, copy, body, DPA_AIPC_RX_BUF);
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    qk_pdl_handler(&req, opcode, copy, (uint32_t)body);
    free(copy);
    qk_dpa_hzq_drop(0, &req);

    hzqfuzz::check_heaps(before);
    return 0;
}
