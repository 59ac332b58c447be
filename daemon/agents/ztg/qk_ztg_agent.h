// The service-zone and security-group agents, as the platform manager calls
// them.
#pragma once
void qk_vsim_cleanup(int all);
void qk_ztg_sxp_bulk_exp_on_global(void);
