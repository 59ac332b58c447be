// The bridge-domain agent's VTEP cache as its neighbours see it: the DPA
// show "show dpa bd-cache" walks it, the L2 agent feeds it, the VXLAN agent
// clears its stale entries (vxlan_remove_dirty_vteps, agents/vxlan/qk_vxlan_agent.h)
// and prints its counters.
#pragma once
#include <cstdint>

#include "qk_hash.h"
#include "qk_list.h"

inline constexpr uint32_t QK_VTEP_FLAG_BGP = 0x8;  // learned through BGP

// One cached VTEP of a bridge domain (data of the domain's vtep_list, by
// pointer, keyed by address).
struct qk_bd_vtep_entry {
    uint32_t ip;  // network order, as carried
    uint32_t flags;
    uint32_t slot;
    uint8_t dsn;  // bd_bgp_dsn (BGP VTEPs) or bd_dsn when last added
};
// A cached bridge domain (data of qk_bd_cache_table, by pointer, keyed by
// software bridge domain).
struct qk_bd_cache_entry {
    uint32_t swbd;
    uint8_t bd_dsn;
    uint8_t bd_bgp_dsn;
    uint16_t vtep_count;
    qk_int32_list_t vtep_list;  // data: qk_bd_vtep_entry *
};
// Null before the agent starts.
extern qk_int32hash_tbl_t *qk_bd_cache_table;

// A VTEP as the L2 agent hands it in: {address, flags, slot, 0}.
struct qk_vtep_cache_entry_t {
    uint32_t addr;  // network order
    uint32_t flags;
    uint32_t slot;
    uint32_t spare;
};
// Adds the VTEP to the software BD's cache (creating the domain's entry):
// 0, 1 out of memory, -1 the list refused it. Removes it: 0 (also without a
// cache entry), -1 when it was not cached.
int qk_add_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *vtep);
int qk_remove_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *vtep);

// The VTEP cache's counters, as the VXLAN agent's dump prints them.
extern uint32_t dpa_global_vtep_count, dpa_stale_vteps_cleared, dpa_total_stale_vteps_cleared,
    dpa_swbds_stale_vtep_cleared, dpa_total_swbds_stale_vtep_cleared;
// The bridge-domain agent's VTEP cache drops the entries a clear-stale-VTEP
// message makes stale: the offline-slot set (size word 128, then 128 bytes),
// manual (ignore the slots), the message's flags.
void vxlan_remove_dirty_vteps(const void *offline_slots, uint8_t manual, uint8_t flags);
// The bridge-domain and VLAN agent's start (0 or non-zero) and stop.
int qk_bd_agent_init(void);
void qk_bd_agent_exit(void);
