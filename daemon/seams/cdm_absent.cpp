// The configuration distribution agent until it is built: no ports held, no
// interfaces to mark.
#include "agents/qk_cdm_agent.h"

void qk_bring_up_pvlan_ports_locally(void) {}
void qk_mark_intf_for_dp(void) {}
