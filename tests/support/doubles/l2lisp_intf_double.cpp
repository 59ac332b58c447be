// The VXLAN capability of a port, recorded: the member of the port
// configuration's ops table a fixture puts in after the port table's start.
#include "feature_calls.h"

uint32_t l2lisp_set_interface_record(uint32_t ltl, uint32_t *value)
{
    return feature_record({"qk_l2lisp_set_interface", ltl, "", *value});
}
