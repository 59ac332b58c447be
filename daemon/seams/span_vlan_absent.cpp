// SPAN's VLAN sessions until it is built: none to refresh.
#include "agents/span_ports.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("SPAN VLAN sessions");

void qk_span_agent_vlan_create(uint32_t) {}
void qk_span_agent_vlan_delete(uint32_t) {}
