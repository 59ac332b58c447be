// The port table (porttable/qk_porttable.h and the routines the other
// subsystems call of it, with the configuration store's port-table facts)
// as the data path answers without it, for the fixtures of its callers. A
// fixture that keeps ports of its own sets the hooks of the calls it answers
// (none by default); the others answer as no port table: nothing kept,
// nothing found. Hooks are set once, before the data path runs.
#pragma once
#include <atomic>
#include <cstdint>

#include "bitset.h"
#include "porttable/qk_porttable.h"

struct hsw_porttable_double {
    // Entries.
    std::atomic<uint32_t (*)(uint32_t key, void *record)> create_port{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *status)> destroy_port{nullptr};
    std::atomic<int (*)(uint32_t ltl)> port_entry_valid{nullptr};
    std::atomic<void (*)(uint32_t ltl, uint8_t valid)> port_entry_set_valid{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, void *device)> set_port_platform_device{nullptr};
    std::atomic<void *(*)(uint32_t key)> get_port_platform_device{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *flag)> set_port_connect_reuse{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, const char *name, uint32_t *flag)> set_port_cap_hw_iscsi{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, const uint8_t *mac, uint32_t *length)> set_port_mac_addr{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint8_t *mac, uint32_t *length)> get_port_mac_addr{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl)> clear_pinned_sgid{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, void *stats)> get_port_stats{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t state)> set_port_pod_link_state{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *pc_ltl)> get_port_pc_ltl{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl)> update_rate_eth_veth{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *uplink_ltl)> iscsi_get_stored_pinned_ltl{nullptr};
    std::atomic<uint8_t (*)(uint32_t ltl)> iscsi_get_stored_pinning_source{nullptr};
    // Fields of an entry.
    std::atomic<uint32_t (*)(uint32_t ltl)> port_entry_offload_flags{nullptr};
    std::atomic<void (*)(uint32_t ltl, uint32_t flags)> port_entry_set_offload_flags{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl)> port_entry_segment_id{nullptr};
    std::atomic<int (*)(uint32_t ltl, const char *device, uint8_t source)> port_entry_set_iscsi_pinning{nullptr};
    std::atomic<bitset *(*)(uint32_t ltl)> port_entry_cbl{nullptr};
    std::atomic<bitset *(*)(uint32_t index)> uplink_table_cbl{nullptr};
    std::atomic<void (*)(uint32_t ltl)> port_entry_write_lock{nullptr};
    std::atomic<void (*)(uint32_t ltl)> port_entry_write_unlock{nullptr};
    std::atomic<void *(*)(uint32_t ltl)> port_entry_uplink_handle{nullptr};
    std::atomic<void (*)(uint32_t ltl, uint32_t stage)> port_entry_add_stage{nullptr};
    std::atomic<void (*)(uint32_t ltl)> port_entry_clear_service_binding{nullptr};
    // Port state the port events read and change.
    std::atomic<void (*)(uint32_t ltl)> cleanup_cbl_for_uplink{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *state)> get_port_admin_state_internal{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *state)> set_port_admin_state{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, qk_cbl_state_rec_t *rec)> get_port_cbl_state{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *type)> get_port_channel_type{nullptr};
    std::atomic<uint32_t (*)(uint32_t channel, uint32_t *count)> get_num_ports_in_pc{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *lacp)> get_port_is_lacp{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *mode)> get_port_mode{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *mode)> set_port_mode{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t *vlan)> get_port_native_vlan{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, uint32_t *uplink_ltl)> get_port_veth_to_phys_pinning{nullptr};
    std::atomic<uint32_t (*)(uint32_t key, uint32_t enable)> set_bd_trunk_port{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, const void *stats)> set_port_rate_stats{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, const qk_port_stats_t *stats)> set_port_stats{nullptr};
    std::atomic<void (*)(uint32_t set)> set_or_clear_ctrl_pkt_netqueue_filters{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl)> notify_uplink_capability_change{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, char *buf, uint32_t size)> format_per_port_data{nullptr};
    std::atomic<uint32_t (*)(uint32_t ltl, const char *text, uint32_t length)> update_per_port_data{nullptr};
};
hsw_porttable_double &hsw_porttable();
