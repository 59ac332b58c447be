// The control tunnel's part in the port table: the transmit functions port
// creation gives LTLs 9..15, and the L3 control interface a port's
// destruction clears (the port table's ops tables' members of this folder).
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable_ops.h"
#include "tunnel/qk_stun_glue.h"

void qk_stun_join_porttable(qk_porttable_ops_t *o)
{
    o->stun_tx_fn = qssnet_stun_transmit_packet;
    o->stun_tx_list_fn = qssnet_stun_transmit_packet_list;
}

void qk_stun_join_port_config(qk_port_cfg_ops_t *o)
{
    o->stun_set_l3control_if = qssnet_stun_set_l3control_if;
}
