// Copy and apply functions of a port's basic settings: administrative state,
// speed, duplex and MTU. The applies hand the resolved value (interface,
// profile, default) to the port table and report success whatever it answers.
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_attr.h"
#include "config/qk_cfg_log.h"
#include "config/qk_cfg_portvlan.h"
#include "switch/qk_hostprop_ops.h"
#include "porttable/qk_porttable_ops.h"
#include "channel/qk_pc_table.h"
#include "hostport/qk_nic_link.h"
#include "portev/qk_port_events.h"

namespace {

// The source of an attribute: the interface when it sets it, else the
// profile when it does, else null (the default).
const qk_intf_cfg_t *qk_cfg_source(const qk_intf_cfg_t *prof, const qk_intf_cfg_t *intf, uint32_t id,
                                   const char *function, uint32_t ltl)
{
    if (intf && intf->present[id]) {
        QK_CFG_DBG("%s: override exists for ltl %d\n", function, ltl);
        return intf;
    }
    if (prof && prof->present[id])
        return prof;
    return nullptr;
}

constexpr uint32_t QK_ATTR_MTU = 20, QK_ATTR_SPEED = 21, QK_ATTR_DUPLEX = 22, QK_ATTR_ADMIN = 12;

}  // namespace

int32_t qk_dp_copy_admin_state(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: admin_state %d\n", __func__, cfg->admin_state);
    vals->admin_state = cfg->admin_state;
    return 0;
}

int32_t qk_dp_copy_port_speed(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: speed %d\n", __func__, cfg->speed);
    vals->speed = cfg->config_change[QK_ATTR_SPEED] == QK_CFG_OPER_DEL ? 1000 : cfg->speed;
    return 0;
}

int32_t qk_dp_copy_port_duplex(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: duplex %d\n", __func__, cfg->duplex);
    vals->duplex = cfg->config_change[QK_ATTR_DUPLEX] == QK_CFG_OPER_DEL ? 2 : cfg->duplex;
    return 0;
}

int32_t qk_dp_copy_port_mtu(qk_intf_cfg_vals_t *vals, const qk_cfg_for_dp_t *cfg)
{
    if (!qk_cfg_copy_ok(vals, cfg, __func__))
        return -1;
    QK_CFG_DBG("%s: mtu %d\n", __func__, cfg->mtu);
    vals->mtu = cfg->config_change[QK_ATTR_MTU] == QK_CFG_OPER_DEL ? 1500 : cfg->mtu;
    return 0;
}

int32_t qk_dp_apply_port_speed(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__, "%s: invalid args\n"))
        return -1;
    QK_CFG_DBG("%s: ltl %d\n", __func__, port->ltl);
    const qk_intf_cfg_t *src = qk_cfg_source(prof, intf, QK_ATTR_SPEED, __func__, port->ltl);
    uint32_t speed = src ? src->vals.speed : 0;
    if (!src)
        QK_CFG_DBG("%s: default speed for ltl %d\n", __func__, port->ltl);
    QK_CFG_DBG("%s: speed %d \n", __func__, speed);
    qk_set_port_speed(port->ltl, &speed);
    return 0;
}

int32_t qk_dp_apply_port_duplex(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__, "%s: invalid args\n"))
        return -1;
    QK_CFG_DBG("%s: ltl %d\n", __func__, port->ltl);
    const qk_intf_cfg_t *src = qk_cfg_source(prof, intf, QK_ATTR_DUPLEX, __func__, port->ltl);
    uint32_t duplex = src ? src->vals.duplex : 2;
    if (!src)
        QK_CFG_DBG("%s: default duplex for ltl %d\n", __func__, port->ltl);
    QK_CFG_DBG("%s: duplex %d \n", __func__, duplex);
    qk_set_port_duplex(port->ltl, &duplex);
    return 0;
}

int32_t qk_dp_apply_port_mtu(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__, "%s: invalid args\n"))
        return -1;
    QK_CFG_DBG("%s: ltl %d\n", __func__, port->ltl);
    const qk_intf_cfg_t *src = qk_cfg_source(prof, intf, QK_ATTR_MTU, __func__, port->ltl);
    uint32_t mtu = src ? src->vals.mtu : 1500;
    if (!src)
        QK_CFG_DBG("%s: default mtu for ltl %d\n", __func__, port->ltl);
    QK_CFG_DBG("%s: mtu %d \n", __func__, mtu);
    if (qk_porttable_card_mode() == 2) {
        // Leaf mode: the host-given copy, and the port group's uplink MTU.
        qk_set_port_mtu(port->ltl | QK_PORT_KEY_PRIV, &mtu);
        qk_hostprop_ops.set_profile_mtu(port->ltl, mtu);
    } else {
        qk_set_port_mtu(port->ltl, &mtu);
    }
    return 0;
}

int32_t qk_dp_apply_admin_state(qk_port_entry_t *port, qk_intf_cfg_t *prof, qk_intf_cfg_t *intf)
{
    if (!qk_cfg_apply_ok(port, prof, intf, __func__, "%s: invalid args\n"))
        return -1;
    const uint32_t ltl = port->ltl;
    QK_CFG_DBG("%s: ltl %d\n", __func__, ltl);
    uint32_t value;
    if (intf && intf->present[QK_ATTR_ADMIN]) {
        value = intf->vals.admin_state;
        QK_CFG_DBG("%s: override exists for ltl %d\n", __func__, ltl);
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Admin state override exists, ADMIN_STATE:%s\n",
                       value == 2 ? "ADMIN_SHUT" : "ADMIN_NO_SHUT");
    } else if (prof && prof->present[QK_ATTR_ADMIN]) {
        value = prof->vals.admin_state;
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "ADMIN_STATE:%s\n", value == 2 ? "ADMIN_SHUT" : "ADMIN_NO_SHUT");
    } else {
        value = 2;
        QK_CFG_DBG("%s: apply default admin for ltl %d\n", __func__, ltl);
        QK_CFG_PORTLOG(QKDEBUG_INFO, ltl, "Apply default admin, ADMIN_STATE:%s\n", "ADMIN_SHUT");
    }
    QK_CFG_DBG("%s: admin_state %d \n", __func__, value);
    uint32_t state = value == 1 ? 1 : 2;
    bool link_down = false;
    if (ltl < QK_PC_LTL_FIRST || ltl > QK_PC_LTL_LAST) {
        uint32_t link = qk_platform_get_link_state(qk_port_ld(port->platform_device), 0);
        link_down = link == 0 || link == 2;
    }
    if (link_down && state == 1)
        qk_set_only_port_admin_state(ltl, &state);
    else
        qk_set_port_admin_state(ltl, &state);
    return 0;
}
