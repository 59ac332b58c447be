// The VXLAN gateway: its maps of VLAN and segment bridge domains, its
// high-availability role and state, the probe MAC, and the bridging step
// between paired domains. The calls of the rest of the data path are in
// overlay/qk_overlay.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bridge/qk_bd.h"

struct qk_packet_context;
struct qk_int32hash_tbl_t;

// One hardware BD's entry of the gateway map table, as operation 787 copies
// it out.
struct qk_qzgw_map_entry {
    uint32_t peer_bd;
    uint32_t reserved_word;
    uint8_t reserved_byte;
    uint8_t unused[3];
    uint32_t state;
};
static_assert(sizeof(qk_qzgw_map_entry) == 16);
static_assert(offsetof(qk_qzgw_map_entry, state) == 12);

enum : uint32_t {
    QK_QZGW_MAP_CONFIGURED = 0,
    QK_QZGW_MAP_ACTIVE = 1,
    QK_QZGW_MAP_LOOPED = 2,
    QK_QZGW_MAP_NOT_READY = 3,
};
enum : uint8_t { QK_QZGW_HA_NONE = 0, QK_QZGW_HA_ACTIVE = 1, QK_QZGW_HA_STANDBY = 2 };

inline constexpr uint32_t QK_QZGW_STATS_LEN = 52;
inline constexpr uint32_t QK_QZGW_HR_MAP_LEN = QK_MAX_HWBDS * 4;  // 37,200
static_assert(QK_QZGW_HR_MAP_LEN == 37200);
inline constexpr uint32_t QK_QZGW_MAP_REQ_HDR = 216;
inline constexpr uint32_t QK_QZGW_MAP_REQ_UPLINKS = 50;
// Drop reasons of the bridging step.
enum : uint16_t { QK_QZGW_DROP_NO_MAP = 4, QK_QZGW_DROP_KNOWN_DMAC = 18, QK_QZGW_DROP_STANDBY = 19 };

// The gateway's state (absent tables are null: an empty configuration).
extern qk_qzgw_map_entry *qk_vxlangw_table;
extern qk_int32hash_tbl_t *qkqzgw_swbd_vlan_vxlan_table;
extern qk_int32hash_tbl_t *qkqzgw_swbd_vxlan_vlan_table;
extern uint8_t qzgw_ha_role;
extern uint8_t qzgw_ha_state;
extern uint8_t probe_macaddr[6];
extern uint8_t qzgw_uplink_stats[QK_QZGW_STATS_LEN];
extern uint8_t *qzgw_per_bd_stats;

// The tables, their counters and their release: nothing in the system makes
// them; 0 made, 1 no memory (nothing made).
uint32_t qk_qzgw_tables_create(void);
void qk_qzgw_tables_free(void);

// The operation rows (the overlay's rows register them).
uint32_t qk_qzgw_rows_init(void);
void qk_qzgw_rows_exit(void);

uint32_t qk_clear_bd_map(uint32_t bd, void *rec);                                    // 786
uint32_t qk_lookup_bd_map(uint32_t bd, void *out);                                   // 787
uint32_t qk_set_qzgw_map_vlan(uint32_t swbd);                                        // 838
uint32_t qk_set_qzgw_map_vxlan(uint32_t swbd);                                       // 839
uint32_t qk_set_qzgw_ha_state(uint32_t key, void *state);                            // 842
uint32_t qk_get_qzgw_ha_state(uint32_t key, void *state);                            // 843
uint32_t qk_set_port_qzgw_vlan_vxlan_mapping(uint32_t key, void *req, uint32_t *len);  // 847
uint32_t qk_qzgw_deactivate_mappings(uint32_t key);                                  // 864
uint32_t qk_qzgw_vlan_vxlan_mapping_config(uint32_t key, void *req, uint32_t *len);  // 869
uint32_t qk_set_qzgw_ha_role(uint32_t key, void *role);                              // 1009
uint32_t qk_get_qzgw_ha_role(uint32_t key, void *role);                              // 1010

uint32_t qk_get_active_bd_mapping(uint32_t bd);
uint8_t qk_qzgw_check_map_ready(uint32_t seg_bd, uint32_t vlan_bd, uint32_t check_vtep);
void qk_qzgw_adjust_map(uint32_t seg_bd, uint32_t vlan_bd, uint32_t reset);
void qk_adjust_all_maps(uint32_t unused, uint32_t reset);
void qk_qzgw_mark_mapping_looped(qk_packet_context *ctx);
uint32_t qk_port_qzgw_vlan_vxlan_mapping_node_lookup(qk_int32hash_tbl_t *table, uint32_t vlan_swbd);
uint32_t qk_port_qzgw_vxlan_vlan_mapping_node_lookup(qk_int32hash_tbl_t *table, uint32_t vxlan_swbd);
int32_t qk_port_qzgw_vxlan_vlan_mapping_entry_insert(qk_int32hash_tbl_t *table, uint32_t key, uint32_t data);
int32_t qk_port_qzgw_vxlan_vlan_mapping_entry_remove(qk_int32hash_tbl_t *table, uint32_t key);

// The gateway's Layer2 step: 0 go on with dest_ltl, 1 drop, or the answer
// of the LACP or segment step it handed the frame to.
uint32_t qk_qzgw_bridge(qk_packet_context *ctx);
