// Stand-in for the VXLAN counters until they are built: delete this file
// when they land. Nothing is counted.
#include "overlay/qk_vxlan_encap.h"
#include "pipeline/qk_stage.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN counters");

void qk_l2lisp_encap_drop_one_pkt(qk_packet_context *, uint32_t) {}
void qk_l2lisp_decap_drop_one_pkt(qk_packet_context *, uint32_t) {}
void qk_l2lisp_incr_droprepl_stats(qk_packet_context *, uint32_t, uint32_t) {}
void qk_vxlan_repl_stats(qk_packet_context *, uint32_t) {}
uint32_t qk_l2lisp_stats_list_stage(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
// The uplinks' count of fragmentation-needed messages is one of them.
void qk_l2lisp_check_pkt_too_big(qk_packet_context *) {}
