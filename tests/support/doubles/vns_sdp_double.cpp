// The service-binding double (see the header).
#include "vns_sdp_double.h"

#include <cstring>

vns_sdp_double_state &vns_sdp_double()
{
    static vns_sdp_double_state the;
    return the;
}

uint32_t qk_vns_sdp_ppcfg(uint32_t op, void *req)
{
    vns_sdp_call c{op, {}};
    if (req)
        memcpy(&c.req, req, sizeof c.req);
    vns_sdp_double().calls.push_back(c);
    return vns_sdp_double().result;
}
