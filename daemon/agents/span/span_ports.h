// The SPAN agent as the daemon's start, the platform manager, the port agent
// and the bridge-domain agent call it.
#pragma once
#include <cstdint>

// The SPAN agent's start (0 or non-zero) and stop.
int qk_span_agent_init(void);
void qk_span_agent_exit(void);
// Empties the session table; with all, the data path's SPAN state too
// (the host module's reset).
void qk_spanagent_cleanup(int all);
// The debug command "dump span_cfg".
int qssdpa_cmd_dump_span_cfg(char *args);

// A virtual port left the host: it is no longer an explicit source or
// destination of any session.
void qk_span_agent_explicit_src_dest_remove(uint32_t ltl);
// A port's state (1 up, 2 down) changed.
void qk_span_agent_port_status_update(uint32_t if_index, uint32_t state, uint32_t pp_id);
// SPAN: sessions with the VLAN as source or destination are refreshed.
void qk_span_agent_vlan_create(uint32_t vlan);
void qk_span_agent_vlan_delete(uint32_t vlan);
