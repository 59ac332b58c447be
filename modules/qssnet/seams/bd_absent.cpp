// Stand-in for what bridge/ does not define yet (multicast groups, designated receivers): delete these definitions when they land.
// Answers as the data path does without them: no multicast groups, no
// designated receivers to elect.
#include "bridge/qk_bd.h"
#include "pipeline/qk_packet.h"

uint32_t qk_l2mcasttable_init(void)
{
    return 0;
}
void qk_l2mcasttable_exit(void) {}
void qk_cleanup_bd_dr_port(uint32_t) {}
void qk_add_bd_dr_port(uint32_t) {}

uint32_t qk_l2mcast_lookup(qk_packet_context *ctx)
{
    return QK_BD_FLOOD_LTL_BASE + ctx->bd;
}
uint32_t qk_snoop_igmp_v4_pkt(qk_packet_context *ctx)
{
    return QK_BD_FLOOD_LTL_BASE + ctx->bd;
}

void qk_vdp_URP_pc_member_chg(uint32_t, uint32_t, uint32_t) {}
