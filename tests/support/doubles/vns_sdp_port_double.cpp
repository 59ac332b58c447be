// The service data path's organisation and layer-3 interface settings,
// recorded.
#include "feature_calls.h"
#include "service/qk_service.h"

uint32_t qk_vns_sdp_orgcfg(uint32_t op, void *req)
{
    const auto *r = static_cast<const qk_vns_sdp_org_req_t *>(req);
    return feature_record({"qk_vns_sdp_orgcfg", r->ltl, "", op, r->org});
}

uint32_t qk_vns_sdp_set_l3_interface(uint32_t ltl, uint32_t *value)
{
    return feature_record({"qk_vns_sdp_set_l3_interface", ltl, "", *value});
}
