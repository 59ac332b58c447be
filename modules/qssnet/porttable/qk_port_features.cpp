// Start and stop of the port features, and the host calls they make (installed
// by the start unless a test installed its own).
#include <hsw/qvs_trq_link.h>

#include "platform/qk_platform_tx.h"
#include "hostport/qk_hostport.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_log.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

int32_t qk_feature_set_headroom(void *device, uint32_t bytes)
{
    // A platform device's first word is its host port id.
    return device ? qk_platform_set_headroom_on_veth(static_cast<const uint32_t *>(device), bytes) : 1;
}

// The host's re-announcement of every connected port (the port events').
int32_t qk_feature_notify_all_connected_ports(void)
{
    return qk_porttable_ops.notify_all_connected_ports();
}

struct qk_feature_step {
    const char *name;
    uint32_t (*init)(void);
    void (*exit)(void);
};

uint32_t qk_port_epg_init_step(void)
{
    return qk_porttable_ops.port_epg_init();
}

void qk_port_epg_exit_step(void)
{
    qk_porttable_ops.port_epg_exit();
}

uint32_t qk_epp_mcast_init_step(void)
{
    return qk_porttable_ops.epp_mcast_init();
}

void qk_epp_mcast_exit_step(void)
{
    qk_porttable_ops.epp_mcast_exit();
}

const qk_feature_step qk_feature_steps[] = {
    {"errdisable", qk_port_errdisable_init, qk_port_errdisable_exit},
    {"psec", qk_port_psec_init, qk_port_psec_exit},
    {"ipcfg", qk_port_ipcfg_init, qk_port_ipcfg_exit},
    {"conflict", qk_port_conflict_init, qk_port_conflict_exit},
    {"stats", qk_port_stats_init, qk_port_stats_exit},
    {"epg", qk_port_epg_init_step, qk_port_epg_exit_step},
    {"epp mcast", qk_epp_mcast_init_step, qk_epp_mcast_exit_step},
    {"vethpin", qk_port_vethpin_init, qk_port_vethpin_exit},
    {"iscsi", qk_port_iscsi_init, qk_port_iscsi_exit},
    {"hw iscsi", qk_port_hw_iscsi_init, qk_port_hw_iscsi_exit},
};

}  // namespace

const qk_port_feature_platform_t qk_port_feature_host_platform = {
    qk_platform_get_dev_name,
    qk_platform_is_veth_enabled,
    qk_platform_notify_pod_change,
    qk_get_uplink_link_state,
    qk_feature_notify_all_connected_ports,
    qk_feature_set_headroom,
};

// A feature that does not start is logged and the others go on, as the
// port table's other rows do.
uint32_t qk_port_features_init(void)
{
    qk_porttable_ops.feature_platform = &qk_port_feature_host_platform;
    qk_port_feature_ops.native_vlan = qk_get_port_native_vlan;
    qk_port_feature_ops.cbl_state = static_cast<uint32_t (*)(uint32_t, qk_cbl_req_t *)>(qk_get_port_cbl_state);
    for (const qk_feature_step &s : qk_feature_steps)
        if (s.init() != 0)
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: %s not started\n", __func__, s.name);
    return 0;
}

void qk_port_features_exit(void)
{
    for (size_t i = sizeof qk_feature_steps / sizeof qk_feature_steps[0]; i-- > 0;)
        qk_feature_steps[i].exit();
}

uint32_t qk_port_get_headroom(uint32_t ltl, uint32_t *bytes)
{
    *bytes = 0;
    qk_port_entry_t *e = ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (e == nullptr) {
        QK_PTBL_DBG("%s: Port Entry is NULL\n", __func__);
        return 1;
    }
    int32_t st = qk_platform_get_headroom_on_veth(static_cast<const uint32_t *>(e->platform_device), bytes);
    if (st != 0) {
        QK_PTBL_DBG("%s:Failed to get headroom for ltl %d\n", __func__, (int)ltl);
        return (uint32_t)st;
    }
    QK_PTBL_DBG("%s: Headroom for ltl %d is %d\n", __func__, (int)ltl, (int)*bytes);
    return 0;
}
