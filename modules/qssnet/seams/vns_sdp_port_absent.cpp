// Stand-in for the service data path's per-port settings (organisation,
// service-node layer-3 interface) until service chaining is built: delete
// this file when it lands. The settings answer 0 and keep nothing.
#include "service/qk_service.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("service data-path port settings");

uint32_t qk_vns_sdp_orgcfg(uint32_t, void *req)
{
    return req ? 0 : 2;
}

uint32_t qk_vns_sdp_set_l3_interface(uint32_t, uint32_t *value)
{
    return value ? 0 : 2;
}
