// The forwarding stages' table of the features' calls for the frames the
// stages pick, filled whole (qk_datapath.h).
#include "dhcp/qk_dhcp.h"
#include "igmp/qk_igmp.h"
#include "leaf/qk_leaf.h"
#include "monitor/qk_monitor.h"
#include "qk_datapath.h"
#include "uplink/qk_inband.h"
#include "uplink/qk_uplink.h"
#include "pipeline/qk_fwd_features.h"

void qk_datapath_join_stage_calls(void)
{
    qk_fwd_calls.lacp_input = qk_lacp_input;
    qk_fwd_calls.ecp_input = qk_ecp_input;
    qk_fwd_calls.proc_lacp_pdu = qk_proc_lacp_pdu;
    qk_fwd_calls.is_beacon_pkt = qk_is_beacon_pkt;
    qk_fwd_calls.beacon_packet_handler = qk_beacon_packet_handler;
    qk_fwd_calls.dbus_inband_encap = qk_dbus_inband_encap;
    qk_fwd_calls.get_inband_vlan = qk_get_inband_vlan;
    qk_fwd_calls.dbus_decap = qk_dbus_decap;
    qk_fwd_calls.vovad_check_flood_allowed = qk_vovad_check_flood_allowed;
    qk_fwd_calls.leaf_egress_vxlan_source = qk_leaf_egress_vxlan_source;
    qk_fwd_calls.vxlan_delayed_encap = vxlan_delayed_encap;
    qk_fwd_calls.span_ingress = qk_span_ingress;
    qk_fwd_calls.span_egress = qk_span_egress;
    qk_fwd_calls.is_vlan_span_src = qk_is_vlan_span_src;
    qk_fwd_calls.ipdb_parse_ip = qk_ipdb_parse_ip;
    qk_fwd_calls.snoop_igmp_v4_pkt = qk_snoop_igmp_v4_pkt;
}
