// The service-zone and security-group agents until they are built: no zones,
// no bindings to export.
#include "agents/ztg/qk_ztg_agent.h"

void qk_vsim_cleanup(int) {}
void qk_ztg_sxp_bulk_exp_on_global(void) {}
