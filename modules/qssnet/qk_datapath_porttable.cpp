// The port table's start step: the table, then its neighbours' members of
// its ops table (qk_datapath.h).
#include "bridge/qk_bd.h"
#include "dhcp/qk_dhcp.h"
#include "hostprop/qk_hostprop.h"
#include "leaf/qk_leaf.h"
#include "overlay/qk_overlay.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_datapath.h"
#include "security/qk_security.h"
#include "tunnel/qk_stun_glue.h"
#include "workers/qk_seg_worker.h"

void qk_datapath_join_porttable(void)
{
    qk_porttable_ops_t *o = &qk_porttable_ops;
    qk_bridge_join_porttable(o);
    qk_hostprop_join_porttable(o);
    qk_seg_worker_join_porttable(o);
    qk_leaf_join_porttable(o);
    qk_dhcp_join_porttable(o);
    // Folders the port table itself includes (its creation and
    // configuration call them): their members are put in here, so that they
    // need not include the port table.
    o->port_state_changed = qk_overlay_port_state_changed;
    o->native_vlan_changed = qk_overlay_native_vlan_changed;
    o->vxlan_set_vtep_mask_gw = qk_vxlan_set_vtep_mask_gw;
    o->stun_tx_fn = qssnet_stun_transmit_packet;
    o->stun_tx_list_fn = qssnet_stun_transmit_packet_list;
    o->get_useg_epg = qk_useg_get_port_epg;
}

uint32_t qk_datapath_porttable_start(void)
{
    uint32_t rc = qk_porttable_init();
    qk_datapath_join_porttable();
    return rc;
}
