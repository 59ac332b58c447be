// What the port events, the port data in host properties, the NIC link
// settings, the port timers and the uplink table call of the data path's
// other subsystems (card, port table, bridge domains, agent interface,
// host-property features, firewall, monitoring, DHCP snooping, VXLAN and
// service chaining, segment worker threads).
//
// qk_portev_deps.cpp gives a weak default of each: it answers as the data
// path would with that subsystem absent (no such port or VLAN, nothing
// stored, nothing sent). The owners' definitions replace them.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------
// Card
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_CARD_NO_CONTROL_VLAN = 4097;
// The control VLAN of the supervisor connection (4097 when none): 0, 2 for
// a missing pointer.
uint32_t qk_get_card_control_vlan(uint32_t key, uint32_t *vlan);
// The agent heartbeat state (non-zero while the agent is alive): 0.
uint32_t qk_get_dpa_heartbeat(uint32_t key, uint32_t *heartbeat);

// ---------------------------------------------------------------------------
// Port table
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_PORT_KEY_RESOLVED = 1u << 25;
enum : uint32_t {
    QK_PORT_MODE_ACCESS = 0,
    QK_PORT_MODE_TRUNK = 1,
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
    uint8_t rest[400 - 2 * QK_STAT_COUNT * 8];
};
static_assert(sizeof(qk_port_stats_t) == 400);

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
// Fields of a port-table entry.
void qk_port_entry_set_offload_flags(uint32_t ltl, uint32_t flags);
// The uplink's host handle: the VLAN group the data path registered for it
// (null when none).
void *qk_port_entry_uplink_handle(uint32_t ltl);
void qk_port_entry_add_stage(uint32_t ltl, uint32_t stage);
void qk_port_entry_clear_service_binding(uint32_t ltl);

// ---------------------------------------------------------------------------
// Bridge domains and VLANs
// ---------------------------------------------------------------------------

void qk_cleanup_bd_dr_port(uint32_t ltl);
void qk_add_bd_dr_port(uint32_t ltl);
// The next VLAN above vlan that has a bridge domain: 0 while one is found.
uint32_t qk_get_next_vlan(uint32_t vlan, uint32_t *next);
// The hardware bridge domain of a VLAN's primary VLAN (private-VLAN table,
// then VLAN-to-bridge-domain table); 0 when none.
uint32_t qk_get_vlan_hwbd(uint32_t vlan);
// The member after cur (0xFFFFFFFF: the first) of a bridge domain: 0 while
// one is found.
uint32_t qk_get_next_bd_port(uint32_t hwbd, uint32_t cur, uint32_t *next);
// Moves the port to the VLAN (creating its bridge domain): 0 or ~0.
uint32_t qk_set_port_to_vlan(uint32_t ltl, uint32_t vlan);

// ---------------------------------------------------------------------------
// Agent interface
// ---------------------------------------------------------------------------

// The senders (link state, syslog): qk_dpa_ops.h.
#include "qk_dpa_ops.h"

// ---------------------------------------------------------------------------
// Host-property features and the firewall
// ---------------------------------------------------------------------------

uint32_t qkpod_config_poll(uint32_t ltl);
uint32_t qkpod_config_get(uint32_t ltl, void *buf, uint32_t length);
uint32_t qkpod_config_set(uint32_t ltl, const void *data, uint32_t length);
uint32_t qkpod_state_get(uint32_t ltl, void *buf, uint32_t length);
uint32_t qkpod_state_set(uint32_t ltl, const void *data, uint32_t length);
uint32_t qk_is_dfw_enabled(void);
uint32_t qk_dfw_requested_pod_size(uint32_t ltl);
uint32_t qkpod_dfw_state_get(uint32_t ltl, void *buf, uint32_t length);
uint32_t qkpod_dfw_state_set(uint32_t ltl, const void *data, uint32_t length);

// ---------------------------------------------------------------------------
// Port detach in the features
// ---------------------------------------------------------------------------

void qk_span_detach_notify(uint32_t ltl);
void qk_ipdb_port_pod_table_cleanup(uint32_t ltl);
void qk_l2lisp_detach_notify(uint32_t ltl);
void qk_l3vnservice_detach_notify(uint32_t ltl);

// ---------------------------------------------------------------------------
// Segment worker threads
// ---------------------------------------------------------------------------

// Number of segment worker threads (0 when they do not exist) and their
// merge limit.
uint32_t qk_seg_thread_count(void);
uint32_t qk_seg_thread_merge_limit(void);
// A thread's counters: lists accepted, scheduler calls, ring-full drops.
void qk_seg_thread_counters(uint32_t thread, uint32_t *enqueued, uint32_t *sched, uint32_t *drops);
void qk_seg_thread_clear_counters(uint32_t thread);
