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

// A VTEP of a domain's cache as the L2 agent hands it in.
struct qk_vtep_cache_entry_t {
    uint32_t addr;  // network order
    uint32_t flags;
    uint32_t slot;
};
// Adds the VTEP to the software BD's cache (creating the domain's entry):
// 0, or non-zero on failure; removes it.
int qk_add_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *vtep);
int qk_remove_vtep_bd_cache(uint32_t swbd, const qk_vtep_cache_entry_t *vtep);

// The VTEP cache's counters, as the VXLAN agent's dump prints them.
extern uint32_t dpa_global_vtep_count, dpa_stale_vteps_cleared, dpa_total_stale_vteps_cleared,
    dpa_swbds_stale_vtep_cleared, dpa_total_swbds_stale_vtep_cleared;
