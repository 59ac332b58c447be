// The Layer2 stage, the look-up of a MAC in a bridge domain and the BPDU
// address test (stage_layer2.cpp).
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

qk_stage_result qk_layer2_lookup(qk_packet_context *ctx);
// The LTL a MAC is known on in a bridge domain: its entry's LTL, 0 for a drop
// entry, 1048 + bd on a miss or an unusable domain.
uint32_t qk_bd_mac_lookup(uint32_t bd, const uint8_t *mac);
bool mac_addr_is_bpdu(const uint8_t *mac);
