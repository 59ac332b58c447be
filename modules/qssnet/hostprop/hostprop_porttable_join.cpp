// The port table's call into the host-property state (its ops table's
// member of this folder).
#include "hostprop/qk_hostprop.h"
#include "porttable/qk_porttable_ops.h"

void qk_hostprop_join_porttable(qk_porttable_ops_t *o)
{
    o->add_port_to_vlan = qk_add_port_to_vlan;
}
