// The service-chaining agents: the configuration agent and the service
// data-path agent.
#pragma once
#include <cstdint>

// The service-chaining configuration agent's start (0 or non-zero) and stop.
int qk_vns_agent_init(void);
void qk_vns_agent_exit(void);
// The service data-path agent's start (0 or non-zero) and stop.
int qk_vns_sdp_agent_init(void);
void qk_vns_sdp_agent_exit(void);
// A learnt-address event of the data path (notification 16's 26 bytes),
// reported to the supervisor: 0.
int qk_vns_sdp_agent_ipdb_info(const void *event);
