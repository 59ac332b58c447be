// The host binding module's property store: the host's records (host state,
// host configuration) of a switch and the configuration record of a port.
#pragma once
#include <cstdint>

// The host properties, by their which number.
enum : uint8_t {
    QK_HOST_PROP_STATE = 1,   // "com.orvalis.qvs.host.state"
    QK_HOST_PROP_CONFIG = 2,  // "com.orvalis.qvs.host.config"
};
inline constexpr uint32_t QK_HOST_PROP_KEY_LEN = 30;

// -1 for an unknown which number or when the host refuses; else the bytes
// read (qkplatform_get_host_data) or 0.
int qkplatform_get_host_data(const char *switch_name, uint8_t which, char *buffer, uint32_t size);
int qkplatform_save_host_data(const char *switch_name, uint8_t which, const char *text, uint32_t length);
int qkplatform_get_port_data(void *context, uint32_t *port_id, const char *name, char *buffer, uint32_t size);
int qkplatform_save_port_data(void *context, uint32_t *port_id, const char *name, const char *text,
                              uint32_t length);
