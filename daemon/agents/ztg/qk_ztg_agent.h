// The service-zone and security-group agents, as the platform manager calls
// them.
#pragma once
#include <cstdint>
void qk_vsim_cleanup(int all);
void qk_ztg_sxp_bulk_exp_on_global(void);
// The service-zone agent's start (0 or non-zero) and stop.
int qk_vsim_agent_init(void);
void qk_vsim_agent_exit(void);
// The security-group agent's start (0 or non-zero) and stop.
int qk_ztg_agent_init(void);
void qk_ztg_agent_exit(void);
