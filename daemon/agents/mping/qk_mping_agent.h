// The ping-test agent: opcodes 1808-1810 are answered with their payload.
#pragma once
#include <cstdint>

#include "qk_agent.h"

int qk_mping_agent_init(void);
void qk_mping_agent_exit(void);
int qk_mping_agent_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
