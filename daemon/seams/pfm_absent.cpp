// The platform-manager agent until it is built: the switch counts as
// created, a reset succeeds with nothing to reset.
#include "aipc/aipc_extern.h"

int dvs_created = 1;
int qk_verify_dvs_created(void) { return 0; }
void qk_handle_dvs_added(void) {}
int qk_hsw_reset(void) { return 0; }
