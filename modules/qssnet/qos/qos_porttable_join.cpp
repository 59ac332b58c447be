// The port table's calls into QoS at a port's destruction and detach (its
// configuration's ops table's members of this folder).
#include "porttable/qk_port_config.h"
#include "qos/qk_qos.h"

void qk_qos_join_port_config(qk_port_cfg_ops_t *o)
{
    o->del_all_pinst = qk_del_all_pinst;
    o->del_pinst_queue = qk_del_pinst_queue;
}
