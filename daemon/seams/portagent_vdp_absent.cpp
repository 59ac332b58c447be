// The port agent's VDP exchange until it is built: nothing to start or stop.
#include "agents/vlan_peers.h"

void qk_port_start_vdp_if_required(uint32_t) {}
int qk_portagent_stop_vlan_vdp_on_port(uint32_t, uint32_t) { return 0; }
int qk_portagent_start_vdp_on_ltl(uint32_t) { return 0; }
