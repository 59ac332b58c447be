// The policy-download agent's instrumentation, as the DPA command table calls it.
#pragma once
#include <cstdint>
// Records status as the answer the agent gives to opcode for user: 0.
int qk_pdl_instrument_code(uint32_t opcode, int32_t status, int32_t user);
