// Stand-in for the VXLAN capability of a port (the VTEP interfaces) until
// overlay/ builds it: delete this file when it lands. Clearing it is
// accepted; without the VXLAN data path no port is eligible for it, so no
// LTL is a VTEP interface.
#include "overlay/qk_overlay.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN capability of a port");

uint32_t qk_l2lisp_set_interface(uint32_t, uint32_t *value)
{
    if (!value)
        return 2;
    return *value ? 2 : 0;
}

uint32_t qk_lisp_set_ipv4_port_config(uint32_t, void *, uint32_t *)
{
    return 0;
}

void qk_l2lisp_clear_port_stats(uint32_t) {}

void qk_l2lisp_vtep_check(uint32_t) {}
