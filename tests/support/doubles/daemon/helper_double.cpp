// The daemon core's helpers as the agents and the AIPC receive loop call
// them: no helper thread runs, none takes a frame, unless the test answers
// (dpadbl::hook()).
#include "core/dpa_helper.h"
#include "dpa_doubles.h"

int qk_chk_and_ntfy_helper(uint8_t *frame, uint32_t length)
{
    auto fn = dpadbl::hook().helper_frame;
    return fn ? fn(frame, length) : 0;
}
int qk_launch_helper(uint16_t id)
{
    auto fn = dpadbl::hook().launch_helper;
    return fn ? fn(id) : 0;
}
int qk_cleanup_helper(uint16_t id)
{
    auto fn = dpadbl::hook().cleanup_helper;
    return fn ? fn(id) : 0;
}
