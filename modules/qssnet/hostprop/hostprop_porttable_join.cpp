// The port table's calls into the host-property state: VLAN membership, the
// interface opaque data and the system profiles (its ops table's members of
// this folder).
#include "hostprop/qk_hostprop.h"
#include "porttable/qk_porttable_ops.h"

void qk_hostprop_join_porttable(qk_porttable_ops_t *o)
{
    o->add_port_to_vlan = qk_add_port_to_vlan;
    o->remove_interface_od = qk_remove_interface_od_from_dp;
    o->get_number_of_profiles = qk_get_number_of_profiles;
    o->get_system_profile_data = qk_get_system_profile_data;
}
