// The configuration agent's handlers on arbitrary bytes: the first input
// byte chooses the request (bit 0 clear: CDM_CONFIG_UPDATE, set: CDM_SYNC;
// bit 1 set: a CDM_SYNC follows the update), the rest is the request body,
// handed over in a received message from a supervisor. The agent and the
// SPAN, NetFlow, service-chaining and QoS agents (whose session, NetFlow,
// service-chaining and QoS objects the update carries) start and stop
// around every input: the agent heap must hold as many bytes after the
// stop as before the start, and no heap block may have been written past
// its end. The security-group agent (SAP 400 objects and its items) starts
// once: its opcode handlers stay installed after its stop; so does the
// policy-download agent the QoS agent registers with.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../hzq_request.h"
#include "agents/cdm/qk_cdm_agent.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_od.h"
#include "agents/cdm/qk_cdm_update.h"
#include "agents/netflow/qk_monitor_agents.h"
#include "agents/pdl/qk_pdl_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/span/span_ports.h"
#include "agents/vns/qk_vns_agent.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_list.h"

namespace {

bool start()
{
    if (!hzqfuzz::pools() || qk_int32_list_init() != 0 || qk_char_list_init() != 0)
        return false;
    dpadbl::reset();
    hzqfuzz::aipc_up();
    if (!hzqfuzz::agents_up())
        return false;
    hzqfuzz::hzq_up();
    // Its parse and items need none of what a failed start leaves out.
    qk_ztg_agent_init();
    // The QoS agent registers its policy-download user at each start.
    return qk_pdl_agent_init() == 0;
}

void deliver(uint32_t opcode, const uint8_t *body, size_t len)
{
    size_t size = AIPC_FRAME_DATA_OFF + QK_HZQ_HDR_SIZE + len;
    // The handler gets a copy of exactly the body's length, so reads past it are caught.
    uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
    memcpy(copy, body, len);
    qk_upacket_t *p = hzqfuzz::message(opcode, copy, len, (uint32_t)size);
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
    if (qk_cdm_agent_init() != 0 || qk_span_agent_init() != 0 || qk_nf_agent_init() != 0 ||
        qk_vns_agent_init() != 0 || qk_qos_agent_init() != 0)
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
    qk_qos_agent_exit();
    qk_vns_agent_exit();
    qk_nf_agent_exit();
    qk_span_agent_exit();
    qk_cdm_agent_exit();
    dpadbl::dp().calls.clear();
    hzqfuzz::check_heaps(before);
    return 0;
}
