// The LACP agent as the port agent asks it about uplinks.
#pragma once
#include <cstdint>

// 1 when the uplink has no LACP entry or its protocol is down (0 for an LTL
// outside 18-49).
int qk_lacp_agent_is_port_down(uint32_t ltl);
