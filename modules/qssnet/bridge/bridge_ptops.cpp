// The pipeline's bridge-domain reads, set when the bridge-domain table starts.
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge.h"
#include "bridge/qk_l2mcast.h"
#include "pipeline/qk_pipeline_ops.h"

namespace {

// The pipeline's reads: the hardware BD of a software BD (1 when found) and
// the segment of a valid hardware BD (1 when valid).
int br_pipe_swbd_to_hwbd(uint32_t swbd, uint32_t *hwbd)
{
    *hwbd = qk_swbd_to_hwbd(swbd);
    return *hwbd != 0;
}

int br_pipe_bd_valid_segment(uint32_t hwbd, uint32_t *seg_id)
{
    qk_bd *bdp = hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (bdp == nullptr)
        return 0;
    *seg_id = bdp->seg_id;
    return 1;
}

}  // namespace

void qk_bridge_ptops_init(void)
{
    qk_pipeline_ops.swbd_to_hwbd = br_pipe_swbd_to_hwbd;
    qk_pipeline_ops.bd_valid_segment = br_pipe_bd_valid_segment;
    qk_pipeline_ops.vxlan_udp_port = &qk_global_vxlan_udp_port;
}
