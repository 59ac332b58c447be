// iSCSI multipathing: the operator's override, the pinning
// stored in the host's properties or a host profile and re-applied when the
// vmknic comes up, and the checks that a pinning is sane and forwards.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

constexpr uint32_t QK_POD_FEATURE_PORT = 4, QK_POD_KIND_ISCSI = 2;

char *qk_iscsi_stored_dev(qk_port_entry_t *e)
{
    return reinterpret_cast<char *>(e->iscsi_record + QK_ISCSI_REC_STORED_DEV);
}

// The entry of a port in use; otherwise the error, under the caller's name.
qk_port_entry_t *qk_iscsi_entry(uint32_t ltl, const char *caller)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi:%s: Unable to get port entry for ltl %d\n", caller, (int)ltl);
    return e;
}

uint32_t qk_op_iscsi_pinning(uint32_t key, void *buf)
{
    return qk_set_port_iscsi_pinning(key, static_cast<uint32_t *>(buf));
}

const qk_dpa_op_impl qk_port_iscsi_rows[] = {
    {491, "qk_set_port_iscsi_pinning", nullptr, qk_op_iscsi_pinning, nullptr, nullptr, 4, 0},
};

}  // namespace

uint32_t qk_port_iscsi_init(void)
{
    return qk_dpa_op_register(qk_port_iscsi_rows, std::size(qk_port_iscsi_rows)) == 0 ? 0 : 1;
}

void qk_port_iscsi_exit(void)
{
    qk_dpa_op_unregister(qk_port_iscsi_rows, std::size(qk_port_iscsi_rows));
}

uint32_t qk_set_port_iscsi_pinning(uint32_t key, uint32_t *uplink)
{
    if (!uplink)
        return QK_PT_FAIL;
    uint32_t u = *uplink, v = qk_port_key_ltl(key);
    if (!qk_get_ltl_port_entry_valid(u)) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Port entry for ltl %d not found\n", __func__, (int)u);
        return QK_PT_NOPORT;
    }
    qk_port_entry_t *ve = qk_get_ltl_port_entry_valid(v);
    if (!ve) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Port entry for ltl %d not found\n", __func__, (int)v);
        return QK_PT_NOPORT;
    }
    uint32_t vlan = 1;
    qk_port_feature_native_vlan(v | QK_PORT_KEY_ACTUAL, &vlan);
    QK_PTBL_DBG("%s: qkiscsi: veth_ltl %d phys_ltl %d veth_vlan %d\n", __func__, (int)v, (int)u, (int)vlan);
    if (!qk_is_port_veth_pinning_allowed(v)) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Pinning not allowed on ltl %d\n", __func__, (int)v);
        return QK_PT_FAIL;
    }
    uint32_t one = 1;
    if (qk_resolve_set_port_veth_pinning(key, &one, ve) != QK_PT_RESOLVED) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Resolver failed on ltl %d\n", __func__, (int)v);
        return QK_PT_FAIL;
    }
    if (ve->pinned_uplink == u) {
        QK_PTBL_DBG("%s: qkiscsi: Veth %d already pinned to Phys port %d\n", __func__, (int)v, (int)u);
        return QK_PT_OK;
    }
    if (!qk_is_port_pnic_pinning_allowed(u, vlan)) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: Phys Port %d HW capable and already in use\n", __func__, (int)u);
        return QK_PT_FAIL;
    }
    if (ve->pinned_uplink && qk_unpin_veth_to_phys_port(v) != 1)
        QK_PTBL_DBG("%s: Could not unpin Veth port %d\n", __func__, (int)v);
    qk_pin_veth_store(ve, u);
    ve->iscsi_record[QK_ISCSI_REC_SRC] = QK_PIN_SRC_OVERRIDE;
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Override Pin Veth %d, Phys Port %d added on vlan %d\n", __func__, (int)v,
                (int)u, (int)vlan);
    qk_port_feature_platform()->notify_pod_change(v, QK_POD_FEATURE_PORT, QK_POD_KIND_ISCSI);
    return QK_PT_OK;
}

int qk_iscsi_sanity_check_pinning(uint32_t v, uint32_t u)
{
    if (!qk_is_port_veth_pinning_allowed_and_configured(v)) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s:Veth iscsi pinning not configured \n", __func__);
        return -1;
    }
    qk_port_entry_t *ve = qk_get_ltl_port_entry_valid(v);
    if (!ve) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s Unable to get port entry for ltl %d\n", __func__, (int)v);
        return -1;
    }
    if (ve->pinned_uplink) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: veth ltl %d alredy pinned to %d\n", (int)v, (int)ve->pinned_uplink);
        return -1;
    }
    if (uint32_t other = qk_pin_table_port_on_uplink(u)) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s: Phys ltl %d already has veth ltl %d pinned\n", __func__, (int)u,
                    (int)other);
        return -1;
    }
    return 0;
}

int qk_iscsi_validate_stored_pinning(uint32_t v, uint32_t u)
{
    uint32_t vlan = 0;
    if (qk_port_feature_native_vlan(v | QK_PORT_KEY_ACTUAL, &vlan) != 0) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s:Failed to get VLAN for Veth LTL %d\n", __func__, (int)v);
        return -1;
    }
    qk_cbl_req_t req{(uint16_t)vlan, 0, 0, 0};
    uint32_t r = qk_port_feature_cbl_state(u, &req);
    if (r != 0 || req.state != QK_CBL_FORWARDING) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: CBL State not FWD (%d) on LTL %d, Vlan %d\n", req.state, (int)u,
                    (int)vlan);
        return -1;
    }
    return 0;
}

// The uplink is looked up by its host device name among the uplinks.
uint32_t qk_iscsi_get_stored_pinned_ltl(uint32_t v, uint32_t *out)
{
    if (!out) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS qkiscsi: %s Invalid args\n", __func__);
        return (uint32_t)-1;
    }
    *out = 0;
    qk_port_entry_t *ve = qk_get_ltl_port_entry_valid(v);
    if (!ve) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s Unable to get veth port entry ltl %d\n", __func__, (int)v);
        return (uint32_t)-1;
    }
    char want[QK_HW_ISCSI_NAME] = {};
    memcpy(want, qk_iscsi_stored_dev(ve), QK_HW_ISCSI_NAME - 1);
    if (!want[0]) {
        QK_PTBL_DBG("qkiscsi: %s veth port %d has no stored ltl\n", __func__, (int)v);
        return (uint32_t)-1;
    }
    QK_PTBL_DBG("qkiscsi: %s veth ltl %d has stored dev %s\n", __func__, (int)v, want);
    for (uint32_t u = QK_UPLINK_LTL_FIRST; u <= QK_UPLINK_LTL_LAST; u++) {
        qk_port_entry_t *ue = qk_get_ltl_port_entry_valid(u);
        char dev[QK_HW_ISCSI_NAME] = {};
        if (ue && ue->platform_device &&
            qk_port_feature_platform()->get_dev_name(ue->platform_device, dev, sizeof dev) == 0 &&
            memcmp(dev, want, QK_HW_ISCSI_NAME) == 0) {
            *out = u;
            break;
        }
    }
    QK_PTBL_DBG("qkiscsi: %s veth %d stored ltl %d\n", __func__, (int)v, (int)*out);
    return 0;
}

uint8_t qk_iscsi_get_stored_pinning_source(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e ? e->iscsi_record[QK_ISCSI_REC_STORED_SRC] : 0;
}

int qk_port_entry_set_iscsi_pinning(uint32_t ltl, const char *device, uint8_t source)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return -1;
    char *dev = qk_iscsi_stored_dev(e);
    memset(dev, 0, QK_HW_ISCSI_NAME);
    if (device)
        strncpy(dev, device, QK_HW_ISCSI_NAME - 1);
    e->iscsi_record[QK_ISCSI_REC_STORED_SRC] = source;
    return 0;
}

int qk_iscsi_add_pinning(uint32_t v)
{
    if (!qk_is_port_veth_pinning_allowed_and_configured(v))
        return 0;
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Select pinning for veth %d\n", __func__, (int)v);
    qk_port_entry_t *ve = qk_get_ltl_port_entry(v);
    if (ve->pinned_uplink) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s: veth port %d already pinned to phy ltl %d\n", __func__, (int)v,
                    (int)ve->pinned_uplink);
        return -1;
    }
    uint32_t stored = 0;
    if (qk_iscsi_get_stored_pinned_ltl(v, &stored) != 0) {
        uint32_t vlan = 1;
        qk_port_feature_native_vlan(v | QK_PORT_KEY_ACTUAL, &vlan);
        if (qk_pin_veth_to_phys_port(v, vlan) != 1) {
            QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: Could not pin phys port to Veth port %d vlan %d\n", (int)v,
                        (int)vlan);
            return -1;
        }
        return 0;
    }
    if (!stored) {
        QK_PTBL_INFO("PORTTABLE_ISCSI_ERR %s: Pinned vmnic not connected yet\n", __func__);
        return 0;
    }
    if (qk_iscsi_validate_stored_pinning(v, stored) != 0) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s Validation failed for veth %d pinned ltl %d\n", __func__, (int)v,
                    (int)stored);
        qk_clean_iscsi_stored_info(v);
        return -1;
    }
    if (qk_iscsi_pin_specific_port(v, stored) != 0) {
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR qkiscsi: %s: Unable to pin veth port %d phys port %d\n", __func__, (int)v,
                    (int)stored);
        return -1;
    }
    ve->iscsi_record[QK_ISCSI_REC_SRC] = ve->iscsi_record[QK_ISCSI_REC_STORED_SRC];
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR qkiscsi: Pinning src, store src %d\n", ve->iscsi_record[QK_ISCSI_REC_SRC]);
    return 0;
}

void qk_clean_iscsi_stored_info(uint32_t ltl)
{
    qk_port_entry_t *e = qk_iscsi_entry(ltl, __func__);
    if (!e)
        return;
    e->iscsi_record[QK_ISCSI_REC_STORED_SRC] = 0;
    memset(qk_iscsi_stored_dev(e), 0, QK_HW_ISCSI_NAME);
}

void qk_clean_iscsi_info(uint32_t ltl)
{
    qk_port_entry_t *e = qk_iscsi_entry(ltl, __func__);
    if (!e)
        return;
    memset(e->iscsi_record, 0, QK_ISCSI_REC_SIZE);
    QK_PTBL_INFO("PORTTABLE_ISCSI_ERR qkiscsi: Cleaned iscsi information for ltl %d\n", (int)ltl);
}
