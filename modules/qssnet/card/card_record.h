// The card record and its side records as the card's own files share them;
// other subsystems use the functions of card/qk_card.h.
#pragma once
#include <cstdint>

#include "platform/qk_rwlock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "card/qk_card_log.h"

// Supervisor interfaces: cpm_mac and cpm_ltl are indexed by these.
enum : uint32_t { QK_CPM_PRI_CTRL = 0, QK_CPM_ACT_PKT = 1, QK_CPM_ACT_MGMT = 2, QK_CPM_STBY_CTRL = 3 };
// Control-plane MACs: cp_mac is indexed by these.
enum : uint32_t { QK_CP_PRIMARY = 0, QK_CP_SECONDARY = 1, QK_CP_MULTICAST = 2 };

struct qk_card_t {
    uint32_t slot;
    uint32_t domain;
    uint32_t max_ports_phys;
    uint32_t max_ports_veth;
    uint32_t mgmt_ip;
    uint8_t mgmt_ipv6[16];
    uint32_t control_vlan;
    uint32_t packet_vlan;
    uint32_t host_mgmt_vlan;
    uint32_t host_mgmt_ltl;
    uint32_t uuid_type;
    char uuid[48];
    char card_name[256];
    char switch_name[256];
    char switch_alias[256];
    char switch_uuid[48];
    char version[2][256];  // data path, control plane
    uint8_t dpa_mac[6];
    uint8_t host_mgmt_mac[6];
    uint8_t cp_mac[3][6];  // control plane: primary, secondary, multicast
    uint8_t dpa_heartbeat;
    uint8_t dpa_status;
    uint8_t cpm_mac[4][6];  // primary control, active packet, active management, standby control
    uint8_t sec_cpm_mac[6];
    uint32_t cpm_ltl[4];
    uint32_t pri_l3_ctrl_ip;
    uint32_t sec_l3_ctrl_ip;
    uint32_t upgrade_state;
    uint32_t link_up_interval;
    uint32_t dvs_status;
    uint32_t log_inb_mac_move;
    uint32_t async_event_state;
    uint32_t vrrp_port_count;
    uint32_t stun_transport_type;
    uint32_t l3_ctrl_ip;  // own L3 control address
    uint32_t card_type;
    uint8_t uufb;
    uint8_t mcast;
    uint8_t bpdu_guard;
    uint8_t init_state;
    uint8_t upd_lvl;
    uint8_t bpdu_filter;
    // The leaf-mode VLAN set of the uplinks, in the platform's VLAN-group
    // form, on the data-path heap from the card's start.
    void *vovad_vlan_bmap;
    qk_rwlock_t lock;  // guards vrrp_port_count
};
extern qk_card_t qk_card;

// Host-fact overrides; 0 takes the platform's value.
struct qk_card_sim_t {
    uint16_t cpus, cores, sockets;
    uint64_t memory;
};
extern qk_card_sim_t qk_card_sim;

// The card's start (qk_card_init) registers the rows of qk_card.cpp and of
// the card's operations: 0 or non-zero; it resets the NIC names of
// qk_card.cpp.
uint32_t qk_card_rows_register(void);
void qk_card_rows_unregister(void);
void qk_card_record_reset(void);
uint32_t qk_card_ops_init(void);
void qk_card_ops_exit(void);
