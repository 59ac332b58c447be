// The host calls and port-table reads of the port features.
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"

const qk_port_feature_platform_t *qk_port_feature_platform(void)
{
    return qk_porttable_ops.feature_platform;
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
