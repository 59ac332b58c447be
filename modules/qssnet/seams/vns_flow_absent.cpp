// Stand-in for the service flow manager, the redirect stages and the fast
// path's flow hooks until they are built: delete this file when they land.
// No flows are kept and every stage lets the frame through; a packet back
// from a service node finds no flow and is dropped.
#include "pipeline/qk_stage.h"
#include "seams/qk_seam.h"
#include "service/qk_sdp.h"

QK_SEAM_ABSENT("service flow manager and redirect stages");

int32_t vns_flow_init(const uint64_t *)
{
    return 0;
}
void vns_flow_graceful_exit(uint32_t) {}
void vns_clear_flowstats(uint32_t) {}
void vns_clear_flowtable(void) {}
void vns_set_flow_timeout(const uint16_t *) {}
int32_t qk_vns_sdp_fp_init(void)
{
    return 0;
}
void qk_vns_sdp_fp_exit(void) {}
uint32_t qk_vns_sdp_ingress_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vns_sdp_term_egress_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vns_sdp_transp_egress_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vns_sdp_list_ingress(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vns_sdp_list_term_egress(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vns_sdp_list_trans_egress(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_vns_sdp_list_encap(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t vns_flow_process_packet(qk_packet_context *, vns_flow_result *)
{
    return 0;
}
uint32_t vns_flow_process_vsn_packet(qk_packet_context *, vns_flow_result *)
{
    return 1;
}
void vns_calculate_options_len(qk_packet_context *, uint32_t) {}
uint32_t qk_vns_sdp_egress_redirect_packet(qk_packet_context *, uint32_t, uint32_t)
{
    return 1;
}
