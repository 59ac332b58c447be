// The data path's scheduler step (qk_datapath.h): the features the forwarding
// stages call (qk_datapath_features.cpp, qk_datapath_stage_calls.cpp), the
// scheduler, the stages the
// features' owners put in its registry, the capture operations' rows.
#include "acl/qk_acl.h"
#include "qos/qk_qos.h"
#include "capture/qk_capture.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcps.h"
#include "flood/qk_flood.h"
#include "leaf/qk_leaf.h"
#include "monitor/qk_monitor.h"
#include "overlay/qk_overlay.h"
#include "pipeline/sched_init.h"
#include "qk_datapath.h"
#include "security/qk_security.h"
#include "service/qk_service.h"

uint32_t qk_datapath_scheduler_start(void)
{
    qk_datapath_join_features();
    qk_datapath_join_stage_calls();
    if (qk_scheduler_init() != 0)
        return 1;
    qk_leaf_stages_register();
    qk_arp_stage_register();
    qk_dhcps_stage_register();
    qk_flood_stages_register();
    qk_l3lisp_stages_register();
    qk_vxlan_stages_register();
    qk_dfw_stages_register();
    qk_useg_stage_register();
    qk_vsim_stages_register();
    qk_ztg_rbacl_stage_register();
    qk_acl_stages_register();
    qk_qos_stages_register();
    return qk_capture_ops_init() == 0 ? 0 : 1;
}

void qk_datapath_scheduler_stop(void)
{
    qk_scheduler_exit();
    qk_capture_ops_exit();
}
