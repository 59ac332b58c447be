// A port's addresses and channels to the supervisor: static MAC learning of
// a port's own address, VLAN-to-VXLAN maps, the software BD of an access
// port, the tunnel ports' card MACs, automatic-learning and flood overrides,
// the control, packet and management ports, the in-band physical port table,
// the software-VLAN flag and gateway MAC, interface indexes.
#pragma once
#include <cstdint>

#include "porttable/qk_porttable.h"
#include "qk_assert.h"

struct qk_int32hash_tbl_t;

// Start and stop: the operation rows and the port table's hooks.
uint32_t qk_port_addr_init(void);
void qk_port_addr_exit(void);

// ---- Static learning of a port's own address ----
uint32_t qk_port_maclearn_init(void);  // installs the learning hooks
void qk_port_maclearn_exit(void);
// HWBD of (type 1, VLAN) through the VLAN's primary, or of (type 1, 0,
// segment); 0 otherwise.
uint32_t qk_encap_get_hwbd(uint32_t type, uint32_t vlan, uint32_t seg);
// Learns under the held domain lock: the MAC table's result, -1 when the
// domain is not valid.
int32_t qk_l2_learn_port_addr(uint32_t hwbd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan);
void qk_port_mac_move_and_learn(uint32_t key, const uint8_t *mac, uint32_t vlan, uint32_t tagged, uint8_t hw_vlan_rx);
// Learns the port's own address again in its domain (a port that keeps
// forwarding on a VLAN), without an announcement; then its mapped domains.
void qk_port_mac_learn(qk_port_entry_t *e, uint32_t vlan);
void qk_port_mac_unlearn(uint32_t key, const uint8_t *mac, uint32_t vlan);
void qk_port_mac_unlearn_on_ltl(uint32_t key, const uint8_t *mac, uint32_t vlan);
uint32_t qk_port_mac_clear_all(uint32_t ltl);
void qk_port_mac_unlearn_for_mapped_bd(uint32_t key, const uint8_t *mac, uint32_t hwbd);
void qk_port_mac_unlearn_for_all_mapped_bds_remove_port(uint32_t key);
void qk_port_mac_move_and_learn_for_single_mapped_bd(uint32_t ltl, const uint8_t *mac, uint32_t hwbd, uint32_t vlan,
                                                     uint8_t start);
void qk_port_mac_move_and_learn_for_mapped_bds_add_port(uint32_t key, uint32_t retry);

// Notification 6: a secure address removed from a port.
struct qk_smac_removed_t {
    uint32_t ltl;
    uint32_t if_index;
    uint16_t vlan;
    uint8_t mac[6];
};
static_assert(sizeof(qk_smac_removed_t) == 16);

// ---- VLAN-to-VXLAN maps ----
inline constexpr uint32_t QK_VXLAN_MAP_BUCKETS = 4096;
inline constexpr uint32_t QK_VXLAN_MAP_ENTRY_SIZE = 12;
inline constexpr uint32_t QK_VXLAN_MAP_HEADER_SIZE = 8;
inline constexpr uint32_t QK_VLAN_VXLAN_GW_MAP_ENTRIES = 9300;
uint32_t qk_set_port_vlan_vxlan_mappings(const void *record, uint32_t length);
uint32_t qk_create_encap_prof_mappings(uint32_t key, void *buf, uint32_t *count);  // 870
uint32_t qk_set_port_vlan_vxlan_mapping(uint32_t key, void *buf, uint32_t *count);  // 747
uint32_t qk_get_ltl_vlan_vxlan_flag(uint32_t key, uint32_t *count);                // 753
uint32_t qk_get_vlan_vxlan_mapping(uint32_t key, void *vlan, void *bd_info);       // 754
uint32_t qk_port_vxlan_vlan_mapping_entry_insert(qk_int32hash_tbl_t *hash, uint32_t vlan, uint32_t swbd);
uint32_t qk_port_vxlan_vlan_mapping_entry_remove(qk_int32hash_tbl_t *hash, uint32_t swbd);
// The VLAN a software BD maps to on a port (its map hash), 0 when none.
uint32_t qk_port_vlan_vxlan_mapping_node_lookup(qk_int32hash_tbl_t *hash, uint32_t swbd);
uint32_t qk_set_port_vlan_vxlan_map(uint32_t ltl, const uint32_t *table);
// Frees a port's map structures (port destruction) after the frame path is
// done with them.
void qk_port_vxlan_map_release(qk_port_entry_t *entry);
// The same without resetting the count.
void qk_port_vxlan_map_unpublish(qk_port_entry_t *entry);
uint32_t qk_vxlan_map_init(void);
void qk_vxlan_map_exit(void);

// ---- Software BD and segment of an access port ----
uint32_t qk_get_port_sw_bd(uint32_t key, uint32_t *swbd);     // 624
uint32_t qk_set_port_sw_bd(uint32_t key, uint32_t *swbd);     // 625
uint32_t qk_get_port_segment_id(uint32_t key, uint32_t *seg); // 670

// ---- Tunnel-port MACs (LTL 10 and 12) ----
void qk_update_stun_ltl_mac_addr(int32_t old_slot);
void qk_update_one_stun_ltl_mac_addr(uint32_t ltl, int32_t old_slot);
void qk_unlearn_stun_ltl_mac_addr(void);
void qk_unlearn_one_stun_ltl_mac_addr(uint32_t ltl);

// ---- Automatic learning and unknown-unicast flood override ----
uint32_t qk_set_port_automac_learning_disable(uint32_t ltl, uint32_t *flag);  // 634
uint32_t qk_get_port_automac_learning_disable(uint32_t ltl, uint32_t *flag);  // 635
uint32_t qk_set_port_uufb_override(uint32_t ltl, uint32_t *flag);             // 644
uint32_t qk_get_port_uufb_override(uint32_t ltl, uint32_t *flag);             // 645

// ---- Control, packet and management ports ----
uint32_t qk_port_ctrl_init(void);  // installs the NIC queue filter hook
void qk_port_ctrl_exit(void);
extern uint32_t qk_ltl_veth;
inline constexpr uint32_t QK_VLAN_UNKNOWN = 4097;
inline constexpr uint32_t QK_CTRL_VETH_LTL = 10;
inline constexpr uint32_t QK_PKT_VETH_LTL = 12;
struct qk_l3_ctrl_info_t {
    uint32_t ltl;
    uint32_t l3_control_if;
    char dev_name[64];
};
static_assert(sizeof(qk_l3_ctrl_info_t) == 72);
uint32_t qk_set_l3_control_if(uint32_t ltl, uint32_t *value);          // 238
uint32_t qk_set_feature_veth_if(uint32_t ltl, uint32_t *value);        // 493
uint32_t qk_get_l3_cap_control_ltl(uint32_t key, void *info);          // 956
uint32_t qk_is_control_port(uint32_t key, uint32_t *out);              // 1062
uint32_t qk_is_packet_port(uint32_t key, uint32_t *out);               // 1063
uint32_t qk_is_last_control_port(uint32_t ltl, uint32_t *out);         // 1064
uint32_t qk_is_last_packet_port(uint32_t ltl, uint32_t *out);          // 1065
uint32_t qk_is_qvs_mode_l3(void);
uint32_t qk_get_l2_or_l3_inb_ltl(void);
uint32_t qk_get_l2_or_l3_packet_vlan(void);
uint32_t qk_get_l2_or_l3_control_vlan(void);
void qk_set_or_clear_netqueue_filter(uint32_t ltl, uint32_t vlan, uint32_t set);
uint32_t qk_l3_control_up_notify_lacp(uint32_t vlan, uint32_t lacp_carrier);

// ---- In-band physical port table ----
inline constexpr uint32_t QK_INB_PHYS_PORTS = 8;
struct qk_inb_phys_info_t {
    uint32_t ports[QK_INB_PHYS_PORTS];
    uint32_t pc_ltl;
};
static_assert(sizeof(qk_inb_phys_info_t) == 36);
extern qk_inb_phys_info_t qk_inb_phys_port_table;
uint32_t qk_inb_phys_get_first_port(uint32_t key, uint32_t *ltl);     // 546
uint32_t qk_inb_phys_get_info(uint32_t key, void *info);              // 550
uint32_t qk_update_lacp_vlan_membership(uint32_t ltl, uint32_t vlan, uint32_t add);
uint32_t qk_inb_phys_add_port(uint32_t ltl);
uint32_t qk_inb_phys_remove_port(uint32_t ltl);
uint32_t qk_inb_phys_find_first_port(uint32_t *ltl);
void qk_inb_phys_table_clear(void);
uint32_t qk_inb_phys_get_pc_ltl(void);
// The in-band port needs its MAC announced again: no in-band channel and an
// up LACP uplink with a device in the table.
uint32_t qk_inb_ltl_mac_move_needed(void);

// ---- Software VLAN, offload flags, gateway MAC ----
extern uint8_t orlen_gw_mac_global[6];
extern uint8_t orlen_gw_mac_cfged;
inline constexpr uint64_t QK_PORT_FLAG_DMAC_RWRT = 1ull << 36;
uint32_t qk_enable_sw_vlan(uint32_t key);                              // 278
uint32_t qk_disable_sw_vlan(uint32_t key);                             // 279
uint32_t qk_status_sw_vlan(uint32_t key, uint32_t *status);            // 280
uint32_t qk_set_orlen_gw_mac(uint32_t key, void *mac, uint32_t *count);  // 983
uint32_t qk_clear_orlen_gw_mac(uint32_t key);                          // 984
void qk_update_port_hw_vlan_offload(uint32_t ltl, qk_port_entry_t *entry);

// ---- Host paths (the platform writes the path and sets *length) ----
inline constexpr uint32_t QK_DEVICE_PATH_SIZE = 29;  // "/vmfs/devices/char/vmkdriver" and its NUL
uint32_t qk_get_device_path(uint32_t key, void *path, uint32_t *length);   // 570
uint32_t qk_get_srg_path(uint32_t key, void *path, uint32_t *length);      // 609

// ---- Interface indexes ----
inline constexpr uint32_t QK_PER_PORT_DATA_SIZE = 100;
uint32_t qk_set_port_if_index(uint32_t ltl, uint32_t *if_index);             // 28
uint32_t qk_get_port_veth_if_index(uint32_t ltl, uint32_t *if_index);        // 281
uint32_t qk_read_port_veth_if_index(uint32_t ltl, uint32_t *if_index);       // 282
uint32_t qk_set_port_veth_if_index(uint32_t ltl, uint32_t *if_index);        // 283
uint32_t qk_update_port_veth_if_index(uint32_t ltl, const uint32_t *if_index);
