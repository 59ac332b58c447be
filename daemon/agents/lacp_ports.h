// The LACP agent as the port agent asks it about uplinks.
#pragma once
#include <cstdint>

// Non-zero when LACP holds the uplink of this LTL down.
int qk_lacp_agent_is_port_down(uint32_t ltl);
