// Port events of the platform layer: link changes and port status, the
// port data kept in host properties, port queries and port-group changes,
// port-state events, the control-device ports and the
// port timers, with the host switch hooks among them (switch/ fills the hook
// table with them).
#pragma once
#include <cstdint>

#include <hsw/qk_ltl.h>
#include <hsw/qvs_switch_hooks.h>

#include "platform/qk_platform_timer.h"

// ---------------------------------------------------------------------------
// Host switch hooks (slots 3, 4, 5, 9, 10, 11, 13, 14 of the hook table)
// ---------------------------------------------------------------------------

int32_t qvs_netif_port_state_cb(uint32_t event, qvs_portstate_t *record);
int32_t qvs_port_data(uint32_t event, uint32_t port_id, void *data, uint32_t *length);
void qvs_link_change(qvs_linkchange_t *record);
void qvs_port_status(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state);
int32_t qssnet_send_syslog(uint32_t severity, const char *tag, const char *message);
int32_t qvs_port_query_cb(uint32_t port_id, qk_port_query_t *query, uint32_t length);
int32_t qvs_zero_mac_received(uint32_t port_id);
int32_t qvs_non_zero_mac_received(uint32_t port_id);

// ---------------------------------------------------------------------------
// Link change, port status and port information
// ---------------------------------------------------------------------------

// The port information record (705 bytes, packed, host order).
#pragma pack(push, 1)
struct qk_qssnet_port_info_t {
    uint32_t kind;            // 1 uplink, 2 virtual port
    uint32_t port_id;
    uint32_t ltl;
    char name[64];            // NIC name or client name
    char pg_name[81];
    uint32_t dv_port;
    uint32_t attach_status;
    uint32_t attached;
    uint32_t attach_pending;
    uint32_t kiva_hnic;       // uplink only
    uint32_t duplex;          // uplink only
    uint32_t speed;           // uplink only
    uint32_t link_state;      // uplink: link state; virtual port: enabled byte
    uint32_t offload_flags;   // uplink only
    uint8_t vlans[512];       // uplink only
};
#pragma pack(pop)
static_assert(sizeof(qk_qssnet_port_info_t) == 705);

enum : uint32_t {
    QK_PORT_INFO_UPLINK = 1,
    QK_PORT_INFO_VETH = 2,
};

// The host binding module's packet counters (operation 646).
#pragma pack(push, 1)
struct qk_pd_pktstats_t {
    uint64_t counter[8];
    uint32_t value[9];
};
#pragma pack(pop)
static_assert(sizeof(qk_pd_pktstats_t) == 100);

// The segment worker-thread statistics (operation 679): a head and one
// entry per thread.
struct qk_vxlan_thread_entry_t {
    uint32_t enqueued;
    uint32_t sched;
    uint32_t drops;
};
static_assert(sizeof(qk_vxlan_thread_entry_t) == 12);
struct qk_vxlan_thread_info_t {
    uint32_t count;
    uint32_t merge_limit;
    qk_vxlan_thread_entry_t thread[1];   // count entries
};
inline constexpr uint32_t QK_VXLAN_THREAD_INFO_HEAD = 8;

uint32_t qk_get_qssnet_port_info(uint32_t ltl, qk_qssnet_port_info_t *info);
uint32_t qk_get_pd_pktstats(uint32_t key, qk_pd_pktstats_t *stats);
uint32_t qk_clear_pd_pktstats(void);
uint32_t qk_get_pd_logging(uint32_t key, uint32_t *on);
uint32_t qk_set_pd_logging(uint32_t key, uint32_t *on);
int qk_platform_get_pg_name(uint32_t ltl, char *buf);
// length: the bytes of the record; entries beyond it are not written (the
// count written is the number of entries written). 2 for a record shorter
// than its head.
uint32_t qk_vxlan_thread_info(uint32_t clear, qk_vxlan_thread_info_t *info, uint32_t length);

// ---------------------------------------------------------------------------
// Port data in host properties
// ---------------------------------------------------------------------------

enum qk_port_data_event : uint32_t {
    QK_PD_IFINDEX_POLL = 0,
    QK_PD_IFINDEX_GET = 1,
    QK_PD_IFINDEX_SET = 2,
    QK_PD_CONFIG_POLL = 3,
    QK_PD_CONFIG_GET = 4,
    QK_PD_CONFIG_SET = 5,
    QK_PD_STATE_POLL = 6,
    QK_PD_STATE_GET = 7,
    QK_PD_STATE_SET = 8,
    QK_PD_VLAN_POLL = 9,
    QK_PD_VLAN_GET = 10,
    QK_PD_STATS_GET = 11,
    QK_PD_STATS_SET = 12,
    QK_PD_VM_UUID = 13,
    QK_PD_DFW_POLL = 14,
    QK_PD_DFW_GET = 15,
    QK_PD_DFW_SET = 16,
};

// Property kinds (the index of the property-change flags and of the
// property-written record).
enum : uint32_t {
    QKPOD_KIND_IFINDEX = 0,
    QKPOD_KIND_CONFIG = 1,
    QKPOD_KIND_STATE = 2,
    QKPOD_KIND_UPLINK_CONFIG = 3,
    QKPOD_KIND_DFW = 4,
};

inline constexpr uint32_t QK_PD_IFINDEX_LEN = 100;
inline constexpr uint32_t QK_PD_CONFIG_LEN = 4096;
inline constexpr uint32_t QK_PD_STATE_LEN = 1024;
inline constexpr uint32_t QK_PD_STATS_LEN = 128;
inline constexpr uint32_t QK_PD_STATS_MARKER = 0x51ab5000;

// The property-written record: per virtual port, one byte per kind.
extern uint8_t qk_port_prop_flags[990][5];

void qvs_set_port_prop_flag(uint32_t ltl, uint32_t index, uint32_t value);
int qvs_pod_notify_helper(uint32_t port_id);
int qvs_init_port_config(uint32_t port_id, const char *text, int32_t length);
// A VLAN range of the host's VLAN record.
struct qk_vlan_range_t {
    uint16_t first;
    uint16_t last;
};
uint32_t qk_port_vlan_ranges(uint32_t key, qk_vlan_range_t *ranges, uint32_t capacity);

// ---------------------------------------------------------------------------
// Port query and port-group changes
// ---------------------------------------------------------------------------

void qk_phys_port_update_pg_info(uint32_t port_id, const char *pg_name);
void qk_veth_port_update_pg_info(uint32_t port_id, const char *pg_name);

// ---------------------------------------------------------------------------
// Port-state events and control-device ports
// ---------------------------------------------------------------------------

enum : uint32_t {
    QK_PORT_CONNECTED = 0,
    QK_PORT_DISCONNECTED = 1,
    QK_PORT_LINKUP = 2,
    QK_PORT_LINKDOWN = 3,
    QK_PORT_PORTGROUP = 4,
    QK_PORT_UPLINK_CONNECT = 5,
    QK_PORT_ERROR = 6,
};
const char *qk_port_state_name(uint32_t event);

// Internal VLANs of the control devices.
inline constexpr uint32_t QK_CTLDEV_VLAN_AIPC = 3969;
inline constexpr uint32_t QK_CTLDEV_VLAN_PKT = 3968;
inline constexpr uint32_t QK_CTLDEV_VLAN_CTRL = 3971;
inline constexpr uint32_t QK_LTL_ARPDEV = 16;
inline constexpr uint32_t QK_STAGE_VNS_EGRESS = 27;

// Which internal device a client name names: the whole name, and only for
// ports the control module made (those with the module's VM marker).
enum qk_internal_dev : uint32_t {
    QK_DEV_NONE = 0,
    QK_DEV_CTLDEV = 1,
    QK_DEV_VNS = 2,
    QK_DEV_ARP = 3,
};
qk_internal_dev qk_internal_device_of(const qvs_portstate_t *record);
void qk_veth_ctldev_add(const qvs_portstate_t *record);
void qk_veth_vns_ctldev_add(const qvs_portstate_t *record);
void qk_veth_arp_ctldev_add(const qvs_portstate_t *record);
// The host profile's iSCSI pinning of a connecting VMkernel port: 0, or -1
// when the record or its virtual port is missing.
int qvs_apply_hostprof_iscsipinning(const qvs_portstate_t *record);

// ---------------------------------------------------------------------------
// Port timers
// ---------------------------------------------------------------------------

inline constexpr uint32_t QK_UPLINK_TIMER_US = 1000000;
inline constexpr uint32_t QK_ZERO_MAC_TIMER_US = 60000000;
void qk_uplink_timer_start(void);
void qk_zero_mac_veth_timer_start(void);
// Stopping the timers (module unload, the MAC-report hooks) and whether
// each is still marked running.
void qk_uplink_timer_stop(void);
void qk_zero_mac_veth_timer_stop(void);
uint32_t qk_uplink_timer_running(void);
uint32_t qk_zero_mac_veth_timer_running(void);
// Module unload, before the data path goes: a callback that fires from now
// on does nothing, and the call returns once every callback under way,
// whichever handle it ran under, has returned.
void qk_port_timers_close(void);
int qk_process_uplink_timer(void);
int qk_process_zero_mac_veth_timer(void);
int32_t qvs_check_if_vmk_vlan_is_uplink_native_vlan(uint32_t port_id);

// Module load: the port-event tables and records back to their start.
void qk_port_events_reset(void);

// portev/'s rows of the operation table, registered at the module's start
// beside the agent-call interface's: 0 or 1 (nothing registered).
uint32_t qk_port_info_rows_init(void);
void qk_port_info_rows_exit(void);
