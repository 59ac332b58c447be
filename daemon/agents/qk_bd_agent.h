// The bridge-domain agent's cache, as the DPA show "show dpa bd-cache" walks it.
#pragma once
#include <cstdint>

#include "qk_hash.h"

// One VTEP of a cached bridge domain (entry of the domain's VTEP list,
// keyed by address). flags bit 3: shown in the RDSN column.
struct qk_bd_cache_vtep_t {
    uint32_t addr;  // network order
    uint32_t flags;
    uint32_t slot;
    uint8_t seq;
};
// A cached bridge domain (entry of qk_bd_cache_table, keyed by software
// bridge domain).
struct qk_bd_cache_entry_t {
    uint8_t dsn;
    uint8_t rdsn;
    uint16_t vtep_count;
    qk_int32_list_t vteps;  // data qk_bd_cache_vtep_t
};
// Null before the agent starts.
extern qk_int32hash_tbl_t *qk_bd_cache_table;

// The VLAN table: one entry per VLAN the agent configured.
#include "agents/qk_l2mcast_agent.h"
struct qk_vlan_cfg {
    uint32_t vlan;
    qk_vlan_igmp_snp_cfg igmp_snp_cfg;
};
// Stores the VLAN's entry through out, or null when it has none.
void qk_get_vlan_config(uint32_t vlan, qk_vlan_cfg **out);
// The primary VLAN of a private-VLAN secondary, else 0.
uint16_t qk_pvlan_get_primary_if_secondary(uint16_t vlan);
// Makes the VLAN's entry (0, or -1), creates the VLAN in the data path
// (operation 4's status), deletes it there, frees the entry.
int qk_alloc_add_vlan_cfg_entry(uint32_t vlan);
int qk_create_vlan_on_dp(uint32_t vlan);
int qk_delete_vlan_on_dp(uint32_t vlan);
void qk_free_vlan_cfg_entry(uint32_t vlan);
