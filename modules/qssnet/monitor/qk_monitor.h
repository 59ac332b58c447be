// Monitoring: NetFlow and SPAN sessions. The only place their functions are
// declared.
#pragma once
#include <cstdint>

int qk_netflow_init(void);
void qk_netflow_exit(void);
int qk_span_init(void);
void qk_span_exit(void);
void qk_span_detach_notify(uint32_t ltl);
