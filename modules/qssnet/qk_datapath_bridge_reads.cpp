// What the bridge-domain and MAC tables read of the tables above them: the
// port table's, the channel table's and the card's members of
// qk_br_port_ops (bridge/qk_bridge_port.h).
#include "acl/qk_acl.h"
#include "bridge/qk_bridge_port.h"
#include "channel/qk_pc_table.h"
#include "dhcp/qk_arp.h"
#include "leaf/qk_leaf.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_qzgw.h"
#include "porttable/qk_porttable.h"
#include "qk_datapath.h"

void qk_datapath_join_bridge(void)
{
    qk_br_port_ops_t *o = &qk_br_port_ops;
    qk_porttable_join_bridge(o);
    qk_pc_join_bridge(o);
    o->card_mode = qk_card_get_mode;
    o->port_vlan_is_system = qk_is_port_vlan_privileged;
    o->port_release_flood_group = qk_vovad_decrement_igmp_ref_count;
    o->arp_bd_in_init = qk_arp_bd_in_init;
    o->arp_bd_in_exit = qk_arp_bd_in_exit;
    o->vtep_bd_in_init = qk_vtep_bd_in_init;
    o->vtep_bd_in_exit = qk_vtep_bd_in_exit;
    o->vtep_list_clean = qk_vtep_list_clean_any;
    o->vxlan_igmp_operation = qk_lisp_igmp_operation;
    o->vxlan_igmp_join_start = qk_lisp_igmp_join_start;
    o->vxlan_igmp_join_stop = qk_lisp_igmp_join_stop;
    o->vxlan_is_mcast_vlan = qk_l2lisp_is_mcast_vlan;
    o->vxlan_is_group_ip = qk_l2lisp_is_l2lisp_group_ip;
    o->vxlan_pre_arp = qk_vxlan_pre_arp;
    o->gw_bd_map = qk_lookup_bd_map;
    o->storm_set_enabled = qk_set_storm_control;
    o->storm_set_interval = qk_set_storm_control_polling_interval;
}
