// The host's NIC link calls of the platform layer: link state, speed,
// duplex, autonegotiation, MTU and the NIC's VLAN filter of a port device (a
// record whose first word is the host port id), the host's software-VLAN
// knob.
#pragma once
#include <cstdint>

struct qk_nic_link_params_t {
    uint32_t unused;
    uint32_t duplex;      // 1 full, 0 half, 255 unknown
    uint32_t speed;       // Mb/s, 65535 unknown
    uint32_t link_state;  // 1 up, 2 down or unknown
    uint32_t autoneg;     // 1 negotiated, 0 not, 255 unknown
};
struct qk_nic_settings_t {
    uint32_t unused;
    uint32_t duplex;
    uint32_t speed;
};

int qk_platform_get_device_path(char *buf, uint32_t *length);
int qk_platform_get_port_device_type(void *dev, char *buf, uint32_t length);
uint32_t qk_platform_dev_is_virtual(void *dev);
uint32_t qk_platform_dev_is_physical(void *dev);
int qk_platform_set_link_state(void *dev, uint32_t state);
uint32_t qk_platform_get_link_state(void *dev, uint32_t unused);
uint32_t qk_platform_get_speed(void *dev);
uint32_t qk_platform_get_duplex(void *dev);
int qk_platform_set_speed(void *dev, uint32_t speed);
int qk_platform_set_duplex(void *dev, uint32_t duplex);
void qk_platform_set_autoneg(void *dev, uint32_t value);
int qk_platform_set_internal_speed(void *dev, const uint32_t *speed);
int qk_platform_set_nic_settings(void *dev, const qk_nic_settings_t *settings);
uint32_t qk_platform_set_mtu(void *dev, uint32_t mtu);
uint32_t qk_platform_get_mtu(void *dev);
int32_t qk_platform_get_nic_link_params(uint32_t port_id, qk_nic_link_params_t *params);
int qk_platform_get_dev_mac_addr(void *dev, uint8_t *mac);
int qk_platform_set_nic_mode(void *dev, uint32_t mode, void *group);
uint32_t qk_platform_nic_vlan_group_size(void);
int qk_platform_add_vlan_to_nic(void *dev, uint16_t vlan, void *group);
int qk_platform_remove_vlan_from_nic(void *dev, uint16_t vlan, void *group);
uint32_t qk_platform_status_sw_vlan(void);
int qk_platform_force_sw_vlan(void);
int qk_platform_clear_sw_vlan(void);
uint32_t qk_platform_dev_supports_hw_vlan_tx(void *dev);
uint32_t qk_platform_dev_supports_hw_vlan_rx(void *dev);
