// A recording double of the service data path's port binding
// (qk_vns_sdp_ppcfg), for tests of its callers.
#pragma once
#include <cstdint>
#include <vector>

#include "service/qk_service.h"

struct vns_sdp_call {
    uint32_t op;
    qk_vns_sdp_ppcfg_req_t req;
};
struct vns_sdp_double_state {
    std::vector<vns_sdp_call> calls;
    uint32_t result = 0;
};
vns_sdp_double_state &vns_sdp_double();
