// The settings and debug switches of the forwarding path: the stages read
// them, capture/'s operations set the capture switches and filters.
#pragma once
#include <cstdint>

struct qk_fwd_settings {
    uint32_t num_vzones;
    // Set while an overlay may act on a frame, so that the Ingress and
    // Layer2 stages call its hooks only then (each hook still makes its own
    // test): LISP on as its last setting left it (overlay/lisp_init.cpp),
    // the active VTEPs of the segment threads (workers/qk_seg_dispatch.cpp).
    uint32_t lisp_on, vxlan_vteps;
    uint32_t drop_ingress, drop_egress, drop_cpu;
    // Set by the command file's "drop flood" and "drop aipc", shown by its
    // data path dump; no stage reads them.
    uint32_t drop_flood, drop_aipc;
    uint32_t print_ingress, print_ingress_vlan, print_ingress_ltl;
    uint32_t print_egress, print_egress_vlan, print_egress_ltl, print_egress_vnid;
    uint32_t print_drop, print_drop_vlan, print_drop_ltl;
    uint32_t print_preingress, print_preingress_vlan, print_preingress_ltl, print_preingress_vnid;
    uint32_t print_cpu, print_aipc, print_inband, print_bad, print_bad_ltl;
    uint32_t print_flood, print_span, print_dbus;
    // Drop tagged frames received on access ports: stored, never set by the
    // agent, and read by no stage.
    uint32_t drop_tagged_on_access;
};
extern qk_fwd_settings qk_fwd;

void qk_drop_vlan_tagged_frames_on_access_ports(uint32_t on);
