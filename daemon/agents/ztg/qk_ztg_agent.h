// The security-group agent, as the platform manager calls it.
#pragma once
#include <cstdint>
// Exports every learnt IP-to-SGT binding while SXP is enabled and device
// tracking is on; 0.
int qk_ztg_sxp_bulk_exp_on_global(void);
// One learnt-address event (the data path's 26-byte notification 16):
// its binding is exported; 0, or -1 when the port's SGT is unreadable or 0.
int qk_ztg_sxp_ipdb_info(const void *event);
// The security-group agent's start (0 or non-zero) and stop.
int qk_ztg_agent_init(void);
void qk_ztg_agent_exit(void);
