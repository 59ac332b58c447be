// The property, VLAN and link, uplink and resource-pool units of the host
// binding module are called only by other modules; this table keeps them in
// whatever links the module's library (the module itself among them).
#include "trq_prop.h"

namespace {

__attribute__((used)) const void *const trq_prop_units[] = {
    reinterpret_cast<const void *>(&qvs_register_dvs_props),
    reinterpret_cast<const void *>(&qvs_read_port_config),
    reinterpret_cast<const void *>(&trq::qvs_port_config_ops),
    reinterpret_cast<const void *>(&qvs_portset_update_vlan),
    reinterpret_cast<const void *>(&qvs_vmw_uplink_mtu),
    reinterpret_cast<const void *>(&qk_platform_is_respool_supported),
};

}  // namespace
