// Host-property state and switch configuration (hostprop/qk_hostprop.h) as
// the data path answers without them, for the fixtures of their callers:
// every function of the header. A fixture that observes or answers a call
// sets its hook (none by default); hsw_hostprop_reset clears them.
#pragma once
#include <atomic>
#include <cstdint>

#include "hostprop/qk_hostprop.h"

struct hsw_hostprop_double {
    std::atomic<uint32_t (*)(uint32_t kind, const char *text, uint32_t length)> switch_data_update{nullptr};
    std::atomic<void (*)(uint32_t ltl, const char *pg_name)> pg_data_update{nullptr};
    std::atomic<int (*)(const char *pg_name, uint8_t *flags)> is_system_port{nullptr};
    std::atomic<int (*)(const char *pg_name, uint8_t *flags)> is_vtep_vm_port{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t vlan)> set_port_to_vlan{nullptr};
    std::atomic<uint32_t (*)(uint32_t key)> config_poll{nullptr};  // qkpod_config_poll
    std::atomic<uint32_t (*)(uint32_t ltl, void *, uint32_t)> config_get{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, const void *, uint32_t)> config_set{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, void *, uint32_t)> state_get{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, const void *, uint32_t)> state_set{nullptr};
};
hsw_hostprop_double &hsw_hostprop();
void hsw_hostprop_reset();
