// The port table's call into the port events: every connected port
// announced again (its ops table's member of this folder).
#include "portev/qk_port_attach.h"
#include "porttable/qk_porttable_ops.h"

void qk_portev_join_porttable(qk_porttable_ops_t *o)
{
    o->notify_all_connected_ports = qssnet_notify_all_connected_ports;
}
