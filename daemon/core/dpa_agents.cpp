// The agent table: the daemon's agents in start order, each with its start
// and stop (core/dpa_agents.h).
#include "core/dpa_agents.h"
#include "core/dpa_module.h"

#define DPA_AGENT_ROW(start, stop, code, desc) {start, stop, code, desc},
const dpa_module_t dpa_modules[DPA_NUM_AGENTS] = {DPA_AGENT_LIST(DPA_AGENT_ROW)};
#undef DPA_AGENT_ROW

static_assert(sizeof dpa_modules / sizeof dpa_modules[0] == DPA_NUM_AGENTS);
