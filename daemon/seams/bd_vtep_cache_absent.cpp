// The bridge-domain agent's VTEP cache until it is built: nothing is kept.
#include "agents/qk_bd_agent.h"

int qk_add_vtep_bd_cache(uint32_t, const qk_vtep_cache_entry_t *) { return 0; }
int qk_remove_vtep_bd_cache(uint32_t, const qk_vtep_cache_entry_t *) { return 0; }
