// The port table: one entry per LTL (0-1047) with the port's type, host
// device, MAC address, VLAN forwarding state (CBL), channel membership,
// statistics and feature bindings, and the tables kept beside it (the
// leaf-mode EPG table, MAC moves). The only place its functions are declared.
#pragma once
#include <cstdint>

#include "bitset.h"

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

uint32_t qk_table_init(void);
void qk_table_exit(void);
uint32_t qk_qwpa_epg_table_init(void);
void qk_qwpa_epg_table_exit(void);
uint32_t qk_port_mac_move_init(void);
void qk_port_mac_move_exit(void);

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_PORT_STATS_SIZE = 400;
inline constexpr uint32_t QK_PORT_KEY_RESOLVED = 1u << 25;
// Port modes (the resolved mode byte of a port entry).
enum : uint8_t {
    QK_PORT_MODE_ACCESS = 0,
    QK_PORT_MODE_TRUNK = 1,
    QK_PORT_MODE_PVLAN_PROMISCUOUS = 2,
    QK_PORT_MODE_PVLAN_HOST = 3,
    QK_PORT_MODE_1Q_TAG_NATIVE = 4,
    QK_PORT_MODE_ANY = 255,
};
enum : uint32_t {
    QK_PORT_ADMIN_UP = 1,
    QK_PORT_ADMIN_DOWN = 2,
};

// A port's forwarding state on a VLAN: state non-zero forwarding.
struct qk_cbl_state_rec_t {
    uint16_t vlan;
    uint8_t reserved;
    uint8_t state;
};
static_assert(sizeof(qk_cbl_state_rec_t) == 4);

// The port statistics record (400 bytes): per direction the nine traffic
// counters, then the port table's own counters.
enum : uint32_t {
    QK_STAT_PKTS = 0,
    QK_STAT_UCAST_PKTS,
    QK_STAT_MCAST_PKTS,
    QK_STAT_BCAST_PKTS,
    QK_STAT_BYTES,
    QK_STAT_UCAST_BYTES,
    QK_STAT_MCAST_BYTES,
    QK_STAT_BCAST_BYTES,
    QK_STAT_DROPS,
    QK_STAT_COUNT,
};
struct qk_port_stats_t {
    uint64_t rx[QK_STAT_COUNT];
    uint64_t tx[QK_STAT_COUNT];
    uint8_t rest[QK_PORT_STATS_SIZE - 2 * QK_STAT_COUNT * 8];
};
static_assert(sizeof(qk_port_stats_t) == QK_PORT_STATS_SIZE);

struct qk_channel_members_t {
    uint32_t count[32];
    uint32_t member[32][8];
};

uint32_t qk_create_port(uint32_t key, void *record);
uint32_t qk_destroy_port(uint32_t ltl, uint32_t *status);
uint32_t qk_set_port_platform_device(uint32_t ltl, void *device);
void *qk_get_port_platform_device(uint32_t key);
uint32_t qk_set_port_connect_reuse(uint32_t ltl, uint32_t *flag);
uint32_t qk_set_port_cap_hw_iscsi(uint32_t ltl, const char *nic_name, uint32_t *flag);
uint32_t qk_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *length);
uint32_t qk_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *length);
void qk_port_eth_detach_notify_features(uint32_t ltl);
void qk_make_non_system_port(uint32_t ltl);
uint32_t qk_clear_pinned_sgid(uint32_t ltl);
void qk_clear_port_dis_loop_cfg(uint32_t ltl);
uint32_t qk_get_port_pc_entry_index(uint32_t ltl, uint32_t *index);
uint32_t qk_get_channel_members(uint32_t index, qk_channel_members_t *members);
uint32_t qk_get_port_stats(uint32_t ltl, void *stats);
uint32_t qk_set_port_pod_link_state(uint32_t ltl, uint32_t state);
uint32_t qk_get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl);
uint32_t qk_update_rate_eth_veth(uint32_t ltl);
uint32_t qk_iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *uplink_ltl);
uint8_t qk_iscsi_get_stored_pinning_source(uint32_t ltl);
void qk_port_table_dump(void *buffer);

// Every VLAN's forwarding state on an uplink that is in no channel disabled.
void qk_cleanup_cbl_for_uplink(uint32_t ltl);
uint32_t qk_get_port_admin_state_internal(uint32_t ltl, uint32_t *state);
uint32_t qk_set_port_admin_state(uint32_t key, uint32_t *state);
uint32_t qk_get_port_cbl_state(uint32_t key, qk_cbl_state_rec_t *rec);
// The uplink's channel type (1 static channel); refused for LTLs outside 18-49.
uint32_t qk_get_port_channel_type(uint32_t ltl, uint32_t *type);
// Members of channel 0..7; 4 for a channel above 7.
uint32_t qk_get_num_ports_in_pc(uint32_t channel, uint32_t *count);
uint32_t qk_get_port_is_lacp(uint32_t ltl, uint32_t *lacp);
uint32_t qk_get_port_mode(uint32_t key, uint32_t *mode);
uint32_t qk_set_port_mode(uint32_t key, uint32_t *mode);
uint32_t qk_get_port_native_vlan(uint32_t key, uint32_t *vlan);
// 0 with the uplink LTL the virtual port is pinned to; 1 not pinned.
uint32_t qk_get_port_veth_to_phys_pinning(uint32_t ltl, uint32_t *uplink_ltl);
// Bridge-domain trunking on the port (on = 1): 0.
uint32_t qk_set_bd_trunk_port(uint32_t key, uint32_t on);
uint32_t qk_set_port_rate_stats(uint32_t ltl, const void *stats);
uint32_t qk_set_port_stats(uint32_t ltl, const qk_port_stats_t *stats);
void qk_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t set);
void qk_notify_uplink_capability_change(uint32_t ltl);
void qk_clean_iscsi_info(uint32_t ltl);
void qk_iscsi_add_pinning(uint32_t ltl);
// The interface-index text of a port for the host, and its application.
uint32_t qk_format_per_port_data(uint32_t ltl, char *buf, uint32_t size);
uint32_t qk_update_per_port_data(uint32_t ltl, const char *text, uint32_t length);

// ---------------------------------------------------------------------------
// Fields of an entry (LTL 0-1047)
// ---------------------------------------------------------------------------

int qk_port_entry_valid(uint32_t ltl);
void qk_port_entry_set_valid(uint32_t ltl, uint8_t valid);
uint32_t qk_port_entry_offload_flags(uint32_t ltl);
void qk_port_entry_set_offload_flags(uint32_t ltl, uint32_t flags);
uint32_t qk_port_entry_segment_id(uint32_t ltl);
// Stores the pinned uplink device name (at most 63 characters) and the
// pinning source: 0, or -1 when the entry is not valid.
int qk_port_entry_set_iscsi_pinning(uint32_t ltl, const char *device, uint8_t source);
// The port entry's own CBL bitmap (may be null) and its read-write lock.
bitset *qk_port_entry_cbl(uint32_t ltl);
void qk_port_entry_write_lock(uint32_t ltl);
void qk_port_entry_write_unlock(uint32_t ltl);
// The uplink CBL bitmaps: 0-31 for LTL 18-49, 32-39 for LTL 1040-1047; null
// without a port table.
bitset *qk_uplink_table_cbl(uint32_t index);
// The uplink's host handle: the VLAN group the data path registered for it
// (null when none).
void *qk_port_entry_uplink_handle(uint32_t ltl);
void qk_port_entry_add_stage(uint32_t ltl, uint32_t stage);
void qk_port_entry_clear_service_binding(uint32_t ltl);
// The packet log's destination-port word of an LTL (0 when none).
uint32_t qk_pktlog_dest_port_word(uint32_t dst_ltl);
