// Double of the port-channel hash set-up the module's load runs, for
// fixtures with their own doubles of the port table: nothing to set up.
#include "uplink/qk_uplink.h"

void qk_init_bem_tbl(void) {}
void qk_set_bndl_hash_sel(void) {}
