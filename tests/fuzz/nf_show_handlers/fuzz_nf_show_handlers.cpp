// The NetFlow agent's show (9100) and NetFlow manager (55303) handlers on
// arbitrary bytes: the first input byte chooses the opcode (its low bit),
// the rest is the request body. Table 0 holds monitor m1 without a record;
// the data path answers every call with zeros. After every input the agent
// heap and the NetFlow heap hold as many bytes as before, no heap block was
// written past its end and no upacket is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../hzq_request.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/netflow/qk_nf_agent.h"
#include "qk_list.h"

namespace {

const uint32_t OPCODES[] = {9100, 55303};

bool start()
{
    if (!hzqfuzz::pools() || qk_int32_list_init() != 0)
        return false;
    dpadbl::reset();
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up())
        return false;
    hzqfuzz::hzq_up();
    dpadbl::dp().out_any[54] = {5, 0, 0, 0};
    if (qk_nf_agent_init() != 0)
        return false;
    qk_nf_dpa_mon *m = nullptr;
    if (qk_nf_dpa_mon_create(&m, "m1", 0) != 0 || !m)
        return false;
    m->mon_id = 17;
    return true;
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
    uint32_t opcode = OPCODES[data[0] & 1];
    size_t body = size - 1;
    if (body > hzqfuzz::MAX_BODY)
        body = hzqfuzz::MAX_BODY;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    uint32_t nf_before = qk_heap_get_bytes_used_internal(qk_nf_heap);
    qk_agent_handler_t handler = nullptr;
    if (qk_agent_lookup_handler(opcode, &handler) != 0 || !handler)
        abort();
    uint8_t *copy = (uint8_t *)malloc(body ? body : 1);
    memcpy(copy, data + 1, body);
    qk_upacket_t *p = hzqfuzz::message(opcode, copy, body, DPA_AIPC_RX_BUF);
    qk_hzq_req_t req = {QK_HZQ_REQ_MARK, p, {0, 0}};
    handler(&req, opcode, copy, (uint32_t)body);
    free(copy);
    qk_dpa_hzq_drop(0, &req);
    dpadbl::dp().calls.clear();
    hzqfuzz::check_heaps(before);
    if (qk_heap_get_bytes_used_internal(qk_nf_heap) != nf_before)
        abort();  // a request or answer left on the NetFlow heap
    return 0;
}
