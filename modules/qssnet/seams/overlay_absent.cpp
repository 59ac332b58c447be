// Stand-in for the VXLAN segment workers until they are built: delete this
// file when they land. Answers as the data path does without them.
#include "overlay/qk_overlay.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN, LISP and L3");

// No segment workers for leaf-mode VXLAN: frames are decapsulated in place.
uint32_t vovad_sw_rss(qk_packet_context *, uint16_t, uint32_t)
{
    return 0;
}
