// The AIPC device record the start-up makes for the daemon's interface.
#pragma once
#include <cstdint>

inline constexpr uint16_t AIPC_DEV_HARD_HEADER_LEN = 132;
inline constexpr uint32_t DPA_AIPC_MTU = 1514 - AIPC_DEV_HARD_HEADER_LEN;
inline constexpr uint32_t DPA_AIPC_MTU_CLOUD_GATEWAY = 1363 - AIPC_DEV_HARD_HEADER_LEN;

// Makes the AIPC device record for the interface and hands it to the AIPC
// binding: 0, or -1 when it cannot be allocated.
int cbridge_aipc_setup(const char *name);
// Frees the device record once AIPC is down.
void cbridge_aipc_free(void);
