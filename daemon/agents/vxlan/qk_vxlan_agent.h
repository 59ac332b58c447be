// The VXLAN agent's services to the bridge-domain agent: the per-domain
// version nodes (created, reset and removed as segments come and go in the
// data path), the MAC-distribution timer and the MAC table's per-domain
// clean-ups. Main thread only.
#pragma once
#include <cstdint>

// Flags of a version node.
enum : uint8_t { VXLAN_CREATED_ON_DP = 0x01, VXLAN_VTEP_NEEDS_RESYNC = 0x02, VXLAN_MAC_NEEDS_RESYNC = 0x04 };

struct qk_vxlan_version_node {
    qk_vxlan_version_node *next;
    uint32_t swbd;
    uint32_t vtep_version;
    uint32_t mac_version;
    uint8_t flags;
    uint8_t need_version_check;
    uint16_t vtep_mismatches;
    uint16_t mac_mismatches;
};

qk_vxlan_version_node *vxlan_version_node_lookup(uint32_t swbd);
// 0, or -12 when no node can be allocated.
int vxlan_add_bd_version_table(uint32_t swbd);
void vxlan_remove_bd_version_table(uint32_t swbd);
// Segment mode 0 removes the node, 1 creates it (and zeroes its MAC version
// without the MAC-distribution feature, bit 0 of feature_flags).
int vxlan_bd_feature_change(uint32_t swbd, uint32_t seg_mode, uint32_t seg_feature_flag);
// The segment left the data path.
void vxlan_reset_macbd_version_node(uint32_t swbd);
void vxlan_set_need_version_check(uint32_t swbd);

// The update timer: 0, or 1 when it cannot be started; the stop is a request
// the timer carries out once it is idle.
int vxlan_start_macdistr_timers(void);
void vxlan_stop_macdistr_timers(void);
int is_macdistr_timers_running(void);

// Every MAC node of the domain destroyed; the domain's MACs marked for
// deletion reports (the segment was removed from the data path).
void vxlan_delete_bd_macs(uint32_t swbd);
void vxlan_mark_delete_macs(uint32_t swbd);

// The VXLAN agent's tables as the DPA shows walk them.
#include "qk_hash.h"
// A MAC address to report to the supervisor. state: bit 0 add (else
// delete), bit 1 report to the supervisor, bit 2 no VTEP, bit 3 stale,
// bit 4 waiting for attach.
struct vxlan_cpm_report_entry_t {
    uint32_t bd;
    uint8_t mac[6];
    uint16_t state;
    uint32_t if_index;
    uint32_t id;
    uint32_t vtep;  // host order, as the data path gives it; 0 when not known
    uint32_t vm_ip_cnt;
    uint32_t retry;
};
// Versions of one software bridge domain. flags: bit 0 created on the data
// path, bit 1 VTEP resync needed, bit 2 MAC resync needed.
struct vtep_mac_version_entry_t {
    uint32_t swbd;
    int32_t vtep_version;
    uint32_t vtep_mismatches;
    int32_t mac_version;
    uint32_t mac_mismatches;
    uint32_t flags;
    uint32_t need_version_check;
};
// Each node of the MAC table and of the version table (with its bucket), in
// table order.
typedef void (*vxlan_report_walk_fn)(const vxlan_cpm_report_entry_t *e, void *arg);
typedef void (*vxlan_version_walk_fn)(uint32_t bucket, const vtep_mac_version_entry_t *e, void *arg);
void vxlan_walk_report_table(vxlan_report_walk_fn fn, void *arg);
void vxlan_walk_version_table(vxlan_version_walk_fn fn, void *arg);
// The VXLAN agent: whether a supervisor is online, a module attach (its flap
// count), and the MAC distribution mode.
void vxlan_cpm_online_notification(int online);
void vxlan_cpm_attach_notification(uint32_t flaps);
// The mode's tables, report lists and timer: 0 on success; the set answers
// -12 when a table cannot be allocated, 1 when a data-path call fails or the
// timer cannot be started.
int vxlan_clear_mac_distribution_mode(void);
int vxlan_set_mac_distribution_mode(void);
// Whether the host module is connected to the supervisor; whether an IPv4
// address (network order) is one of the host's own VTEPs; a domain's VTEP
// version from the supervisor (with the opcode that carried it); the host's
// VTEP list as the data path reported it (count, then {LTL, address}).
int vxlan_is_module_connected(void);
int vxlan_is_native_vtep(uint32_t addr);
void vxlan_vtep_version_update(uint32_t swbd, uint32_t version, uint32_t opcode);
void vxlan_vtep_ip_update(const void *list);
// 0; keeps the VXLAN retry interval in tenths of a second.
int vxlan_set_retry_timer_interval(uint32_t seconds);
void vxlan_dump_global_var(void);
void vxlan_dump_count(void);
