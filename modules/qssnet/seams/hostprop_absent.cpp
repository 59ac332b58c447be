// Stand-in for hostprop/ until host-property state and switch configuration are built: delete this file when it lands.
// Answers as the data path does without them: no configuration is applied
// or stored, no port-group profile is known.
#include <hsw/qk_dpa_indirect.h>

#include "hostprop/qk_hostprop.h"
#include "hostprop/qk_stun_glue.h"
#include "seams/qk_seam.h"
#include "porttable/qk_port_entry.h"

QK_SEAM_ABSENT("host-property state and switch configuration");

uint32_t qk_switch_data_init(void)
{
    return 0;
}
void qk_switch_data_exit(void) {}
uint32_t qk_stun_policer_init(void)
{
    return 0;
}
void qk_stun_policer_stop(void) {}
void qk_switch_data_cleanup(void) {}

// Not applied.
uint32_t qssnet_switch_data_update(uint32_t, const char *, uint32_t)
{
    return 1;
}

void qssnet_port_pg_data_update(uint32_t, const char *) {}
void qkpod_register_features(void) {}
void qk_host_od_register_features(void) {}

int qk_get_pc_type_from_profile(uint32_t *, const char *)
{
    return 0;
}

int qk_get_uplink_mtu_from_profile(uint32_t *, const char *)
{
    return 0;
}

int qk_is_system_port(const char *, uint8_t *)
{
    return 0;
}

int qk_is_vtep_vm_port(const char *, uint8_t *)
{
    return 0;
}

uint32_t qssnet_host_data_update(uint32_t, const char *, uint32_t)
{
    return 1;
}

uint32_t qk_process_host_data(uint32_t, const char *, uint32_t)
{
    return 1;
}

uint32_t qk_read_and_process_host_data(uint32_t)
{
    return 0;
}

uint32_t qk_update_host_data(uint32_t)
{
    return 0;
}

uint32_t qk_set_port_to_vlan(uint32_t, uint32_t)
{
    return 0;
}

// No system VLAN can be added.
int qk_add_port_to_vlan(uint32_t, uint32_t, uint8_t)
{
    return -1;
}

// Not polled: nothing changed.
uint32_t qkpod_config_poll(uint32_t)
{
    return 1;
}

uint32_t qkpod_config_get(uint32_t, void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_config_set(uint32_t, const void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_state_get(uint32_t, void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_state_set(uint32_t, const void *, uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

void qk_set_profile_mtu(uint32_t, uint32_t) {}

qwpa_discovery_t qwpa_discovery;

// The tunnel policer: no rate, all ones.
uint32_t qssnet_stun_set_rate(uint32_t)
{
    return 0xFFFFFFFFu;
}

uint32_t qssnet_stun_get_rate(void)
{
    return 0xFFFFFFFFu;
}

uint32_t qk_remove_interface_od_from_dp(uint32_t)
{
    return 0;
}

// No port profiles to apply: the port takes the id.
uint32_t qk_apply_profile_to_port(uint32_t ltl, uint32_t profile_id)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl))
        e->profile_id = profile_id;
    return 0;
}

// No switch data: no system profiles.
void qk_get_number_of_profiles(uint32_t *count)
{
    *count = 0;
}
void qk_get_system_profile_data(void *, uint32_t) {}
