// The sample agent: opcode 9001 answers the sum of the first two 32-bit
// words of its payload (host order), a test of the road end to end.
#include "qk_sample_agent.h"

#include <cstring>

#include "framework/qk_agent.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "framework/qk_framework_log.h"

int qk_sample_agent_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length)
{
    SAMPLE_LOG(QKDEBUG_DEBUG, "qk_sample_agent_handler(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != HZQ_OPC_SAMPLE || length < 8 || !payload)
        return -1;
    int32_t a, b;
    memcpy(&a, payload, 4);
    memcpy(&b, (const uint8_t *)payload + 4, 4);
    SAMPLE_LOG(QKDEBUG_DEBUG, "Request to sum %d and %d\n", (int)a, (int)b);
    int32_t sum = (int32_t)((uint32_t)a + (uint32_t)b);
    if (qk_agent_send_response(req, &sum, sizeof sum) < 0)
        SAMPLE_LOG(QKDEBUG_DEBUG, "qk_sample_agent_handler: send failed\n");
    return 0;
}

int qk_sample_agent_init(void)
{
    SAMPLE_LOG(QKDEBUG_DEBUG, "Sample agent init\n");
    return qk_install_agent_handler(HZQ_OPC_SAMPLE, qk_sample_agent_handler) == 0 ? 0 : -1;
}

void qk_sample_agent_exit(void)
{
    SAMPLE_LOG(QKDEBUG_DEBUG, "Sample agent exit\n");
    qk_uninstall_agent_handler(HZQ_OPC_SAMPLE);
}
