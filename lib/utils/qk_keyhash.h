// The two key hashes the data path and the agents share: the MAC table's
// 12-bit register hash and the 64-bit key hash of load balancing and VTEP
// choice, one definition for both sides so that they agree bit for bit.
#pragma once
#include <cstdint>

// The 12-bit state of the register after the 62-bit key {a bits 13..0, b
// bits 15..0, c bits 31..0}.
uint32_t polyhash(uint32_t a, uint32_t b, uint32_t c);
// The 17-bit register over the 64 key bits, most significant first; the low
// 8 bits of its state.
uint8_t qk_compute_hash_value(const uint64_t *key);
