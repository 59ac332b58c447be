// The local bring-up of the configuration distribution agent until it is
// built: no ports held.
#include "agents/qk_cdm_agent.h"

void qk_bring_up_pvlan_ports_locally(void) {}
