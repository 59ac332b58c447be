// The daemon core's helper launch as the agents call it: no helper thread
// runs.
#include "core/dpa_helper.h"

int qk_launch_helper(uint16_t) { return 0; }
int qk_cleanup_helper(uint16_t) { return 0; }
