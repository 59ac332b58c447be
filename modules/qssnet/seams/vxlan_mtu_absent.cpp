// Stand-in for the VXLAN path MTU until it is built: delete this file when
// it lands. No path MTU is known: every destination answers the virtual MTU,
// so no frame is refused as too big here.
#include "overlay/qk_vxlan_encap.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN path MTU");

uint32_t qk_l2lisp_getmtu(qk_packet_context *, uint32_t)
{
    return 100000;
}
