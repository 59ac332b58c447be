// The host calls and port-table reads of the port features as they are
// installed; before the features start, answers of a host that has nothing
// (no device names, no port enabled, links down) and of no port.
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"

namespace {

const qk_port_feature_platform_t qk_port_feature_no_host = {
    [](void *, char *, int32_t) -> int { return -1; },
    [](uint32_t) -> uint32_t { return 0; },
    [](uint32_t, uint32_t, uint32_t) -> int { return -1; },
    [](uint32_t) -> uint32_t { return 2; },
    []() -> int32_t { return -1; },
    [](void *, uint32_t) -> int32_t { return 1; },
};

}  // namespace

const qk_port_feature_platform_t *qk_port_feature_platform(void)
{
    return qk_porttable_ops.feature_platform ? qk_porttable_ops.feature_platform : &qk_port_feature_no_host;
}

qk_port_feature_ops_t qk_port_feature_ops;

uint32_t qk_port_feature_native_vlan(uint32_t key, uint32_t *vlan)
{
    return qk_port_feature_ops.native_vlan(key, vlan);
}

uint32_t qk_port_feature_cbl_state(uint32_t key, qk_cbl_req_t *req)
{
    return qk_port_feature_ops.cbl_state(key, req);
}
