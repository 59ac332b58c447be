// The LACP agent's port state until it is built: it holds no uplink down.
#include "agents/lacp_ports.h"

int qk_lacp_agent_is_port_down(uint32_t) { return 0; }
