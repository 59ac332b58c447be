// VDP on the port agent's eligible vEths until it is built: none started.
#include "agents/qk_port_agent.h"

void qk_port_start_vdp_on_eligible_veths(void) {}
