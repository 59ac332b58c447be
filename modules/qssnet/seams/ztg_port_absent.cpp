// Stand-in for the per-port security tags and micro-segmentation table ids
// until security/ builds them: delete this file when it lands. Without them
// the settings are accepted and nothing is kept.
#include "security/qk_security.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("per-port security tags");

uint32_t qk_ztg_set_port_enable(uint32_t, uint8_t)
{
    return 0;
}

uint32_t qk_ztg_set_port_enforcement(uint32_t, uint8_t)
{
    return 0;
}

uint32_t qk_ztg_set_port_propagate(uint32_t, uint8_t)
{
    return 0;
}

uint32_t qk_ztg_sxp_set_sgt(uint32_t, void *, uint32_t *)
{
    return 0;
}

void qk_useg_set_tbl_id_status(uint32_t, uint64_t, uint32_t) {}

// No port tags its frames, so no encapsulation asks for a tag.
void qk_ztg_encap_vxlan(qk_packet_context *, qk_platform_pkt_t) {}
