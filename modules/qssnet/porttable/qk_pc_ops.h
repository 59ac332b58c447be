// What the channel and pinning routines and the ports' link attributes call
// of the port table, its neighbours and the host platform (qk_pc_ops): the
// table is the port table's, as its link attributes and static pinning read
// it; the channel code's start fills it whole (qk_pc_ops_defaults) and a
// test replaces the members it doubles.
#pragma once
#include <cstdint>

// The host platform's link calls (a test may stand in for them).
struct qk_nic_settings_t;
struct qk_pc_link_platform_t {
    uint32_t (*set_mtu)(void *dev, uint32_t mtu);  // 1 done, 0 failed
    uint32_t (*get_speed)(void *dev);
    int (*set_speed)(void *dev, uint32_t speed);   // 0 done
    uint32_t (*get_duplex)(void *dev);
    int (*set_duplex)(void *dev, uint32_t duplex);  // 0 done
    uint32_t (*get_autoneg)(void *dev);
    void (*set_autoneg)(void *dev, uint32_t value);
    uint32_t (*get_link_state)(void *dev, uint32_t unused);
    int (*set_nic_settings)(void *dev, const qk_nic_settings_t *settings);  // 0 done
};
// The host platform's own (qk_platform_*).
extern const qk_pc_link_platform_t qk_pc_link_platform;

// The load checks every member.
struct qk_pc_ops_t {
    // Member programming of the channel code.
    uint32_t (*add_port_to_channel)(uint32_t index, uint32_t ltl, uint32_t sgid);
    uint32_t (*remove_port_from_channel)(uint32_t ltl, uint32_t *out);
    // Port destruction (qk_destroy_port).
    uint32_t (*destroy_port)(uint32_t ltl);
    // Applies a port profile to a port (host-property state).
    uint32_t (*apply_profile_to_port)(uint32_t ltl, uint32_t profile_id);
    // MAC moves of a port (start, cancel).
    void (*port_mac_move_start)(uint32_t ltl, uint32_t immediate);
    void (*port_mac_move_cancel)(uint32_t ltl);
    // One MAC-move frame (the control frames').
    void (*send_mac_move)(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t host_vlan);
    // The card's MAC address of a kind: 0 with the address.
    uint32_t (*card_mac_address)(uint32_t kind, uint8_t *mac);
    // Removes a port's static uplink pinning.
    uint32_t (*clear_veth_to_phys_pinning)(uint32_t ltl);
    // Refreshes the layer-2 LISP flood-MTU cache.
    void (*l2lisp_mtu_update_cache)(uint32_t ltl);
    // The next member of a bridge domain's flood list: 0 with it, 3 at the end.
    uint32_t (*next_bd_port)(uint32_t hwbd, uint32_t cur, uint32_t *next);
    // Sets (1) or clears (0) a NIC queue filter (the host platform's).
    int (*netqueue_filter)(uint32_t uplink_ltl, uint32_t port_ltl, const uint8_t *mac, uint32_t set);
    // The host platform's link calls (qk_pc_link_platform).
    const qk_pc_link_platform_t *link_platform;
};
extern qk_pc_ops_t qk_pc_ops;
