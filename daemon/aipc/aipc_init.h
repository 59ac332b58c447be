// The AIPC transport's start and stop, and the device record the daemon's
// start-up hands to its binding.
#pragma once
#include <cstdint>

inline constexpr uint32_t AIPC_DEV_NAME_LEN = 16;
inline constexpr uint16_t AIPC_DEV_HARD_HEADER_LEN = 132;

struct aipc_dev_t {
    char name[AIPC_DEV_NAME_LEN];
    uint16_t hard_header_len;
    uint32_t mtu;
    uint8_t mac[6];
};

// The control-packet device descriptor, -1 while not open.
extern int aipc_socket;

int aipc_init(void);
void aipc_exit(void);
// Hands the binding its device record, kept in aipc_qk_device for the life
// of the process.
int aipc_qk_set_device(aipc_dev_t *dev);
extern aipc_dev_t *aipc_qk_device;
