// The bridge-domain agent's cache until the agent is built: no table.
#include "agents/qk_bd_agent.h"

qk_int32hash_tbl_t *qk_bd_cache_table;
