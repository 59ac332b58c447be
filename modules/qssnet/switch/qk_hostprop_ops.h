// What the port events, the configuration, the channels and the attach
// table call of the host properties (hostprop/): the port groups' profiles,
// VLAN placement, the port and interface property stores.
// The host properties' start fills every member and the load checks that
// none is unset, so callers call members untested. The meaning of each
// member is that of the function of the same name in hostprop/qk_hostprop.h.
#pragma once
#include <cstdint>

struct qk_hostprop_ops_t {
    // ---- Port groups and their profiles ----
    uint32_t (*port_pg_data_update)(uint32_t ltl, const char *pg_name);
    uint32_t (*apply_profile_to_port)(uint32_t ltl, uint32_t profile_id);
    int (*get_pc_type_from_profile)(uint32_t *type, const char *pg_name);
    int (*get_uplink_mtu_from_profile)(uint32_t *mtu, const char *pg_name);
    int (*is_system_port)(const char *pg_name, uint8_t *flags);
    int (*is_vtep_vm_port)(const char *pg_name, uint8_t *flags);
    uint32_t (*set_profile_mtu)(uint32_t ltl, uint32_t mtu);

    // ---- VLAN placement ----
    uint32_t (*set_port_to_vlan)(uint32_t ltl, uint32_t vlan);

    // ---- Port and interface property stores ----
    uint32_t (*pod_config_poll)(uint32_t ltl);
    uint32_t (*pod_config_get)(uint32_t ltl, void *buf, uint32_t length);
    uint32_t (*pod_config_set)(uint32_t ltl, const void *data, uint32_t length);
    uint32_t (*pod_state_get)(uint32_t ltl, void *buf, uint32_t length);
    uint32_t (*pod_state_set)(uint32_t ltl, const void *data, uint32_t length);
    uint32_t (*remove_interface_od_from_dp)(uint32_t ltl);
};
extern qk_hostprop_ops_t qk_hostprop_ops;
