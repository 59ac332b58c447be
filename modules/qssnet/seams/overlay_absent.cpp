// Stand-in for the leaf-mode software RSS of the segment workers (the hand-off
// of a VXLAN frame from the leaf-mode pre-parse step to a worker thread)
// until it is built: delete this file when it lands. Answers as the data
// path does without it.
#include "overlay/qk_overlay.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("leaf-mode VXLAN software RSS to the segment workers");

// No hand-off: leaf-mode VXLAN frames are decapsulated in place.
uint32_t vovad_sw_rss(qk_packet_context *, uint16_t, uint32_t)
{
    return 0;
}
