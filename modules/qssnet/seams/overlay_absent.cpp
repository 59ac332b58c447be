// Stand-in for the VXLAN segment workers and the segmentation of
// VXLAN-encapsulated TCP until they are built: delete this file when they
// land. Answers as the data path does without them.
#include "overlay/qk_overlay.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN, LISP and L3");

// No segment workers for leaf-mode VXLAN: frames are decapsulated in place.
uint32_t vovad_sw_rss(qk_packet_context *, uint16_t, uint32_t)
{
    return 0;
}
// Large TCP frames leave unsegmented.
void qk_vxlan_tso(qk_packet_context *, void *, void *) {}
void vxlan_late_tso(qk_packet_context *) {}
