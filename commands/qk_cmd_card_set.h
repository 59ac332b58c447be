// The set commands that write the host card's identity and addresses and a
// port's mode into the data path. They print nothing on success; every
// message is a time-stamped line on standard output.
#pragma once
#include <cstdint>

enum : uint16_t {
    QK_OP_SET_CARD_UUID = 51,
    QK_OP_SET_CARD_NAME = 53,
    QK_OP_SET_CARD_MGMT_IP = 57,
    QK_OP_SET_CARD_MGMT_IPV6 = 383,
    QK_OP_SET_CARD_UPD_LVL = 949,
    QK_OP_SET_PORT_MODE_AND_NATIVE_VLAN = 556,
};

inline constexpr uint32_t QK_CARD_UUID_KIND_VMWARE = 2;
inline constexpr uint32_t QK_CARD_UUID_FIELD = 48;
inline constexpr uint32_t QK_CARD_NAME_FIELD = 256;

// The record of operation 556 (host order).
struct qk_port_mode_vlan_t {
    uint32_t mode;         // 0 access, 1 trunk
    uint32_t native_vlan;  // 1-4095; 4096 keeps the port's own (trunk only)
};
static_assert(sizeof(qk_port_mode_vlan_t) == 8);

inline constexpr uint32_t QK_PORT_MODE_ACCESS = 0;
inline constexpr uint32_t QK_PORT_MODE_TRUNK = 1;
inline constexpr uint32_t QK_NATIVE_VLAN_KEEP = 4096;
inline constexpr int QK_PORT_MODE_LTL_MIN = 18;
inline constexpr int QK_PORT_MODE_LTL_MAX = 1047;
inline constexpr int QK_PORT_MODE_VLAN_MAX = 4095;

// card uuid vmware, card name, card ip, card ipv6, card update_level: 0.
int qssnet_cmd_card_uuid_vmware(char *args);
int qssnet_cmd_card_name(char *args);
int qssnet_cmd_card_ip(char *args);
int qssnet_cmd_card_ipv6(char *args);
int qssnet_cmd_upd_level(char *args);
// set port-mode {trunk|access} [native-vlan <vlan>] ltl <ltl-num>: 0, or 1
// after any error.
int qssnet_cmd_set_port_mode_and_native_vlan(char *args);
// The port-mode command for a tool: its name in the log lines, its usage
// line and the debug-flag word of its log lines.
int qk_port_mode_and_native_vlan_set(char *args, const char *fn, const char *usage, const uint32_t *log_word);
// The card commands for a tool, their log lines under its debug-flag word.
int qk_card_uuid_vmware_set(char *args, const uint32_t *log_word);
int qk_card_name_set(char *args, const uint32_t *log_word);
int qk_card_ip_set(char *args, const uint32_t *log_word);
int qk_card_ipv6_set(char *args, const uint32_t *log_word);
