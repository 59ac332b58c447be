// The L2 agent's secure-MAC notifications.
#pragma once
#include <cstdint>

void qk_send_smac_new_learn_notify(void *entry, uint32_t node);
void qk_send_smac_aged_notify(void *entry, uint32_t node);

// Clean-ups of the private-VLAN, port-security and MAC-drop state (1: all).
void qk_pvlan_cleanup(int all);
void qk_psec_cleanup(int all);
void qk_drop_cleanup(int all);
// The VXLAN agent: whether a supervisor is online, a module attach (its flap
// count), and the MAC distribution mode.
void vxlan_cpm_online_notification(int online);
void vxlan_cpm_attach_notification(uint32_t flaps);
void vxlan_clear_mac_distribution_mode(void);
void vxlan_set_mac_distribution_mode(void);
// Whether the host module is connected to the supervisor; whether an IPv4
// address (network order) is one of the host's own VTEPs; a domain's VTEP
// version from the supervisor (with the opcode that carried it); the host's
// VTEP list as the data path reported it (count, then {LTL, address}).
int vxlan_is_module_connected(void);
int vxlan_is_native_vtep(uint32_t addr);
void vxlan_vtep_version_update(uint32_t swbd, uint32_t version, uint32_t opcode);
void vxlan_vtep_ip_update(const void *list);
// The LISP agent.
void qk_lisp_agent_register_local_eids(void);
void qk_lisp_cleanup(void);
// Debug entry points of the DPA command table.
// The LISP map-cache ageing timer restarted with that many seconds.
void qk_restart_lisp_timer(uint32_t seconds);
// 0; keeps the VXLAN retry interval in tenths of a second.
int vxlan_set_retry_timer_interval(uint32_t seconds);
void vxlan_dump_global_var(void);
void vxlan_dump_count(void);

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
