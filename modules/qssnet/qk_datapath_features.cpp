// The forwarding stages' table of the features' functions, filled whole
// (qk_datapath.h).
#include "acl/qk_acl.h"
#include "overlay/qk_icmp_build.h"
#include "bridge/qk_mac_table.h"
#include "bridge/qk_bd.h"
#include "capture/qk_capture.h"
#include "capture/qk_hsw_filter.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_ipdb.h"
#include "flood/qk_flood.h"
#include "monitor/qk_monitor.h"
#include "overlay/qk_ip_prefrag.h"
#include "overlay/qk_l3.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "qk_datapath.h"
#include "qos/qk_qos.h"
#include "security/qk_security.h"
#include "service/qk_service.h"
#include "workers/qk_seg_worker.h"
#include "pipeline/qk_fwd_features.h"

void qk_datapath_join_features(void)
{
    qk_fwd_features.arp_input = qk_arp_input;
    qk_fwd_features.ingress_netflow = qk_port_ingress_netflow_frame;
    qk_fwd_features.ingress_acl = qk_port_ingress_acl;
    qk_fwd_features.ingress_qos = qk_port_ingress_qos;
    qk_fwd_features.flood_if_needed = qk_flood_if_needed;
    qk_fwd_features.egress_qos = qk_port_egress_qos;
    qk_fwd_features.egress_acl = qk_port_egress_acl;
    qk_fwd_features.egress_rbacl = qk_port_egress_rbacl;
    qk_fwd_features.egress_netflow = qk_port_egress_netflow_frame;
    qk_fwd_features.arp_filter = qk_arp_filter;
    qk_fwd_features.capture_ltl_match = qk_capture_ltl_match;
    qk_fwd_features.capture_prefix_evaluation = prefix_evaluation;
    qk_fwd_features.l3_enable_stage = qk_l3_enable_stage;
    qk_fwd_features.lisp_enable_stages = qk_lisp_enable_stages;
    qk_fwd_features.lisp_disable_stages = qk_lisp_disable_stages;
    qk_fwd_features.vxlan_first_pass = qk_vxlan_first_pass;
    qk_fwd_features.vnsegment_encap_prep = qk_vnsegment_encap_prep;
    qk_fwd_features.lisp_get_enable = qk_lisp_get_enable_nolock;
    qk_fwd_features.vxlan_get_thread = qk_vxlan_get_thread;
    qk_fwd_features.vxlan_late_tso = vxlan_late_tso;
    qk_fwd_features.l2lisp_igmp_rep_for_group = qk_l2lisp_is_igmp_rep_for_l2lisp_group;
    qk_fwd_features.l2lisp_is_mcast_vlan = qk_l2lisp_is_mcast_vlan;
    qk_fwd_features.vsim_turn_on_stages = qk_vsim_turn_on_stages;
    qk_fwd_features.skein_internal_mac = mac_addr_is_skein_internal_mac;
    qk_fwd_features.vsim_set_actual_src_ltl = qk_vsim_set_actual_src_ltl;
    qk_arp_overlay_ops.is_transport_vlan = qk_l2lisp_is_transport_vlan;
    qk_arp_overlay_ops.match_arp = qk_l2lisp_match_arp;
    qk_arp_overlay_ops.rloc_vlan = qk_lisp_get_rloc_vlan;
    qk_arp_overlay_ops.rloc_ip = qk_lisp_get_rloc_ip;
    qk_arp_overlay_ops.rloc_int_mac = qk_lisp_get_rloc_int_mac;
    qk_arp_overlay_ops.notify_local_ip = lisp_notify_local_ip;
    qk_arp_overlay_ops.disable_stages = qk_lisp_disable_stages;
    qk_arp_overlay_ops.vxlan_encap_local_pkt = qk_vxlan_encap_local_pkt;
    qk_vns_sdp_ops.arp_sticky_resolve = qk_arp_sticky_resolve;
    qk_vns_sdp_ops.arp_sticky_del_entry = qk_arp_sticky_del_entry;
    qk_vns_sdp_ops.arp_set_global_sticky_age = qk_arp_set_global_sticky_age;
    qk_vns_sdp_ops.arp_set_global_sticky_alive_callback = qk_arp_set_global_sticky_alive_callback;
    qk_vns_sdp_ops.ipdb_renotify = qk_ipdb_renotify;
    qk_vns_sdp_ops.l3_mod_init = qk_l3_mod_init;
    qk_vns_sdp_ops.l3_mod_exit = qk_l3_mod_exit;
    qk_vns_sdp_ops.l3_add_intf = qk_l3_add_intf;
    qk_vns_sdp_ops.l3_del_intf = qk_l3_del_intf;
    qk_vns_sdp_ops.l3_get_first_intf = qk_l3_get_first_intf;
    qk_vns_sdp_ops.l3_inject_pkt_encap = qk_l3_inject_pkt_encap;
    qk_vns_sdp_ops.l3_encap = qk_l3_encap;
    qk_vns_sdp_ops.vxlan_encap_local_pkt = qk_vxlan_encap_local_pkt;
    qk_vns_sdp_ops.pvlan_primary = qk_pvlan_primary;
    qk_vns_sdp_ops.mac_lookup = [](const uint8_t *mac, uint32_t bd) { return bridge_rtlookup(&ft, mac, bd); };
    qk_vns_sdp_ops.icmp_build_pkt_too_big = qk_icmp_build_pkt_too_big;
    qk_vns_sdp_ops.sw_tso = qk_sw_tso;
    qk_vns_sdp_ops.ip_prefrag = [](qk_packet_context *ctx, qk_platform_pkt_t *pkt, uint32_t mtu, qk_platform_pkt_t *second,
                                   uint32_t *second_len, uint32_t l3_offset) {
        qk_prefrag_frag f = {};
        const uint32_t r = do_ip_prefrag(ctx, pkt, mtu, &f, l3_offset);
        *second = f.pkt;
        *second_len = f.len;
        return r;
    };
    qk_arp_span_ops.l3ctrl_port_info = qk_span_get_l3ctrl_port_info;
    qk_arp_span_ops.is_erspan_vmknic_vlan = qk_span_is_erspan_vmknic_vlan;
}
