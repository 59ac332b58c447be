// The LACP agent's configuration entry points until it is built: no LACP on any uplink.
#include "agents/lacp_cfg.h"

int qk_lacp_agent_cfg_change(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int qk_lacp_db_port_delete(uint32_t, uint32_t) { return 0; }
