// The bridge-domain agent's VTEP cache until it is built: nothing is kept.
#include "agents/qk_bd_agent.h"
#include "agents/qk_vxlan_agent.h"

int qk_add_vtep_bd_cache(uint32_t, const qk_vtep_cache_entry_t *) { return 0; }
int qk_remove_vtep_bd_cache(uint32_t, const qk_vtep_cache_entry_t *) { return 0; }
void vxlan_remove_dirty_vteps(const void *, uint8_t, uint8_t) {}
uint32_t dpa_global_vtep_count, dpa_stale_vteps_cleared, dpa_total_stale_vteps_cleared, dpa_swbds_stale_vtep_cleared,
    dpa_total_swbds_stale_vtep_cleared;
