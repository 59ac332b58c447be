// The consistency checker until it is built: nothing to check.
#include "core/dpa_ccheck.h"

int qk_ccheck_run(void) { return 0; }
void qk_ccheck_reset_info(int) {}
