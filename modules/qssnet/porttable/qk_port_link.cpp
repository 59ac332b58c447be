// Link attributes of ports: MTU, speed, duplex, autonegotiation and link
// state in the two settings copies and resolved, pushed to and read from the
// host platform, which owns the NICs; a channel's speed is its members' sum
// (the channel table's).
#include "qk_log.h"
#include "hostport/qk_nic_link.h"
#include "hostport/qk_uplink_table.h"
#include "hostport/qk_hostport.h"
#include "agent/qk_dpa_ops.h"
#include "porttable/qk_pc_ops.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

const qk_pc_link_platform_t qk_pc_link_platform = {
    qk_platform_set_mtu,    qk_platform_get_speed,   qk_platform_set_speed,      qk_platform_get_duplex,
    qk_platform_set_duplex, qk_platform_get_autoneg, qk_platform_set_autoneg,    qk_platform_get_link_state,
    qk_platform_set_nic_settings,
};

namespace {

const qk_pc_link_platform_t &host()
{
    return *qk_pc_ops.link_platform;
}

constexpr uint32_t QK_MTU_MIN = 576, QK_MTU_MAX = 9216;

bool qk_key_is_priv(uint32_t key)
{
    return key & QK_PORT_KEY_PRIV;
}

bool qk_key_is_actual(uint32_t key)
{
    return !(key & QK_PORT_KEY_PRIV) && (key & QK_PORT_KEY_ACTUAL);
}

// A port key's entry when the port exists; a key with bit 24 or 25 names
// the LTL in bits 0..23.
qk_port_entry_t *qk_key_entry(uint32_t key)
{
    return qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
}

uint32_t qk_device_speed(const qk_port_entry_t *e)
{
    return host().get_speed(qk_port_ld(e->platform_device));
}

}  // namespace

// ---- MTU ----

uint32_t qk_get_port_mtu(uint32_t key, uint32_t *mtu)
{
    if (!mtu)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t v = qk_key_is_priv(key) ? e->priv_info.mtu : qk_key_is_actual(key) ? qk_port_ld(e->mtu) : e->cp_info.mtu;
    QK_PTBL_DBG("%s: ltl[%d] mtu[%d] flag[%d]\n", "qk_resolve_get_port_mtu", (int)e->ltl, (int)v, (int)(key >> 24));
    *mtu = v;
    QK_PTBL_DBG("%s: Returning MTU %d for ltl %d\n", __func__, (int)v, (int)e->ltl);
    return QK_PT_OK;
}

uint32_t qk_set_port_mtu(uint32_t key, uint32_t *mtu)
{
    if (!mtu || *mtu < QK_MTU_MIN || *mtu > QK_MTU_MAX)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e)
        return QK_PT_NOPORT;
    if (e->port_type == QK_PORT_TYPE_PC) {
        QK_PTBL_DBG("%s: MTU setting for QK_PORT_TYPE_CHANNEL is not valid\n", __func__);
        return QK_PT_OK;
    }
    uint32_t v = *mtu, resolved;
    QK_PTBL_DBG("%s: ltl[%d] mtu[0x%x] flag[%d]\n", "qk_resolve_set_port_mtu", (int)e->ltl, v, (int)(key >> 24));
    if (qk_key_is_priv(key)) {
        e->priv_info.mtu = v;
        resolved = v;
    } else {
        e->cp_info.mtu = v;
        resolved = e->priv_info.mtu != QK_MTU_NOT_SET ? e->priv_info.mtu : v;
    }
    if (resolved == qk_port_ld(e->mtu)) {
        QK_PTBL_DBG("%s: MTU %d matches on ltl %d\n", __func__, (int)resolved, (int)e->ltl);
        return QK_PT_OK;
    }
    // The resolved MTU follows the host: a refusal keeps the old one, so that
    // the same request asks the host again. It is stored before the host is
    // asked, as the host's helper may refuse it before this call returns
    // (qk_port_mtu_refused).
    uint32_t old = qk_port_ld(e->mtu);
    qk_port_st(e->mtu, resolved);
    if (!host().set_mtu(qk_port_ld(e->platform_device), resolved)) {
        uint32_t expect = resolved;
        __atomic_compare_exchange_n(&e->mtu, &expect, old, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
        qk_datapath_syslog_print(1, "qssnet", "%s: Failed setting MTU for interface %.16s.\n", "qk_set_port_mtu",
                                 e->ifname);
        return QK_PT_FAIL;
    }
    qk_pc_ops.l2lisp_mtu_update_cache(e->ltl);
    return QK_PT_OK;
}

void qk_port_mtu_refused(uint32_t ltl, uint32_t refused, uint32_t current)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e || e->port_type == QK_PORT_TYPE_PC)
        return;
    if (current >= QK_MTU_MIN && current <= QK_MTU_MAX) {
        // A newer request that already replaced the refused MTU is left alone.
        uint32_t expect = refused;
        if (!__atomic_compare_exchange_n(&e->mtu, &expect, current, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
        qk_pc_ops.l2lisp_mtu_update_cache(e->ltl);
    } else if (qk_port_ld(e->mtu) != refused) {
        return;
    }
    QK_PTBL_DBG("%s: host refused MTU %d on ltl %d, MTU now %d\n", __func__, (int)refused, (int)e->ltl,
                (int)qk_port_ld(e->mtu));
    qk_datapath_syslog_print(1, "qssnet", "%s: Failed setting MTU for interface %.16s.\n", "qk_set_port_mtu",
                             e->ifname);
}

uint32_t qk_change_port_mtu(uint32_t ltl, uint32_t *mtu)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return 0xFFFFFFFF;
    uint32_t key = qk_check_if_any_sys_vlan(e) ? (ltl | QK_PORT_KEY_PRIV) : ltl;
    return qk_set_port_mtu(key, mtu);
}

// ---- Speed, duplex, autonegotiation ----

uint32_t qk_set_port_speed(uint32_t key, uint32_t *speed)
{
    if (!speed)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t v = *speed;
    QK_PTBL_DBG("Resolve set port_speed: ltl[%d] port_speed[0x%x] flag[%d]\n", (int)e->ltl, v, (int)(key >> 24));
    if (qk_key_is_priv(key)) {
        e->priv_info.port_speed = v;
        return QK_PT_FAIL;
    }
    e->cp_info.port_speed = v;
    if (e->priv_info.port_speed != QK_SPEED_NOT_SET)
        return QK_PT_FAIL;
    void *dev = qk_port_ld(e->platform_device);
    if (e->port_speed == 0)
        e->port_speed = host().get_speed(dev);
    QK_PTBL_DBG("entry->port_speed %d nspeed %d\n", (int)e->port_speed, (int)v);
    if (e->port_speed == v)
        return QK_PT_OK;
    // A host refusal is silent: the old speed stays.
    if (host().set_speed(dev, v) != 0)
        return QK_PT_OK;
    e->port_speed = host().get_speed(dev);
    return QK_PT_OK;
}

uint32_t qk_set_port_duplex(uint32_t key, uint32_t *duplex)
{
    if (!duplex)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t v = *duplex;
    QK_PTBL_DBG("Resolve set port_duplex: ltl[%d] port_duplex[0x%x] flag[%d]\n", (int)e->ltl, v, (int)(key >> 24));
    if (qk_key_is_priv(key)) {
        e->priv_info.port_duplex = v;
        return QK_PT_FAIL;
    }
    e->cp_info.port_duplex = v;
    if (e->priv_info.port_duplex != QK_DUPLEX_NOT_SET)
        return QK_PT_FAIL;
    void *dev = qk_port_ld(e->platform_device);
    if (e->port_duplex == 0)
        e->port_duplex = host().get_duplex(dev);
    QK_PTBL_DBG("entry->port_duplex %d nduplex %d\n", (int)e->port_duplex, (int)v);
    if (e->port_duplex == v)
        return QK_PT_OK;
    if (host().set_duplex(dev, v) != 0)
        return QK_PT_OK;
    e->port_duplex = v;
    return QK_PT_OK;
}

uint32_t qk_set_port_auto_neg(uint32_t key, uint32_t *value)
{
    if (!value)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t v = *value;
    QK_PTBL_DBG("Resolve set port_auto_neg: ltl[%d] port_auto_neg[0x%x] flag[%d]\n", (int)e->ltl, v,
                (int)(key >> 24));
    if (qk_key_is_priv(key)) {
        e->priv_info.port_auto_neg = v;
        return QK_PT_FAIL;
    }
    e->cp_info.port_auto_neg = v;
    if (e->priv_info.port_auto_neg != QK_AUTONEG_NOT_SET)
        return QK_PT_FAIL;
    e->port_auto_neg = v;
    host().set_autoneg(qk_port_ld(e->platform_device), v);
    return QK_PT_OK;
}

uint32_t qk_get_port_speed(uint32_t ltl, uint32_t *speed)
{
    if (!speed)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    uint8_t index = qk_port_ld(e->pc_entry_index);
    if (index > QK_PC_ENTRY_NONE)
        return QK_PT_NOPORT;
    // A member uplink carries its channel's index too: it counts alone.
    if (index == QK_PC_ENTRY_NONE || !qk_ltl_is_pc(ltl)) {
        *speed = qk_device_speed(e);
        return QK_PT_OK;
    }
    return qk_porttable_ops.channel_speed(index, speed);
}

uint32_t qk_get_port_duplex(uint32_t ltl, uint32_t *duplex)
{
    if (!duplex)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *duplex = host().get_duplex(qk_port_ld(e->platform_device));
    return QK_PT_OK;
}

uint32_t qk_get_port_auto_neg(uint32_t ltl, uint32_t *value)
{
    if (!value)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *value = host().get_autoneg(qk_port_ld(e->platform_device));
    return QK_PT_OK;
}

// ---- Link state ----

uint32_t qk_resolve_get_port_link_state(uint32_t key, uint32_t *state, const qk_port_entry_t *e)
{
    uint32_t rc = QK_PT_RESOLVED;
    if (qk_key_is_priv(key)) {
        *state = e->priv_info.port_state;
        QK_PTBL_DBG("Returning priv link state %d\n", (int)*state);
    } else if (qk_key_is_actual(key)) {
        *state = host().get_link_state(qk_port_ld(e->platform_device), 0);
        if (*state == 0) {
            *state = QK_PORT_STATE_DOWN;
            rc = QK_PT_FAIL;
        }
        QK_PTBL_DBG("Returning actual link state %d\n", (int)*state);
    } else {
        *state = e->cp_info.port_state;
        QK_PTBL_DBG("Returning CP link state %d\n", (int)*state);
    }
    QK_PTBL_DBG("Returning link state %d for ltl %d\n", (int)*state, (int)e->ltl);
    return rc;
}

uint32_t qk_get_port_link_state(uint32_t key, uint32_t *state)
{
    if (!state)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Cannot find ltl %d\n", __func__, (int)qk_port_key_ltl(key));
        return QK_PT_NOPORT;
    }
    if (qk_resolve_get_port_link_state(key, state, e) != QK_PT_RESOLVED) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Resolve failed for ltl %d\n", __func__, (int)e->ltl);
        return QK_PT_FAIL;
    }
    return QK_PT_OK;
}

uint32_t qk_set_port_link_state(uint32_t key, uint32_t *state)
{
    QK_PTBL_DBG("%s: ltl=0x%x link_state=%d\n", __func__, key, state ? (int)*state : -1);
    if (!state)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e)
        return QK_PT_NOPORT;
    uint8_t v = (uint8_t)*state;
    QK_PTBL_DBG("Resolve set only_port_state: ltl[%d] port_state[0x%x] flag[%d]\n", (int)e->ltl, v, (int)(key >> 24));
    qk_pg_port_info_t &mine = qk_key_is_priv(key) ? e->priv_info : e->cp_info;
    qk_pg_port_info_t &other = qk_key_is_priv(key) ? e->cp_info : e->priv_info;
    mine.port_state = v;
    qk_port_st(e->port_state, other.port_state == QK_PORT_STATE_UP ? (uint8_t)QK_PORT_STATE_UP : v);
    return QK_PT_OK;
}

// ---- NIC settings ----

uint32_t qk_set_nic_settings(uint32_t key, qk_nic_settings_rec_t *rec)
{
    if (!rec)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_key_entry(key);
    if (!e)
        return QK_PT_NOPORT;
    qk_nic_settings_t settings{rec->word0, rec->duplex, rec->speed};
    if (host().set_nic_settings(qk_port_ld(e->platform_device), &settings) != 0)
        return QK_PT_FAIL;
    e->port_speed = rec->speed;
    e->port_duplex = rec->duplex == 0 ? 1 : 2;
    return QK_PT_OK;
}

uint32_t qk_get_nic_settings(uint32_t ltl, qk_nic_settings_rec_t *rec)
{
    if (!rec)
        return QK_PT_FAIL;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t speed = 0;
    if (qk_get_port_speed(ltl, &speed) != QK_PT_OK)
        return QK_PT_FAIL;
    rec->speed = speed;
    void *dev = qk_port_ld(e->platform_device);
    rec->autoneg = host().get_autoneg(dev);
    rec->duplex = host().get_duplex(dev);
    return QK_PT_OK;
}

uint32_t qk_get_nic_link_params(uint32_t ltl, qk_nic_settings_rec_t *rec)
{
    QK_PTBL_DBG("%s: LTL=%d\n", __func__, (int)ltl);
    if (!rec)
        return QK_PT_INVALID;
    uint32_t port = qk_phys_ltl_to_port_dev(ltl);
    if (!port) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: LTL %d is not an uplink.\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    qk_nic_link_params_t params{};
    int32_t r = qk_platform_get_nic_link_params(port, &params);
    QK_PTBL_DBG("%s: Got return value %d\n", __func__, (int)r);
    rec->word0 = params.unused;
    rec->duplex = params.duplex;
    rec->speed = params.speed;
    rec->link_state = params.link_state;
    rec->autoneg = params.autoneg;
    return r == 0 ? QK_PT_OK : QK_PT_INVALID;
}
