// Host property registration and the switch's portset-scope properties:
// the nineteen keys registered when the switch is created, the handlers of
// the switch-wide and host-wide keys (switch configuration to the data
// path's switch-state hook, host state and configuration to its host-state
// hook), and the switch UUID and proxy name learnt from them.
#include <cstdio>
#include <cstring>

#include "trq_prop.h"

namespace trq {

uint32_t qk_debug_print_qkdvsprop = 0x87;

namespace {

constexpr VMK_ReturnStatus QVS_BAD_PARAM = 0xbad0007;

char qvs_switch_proxy_name[64];
char qvs_switch_uuid_buf[256];

VMK_ReturnStatus qvs_dvs_switch_domain_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                           uint32_t flags);
VMK_ReturnStatus qvs_dvs_switch_domain_clear(vmk_Portset *ps, const char *key);
VMK_ReturnStatus qvs_dvs_switch_config_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                           uint32_t flags);
VMK_ReturnStatus qvs_dvs_switch_config_clear(vmk_Portset *ps, const char *key);
VMK_ReturnStatus qvs_dvs_switch_alias_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                          uint32_t flags);
VMK_ReturnStatus qvs_dvs_host_proxy_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                        uint32_t flags);
VMK_ReturnStatus qvs_dvs_host_config_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                         uint32_t flags);
VMK_ReturnStatus qvs_dvs_host_config_clear(vmk_Portset *ps, const char *key);
VMK_ReturnStatus qvs_dvs_host_data_config_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                              uint32_t flags);
VMK_ReturnStatus qvs_dvs_host_data_config_clear(vmk_Portset *ps, const char *key);
VMK_ReturnStatus qvs_dvs_switch_uplink_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                           uint32_t flags);
VMK_ReturnStatus qvs_dvs_switch_uplink_clear(vmk_Portset *ps, const char *key);
VMK_ReturnStatus qvs_dvs_prop_noop(vmk_Portset *ps, const char *key);
void qvs_dvs_host_proxy_state_set(const char *ps_name, void *unused, int32_t *state);

const vmk_VDSPortsetPropOps qvs_switch_domain_ops = {qvs_dvs_switch_domain_set, nullptr,
                                                     qvs_dvs_switch_domain_clear};
const vmk_VDSPortsetPropOps qvs_switch_config_ops = {qvs_dvs_switch_config_set, nullptr,
                                                     qvs_dvs_switch_config_clear};
const vmk_VDSPortsetPropOps qvs_switch_alias_ops = {qvs_dvs_switch_alias_set, nullptr, qvs_dvs_prop_noop};
const vmk_VDSPortsetPropOps qvs_host_proxy_ops = {qvs_dvs_host_proxy_set, nullptr, qvs_dvs_prop_noop};
const vmk_VDSPortsetPropOps qvs_host_config_ops = {qvs_dvs_host_config_set, nullptr, qvs_dvs_host_config_clear};
const vmk_VDSPortsetPropOps qvs_host_data_config_ops = {qvs_dvs_host_data_config_set, nullptr,
                                                        qvs_dvs_host_data_config_clear};
const vmk_VDSPortsetPropOps qvs_switch_uplink_ops = {qvs_dvs_switch_uplink_set, nullptr,
                                                     qvs_dvs_switch_uplink_clear};
const vmk_VDSPortsetPropOps qvs_host_proxy_state_ops = {nullptr, qvs_dvs_host_proxy_state_set, qvs_dvs_prop_noop};

// `qvs_dvs_prop`: the registered keys, in registration order.
struct qvs_dvs_prop {
    const char *key;
    bool port_scope;
    vmk_Bool is_volatile;
    const vmk_VDSPortsetPropOps *psops;
    const vmk_VDSPortPropOps *portops;
    const char *fail_msg;   // besides the registration call's own message
    bool fail_l1;           // the failure message at the error-bit level
    const char *ok_msg;
    vmk_VDSClientHandle handle;
};

qvs_dvs_prop qvs_dvs_props[] = {
    {QVS_PROP_SWITCH_DOMAIN, false, 0, &qvs_switch_domain_ops, nullptr, nullptr, false, nullptr, nullptr},
    {QVS_PROP_SWITCH_CONFIG, false, 0, &qvs_switch_config_ops, nullptr, nullptr, false, nullptr, nullptr},
    {QVS_PROP_ALIAS, false, 0, &qvs_switch_alias_ops, nullptr, nullptr, false, nullptr, nullptr},
    {QVS_PROP_HOST_PORTSET, false, 0, &qvs_host_proxy_ops, nullptr, nullptr, false, nullptr, nullptr},
    {QVS_PROP_HOST_STATE, false, 0, &qvs_host_config_ops, nullptr, nullptr, false, nullptr, nullptr},
    {QVS_PROP_HOST_CONFIG, false, 0, &qvs_host_data_config_ops, nullptr, nullptr, false, nullptr, nullptr},
    {QVS_PROP_UPLINK_PORTS, false, 0, &qvs_switch_uplink_ops, nullptr, nullptr, false, nullptr, nullptr},
    {QVS_PROP_PORT_SHOW, true, 0, nullptr, &qvs_port_show_ops, nullptr, false, nullptr, nullptr},
    {QVS_PROP_PORT_STATUS, true, 0, nullptr, &qvs_port_status_ops, nullptr, false, nullptr, nullptr},
    {QVS_PROP_PORT_VLAN, true, 0, nullptr, &qvs_port_vlan_ops, nullptr, false, nullptr, nullptr},
    {QVS_PROP_PORT_STATISTICS, true, 0, nullptr, &qvs_port_statistics_ops, nullptr, false, nullptr, nullptr},
    {QVS_PROP_PORT_CONNECTID, true, 0, nullptr, &qvs_port_connectid_ops, nullptr, false, nullptr, nullptr},
    {QVS_PROP_PORT_PGID, true, 0, nullptr, &qvs_port_pgname_ops, nullptr, false, nullptr, nullptr},
    {QVS_PROP_PORT_IFINDEX, true, 0, nullptr, &qvs_port_ifindex_ops,
     "PLFMESX_INTERNAL_WARN %s: Failed registering portIfindex.", false, "%s: Registered ifindex prop.", nullptr},
    {QVS_PROP_PORT_CONFIG, true, 0, nullptr, &qvs_port_config_ops,
     "PLFMESX_INTERNAL_WARN %s: Failed registering portConfig.", false, "%s: Registered portConfig prop.", nullptr},
    {QVS_PROP_PORT_STATE, true, 0, nullptr, &qvs_port_state_ops,
     "PLFMESX_INTERNAL_WARN %s: Failed registering portState.", false, "%s: Registered state prop.", nullptr},
    {QVS_PROP_UPLINK_CONFIG, true, 0, nullptr, &qvs_port_config_ops,
     "PLFMESX_INTERNAL_WARN %s: Failed reg uplink portConfig.", false, "%s: Registered uplink portConfig prop.",
     nullptr},
    {QVS_PROP_PORT_DFW, true, 0, nullptr, &qvs_port_dfw_ops, "PLFMESX_INTERNAL_WARN %s: Failed registering portDfw.",
     true, "%s: Registered dfw prop.", nullptr},
    {QVS_PROP_HOST_PROXY_STATE, false, 1, &qvs_host_proxy_state_ops, nullptr,
     "PLFMESX_INTERNAL_WARN %s: Failed registering hostProxyState.", false, "%s: Registered hostProxyState prop.",
     nullptr},
};
constexpr int QVS_DVS_PROP_COUNT = (int)(sizeof(qvs_dvs_props) / sizeof(qvs_dvs_props[0]));
static_assert(QVS_DVS_PROP_COUNT == 19);

// Unregistration order, by key number (1-based): port keys, then portset keys.
constexpr int qvs_unregister_order[] = {12, 9, 10, 11, 14, 15, 16, 18, 17, 13, 8, 19, 1, 2, 5, 6, 7, 3, 4};
static_assert(sizeof(qvs_unregister_order) / sizeof(int) == QVS_DVS_PROP_COUNT);

VMK_ReturnStatus qvs_register_switch_prop_internal(vmk_Portset *ps, vmk_VDSClientHandle *slot,
                                                   const vmk_VDSPortsetPropOps *ops, const char *key,
                                                   vmk_Bool is_volatile)
{
    VMK_ReturnStatus st = vmk_VDSClientPortsetRegister(slot, vmk_PortsetName(ps), key, ops, is_volatile);
    if (st != VMK_OK) {
        *slot = VMK_VDS_CLIENT_INVALID;
        QKDVSPROP_ERR("PLFMESX_VMW_ERR %s: Failed to register %s. Error: %s", "qvs_register_switch_prop_internal",
                      key, vmk_StatusToString(st));
    }
    return st;
}

VMK_ReturnStatus qvs_register_port_prop(vmk_Portset *ps, vmk_VDSClientHandle *slot, const vmk_VDSPortPropOps *ops,
                                        const char *key)
{
    VMK_ReturnStatus st = vmk_VDSClientPortRegister(slot, vmk_PortsetName(ps), key, ops);
    if (st != VMK_OK) {
        *slot = VMK_VDS_CLIENT_INVALID;
        QKDVSPROP_ERR("PLFMESX_VMW_ERR %s: Failed to register %s. Error: %s", "qvs_register_port_prop", key,
                      vmk_StatusToString(st));
    }
    return st;
}

void qvs_unregister_portset_prop(vmk_VDSClientHandle *slot)
{
    if (*slot) {
        vmk_VDSClientPortsetUnregister(*slot);
        *slot = VMK_VDS_CLIENT_INVALID;
    }
}

void qvs_unregister_port_prop(vmk_VDSClientHandle *slot)
{
    if (*slot) {
        vmk_VDSClientPortUnregister(*slot);
        *slot = VMK_VDS_CLIENT_INVALID;
    }
}

void qvs_clear_switch_names(void)
{
    memset(qvs_switch_proxy_name, 0, sizeof(qvs_switch_proxy_name));
    memset(qvs_switch_uuid_buf, 0, sizeof(qvs_switch_uuid_buf));
}

int qvs_do_unregister_dvs_props(void)
{
    for (int n : qvs_unregister_order) {
        qvs_dvs_prop &p = qvs_dvs_props[n - 1];
        if (p.port_scope)
            qvs_unregister_port_prop(&p.handle);
        else
            qvs_unregister_portset_prop(&p.handle);
    }
    qvs_clear_switch_names();
    QKDVSPROP_DBG("%s: qvs_unregister_dvs_props succeeded", "qvs_unregister_dvs_props");
    return 0;
}

// Common checks of the set handlers.
bool qvs_set_args_ok(vmk_Portset *ps, const char *key, const void *value, const char *fn)
{
    if (ps && key && value)
        return true;
    QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s: bad args %p %p %p", fn, (void *)ps, (const void *)key, value);
    return false;
}

void qvs_log_set(const char *fn, vmk_Portset *ps, const char *key, uint32_t len, uint32_t flags)
{
    QKDVSPROP_DBG("%s: (ps %s, name %s, len %d, flags 0x%x)", fn, vmk_PortsetName(ps), key, (int)len, flags);
}

// Copies the text into the switch proxy name, always terminated.
void qvs_set_proxy_name(const char *text, uint32_t len)
{
    size_t n = strnlen(text, len);
    if (n >= sizeof(qvs_switch_proxy_name))
        n = sizeof(qvs_switch_proxy_name) - 1;
    memcpy(qvs_switch_proxy_name, text, n);
    qvs_switch_proxy_name[n] = 0;
}

VMK_ReturnStatus qvs_dvs_switch_domain_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                           uint32_t flags)
{
    const char *fn = "qvs_dvs_switch_domain_set";
    if (!qvs_set_args_ok(ps, key, value, fn))
        return QVS_BAD_PARAM;
    qvs_log_set(fn, ps, key, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_switch_config_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                           uint32_t flags)
{
    const char *fn = "qvs_dvs_switch_config_set";
    if (!qvs_set_args_ok(ps, key, value, fn))
        return QVS_BAD_PARAM;
    qvs_log_set(fn, ps, key, len, flags);
    if (len > QVS_SWITCH_CONFIG_MAX) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: datalen %d exceeds limit %d", fn, (int)len, QVS_SWITCH_CONFIG_MAX);
        return QVS_BAD_PARAM;
    }
    const char *text = static_cast<const char *>(value);
    if (qvs_check_string(key, text, (int32_t)len) != 0)
        return QVS_BAD_PARAM;
    QKDVSPROP_DBG("%s: config %s=%s", fn, key, text);
    qvs_lock_all_ports(QVS_PSHDL_MUTABLE);
    qvs_switchstate_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.name = vmk_PortsetName(ps);
    rec.config = text;
    rec.length = len;
    if (qvs_call_switch_state_hook(QVS_SWITCH_CONFIG_CHANGED, &rec) != 0)
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Switch config data was not applied", fn);
    qvs_unlock_all_ports();
    return VMK_OK;
}

// The alias and the host proxy both carry the switch's proxy name: checks the
// value as a property text and keeps it. False when the value is refused.
static bool qvs_take_proxy_name(const char *fn, vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                uint32_t flags, const char **text_out)
{
    if (!qvs_set_args_ok(ps, key, value, fn))
        return false;
    qvs_log_set(fn, ps, key, len, flags);
    if (len > QVS_HOST_STATE_MAX) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: datalen %d exceeds limit %d", fn, (int)len, QVS_HOST_STATE_MAX);
        return false;
    }
    const char *text = static_cast<const char *>(value);
    if (qvs_check_string(key, text, (int32_t)len) != 0)
        return false;
    qvs_set_proxy_name(text, len);
    QKDVSPROP_DBG("%s: Set switch proxy %s", fn, qvs_switch_proxy_name);
    *text_out = text;
    return true;
}

VMK_ReturnStatus qvs_dvs_switch_alias_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                          uint32_t flags)
{
    const char *fn = "qvs_dvs_switch_alias_set";
    const char *text = nullptr;
    if (!qvs_take_proxy_name(fn, ps, key, value, len, flags, &text))
        return QVS_BAD_PARAM;
    qvs_switchstate_t rec;
    memset(&rec, 0, sizeof(rec));
    VMK_ReturnStatus st = vmk_PortsetLookupVDSID(ps, rec.uuid, sizeof(rec.uuid));
    if (st != VMK_OK) {
        QKDVSPROP_ERR("PLFMESX_VMW_ERR %s: returned NULL. Error: %s", fn, vmk_StatusToString(st));
        return QVS_BAD_PARAM;
    }
    rec.uuid[sizeof(rec.uuid) - 1] = 0;
    snprintf(qvs_switch_uuid_buf, sizeof(qvs_switch_uuid_buf), "%s", rec.uuid);
    QKDVSPROP_DBG("%s: Set switch UUID %s", fn, qvs_switch_uuid_buf);
    QKDVSPROP_DBG("%s: alias %s=%s", fn, key, text);
    // The data path reads the new alias from the name field and the
    // switch's name from the text field.
    rec.name = text;
    rec.config = vmk_PortsetName(ps);
    rec.length = len;
    QKDVSPROP_DBG("%s: Sending in switchname %s, switchuuid %s", fn, rec.config, rec.uuid);
    qvs_call_switch_state_hook(QVS_SWITCH_NAME_CHANGED, &rec);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_host_proxy_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                        uint32_t flags)
{
    const char *fn = "qvs_dvs_host_proxy_set";
    const char *text = nullptr;
    if (!qvs_take_proxy_name(fn, ps, key, value, len, flags, &text))
        return QVS_BAD_PARAM;
    QKDVSPROP_DBG("%s: proxy %s=%s", fn, key, text);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_host_config_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                         uint32_t flags)
{
    const char *fn = "qvs_dvs_host_config_set";
    if (!ps || !key || !value) {
        QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s: bad args", fn);
        return QVS_BAD_PARAM;
    }
    qvs_log_set(fn, ps, key, len, flags);
    if (len > QVS_HOST_STATE_MAX) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: datalen %d exceeds limit %d", fn, (int)len, QVS_HOST_STATE_MAX);
        return QVS_BAD_PARAM;
    }
    const char *text = static_cast<const char *>(value);
    if (qvs_check_string(key, text, (int32_t)len) != 0) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: host data sanity failed", fn);
        return QVS_BAD_PARAM;
    }
    QKDVSPROP_DBG("%s: config %s=%s", fn, key, text);
    qvs_hoststate_t rec = {vmk_PortsetName(ps), text, len};
    if (qvs_call_host_state_hook(QVS_HOST_CONFIG, &rec) != 0)
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Setting Host Data Config failed.Returning VMK_OK to proceed further.",
                      fn);
    return VMK_OK;
}

void qvs_portset_notify_helper(void *arg)
{
    const char *fn = "qvs_portset_notify_helper";
    char *name = static_cast<char *>(arg);
    vmk_Portset *ps = nullptr;
    VMK_ReturnStatus st = vmk_PortsetAcquireByName(name, VMK_PORTSET_HANDLE_MUTABLE, &ps);
    if (st != VMK_OK) {
        QKDVSPROP_ERR("PLFMESX_VMW_ERR %s: Acquiring Mutable Portset Handle failed. Error - %s ", fn,
                      vmk_StatusToString(st));
        qvs_helper_arg_free(name);
        return;
    }
    st = vmk_PortsetNotifyChange(ps, 3, 0);
    if (st != VMK_OK)
        QKDVSPROP_ERR("PLFMESX_VMW_ERR %s: Portset notify failed with error - %s ", fn, vmk_StatusToString(st));
    else
        QKDVSPROP_DBG("%s: Portset notify succeeded ", fn);
    qvs_helper_arg_free(name);
    vmk_PortsetRelease(ps);
}

VMK_ReturnStatus qvs_dvs_host_data_config_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                              uint32_t flags)
{
    const char *fn = "qvs_dvs_host_data_config_set";
    if (!ps || !key || !value) {
        QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s bad args", fn);
        return QVS_BAD_PARAM;
    }
    QKDVSPROP_DBG("%s(ps %s, name %s, len %d, flags 0x%x)", fn, vmk_PortsetName(ps), key, (int)len, flags);
    const char *text = static_cast<const char *>(value);
    if (qvs_check_string(key, text, (int32_t)len) != 0) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: host data sanity failed", fn);
        return QVS_BAD_PARAM;
    }
    qvs_hoststate_t rec = {vmk_PortsetName(ps), text, len};
    if (qvs_call_host_state_hook(QVS_HOST_DATA_CONFIG, &rec) != 0)
        return TRQ_FAILURE;
    char *copy = static_cast<char *>(qvs_helper_arg_alloc(256, __builtin_return_address(0)));
    if (!copy) {
        QKDVSPROP_ERR("PLFMESX_NO_MEMORY %s: Heap alloc failed for helper argument ", fn);
        return VMK_OK;
    }
    snprintf(copy, 256, "%s", vmk_PortsetName(ps));
    if (qvs_submit_owned_helper_request(qvs_portset_notify_helper, copy, fn) != 0)
        qvs_helper_arg_free(copy);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_switch_uplink_set(vmk_Portset *ps, const char *key, const void *value, uint32_t len,
                                           uint32_t flags)
{
    const char *fn = "qvs_dvs_switch_uplink_set";
    if (!qvs_set_args_ok(ps, key, value, fn))
        return QVS_BAD_PARAM;
    qvs_log_set(fn, ps, key, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_switch_domain_clear(vmk_Portset *ps, const char *key)
{
    if (ps && key)
        return VMK_OK;
    QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s: bad args", "qvs_dvs_switch_domain_clear");
    return QVS_BAD_PARAM;
}

VMK_ReturnStatus qvs_dvs_switch_config_clear(vmk_Portset *ps, const char *key)
{
    if (ps && key)
        return VMK_OK;
    QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s: bad args %p %p", "qvs_dvs_switch_config_clear", (void *)ps,
                  (const void *)key);
    return QVS_BAD_PARAM;
}

VMK_ReturnStatus qvs_dvs_host_config_clear(vmk_Portset *ps, const char *key)
{
    if (ps && key)
        return VMK_OK;
    QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s: bad args", "qvs_dvs_host_config_clear");
    return QVS_BAD_PARAM;
}

VMK_ReturnStatus qvs_dvs_host_data_config_clear(vmk_Portset *ps, const char *key)
{
    if (ps && key)
        return VMK_OK;
    QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s bad args", "qvs_dvs_host_data_config_clear");
    return QVS_BAD_PARAM;
}

VMK_ReturnStatus qvs_dvs_switch_uplink_clear(vmk_Portset *ps, const char *key)
{
    if (ps && key)
        return VMK_OK;
    QKDVSPROP_DBG("%s: bad args", "qvs_dvs_switch_uplink_clear");
    return QVS_BAD_PARAM;
}

VMK_ReturnStatus qvs_dvs_prop_noop(vmk_Portset *, const char *)
{
    return VMK_OK;
}

void qvs_dvs_host_proxy_state_set(const char *ps_name, void *, int32_t *state)
{
    const char *fn = "qvs_dvs_host_proxy_state_set";
    if (!state)
        return;
    if (*state == 1)
        QKDVSPROP_DBG("%s: psName %s Portset deactivate case", fn, ps_name ? ps_name : "");
    else if (*state == 2)
        QKDVSPROP_DBG("%s: psName %s Portset HotSwap case", fn, ps_name ? ps_name : "");
}

}  // namespace

VMK_ReturnStatus qvs_switch_uuid(char *buf)
{
    if (!buf)
        return TRQ_FAILURE;
    size_t n = strnlen(qvs_switch_uuid_buf, 47);
    memcpy(buf, qvs_switch_uuid_buf, n);
    buf[n] = 0;
    return VMK_OK;
}

}  // namespace trq

using namespace trq;

int qvs_register_dvs_props(vmk_Portset *ps)
{
    const char *fn = "qvs_register_dvs_props";
    if (!ps) {
        QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s: bad args", fn);
        return -1;
    }
    for (qvs_dvs_prop &p : qvs_dvs_props)
        p.handle = VMK_VDS_CLIENT_INVALID;
    qvs_clear_switch_names();
    for (qvs_dvs_prop &p : qvs_dvs_props) {
        VMK_ReturnStatus st = p.port_scope ? qvs_register_port_prop(ps, &p.handle, p.portops, p.key)
                                           : qvs_register_switch_prop_internal(ps, &p.handle, p.psops, p.key,
                                                                               p.is_volatile);
        if (st != VMK_OK) {
            if (p.fail_msg) {
                if (p.fail_l1)
                    QKDVSPROP_L1(p.fail_msg, fn);
                else
                    QKDVSPROP_ERR(p.fail_msg, fn);
            }
            qvs_do_unregister_dvs_props();
            return -1;
        }
        if (p.ok_msg)
            QKDVSPROP_DBG(p.ok_msg, fn);
    }
    QKDVSPROP_DBG("%s: qvs_register_dvs_props succeeded", fn);
    return 0;
}

int qvs_unregister_dvs_props(void)
{
    return qvs_do_unregister_dvs_props();
}

int qvs_get_switch_uuid(char *buf)
{
    return qvs_switch_uuid(buf) == VMK_OK ? 0 : -1;
}
