// The IP database agent.
#pragma once
#include <cstdint>

// The IP database agent's start (0 or non-zero) and stop.
int qk_ipdb_agent_init(void);
void qk_ipdb_agent_exit(void);
