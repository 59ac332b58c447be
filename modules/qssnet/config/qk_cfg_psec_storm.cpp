// Copy and apply functions of the port-security, storm-control and
// error-disable attributes. Port security and its aging go to the port
// table (only when they change), storm limits to storm control, and the
// error-disable flag straight into the port entry (falling back to the
// switch-wide value of operation 960).
#include <cstddef>
#include <cstring>

#include "acl/qk_acl.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_attr.h"
#include "porttable/qk_port_features.h"

namespace {

constexpr uint32_t QK_PORT_SEC_ENABLE_DISABLE = 59, QK_PORT_SEC_AGING_TYPE = 62, QK_PORT_SEC_AGING_TIME = 63;
constexpr uint32_t QK_ATTR_STORM_MCAST = 56, QK_ATTR_STORM_BCAST = 57, QK_ATTR_STORM_UCAST = 58;
constexpr uint32_t QK_PORT_ERRDISABLE_ACL_CFG = 66;

// The port's security flags from its summary; false when the port is absent
// or has port security off.
bool qk_cfg_psec_flags(uint32_t ltl, uint8_t *flags, uint32_t *aging_time)
{
    uint8_t info[QK_PSEC_INFO_SIZE];
    if (qk_get_port_sec_info(ltl, info) != 0)
        return false;
    *flags = info[80];
    memcpy(aging_time, info + 76, 4);
    return true;
}

// One storm-control class: its fields in the value block and its words.
struct qk_storm_class {
    uint32_t id;
    uint32_t storm_class;  // 1 broadcast, 2 multicast, 3 unknown unicast
    uint32_t first_kind;   // the kind of rate type 2
    uint32_t qk_intf_cfg_vals_t::*rate_type;
    uint64_t qk_intf_cfg_vals_t::*rate;
    size_t rec_rate_type;  // offsets in the download record
    size_t rec_rate;
    const char *copy_trace;
    const char *value_trace;
    const char *reset_text;
    const char *fail_text;
};

const qk_storm_class qk_storm_bcast = {QK_ATTR_STORM_BCAST,
                                       1,
                                       1,
                                       &qk_intf_cfg_vals_t::bcast_rate_type,
                                       &qk_intf_cfg_vals_t::bcast_rate,
                                       offsetof(qk_cfg_for_dp_t, bcast_rate_type),
                                       offsetof(qk_cfg_for_dp_t, bcast_rate),
                                       "%s:dst->bcast_rate %lu src->bcast_rate %lu\n",
                                       "%s:bcast_rate = %lu bcast_rate_type = %u\n",
                                       "Resetting BCAST RATE\n",
                                       "%s Bcast storm cfg failure\n"};
const qk_storm_class qk_storm_mcast = {QK_ATTR_STORM_MCAST,
                                       2,
                                       4,
                                       &qk_intf_cfg_vals_t::mcast_rate_type,
                                       &qk_intf_cfg_vals_t::mcast_rate,
                                       offsetof(qk_cfg_for_dp_t, mcast_rate_type),
                                       offsetof(qk_cfg_for_dp_t, mcast_rate),
                                       "%s:dst->mcast_rate %lu src->mcast_rate %lu\n",
                                       "%s:mcast_rate = %lu mcast_rate_type = %u\n",
                                       "Resetting MCAST RATE\n",
                                       "%s Mcast storm cfg failure\n"};
const qk_storm_class qk_storm_ucast = {QK_ATTR_STORM_UCAST,
                                       3,
                                       7,
                                       &qk_intf_cfg_vals_t::ucast_rate_type,
                                       &qk_intf_cfg_vals_t::ucast_rate,
                                       offsetof(qk_cfg_for_dp_t, ucast_rate_type),
                                       offsetof(qk_cfg_for_dp_t, ucast_rate),
                                       "%s:dst->ucast_rate %lu src->ucast_rate %lu\n",
                                       "%s:ucast_rate = %lu ucast_rate_type = %u\n",
                                       "Resetting UCAST RATE\n",
                                       "%s Ucast storm cfg failure\n"};

int32_t qk_storm_copy(const qk_storm_class &c, qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg,
                      const char *function)
{
    if (!qk_cfg_copy_ok(vals, cfg, function))
        return -1;
    const uint8_t *rec = reinterpret_cast<const uint8_t *>(cfg);
    uint32_t type;
    uint64_t rate;
    memcpy(&type, rec + c.rec_rate_type, sizeof type);
    memcpy(&rate, rec + c.rec_rate, sizeof rate);
    if (qk_cfg_deleted(cfg, c.id)) {
        vals->*c.rate_type = 0;
        vals->*c.rate = 0;
    } else {
        vals->*c.rate_type = type;
        vals->*c.rate = rate;
    }
    QK_CFG_DBG(c.copy_trace, function, (unsigned long)(vals->*c.rate), (unsigned long)rate);
    QK_CFG_DBG("%s done\n", function);
    return 0;
}

int32_t qk_storm_apply(const qk_storm_class &c, qk_port_entry_t *port, const qk_intf_cfg_t *prof,
                       const qk_intf_cfg_t *intf, const char *function)
{
    if (!qk_cfg_apply_ok(port, prof, intf, function))
        return -1;
    QK_CFG_DBG("%s\n", function);
    uint32_t type = 0;
    uint64_t rate = 0;
    if (qk_cfg_sets(intf, c.id)) {
        QK_CFG_DBG("%s:Interface configuration Change\n", function);
        type = intf->vals.*c.rate_type;
        rate = intf->vals.*c.rate;
    } else if (qk_cfg_sets(prof, c.id)) {
        QK_CFG_DBG("%s:Profile configuration Change\n", function);
        type = prof->vals.*c.rate_type;
        rate = prof->vals.*c.rate;
    }
    QK_CFG_DBG(c.value_trace, function, (unsigned long)rate, type);
    if (rate == 0) {
        QK_CFG_DBG("%s", c.reset_text);
        return (int32_t)qk_reset_storm_control_allowed_rate(port->ltl, c.storm_class);
    }
    // Rate type 2 is the class's first kind, 1 its second, 3 its third.
    uint32_t kind;
    switch (type) {
    case 2:
        kind = c.first_kind;
        break;
    case 1:
        kind = c.first_kind + 1;
        break;
    case 3:
        kind = c.first_kind + 2;
        break;
    default:
        QK_CFG_ERR("%s Invalid subtype %u \n", function, type);
        return -1;
    }
    qk_storm_rate_cfg_t req{rate, kind, 0};
    uint32_t rc = qk_set_storm_control_allowed_rate(port->ltl, &req);
    if (rc != 0)
        QK_CFG_ERR(c.fail_text, function);
    QK_CFG_DBG("%s done\n", function);
    return (int32_t)rc;
}

}  // namespace

int32_t qk_dp_copy_port_sec_en_dis_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    if (qk_cfg_deleted(cfg, QK_PORT_SEC_ENABLE_DISABLE)) {
        QK_CFG_DBG("%s: del for QK_PORT_SEC_ENABLE_DISABLE\n", __func__);
        vals->ps_enable_disable = 0;
    } else {
        QK_CFG_DBG("%s: add/chg for QK_PORT_SEC_ENABLE_DISABLE\n", __func__);
        vals->ps_enable_disable = 1;
    }
    return 0;
}

int32_t qk_dp_copy_port_sec_aging_type_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    if (qk_cfg_deleted(cfg, QK_PORT_SEC_AGING_TYPE)) {
        QK_CFG_DBG("%s: del for QK_PORT_SEC_AGING_TYPE\n", __func__);
        vals->ps_aging_type = 1;
    } else {
        QK_CFG_DBG("%s: add/chg for QK_PORT_SEC_AGING_TYPE (type - %d)\n", __func__, cfg->ps_aging_type);
        vals->ps_aging_type = cfg->ps_aging_type;
    }
    return 0;
}

int32_t qk_dp_copy_port_sec_aging_time_cfg(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    if (qk_cfg_deleted(cfg, QK_PORT_SEC_AGING_TIME)) {
        QK_CFG_DBG("%s: del for QK_PORT_SEC_AGING_TIME\n", __func__);
        vals->ps_aging_time = 0;
    } else {
        QK_CFG_DBG("%s: add/chg for QK_PORT_SEC_AGING_TIME\n", __func__);
        uint32_t minutes = cfg->ps_aging_time;
        vals->ps_aging_time = minutes * 60;
    }
    return 0;
}

int32_t qk_dp_copy_storm_mcast(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_storm_copy(qk_storm_mcast, vals, cfg, __func__);
}

int32_t qk_dp_copy_storm_bcast(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_storm_copy(qk_storm_bcast, vals, cfg, __func__);
}

int32_t qk_dp_copy_storm_ucast(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    return qk_storm_copy(qk_storm_ucast, vals, cfg, __func__);
}

int32_t qk_dp_copy_err_disable_acl(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s:%d entering src->acl_errdisable = %d\n", __func__, __LINE__, cfg->acl_errdisable);
    if (qk_cfg_deleted(cfg, QK_PORT_ERRDISABLE_ACL_CFG)) {
        QK_CFG_DBG("%s: del for QK_PORT_ERRDISABLE_ACL_CFG\n", __func__);
        vals->acl_errdisable = 0;
    } else {
        vals->acl_errdisable = cfg->acl_errdisable;
        QK_CFG_DBG("%s: add/chg for QK_PORT_ERRDISABLE_ACL_CFG acl_errdisable %d\n", __func__,
                   vals->acl_errdisable);
    }
    return 0;
}

int32_t qk_dp_apply_port_sec_aging_time_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    uint32_t value = 0;
    if (qk_cfg_sets(intf, QK_PORT_SEC_AGING_TIME)) {
        value = intf->vals.ps_aging_time;
        QK_CFG_DBG("%s: intf over-ride, ps_aging_time = %d\n", __func__, value);
    } else if (qk_cfg_sets(prof, QK_PORT_SEC_AGING_TIME)) {
        value = prof->vals.ps_aging_time;
        QK_CFG_DBG("%s: prof config, ps_aging_time = %d\n", __func__, value);
    } else {
        QK_CFG_DBG("%s: del QK_PORT_SEC_AGING_TIME config,\n", __func__);
    }
    uint8_t flags = 0;
    uint32_t current = 0;
    if (!qk_cfg_psec_flags(port->ltl, &flags, &current))
        return 0;
    if ((value == 0 && (flags & QK_PORT_PSEC_AGE_NONE)) || current == value) {
        QK_CFG_DBG("%s: No change in QK_PORT_SEC_AGING_TIME\n", __func__);
        return 0;
    }
    qk_psec_aging_req_t req;
    memset(&req, 0, sizeof req);
    req.kind = 0;
    req.aging_time = value;
    return (int32_t)qk_set_ps_aging_time_type_dyn_sec_addr_port(port->ltl, &req);
}

int32_t qk_dp_apply_port_sec_aging_type_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    uint32_t type = 1;
    if (qk_cfg_sets(intf, QK_PORT_SEC_AGING_TYPE)) {
        type = intf->vals.ps_aging_type;
        QK_CFG_DBG("%s: intf over-ride\n", __func__);
    } else if (qk_cfg_sets(prof, QK_PORT_SEC_AGING_TYPE)) {
        type = prof->vals.ps_aging_type;
        QK_CFG_DBG("%s: prof config, ps_aging_type = %d\n", __func__, type);
    } else {
        QK_CFG_DBG("%s: del QK_PORT_SEC_AGING_TYPE config,\n", __func__);
    }
    uint8_t flags = 0;
    uint32_t current = 0;
    if (!qk_cfg_psec_flags(port->ltl, &flags, &current))
        return 0;
    if ((type == 1 && (flags & QK_PORT_PSEC_AGE_ABSOLUTE)) || (type == 2 && (flags & QK_PORT_PSEC_AGE_INACTIVE))) {
        QK_CFG_DBG("%s: No change in QK_PORT_SEC_AGING_TYPE\n", __func__);
        return 0;
    }
    qk_psec_aging_req_t req;
    memset(&req, 0, sizeof req);
    req.kind = 1;
    req.type = (uint8_t)type;
    return (int32_t)qk_set_ps_aging_time_type_dyn_sec_addr_port(port->ltl, &req);
}

int32_t qk_dp_apply_port_sec_en_dis_cfg(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__))
        return -1;
    uint32_t value = 0;
    if (qk_cfg_sets(intf, QK_PORT_SEC_ENABLE_DISABLE)) {
        value = intf->vals.ps_enable_disable;
        QK_CFG_DBG("%s: intf over-ride\n", __func__);
    } else if (qk_cfg_sets(prof, QK_PORT_SEC_ENABLE_DISABLE)) {
        value = prof->vals.ps_enable_disable;
        QK_CFG_DBG("%s: prof config, ps_enable_disable = %d\n", __func__, value);
    } else {
        QK_CFG_DBG("%s: del QK_PORT_SEC_ENABLE_DISABLE config,\n", __func__);
    }
    uint8_t flags = 0;
    uint32_t current = 0;
    const bool on = qk_cfg_psec_flags(port->ltl, &flags, &current) && (flags & QK_PORT_PSEC_ENABLED);
    if ((value != 0) != on) {
        uint32_t rc = qk_set_clear_ps_enable(port->ltl, &value);
        if (rc != 0)
            return (int32_t)rc;
        qk_dp_apply_port_sec_aging_type_cfg(port, prof, intf);
        qk_dp_apply_port_sec_aging_time_cfg(port, prof, intf);
        return 0;
    }
    QK_CFG_DBG("%s: No change in QK_PORT_SEC_ENABLE_DISABLE\n", __func__);
    if (value != 0) {
        qk_dp_apply_port_sec_aging_type_cfg(port, prof, intf);
        qk_dp_apply_port_sec_aging_time_cfg(port, prof, intf);
    }
    return 0;
}

int32_t qk_dp_apply_storm_mcast(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_storm_apply(qk_storm_mcast, port, prof, intf, __func__);
}

int32_t qk_dp_apply_storm_bcast(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_storm_apply(qk_storm_bcast, port, prof, intf, __func__);
}

int32_t qk_dp_apply_storm_ucast(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    return qk_storm_apply(qk_storm_ucast, port, prof, intf, __func__);
}

int32_t qk_dp_apply_err_disable_acl(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!port || (!intf && !prof)) {
        QK_CFG_ERR("%s:%d invalid args\n", __func__, __LINE__);
        return -1;
    }
    if (qk_cfg_sets(intf, QK_PORT_ERRDISABLE_ACL_CFG)) {
        QK_CFG_DBG("%s:%d port->errdisable=%d, intf->cfg.acl_errdisable = %d \n", __func__, __LINE__,
                   port->acl_err_disable, intf->vals.acl_errdisable);
        port->acl_err_disable = intf->vals.acl_errdisable;
        QK_CFG_DBG("line %d copy new into port %d\n", __LINE__, port->acl_err_disable);
    } else if (qk_cfg_sets(prof, QK_PORT_ERRDISABLE_ACL_CFG)) {
        port->acl_err_disable = prof->vals.acl_errdisable;
    } else {
        port->acl_err_disable = (uint8_t)(qk_get_no_err_disable_acl() & 0xff);
        QK_CFG_DBG("line %d put back global port value %d\n", __LINE__, port->acl_err_disable);
    }
    return 0;
}
