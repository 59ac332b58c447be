// Host-property state and switch configuration as the data path answers
// without them (see the header), with the fixture's hooks.
#include "hostprop_double.h"

#include <hsw/qk_dpa_indirect.h>

#include "switch/qk_hostprop_ops.h"

// The static is built at the first call, so code that runs during static initialisation can
// already use the hooks.
hsw_hostprop_double &hsw_hostprop()
{
    static hsw_hostprop_double hooks;
    return hooks;
}

// Each hook is cleared by its own atomic store, not all in one step, so call this while no other
// thread is using the hooks. A hook added to the struct needs its line here, or it stays set for
// the next fixture.
void hsw_hostprop_reset()
{
    hsw_hostprop_double &h = hsw_hostprop();
    h.switch_data_update = nullptr;
    h.pg_data_update = nullptr;
    h.is_system_port = nullptr;
    h.is_vtep_vm_port = nullptr;
    h.set_port_to_vlan = nullptr;
    h.config_poll = nullptr;
    h.config_get = nullptr;
    h.config_set = nullptr;
    h.state_get = nullptr;
    h.state_set = nullptr;
}

// The callers' table of the host properties, with this double's functions;
// filled before the fixtures run too, as they do not run the start.
void qk_hostprop_ops_fill(void)
{
    // The members point at the functions of this double, which look up their hooks at call time. A
    // hook set after the fill therefore still takes effect through the table.
    qk_hostprop_ops_t &o = qk_hostprop_ops;
    o.port_pg_data_update = qssnet_port_pg_data_update;
    o.apply_profile_to_port = qk_apply_profile_to_port;
    o.get_pc_type_from_profile = qk_get_pc_type_from_profile;
    o.get_uplink_mtu_from_profile = qk_get_uplink_mtu_from_profile;
    o.is_system_port = qk_is_system_port;
    o.is_vtep_vm_port = qk_is_vtep_vm_port;
    o.set_profile_mtu = qk_set_profile_mtu;
    o.set_port_to_vlan = qk_set_port_to_vlan;
    o.pod_config_poll = qkpod_config_poll;
    o.pod_config_get = qkpod_config_get;
    o.pod_config_set = qkpod_config_set;
    o.pod_state_get = qkpod_state_get;
    o.pod_state_set = qkpod_state_set;
    o.remove_interface_od_from_dp = qk_remove_interface_od_from_dp;
}

namespace {
// The comma expression runs the fill during static initialisation and yields true for the
// constant, which exists only for that side effect.
[[maybe_unused]] const bool hsw_hostprop_ops_filled = (qk_hostprop_ops_fill(), true);
}  // namespace

// Fills the table once more, so a start puts back the members a fixture replaced earlier.
uint32_t qk_switch_data_init(void)
{
    qk_hostprop_ops_fill();
    return 0;
}
uint32_t qk_switch_data_exit(void)
{
    return 0;
}
void qk_switch_data_cleanup(void) {}

// Not applied.
uint32_t qssnet_switch_data_update(uint32_t kind, const char *text, uint32_t length)
{
    // The hook is loaded once into fn, so the null test and the call use the same pointer even if
    // another thread changes the hook in between.
    auto fn = hsw_hostprop().switch_data_update.load();
    return fn ? fn(kind, text, length) : 1;
}

// The hook only observes: it returns nothing, and the answer is 0 with or without it.
uint32_t qssnet_port_pg_data_update(uint32_t ltl, const char *pg_name)
{
    if (auto fn = hsw_hostprop().pg_data_update.load())
        fn(ltl, pg_name);
    return 0;
}
int32_t qkpod_register_features(void)
{
    return 0;
}
int32_t qk_host_od_register_features(void)
{
    return 0;
}

// Answers 0 and leaves the output unwritten, so a caller must not read a type from it.
int qk_get_pc_type_from_profile(uint32_t *, const char *)
{
    return 0;
}

int qk_get_uplink_mtu_from_profile(uint32_t *, const char *)
{
    return 0;
}

// Without a hook the answer is 0 and *flags keeps the value the caller gave it.
int qk_is_system_port(const char *pg_name, uint8_t *flags)
{
    auto fn = hsw_hostprop().is_system_port.load();
    return fn ? fn(pg_name, flags) : 0;
}

int qk_is_vtep_vm_port(const char *pg_name, uint8_t *flags)
{
    auto fn = hsw_hostprop().is_vtep_vm_port.load();
    return fn ? fn(pg_name, flags) : 0;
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

uint32_t qk_set_port_to_vlan(uint32_t ltl, uint32_t vlan)
{
    auto fn = hsw_hostprop().set_port_to_vlan.load();
    return fn ? fn(ltl, vlan) : 0;
}

int qk_add_port_to_vlan(uint32_t, uint32_t, uint8_t)
{
    return -1;
}

// Not polled: nothing changed.
uint32_t qkpod_config_poll(uint32_t key)
{
    auto fn = hsw_hostprop().config_poll.load();
    return fn ? fn(key) : 1;
}

// Without a hook the buffer is left as it was and the answer is QK_DPA_STATUS_NOPORT, whatever the
// LTL; the three functions that follow answer the same way.
uint32_t qkpod_config_get(uint32_t ltl, void *buf, uint32_t length)
{
    auto fn = hsw_hostprop().config_get.load();
    return fn ? fn(ltl, buf, length) : QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_config_set(uint32_t ltl, const void *data, uint32_t length)
{
    auto fn = hsw_hostprop().config_set.load();
    return fn ? fn(ltl, data, length) : QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_state_get(uint32_t ltl, void *buf, uint32_t length)
{
    auto fn = hsw_hostprop().state_get.load();
    return fn ? fn(ltl, buf, length) : QK_DPA_STATUS_NOPORT;
}

uint32_t qkpod_state_set(uint32_t ltl, const void *data, uint32_t length)
{
    auto fn = hsw_hostprop().state_set.load();
    return fn ? fn(ltl, data, length) : QK_DPA_STATUS_NOPORT;
}

uint32_t qk_set_profile_mtu(uint32_t, uint32_t)
{
    return 0;
}

uint32_t qk_remove_interface_od_from_dp(uint32_t)
{
    return 0;
}

uint32_t qk_apply_profile_to_port(uint32_t, uint32_t)
{
    return 0;
}

// Writes zero profiles, so a caller that sizes its read by the count asks for none; count must not
// be null.
void qk_get_number_of_profiles(uint32_t *count)
{
    *count = 0;
}

void qk_get_system_profile_data(void *, uint32_t) {}
