// Host-property state and switch configuration: the switch data applied
// from the host's configuration text, port-group profiles, the port and
// host property stores (pod and host od). The only
// place their functions are declared.
#pragma once
#include <cstdint>

#include <hsw/qvs_switch_hooks.h>

uint32_t qk_switch_data_init(void);
uint32_t qk_switch_data_exit(void);
// Fills every member of qk_hostprop_ops (switch/qk_hostprop_ops.h) with the
// functions below; the start above does it once its state is set up.
void qk_hostprop_ops_fill(void);

void qk_switch_data_cleanup(void);
// 0 applied, 3 unchanged, other values an error.
uint32_t qssnet_switch_data_update(uint32_t kind, const char *text, uint32_t length);
// Applies the port group's profile to the port: 0 (also when there is no
// such profile or the L3 control check refuses the port), 1 when the port
// information for the L3 or OpFlex control role cannot be had.
uint32_t qssnet_port_pg_data_update(uint32_t ltl, const char *pg_name);
int32_t qkpod_register_features(void);
int32_t qk_host_od_register_features(void);
int qk_get_pc_type_from_profile(uint32_t *type, const char *pg_name);
int qk_get_uplink_mtu_from_profile(uint32_t *mtu, const char *pg_name);
int qk_is_system_port(const char *pg_name, uint8_t *flags);
int qk_is_vtep_vm_port(const char *pg_name, uint8_t *flags);
uint32_t qssnet_host_data_update(uint32_t kind, const char *text, uint32_t length);
uint32_t qk_process_host_data(uint32_t kind, const char *text, uint32_t length);
uint32_t qk_read_and_process_host_data(uint32_t kind);
uint32_t qk_update_host_data(uint32_t kind);
// Hook slot 2: the host's configuration texts (QVS_HOST_CONFIG,
// QVS_HOST_DATA_CONFIG): 0, or -1 for a record without a switch name or a
// text that does not apply.
int32_t qvs_host_state(uint32_t event, qvs_hoststate_t *record);
// Fills hostdata/'s qk_host_data_ops with the host-data reads and saves.
void qk_host_data_ops_fill(void);
// Moves the port to the VLAN (creating its bridge domain): 0 or ~0.
uint32_t qk_set_port_to_vlan(uint32_t ltl, uint32_t vlan);
// Makes the VLAN's domain exist and joins the port to it (mode 0 access) or
// activates the VLAN on the trunk (mode 1): 0, or -1.
int qk_add_port_to_vlan(uint32_t ltl, uint32_t vlan, uint8_t mode);

uint32_t qkpod_config_poll(uint32_t ltl);
uint32_t qkpod_config_get(uint32_t ltl, void *buf, uint32_t length);
uint32_t qkpod_config_set(uint32_t ltl, const void *data, uint32_t length);
uint32_t qkpod_state_get(uint32_t ltl, void *buf, uint32_t length);
uint32_t qkpod_state_set(uint32_t ltl, const void *data, uint32_t length);

// Leaf mode: the uplink MTU of the port's port group follows the port's MTU.
uint32_t qk_set_profile_mtu(uint32_t ltl, uint32_t mtu);
// Frees the port's stored interface opaque data (also operation 802).
uint32_t qk_remove_interface_od_from_dp(uint32_t ltl);

// Applies the port profile of an id to a port through the port's host
// property data (the caller ignores the result).
uint32_t qk_apply_profile_to_port(uint32_t ltl, uint32_t profile_id);

// The system profiles of the switch data's profile list: their count, and
// one 600-byte record each, in list order, at most max_records of them.
void qk_get_number_of_profiles(uint32_t *count);
void qk_get_system_profile_data(void *records, uint32_t max_records);

// The port table's calls into the host-property state: this folder's members of its ops
// table, filled at the port table's start step.
struct qk_porttable_ops_t;
void qk_hostprop_join_porttable(qk_porttable_ops_t *o);
