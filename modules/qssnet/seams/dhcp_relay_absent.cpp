// Stand-in for the DHCP relay and option 82 until they are built: delete
// this file when they land. No next hop is ever resolved, nothing is
// inserted or removed, and stage 16 lets every frame go on.
#include "dhcp/qk_dhcps.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("DHCP relay");

qk_stage_result qk_decision_dhcps(qk_packet_context *)
{
    return QK_STAGE_CONTINUE;
}
uint32_t qk_dhcps_arp_resolve(qk_packet_context *, uint32_t, uint8_t *)
{
    return 1;
}
uint32_t qk_dhcps_add_opt82_one_pkt(qk_packet_context *)
{
    return 0;
}
uint32_t qk_dhcps_remove_opt82_one_pkt(qk_packet_context *)
{
    return 0;
}
