// The sample agent: opcode 9001 answers the sum of the first two 32-bit
// words of its payload, a test of the road end to end.
#pragma once
#include <cstdint>

#include "qk_agent.h"

int qk_sample_agent_init(void);
void qk_sample_agent_exit(void);
int qk_sample_agent_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
