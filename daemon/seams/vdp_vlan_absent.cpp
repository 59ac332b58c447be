// The L2 agent's VDP VLAN set until it is built: VDP on no VLAN.
#include "agents/vlan_peers.h"

int qk_vdp_is_enabled_on_vlan(uint32_t) { return 0; }
