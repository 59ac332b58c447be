// The daemon core's helpers as the agents and the AIPC receive loop call
// them: no helper thread runs, none takes a frame.
#include "core/dpa_helper.h"

int qk_chk_and_ntfy_helper(uint8_t *, uint32_t) { return 0; }
int qk_launch_helper(uint16_t) { return 0; }
int qk_cleanup_helper(uint16_t) { return 0; }
