// The VXLAN capability of a port, recorded.
#include "feature_calls.h"
#include "overlay/qk_overlay.h"

uint32_t qk_l2lisp_set_interface(uint32_t ltl, uint32_t *value)
{
    return feature_record({"qk_l2lisp_set_interface", ltl, "", *value});
}

uint32_t qk_lisp_set_ipv4_port_config(uint32_t, void *, uint32_t *)
{
    return 0;
}

void qk_l2lisp_clear_port_stats(uint32_t) {}

void qk_l2lisp_vtep_check(uint32_t) {}
