// Stand-in for the service data path's port binding until service chaining
// is built: delete this file when it lands. Answers as the data path does
// without it: no service path to bind or unbind, nothing done.
#include "service/qk_service.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("service data-path port binding");

uint32_t qk_vns_sdp_ppcfg(uint32_t, void *)
{
    return 0;
}
