// Stand-in for the service-chaining tunnel, its control PDUs and the
// internal-port stage until they are built: delete this file when they land.
// No control buffer is to be had (pings and probes answer 2) and frames
// back from service nodes pass.
#include "pipeline/qk_stage.h"
#include "seams/qk_seam.h"
#include "service/qk_sdp.h"

QK_SEAM_ABSENT("service-chaining tunnel");

int32_t vns_tun_init(void)
{
    return 0;
}
void *vns_tun_alloc_controlpkt(uint32_t, uint32_t, uint8_t)
{
    return nullptr;
}
void vns_tun_free_controlpkt(void *) {}
int32_t vns_tun_controlpkt_encap_send(const qk_vns_sdp_ctrl_dest *, uint32_t, void *, const void *, uint32_t)
{
    return 1;
}
void vns_tun_flush_ctrlpdus(uint32_t) {}
uint32_t vns_tun_port_mtu(uint32_t, uint32_t)
{
    return 0xFFFFFFFFu;
}
uint32_t qk_vns_sdp_intport_egress_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
