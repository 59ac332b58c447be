// Stand-in for the VXLAN gateway's maps until overlay/ builds them: delete this
// file when they land.
// Without a gateway there is nothing to program.
#include "overlay/qk_overlay.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN gateway maps");

uint32_t qk_qzgw_hr_map(uint32_t, void *, uint32_t *)
{
    return 0;
}

uint32_t qk_clear_vlan_bd_map(uint32_t, void *)
{
    return 0;
}

uint32_t qk_set_bd_map(uint32_t, void *)
{
    return 0;
}

bool mac_addr_is_qzgw_probe(const uint8_t *)
{
    return false;
}

uint32_t qk_qzgw_bridge_vxlan_to_vlan(qk_packet_context *)
{
    return 0;
}

void qk_qzgw_clear_stats(void) {}
