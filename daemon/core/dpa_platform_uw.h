// The user-world side of the platform interface that code shared with the
// data path calls, and the platform operations with nothing to do on this
// host.
#pragma once
#include <cstddef>
#include <cstdint>

uint64_t dpa_platform_uptime(void);
uint64_t dpa_platform_cycle_counter(void);
uint64_t dpa_platform_cycles_per_second(void);

uint32_t dpa_platform_get_speed(uint32_t ltl);
uint32_t dpa_platform_get_duplex(uint32_t ltl);
uint32_t dpa_platform_get_autoneg(uint32_t ltl);
uint32_t dpa_platform_get_link_state(uint32_t ltl);
uint32_t dpa_platform_set_speed(uint32_t ltl, uint32_t speed);
uint32_t dpa_platform_set_duplex(uint32_t ltl, uint32_t duplex);
void dpa_platform_set_autoneg(uint32_t ltl, uint32_t autoneg);

// The host library's log and warning prints: nothing on this host.
void Log(const char *format, ...);
void Warning(const char *format, ...);

void *VSI_Alloc(size_t size);
void VSI_Free(void *block);

int qk_platform_get_ethtool_info(void);
void qk_platform_update_pri_mac(const uint8_t *mac);
void qk_platform_update_stdby_mac(const uint8_t *mac);
void qk_platform_dpa_chdir(void);
// Card kinds: this host is none of them (0), so the AIPC device takes the
// ordinary MTU.
int dpa_platform_is_cloud_gateway(void);
int dpa_platform_is_cloud_extender(void);
int dpa_platform_is_cloud_switch(void);
int dpa_platform_is_vxlan_gw(void);

// Frees the text lines of qk_get_function_trace_symbols (null ignored); 0.
int dpa_free_heap_trace_buffer(char **lines);

// The host's status index (0-333) to the system's text for its errno.
const char *VMK_ReturnStatusToString(uint32_t status);
inline constexpr uint32_t DPA_HOST_STATUS_COUNT = 334;
