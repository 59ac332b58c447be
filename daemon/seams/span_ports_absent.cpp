// The SPAN agent's port events until it is built: no session names a port.
#include "agents/span_ports.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("SPAN port events");

void qk_span_agent_explicit_src_dest_remove(uint32_t) {}
void qk_span_agent_port_status_update(uint32_t, uint32_t, uint32_t) {}
