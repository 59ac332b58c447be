// The port table: its operations and the routines other subsystems call,
// and the tables kept beside it. The only place its functions are declared.
// Operation results: 0 done, 1 refused or failed, 2 invalid argument, 3 end
// of an iteration, 4 no such port. Resolve steps answer 5 when the caller is
// to apply the value.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/export.h>
#include <hsw/qk_port_info.h>

#include "bitset.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable_log.h"

enum : uint32_t {
    QK_PT_OK = 0,
    QK_PT_FAIL = 1,
    QK_PT_INVALID = 2,
    QK_PT_END = 3,
    QK_PT_NOPORT = 4,
    QK_PT_RESOLVED = 5,
};

// ---- Start and stop (in the data path's start-up order) ----
uint32_t qk_table_init(void);      // step 3: the port table
void qk_table_exit(void);
// Stops the entry's multi-MAC clean-up: clears its multi-MAC byte, cancels
// its retry timer and waits for the senders under way (one may re-arm the
// timer, which is cancelled in turn). -1 when the first cancel failed.
int qk_port_mmac_retry_stop(qk_port_entry_t *e);
// Empties the port table's ops tables (qk_porttable_ops, qk_port_cfg_ops):
// the port table's step runs it before its neighbours fill their members
// and qk_porttable_init puts in its own.
void qk_porttable_ops_reset(void);
uint32_t qk_porttable_init(void);  // step 11: entries, locks, uplink bitmaps
void qk_porttable_exit(void);
// The port table's rows of the operation table (registered by
// qk_porttable_init, removed by qk_porttable_exit).
uint32_t qk_porttable_op_rows_init(void);
void qk_porttable_op_rows_exit(void);

// ---- Port block (ops 560-562) ----
uint32_t qk_portblock_set(uint32_t ltl, uint32_t *bit);
uint32_t qk_portblock_clear(uint32_t ltl, uint32_t *bit);
uint32_t qk_portblock_get(uint32_t ltl, uint32_t *bits);

// ---- Iteration and accessors ----
uint32_t qk_get_number_of_valid_ports(uint32_t type, uint32_t *count);                // 24
uint32_t qk_get_next_valid_port(uint32_t prev, uint32_t *next);                       // 25
struct qk_port_match_t {
    uint8_t unused[4];
    uint8_t port_type, port_mode, port_state, admin_state;
    uint8_t unused2[2];
    uint16_t native_vlan;
};
static_assert(sizeof(qk_port_match_t) == 12);
uint32_t qk_match_next_valid_port(uint32_t prev, void *filter, void *next);          // 26
uint32_t qk_get_port_if_index(uint32_t ltl, uint32_t *if_index);                      // 27
uint32_t qk_get_port_admin_state(uint32_t key, uint32_t *state);                      // 29
uint32_t qk_get_port_mode(uint32_t key, uint32_t *mode);                              // 31
uint32_t qk_get_l3_control_if(uint32_t ltl, uint32_t *value);                         // 237
uint32_t qk_get_feature_veth_if(uint32_t ltl, uint32_t *value);                       // 492
uint32_t qk_set_port_connect_request(uint32_t key, uint32_t *value);                  // 1120
QK_EXPORT void *qk_get_port_platform_device(uint32_t key);
// Operation 856: the host's headroom of a valid port into bytes (0 first):
// 0, 1 without such a port, or the host's error.
uint32_t qk_port_get_headroom(uint32_t ltl, uint32_t *bytes);
uint32_t qk_set_port_platform_device(uint32_t ltl, void *device);
uint32_t qk_set_port_connect_reuse(uint32_t ltl, uint32_t *flag);
uint32_t qk_set_port_pod_link_state(uint32_t ltl, uint32_t state);
uint32_t qk_get_port_priv_info(uint32_t ltl, uint32_t selector, qk_pg_port_info_t *out);
void qk_init_pg_port_info(qk_pg_port_info_t *info);

// ---- Creation (op 94) ----
uint32_t qk_create_port(uint32_t key, void *type);
// Frees what a port owns (trunk bitmaps, private-VLAN tables) through the
// deferred free and clears the pointers.
void qk_port_free_owned(qk_port_entry_t *entry);

// ---- Resolution and admin state ----
uint32_t qk_resolve_set_port_admin_state(uint32_t key, uint32_t *value, qk_port_entry_t *entry);
uint32_t qk_resolve_set_port_native_vlan(uint32_t key, uint32_t *value, qk_port_entry_t *entry);
void qk_resolve_clear_port_native_vlan(uint32_t key);
// The link state of the copy the key selects (the resolved one is the
// host's): 5, or 1 with the state 2 when the host cannot tell.
uint32_t qk_resolve_get_port_link_state(uint32_t key, uint32_t *state, const qk_port_entry_t *entry);
uint32_t qk_set_port_admin_state(uint32_t key, uint32_t *state);                      // 30
uint32_t qk_set_only_port_admin_state(uint32_t key, uint32_t *state);                 // 137
uint32_t qk_get_port_admin_state_internal(uint32_t ltl, uint32_t *state);

// ---- Mode and native VLAN ----
int qk_ltl_set_port_mode(uint32_t key, uint16_t mode);
uint32_t qk_set_port_mode(uint32_t key, uint32_t *mode);                              // 32
uint32_t qk_get_port_native_vlan(uint32_t key, uint32_t *vlan);                       // 42
uint32_t qk_set_port_native_vlan(uint32_t key, uint32_t *vlan);                       // 43
uint32_t qk_set_port_mode_and_native_vlan(uint32_t ltl, uint32_t *mode_vlan);         // 556
uint32_t qk_set_tag_native(uint32_t key, uint32_t *value);                            // 429
uint32_t qk_get_tag_native(uint32_t key, uint32_t *value);                            // 880
void qk_clear_system_native_vlan(uint32_t ltl);

// ---- Trunk VLANs ----
uint32_t qk_add_trunk_vlan(uint32_t ltl, uint32_t *vlan);                             // 97
uint32_t qk_remove_trunk_vlan(uint32_t ltl, uint32_t *vlan);                          // 98
uint32_t qk_remove_all_trunk_vlans_except_native(uint32_t ltl, void *unused);        // 232
// Removes the port from every VLAN domain (no segment) but its system VLANs
// with op 98: the last removal's status, 0 when none ran.
uint32_t qk_remove_trunk_ltl_from_all_vlans(uint32_t ltl);
// Port security: value 0 sets, any other clears the port's "dsm" bit (ports
// with port security on): 0, 4 no port, 2 no value.
uint32_t qk_set_clear_ps_dsm(uint32_t ltl, uint32_t *value);
// Policy-controller mode: offers the LTL as default uplink (an existing
// choice stays); moves the choice away from the LTL.
void qk_opflex_config_default_uplink_ltl(uint32_t ltl);
void qk_opflex_unconfig_default_uplink_ltl(uint32_t ltl);

// ---- Per-VLAN forwarding state ----
uint32_t qk_resolve_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req, qk_port_entry_t *entry);
uint32_t qk_resolve_get_port_cbl_state(uint32_t key, qk_cbl_req_t *req, qk_port_entry_t *entry);
uint32_t qk_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req);                      // 74
uint32_t qk_get_port_cbl_state(uint32_t key, qk_cbl_req_t *req);                      // 96
uint32_t qk_batch_set_port_cbl_states(uint32_t key, void *batch);                    // 483
uint32_t qk_opflex_set_port_cbl_state(uint32_t key, qk_cbl_req_t *req);               // 1016
uint32_t qk_get_port_vlan_list(uint32_t key, void *bitmap, uint32_t *length);         // 595
uint32_t qk_get_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present);
uint32_t qk_get_priv_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present);
uint32_t qk_get_cp_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t *present);
// Sets (state 1) or clears a VLAN's bit of the resolved view (the trunk
// bitmap of the entry or of the uplink table), of the system copy, of the
// supervisor copy.
void qk_set_actual_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state);
void qk_set_priv_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state);
void qk_set_cp_trunk_cbl_state(uint32_t ltl, uint32_t vlan, uint32_t state);
int qk_alloc_trunk_cbl_state(uint32_t ltl);
int qk_alloc_priv_trunk_cbl_state(uint32_t ltl);
int qk_alloc_cp_trunk_cbl_state(uint32_t ltl);
void qk_free_trunk_cbl_state(uint32_t ltl);
void qk_free_priv_trunk_cbl_state(uint32_t ltl);
void qk_free_cp_trunk_cbl_state(uint32_t ltl);
void qk_init_priv_trunk_cbl_state(uint32_t ltl);
void qk_init_cp_trunk_cbl_state(uint32_t ltl);
uint32_t qk_cleanup_cbl_for_uplink(qk_port_entry_t *entry);
uint32_t qk_set_bd_trunk_port(uint32_t key, uint32_t enable);

// ---- Private VLANs ----
uint32_t qk_set_pvlan_config(uint32_t key, qk_cbl_req_t *req);                        // 918
uint32_t qk_pvlan_port_cleanup(uint32_t key, uint32_t *force);                        // 169
struct qk_pvlan_port_mode_t {
    uint32_t mode;
    uint8_t pvlan_mode;
};
inline constexpr uint32_t QK_PVLAN_PORT_MODE_SIZE = 5;
uint32_t qk_get_pvlan_port_mode(uint32_t key, void *out);                             // 958
struct qk_pvlan_promis_req_t {
    uint16_t mapped_vlan;
    uint16_t vlan;
};
static_assert(sizeof(qk_pvlan_promis_req_t) == 4);
uint32_t qk_get_port_pvlan_promiscuous_table(uint32_t key, qk_pvlan_promis_req_t *req);  // 165
uint32_t qk_get_port_cp_pvlan_list(uint32_t key, void *bitmap, uint32_t *length);     // 533
uint32_t qk_get_port_pvlan_host_info(uint32_t ltl, uint16_t *primary, uint16_t *secondary);
void qk_free_pvlan_state(qk_port_entry_t *entry);
// The MAC table's count of private-VLAN syslog messages still allowed
// (the MAC and bridge-domain tables keep it; the clean-up sets it back).
extern int32_t qk_pvlan_syslog_mac_error;

// ---- System VLANs ----
struct qk_sys_vlan_req_t {
    uint32_t vlan;
    uint32_t ltl;
};
static_assert(sizeof(qk_sys_vlan_req_t) == 8);
uint32_t qk_set_sys_vlan(uint32_t flag, qk_sys_vlan_req_t *req);                     // 426
uint32_t qk_is_priv_port(uint32_t ltl, uint32_t *out);                                // 209
uint32_t qk_pc_remove_priv_config(uint32_t ltl, void *unused);                        // 364
void qk_update_system_vlans(uint32_t ltl, const qk_bmp4096_t *keep);
uint32_t qk_check_if_any_sys_vlan(qk_port_entry_t *entry);
uint32_t qk_is_port_vlan_privileged(uint32_t key, uint32_t vlan);
void qk_make_non_system_port(uint32_t ltl);

// ---- Identity and the port information record ----
// The record (qk_port_info_t, <hsw/qk_port_info.h>) is filled by
// qk_get_port_info; the device name (64 bytes, NUL-terminated) is at
// QK_PORT_INFO_DEV_NAME.
inline constexpr uint32_t QK_PORT_INFO_SIZE = sizeof(qk_port_info_t);
inline constexpr uint32_t QK_PORT_INFO_DEV_NAME = offsetof(qk_port_info_t, dev_name);
inline constexpr uint32_t QK_VM_UUID_SIZE = 48;
uint32_t qk_get_port_info(uint32_t key, void *info);                                  // 44
uint32_t qk_get_port_info_from_ifname(uint32_t key, void *info);                      // 268
uint32_t qk_set_port_mac_addr(uint32_t ltl, const uint8_t *mac, uint32_t *length);    // 67
uint32_t qk_get_port_mac_addr(uint32_t ltl, uint8_t *mac, uint32_t *length);          // 68
uint32_t qk_set_port_ifname(uint32_t ltl, void *name, uint32_t *length);              // 527
uint32_t qk_set_port_vm_uuid(uint32_t ltl, void *uuid, uint32_t *length);             // 577
uint32_t qk_get_port_vm_uuid(uint32_t ltl, void *uuid, uint32_t *length);             // 965
uint32_t qk_get_num_virt_ports(uint32_t key, void *count);                            // 648
uint32_t qk_multi_mac_set_interface(uint32_t ltl, void *value);                       // 748
uint32_t qk_multi_mac_get_interface(uint32_t ltl, void *value);                       // 752
uint32_t qk_port_ident_op_rows_init(void);
void qk_port_ident_op_rows_exit(void);

// ---------------------------------------------------------------------------
// Records and routines of the rest of the port table
// ---------------------------------------------------------------------------

uint32_t qk_port_mac_move_init(void);
void qk_port_mac_move_exit(void);

// ---- Link attributes ----
// NIC settings record (operations 672, 962, 986).
struct qk_nic_settings_rec_t {
    uint32_t word0;
    uint32_t duplex;
    uint32_t speed;
    uint32_t link_state;
    uint32_t autoneg;
};
static_assert(sizeof(qk_nic_settings_rec_t) == 20);

uint32_t qk_get_port_mtu(uint32_t key, uint32_t *mtu);                                // 1
uint32_t qk_set_port_mtu(uint32_t key, uint32_t *mtu);                                // 41
uint32_t qk_change_port_mtu(uint32_t ltl, uint32_t *mtu);                             // 430
// The host refused the MTU after qk_set_port_mtu had answered: while the
// port's resolved MTU is still the refused one it becomes the uplink's
// current MTU again, and the refusal is reported.
void qk_port_mtu_refused(uint32_t ltl, uint32_t refused, uint32_t current);
uint32_t qk_get_port_auto_neg(uint32_t ltl, uint32_t *value);                         // 33
uint32_t qk_set_port_auto_neg(uint32_t key, uint32_t *value);                         // 34
uint32_t qk_get_port_speed(uint32_t ltl, uint32_t *speed);                            // 35
uint32_t qk_set_port_speed(uint32_t key, uint32_t *speed);                            // 36
uint32_t qk_get_port_duplex(uint32_t ltl, uint32_t *duplex);                          // 37
uint32_t qk_set_port_duplex(uint32_t key, uint32_t *duplex);                          // 38
uint32_t qk_get_port_link_state(uint32_t key, uint32_t *state);                       // 39
uint32_t qk_set_port_link_state(uint32_t key, uint32_t *state);                       // 113
uint32_t qk_set_nic_settings(uint32_t key, qk_nic_settings_rec_t *rec);               // 672
uint32_t qk_get_nic_settings(uint32_t ltl, qk_nic_settings_rec_t *rec);               // 962
uint32_t qk_get_nic_link_params(uint32_t ltl, qk_nic_settings_rec_t *rec);            // 986

// ---- MAC move announcements ----
struct qk_int32_list_t;
extern uint32_t qk_mac_move_interval;
extern uint32_t qk_mac_move_max_count;
extern qk_int32_list_t qk_mac_move_port_list;
extern uint32_t qk_mac_move_timer_initialized;
extern uint32_t qk_mac_move_timer_running;
extern uint32_t qk_mac_move_timer_stopping;
extern uint64_t qk_mac_move_timer;  // the periodic timer's handle (qk_platform_timer_t), 0 when none
// Ticks handed to the helper world and not yet ended; the stop waits for 0.
extern uint32_t qk_mac_move_passes;
void qk_set_mac_move_interval(uint32_t seconds);
void qk_port_mac_move_start(uint32_t key, uint32_t immediate);
void qk_port_mac_move_cancel(uint32_t ltl);
uint32_t qk_port_mac_move_send_all_vlans(qk_port_entry_t *entry);
uint32_t qk_port_mac_move_timer(uint64_t data);
void qk_port_mac_move_timer_helper(void *arg);
void qk_start_mac_move_timer_if_needed(void);
void qk_stop_mac_move_timer_if_needed(void);

inline constexpr uint32_t QK_PORT_STATS_SIZE = 400;
inline constexpr uint32_t QK_PORT_KEY_RESOLVED = QK_PORT_KEY_ACTUAL;
enum : uint32_t {
    QK_PORT_ADMIN_UP = 1,
    QK_PORT_ADMIN_DOWN = 2,
};

// A port's forwarding state on a VLAN as the port events read it: state
// non-zero forwarding.
struct qk_cbl_state_rec_t {
    uint16_t vlan;
    uint8_t reserved;
    uint8_t state;
};
static_assert(sizeof(qk_cbl_state_rec_t) == 4);
// Operation 96 for that record: the resolved request's state goes to `state`.
uint32_t qk_get_port_cbl_state(uint32_t key, qk_cbl_state_rec_t *rec);

// The port statistics record of the agent (400 bytes, 50 unsigned 64-bit
// words; rates in hundredths per second).
struct qk_port_stats_t {
    uint64_t rx_pkts, rx_ucast_pkts, rx_flood_pkts, rx_bcast_pkts, rx_jumbo_pkts, rx_mcast_pkts;
    uint64_t rx_bytes, rx_flood_bytes, rx_ucast_bytes, rx_mcast_bytes, rx_bcast_bytes, rx_drops;
    uint64_t rx_byte_rate, rx_pkt_rate;
    uint64_t reserved14;
    uint64_t tx_pkts, tx_ucast_pkts, tx_bcast_pkts, tx_jumbo_pkts, tx_mcast_pkts;
    uint64_t tx_bytes, tx_ucast_bytes, tx_mcast_bytes, tx_bcast_bytes, tx_drops, tx_flood_pkts;
    uint64_t tx_byte_rate, tx_pkt_rate;
    uint64_t reserved28[3];
    uint64_t bpdu_count;
    uint32_t stats_cleared;
    uint32_t stats_carried;
    uint64_t dfw[11];       // firewall counters 0-10
    uint64_t reserved44[2];
    uint64_t dfw13[4];      // firewall counters 13-16
};
static_assert(sizeof(qk_port_stats_t) == QK_PORT_STATS_SIZE);
static_assert(offsetof(qk_port_stats_t, rx_drops) == 11 * 8);
static_assert(offsetof(qk_port_stats_t, tx_pkts) == 15 * 8);
static_assert(offsetof(qk_port_stats_t, tx_pkt_rate) == 27 * 8);
static_assert(offsetof(qk_port_stats_t, bpdu_count) == 31 * 8);
static_assert(offsetof(qk_port_stats_t, dfw) == 33 * 8);
static_assert(offsetof(qk_port_stats_t, dfw13) == 46 * 8);

// A channel's sub-groups and the member slots of each (the channel table's
// sizes, which its members' record shares).
inline constexpr uint32_t QK_PC_SUB_GROUPS = 32;
inline constexpr uint32_t QK_PC_SG_SLOTS = 8;

// A channel's members (operations 120, 959): the member count and the eight
// member slots of each sub-group, then the ports pinned to each sub-group.
struct qk_channel_members_t {
    uint32_t count[QK_PC_SUB_GROUPS];
    uint32_t member[QK_PC_SUB_GROUPS][QK_PC_SG_SLOTS];
    uint32_t num_pinned[QK_PC_SUB_GROUPS];
};
static_assert(sizeof(qk_channel_members_t) == 1280);

// The channel port a member uplink is in (0 none; the setter tells the host
// platform), and the channel port of an interface index (0 none).
uint32_t qk_get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl);                          // 126
uint32_t qk_set_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl);                          // 127
uint32_t qk_get_pc_ifidx_to_lltl(uint32_t if_index, uint32_t *ltl);                   // 271

// Operation 95 (the buffer is not read): 0 destroyed or kept for reuse, 4 no
// port.
uint32_t qk_destroy_port(uint32_t key, uint32_t *unused);
uint32_t qk_set_port_cap_hw_iscsi(uint32_t ltl, const char *nic_name, uint32_t *flag);
// An uplink's host adapter went away: 0, 4 not a valid uplink.
uint32_t qk_port_eth_detach_notify_features(uint32_t ltl);
uint32_t qk_clear_port_dis_loop_cfg(uint32_t ltl);
uint32_t qk_get_port_stats(uint32_t ltl, void *stats);
uint32_t qk_update_rate_eth_veth(uint32_t ltl);
uint32_t qk_iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *uplink_ltl);
uint8_t qk_iscsi_get_stored_pinning_source(uint32_t ltl);
// "dump" "port" [priv|dpa|cp]: 0, 1 no heap for the work record.
uint32_t qk_port_table_dump(const char *arg);
// Every VLAN's forwarding state on an uplink that is in no channel disabled.
void qk_cleanup_cbl_for_uplink(uint32_t ltl);
// 0 with the uplink LTL the virtual port is pinned to; 1 not pinned.
uint32_t qk_get_port_veth_to_phys_pinning(uint32_t ltl, uint32_t *uplink_ltl);
uint32_t qk_set_port_rate_stats(uint32_t ltl, const void *stats);
uint32_t qk_set_port_stats(uint32_t ltl, const qk_port_stats_t *stats);
void qk_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t set);
uint32_t qk_notify_uplink_capability_change(uint32_t ltl);  // always 0
void qk_clean_iscsi_info(uint32_t ltl);
int qk_iscsi_add_pinning(uint32_t ltl);
// The interface-index text of a port for the host, and its application.
uint32_t qk_format_per_port_data(uint32_t ltl, char *buf, uint32_t size);
uint32_t qk_update_per_port_data(uint32_t ltl, const char *text, uint32_t length);

// ---------------------------------------------------------------------------
// Fields of an entry (LTL 0-1047), for the platform layer
// ---------------------------------------------------------------------------

int qk_port_entry_valid(uint32_t ltl);
void qk_port_entry_set_valid(uint32_t ltl, uint8_t valid);
uint32_t qk_port_entry_offload_flags(uint32_t ltl);
void qk_port_entry_set_offload_flags(uint32_t ltl, uint32_t flags);
uint32_t qk_port_entry_segment_id(uint32_t ltl);
// Stores the pinned uplink device name (at most 63 characters) and the
// pinning source: 0, or -1 when the entry is not valid.
int qk_port_entry_set_iscsi_pinning(uint32_t ltl, const char *device, uint8_t source);
// The port entry's own CBL bitmap (may be null) and the lock that guards it.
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
// The packet log's destination-port word of an LTL: the channel LTL of its
// entry (0 when the LTL has no entry in use).
uint32_t qk_pktlog_dest_port_word(uint32_t dst_ltl);

// The port table's members of the bridge's reads (bridge/qk_bridge_port.h):
// every member but the channel table's and the card's.
struct qk_br_port_ops_t;
void qk_porttable_join_bridge(qk_br_port_ops_t *o);

// An assertion reported with the given text: logged and counted; the caller
// then takes its failure path.
#define QK_PT_ASSERT(cond, text) \
    (__builtin_expect(!!(cond), 1) ? 0 : qk_assert_bad_final((text), __FILE__, __LINE__, __func__))
