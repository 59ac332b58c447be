// The VDP agent as the port agent calls it for virtual ports and uplinks.
#pragma once
#include <cstdint>

// A virtual port leaves (or goes down): its VSI is de-associated; 0 on success.
int qk_vdp_veth_detaching(uint32_t ltl, uint32_t segment, const uint8_t *mac);
// An uplink's or channel's state changed: 0 on success.
int qk_vdp_URP_state_update(uint32_t ltl);
