// The VDP agent's port events until it is built: no VSI to de-associate, no
// relay port to update.
#include "agents/vdp_ports.h"

int qk_vdp_veth_detaching(uint32_t, uint32_t, const uint8_t *) { return 0; }
int qk_vdp_URP_state_update(uint32_t) { return 0; }
