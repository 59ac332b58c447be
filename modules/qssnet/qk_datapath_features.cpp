// The forwarding stages' table of the features' functions, filled whole
// (qk_datapath.h).
#include "acl/qk_acl.h"
#include "capture/qk_capture.h"
#include "capture/qk_hsw_filter.h"
#include "dhcp/qk_dhcp.h"
#include "flood/qk_flood.h"
#include "monitor/qk_monitor.h"
#include "qk_datapath.h"
#include "qos/qk_qos.h"
#include "security/qk_security.h"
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
}
