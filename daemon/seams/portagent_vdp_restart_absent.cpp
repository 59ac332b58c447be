// The port agent's VDP restart on a changed VDP VLAN set until it is built:
// nothing started or stopped.
#include "agents/qk_port_agent.h"

void qk_vdp_restart_on_eligible_vlans(const void *) {}
