// The LACP agent's three request handlers (148527, 148528, 148530) on
// arbitrary bytes: the first input byte chooses the opcode (its value
// modulo 3), the rest is the request body. The agent runs with two uplinks
// of channel 0 in LACP; after every input the agent heap holds as many
// bytes as before, no heap block was written past its end and no upacket
// is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../hzq_request.h"
#include "agents/lacp/qk_lacp.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/lacp/lacp_cfg.h"
#include "qk_fsm.h"

int qk_lacp_agent_init(void);

namespace {

const uint32_t OPCODES[] = {148527, 148528, 148530};

std::vector<uint8_t> word(uint32_t v) { return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; }

bool start()
{
    if (!hzqfuzz::pools() || qk_fsm_init() != 0)
        return false;
    dpadbl::reset();
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up())
        return false;
    hzqfuzz::hzq_up();
    qk_dpa_set_cp_type(1);
    auto &dp = dpadbl::dp();
    dp.out_any[54] = word(5);   // slot
    dp.out_any[255] = word(0);  // every channel number is entry 0
    dp.out_any[258] = word(7);
    if (qk_lacp_agent_init() != 0)
        return false;
    qk_lacp_agent_cfg_change(18, 0, 1, 0, 1);
    qk_lacp_agent_cfg_change(19, 0, 1, 0, 1);
    return lacp_channel_table[0] && lacp_channel_table[0]->num_ifs == 2;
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
    uint32_t opcode = OPCODES[data[0] % 3];
    size_t body = size - 1;
    if (body > hzqfuzz::MAX_BODY)
        body = hzqfuzz::MAX_BODY;
    uint32_t before = qk_heap_get_bytes_used_internal(qk_agent_heap);
    uint32_t lacp_before = qk_heap_get_bytes_used_internal(qk_lacp_heap);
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
    if (qk_heap_get_bytes_used_internal(qk_lacp_heap) != lacp_before)
        abort();  // a response buffer left on the LACP heap
    return 0;
}
