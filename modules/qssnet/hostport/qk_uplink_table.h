// The uplink port table (the host port ids of the uplinks with their duplex
// and speed) and the uplinks' offload settings.
#pragma once
#include <cstdint>

inline constexpr uint32_t QK_UPLK_PORTS = 32;
struct qk_uplk_port_t {
    uint32_t in_use;
    uint32_t port_id;
    uint32_t duplex;   // 1 full
    uint32_t speed;    // Mb/s
};
static_assert(sizeof(qk_uplk_port_t) == 16);
extern qk_uplk_port_t qk_uplk_port_table[QK_UPLK_PORTS];

struct qk_vxlan_offload_ports_t {
    uint32_t primary;
    uint32_t count;
    uint16_t ports[4];
};
static_assert(sizeof(qk_vxlan_offload_ports_t) == 16);

uint32_t qk_uplk_port_table_add(uint32_t port_id);
uint32_t qk_uplk_port_table_remove(uint32_t port_id);
// The live entry of the port, null when none.
qk_uplk_port_t *qk_uplk_port_find(uint32_t port_id);
uint32_t qk_platform_rss_apply(uint32_t ltl, uint32_t enable);
uint32_t qk_platform_get_vxlan_offload_udp_port(qk_vxlan_offload_ports_t *rec);
void qk_platform_set_vxlan_dport(uint16_t port);
uint32_t qk_port_round_speed(uint32_t speed);
uint32_t qk_platform_get_autoneg(void *dev);
uint32_t qk_platform_get_default_mtu(void);
