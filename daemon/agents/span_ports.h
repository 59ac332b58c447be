// The SPAN agent as the port agent calls it for attached ports.
#pragma once
#include <cstdint>

// A virtual port left the host: it is no longer an explicit source or
// destination of any session.
void qk_span_agent_explicit_src_dest_remove(uint32_t ltl);
// A port's state (1 up, 2 down) changed.
void qk_span_agent_port_status_update(uint32_t if_index, uint32_t state, uint32_t pp_id);
// SPAN: sessions with the VLAN as source or destination are refreshed.
void qk_span_agent_vlan_create(uint32_t vlan);
void qk_span_agent_vlan_delete(uint32_t vlan);
