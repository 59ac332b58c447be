// Host facts for the data path and the host's management address.
#pragma once
#include <cstdint>

// Data-path operations these calls use.
enum : uint16_t {
    QK_OP_GET_PORT_INFO = 44,
    QK_OP_GET_DEVICE_PATH = 570,
    QK_OP_SET_CARD_MANAGEMENT_IP = 57,
    QK_OP_SET_CARD_SYSTEM_INFO = 302,
    QK_OP_SET_PORT_PNIC_NAME = 853,
    QK_OP_SET_PORT_PNIC_COUNT = 855,
};

// Keys of operation 302.
enum : uint32_t {
    QK_CARD_INFO_CPUS = 1,
    QK_CARD_INFO_CORES = 2,
    QK_CARD_INFO_SOCKETS = 3,
    QK_CARD_INFO_MEMORY = 4,
};

inline constexpr unsigned DPA_MAX_PNICS = 32;
inline constexpr unsigned DPA_PNIC_NAME_LEN = 64;

// Sends memory, CPU packages and cores, then the host's physical NIC names
// (at most 32) and their count; 0 (failures are logged and skipped).
int dpa_platform_init(void);
// The management IPv4 address, in network order, also given to the data
// path: 0, or 1 when out is null.
int qk_dpa_platform_get_management_ip(uint32_t *out);
// The port information record of operation 44 and the field read here.
inline constexpr uint32_t QK_PORT_INFO_SIZE = 1148;
inline constexpr uint32_t QK_PORT_INFO_HOST_NAME_OFFSET = 787;
inline constexpr uint32_t QK_PORT_INFO_HOST_NAME_LEN = 64;
inline constexpr uint32_t DPA_ETHTOOL_GDRVINFO = 3;
inline constexpr unsigned long DPA_SIOCETHTOOL = 0x8946;

// Driver information of an uplink's NIC (LTL 18-49) into out, in the
// published ethtool driver-information layout: 0, or 1 (not an uplink, no
// out, a failed call, open or request).
int qk_port_get_drv_settings(uint32_t ltl, void *out);

// Dotted text to a u32, first part most significant; each part an unsigned
// number in C notation (leading 0 octal, 0x hexadecimal); "" gives 0.
uint32_t conv_ip_address(const char *text);
