// The port-table and platform facts of the configuration store, and
// operation 828, the network GUID of a port (a heap string owned by the port
// entry).
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "config/qk_cfg_apply.h"

#include "config/qk_cfg_log.h"
#include "config/qk_cfg_store.h"
#include "config/qk_cfg_port.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"

qk_port_entry_t *qk_cfg_port_entry(uint32_t ltl)
{
    return qk_get_ltl_port_entry_valid(ltl);
}

uint32_t qk_cfg_port_pp_id(const qk_port_entry_t *port)
{
    return port->pp_id;
}

int qk_cfg_lock_switch(void **ctx, uint32_t *acquired)
{
    vmk_Portset *ps = nullptr;
    int r = qk_platform_lock_switch_n_ports(&ps, 1, acquired);
    *ctx = ps;
    return r;
}

void qk_cfg_unlock_switch(void *ctx, uint32_t acquired)
{
    qk_platform_release_switch_n_ports(static_cast<vmk_Portset *>(ctx), nullptr, acquired);
}

uint32_t qk_set_port_nw_guid(uint32_t ltl, void *buf, uint32_t *len)
{
    if (!buf || !len) {
        QK_CFG_ERR("%s: invalid arg\n", __func__);
        return QK_DPA_STATUS_INVALID;
    }
    // The GUID is read within the count word's bytes only.
    const char *guid = static_cast<const char *>(buf);
    size_t n = strnlen(guid, *len);
    QK_CFG_DBG("%s: ltl %d len %d nw_guid %.*s\n", __func__, ltl, *len, (int)n, guid);
    qk_port_entry_t *port = ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!port) {
        QK_CFG_WARN("%s: NULL port entry for ltl %d\n", __func__, ltl);
        return QK_DPA_STATUS_NOPORT;
    }
    char *old = port->network_guid;
    if (old && (n == 0 || (strlen(old) == n && memcmp(old, guid, n) == 0))) {
        QK_CFG_DBG("%s: ltl %d no change in nw_guid %s\n", __func__, ltl, old);
        return QK_DPA_STATUS_OK;
    }
    // The new string is had before the old one goes: a port keeps its GUID
    // when the copy cannot be made, and the failure is reported.
    auto *copy = static_cast<char *>(
        qk_heap_alloc_internal(qk_datapath_heap, (uint32_t)n + 1, "qk_set_port_nw_guid", __LINE__));
    if (!copy) {
        QK_CFG_ERR("%s: alloc failed for ltl %d\n", __func__, ltl);
        return QK_DPA_STATUS_FAIL;
    }
    memcpy(copy, guid, n);
    copy[n] = '\0';
    port->network_guid = copy;
    if (old)
        qk_heap_free(qk_datapath_heap, old);
    return QK_DPA_STATUS_OK;
}

namespace {

const qk_dpa_op_impl qk_cfg_port_ops[] = {
    {790, "qk_apply_config_change", nullptr, nullptr, nullptr, qk_apply_config_change, sizeof(qk_cfg_apply_req_t),
     sizeof(qk_cfg_apply_rsp_t)},
    {906, "qk_cleanup_dp_hsw_reset", qk_cleanup_dp_hsw_reset, nullptr, nullptr, nullptr, 0, 0},
    {1029, "qk_datapath_cleanup", qk_datapath_cleanup, nullptr, nullptr, nullptr, 0, 0},
    {1031, "qk_datapath_cleanup_flag_access", nullptr, qk_datapath_cleanup_flag_access, nullptr, nullptr,
     sizeof(uint32_t), 0},
    {919, "qk_apply_and_set_cbl_pvlan_host", nullptr, qk_apply_and_set_cbl_pvlan_host, nullptr, nullptr,
     sizeof(qk_cbl_req_t), 0},
};

}  // namespace

int qk_cfg_port_ops_register(void)
{
    return qk_dpa_op_register(qk_cfg_port_ops, std::size(qk_cfg_port_ops));
}

void qk_cfg_port_ops_unregister(void)
{
    qk_dpa_op_unregister(qk_cfg_port_ops, std::size(qk_cfg_port_ops));
}
