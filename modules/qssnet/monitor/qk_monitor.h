// Monitoring: NetFlow and SPAN sessions. The only place their functions are
// declared.
#pragma once
#include <cstdint>

uint32_t qk_netflow_init(void);
void qk_netflow_exit(void);
uint32_t qk_span_init(void);
void qk_span_exit(void);
void qk_span_detach_notify(uint32_t ltl);

// Deletes every SPAN session, empties the VLAN map and clears every port's
// SPAN state (also operation 246).
uint32_t qk_span_cleanup(void);
