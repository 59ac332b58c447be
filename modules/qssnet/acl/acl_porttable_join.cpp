// The port table's call into storm control at a port's destruction (its
// configuration's ops table's member of this folder).
#include "acl/qk_acl.h"
#include "porttable/qk_port_config.h"

void qk_acl_join_port_config(qk_port_cfg_ops_t *o)
{
    o->reset_storm_control_port = qk_reset_storm_control_port;
}
