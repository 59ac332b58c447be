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

// The bridge-domain agent's VTEP cache drops the entries a clear-stale-VTEP
// message makes stale: the offline-slot set (size word 128, then 128 bytes),
// manual (ignore the slots), the message's flags.
void vxlan_remove_dirty_vteps(const void *offline_slots, uint8_t manual, uint8_t flags);
