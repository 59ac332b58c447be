// Stand-in for the VXLAN segment paths and the L3 service until they are
// built: delete this file when they land. Answers as the data path does
// without them.
#include "overlay/qk_overlay.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN, LISP and L3");

uint32_t qk_l3_init(void)
{
    return 0;
}
void qk_l3_exit(void) {}

void qk_l3_enable_stage(qk_packet_context *) {}
// No L3 interface to send injected frames from.
uint32_t qk_l3_inject_pkt_encap(uint32_t, uint8_t *, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t *, uint32_t *)
{
    return 1;
}
// No segment workers for leaf-mode VXLAN: frames are decapsulated in place.
uint32_t vovad_sw_rss(qk_packet_context *, uint16_t, uint32_t)
{
    return 0;
}
// Large TCP frames leave unsegmented.
void qk_vxlan_tso(qk_packet_context *, void *, void *) {}
void vxlan_late_tso(qk_packet_context *) {}
