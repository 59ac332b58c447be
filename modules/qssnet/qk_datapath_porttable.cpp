// The port table's start step: the table, then its neighbours' members of
// its ops tables (qk_datapath.h).
#include "acl/qk_acl.h"
#include "channel/qk_pc_features.h"
#include "channel/qk_pc_hash.h"
#include "channel/qk_pc_table.h"
#include "ctlframes/qk_ctl_frames.h"
#include "dhcp/qk_dhcp.h"
#include "hostprop/qk_hostprop.h"
#include "igmp/qk_igmp.h"
#include "leaf/qk_leaf.h"
#include "monitor/qk_monitor.h"
#include "overlay/qk_overlay.h"
#include "pipeline/stage_egress.h"
#include "platform/qk_platform_nop.h"
#include "portev/qk_port_attach.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_datapath.h"
#include "qos/qk_qos.h"
#include "security/qk_security.h"
#include "service/qk_service.h"
#include "tunnel/qk_stun_glue.h"
#include "uplink/qk_uplink.h"
#include "workers/qk_seg_worker.h"

namespace {

// A port's new administrative state: LISP and VXLAN, SPAN's L3-control
// interface, and the L3 service interfaces.
void qk_datapath_port_state_changed(uint32_t ltl, uint32_t state)
{
    qk_overlay_port_state_changed(ltl, state);
    qk_span_port_state_handler(ltl, state);
    qk_vns_sdp_set_port_state(ltl, state);
}

// A port's new native VLAN and bridge domain: VXLAN, then SPAN.
void qk_datapath_native_vlan_changed(uint32_t ltl, uint16_t vlan, uint32_t hwbd)
{
    qk_overlay_native_vlan_changed(ltl, vlan, hwbd);
    qk_span_native_bd_change(ltl, hwbd);
}

}  // namespace

void qk_datapath_join_porttable(void)
{
    qk_porttable_ops_t *o = &qk_porttable_ops;
    qk_datapath_join_bridge_porttable(o);
    qk_channel_join_porttable(o);
    qk_ctlframes_join_porttable(o);
    qk_hostprop_join_porttable(o);
    qk_igmp_join_porttable(o);
    qk_leaf_join_porttable(o);
    qk_dhcp_join_porttable(o);
    qk_portev_join_porttable(o);
    qk_security_join_porttable(o);
    qk_uplink_join_porttable(o);
    // The overlays, which the port table itself includes (its creation and
    // its CBL state call them), and the folders below the port table: the
    // VXLAN worker's queue that port creation gives LTL 7 (workers/) and the
    // control tunnel's transmit functions of LTLs 9..15 (tunnel/). Their
    // members are put in here, so that they need not include the port table.
    o->port_state_changed = qk_datapath_port_state_changed;
    o->native_vlan_changed = qk_datapath_native_vlan_changed;
    o->vxlan_set_vtep_mask_gw = qk_vxlan_set_vtep_mask_gw;
    o->l2lisp_mtu_update_cache = qk_l2lisp_mtu_update_cache;
    o->l2lisp_clear_port_stats = qk_l2lisp_clear_port_stats;
    o->l2lisp_vtep_check = qk_l2lisp_vtep_check;
    o->l2lisp_decap_port_stages = qk_l2lisp_decap_port_stages;
    o->qzgw_hr_map = qk_qzgw_hr_map;
    o->clear_vlan_bd_map = qk_clear_vlan_bd_map;
    o->set_bd_map = qk_set_bd_map;
    o->vxlan_queue_list_fn = qk_platform_queue_packet_list;
    o->stun_tx_fn = qssnet_stun_transmit_packet;
    o->stun_tx_list_fn = qssnet_stun_transmit_packet_list;
}

void qk_datapath_join_port_config(void)
{
    qk_port_cfg_ops_t *o = &qk_port_cfg_ops;
    qk_acl_join_port_config(o);
    qk_qos_join_port_config(o);
    qk_security_join_port_config(o);
    qk_dhcp_join_port_config(o);
    // The overlays and the service data path, which the port table itself
    // includes, and the control tunnel (below it), whose L3 control
    // interface a port's destruction clears.
    o->stun_set_l3control_if = qssnet_stun_set_l3control_if;
    o->lisp_set_ipv4_port_config = qk_lisp_set_ipv4_port_config;
    o->l2lisp_set_interface = qk_l2lisp_set_interface;
    o->vns_sdp_set_l3_interface = qk_vns_sdp_set_l3_interface;
    o->vns_sdp_orgcfg = qk_vns_sdp_orgcfg;
    o->vns_sdp_ppcfg = qk_vns_sdp_ppcfg;
}

void qk_datapath_join_channel(void)
{
    qk_pc_feature_ops_t *o = &qk_pc_features;
    qk_acl_join_channel(o);
    qk_qos_join_channel(o);
    qk_leaf_join_channel(o);
    qk_vns_sdp_ops.check_iscsi_dqk_hm_pinning = qk_check_iscsi_dqk_hm_pinning;
}

// The neighbours' members go in first: the port table's start runs the
// leaf-mode feature steps through them.
uint32_t qk_datapath_porttable_start(void)
{
    qk_porttable_ops_reset();
    qk_datapath_join_porttable();
    qk_datapath_join_port_config();
    qk_datapath_join_channel();
    uint32_t r = qk_porttable_init();
    // The output step of an offloaded flow carries the 4-byte egress LTL.
    qk_register_offload_action(1, qk_output_offload_setup, 4, 0, 0);
    return r;
}
