// Resolution of the two settings copies into the resolved values, the
// native-VLAN resolve and clear steps and the admin-state operations.
#include "qk_log.h"
#include "hostport/qk_nic_link.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

// The key's QK_PORT_KEY_PRIV bit picks which of a port's two settings copies, priv_info or
// cp_info, a call writes. A resolve step stores the caller's value there and rewrites *value to
// what the port is to use, weighing the other copy: for the admin state up wins, for the native
// VLAN the private one does. The two admin setters resolve first, stop when the entry already
// holds the result, and otherwise store it and then tell the host link, the listeners and the
// private-VLAN clean-up. The copies keep what each side asked for, so a later call can resolve
// differently.
uint32_t qk_resolve_set_port_admin_state(uint32_t key, uint32_t *value, qk_port_entry_t *e)
{
    QK_PTBL_DBG("Resolve set port_admin_state: ltl[%d] port_state[0x%x] flag[%d]\n", (int)qk_port_key_ltl(key),
              (unsigned)*value, (int)(key >> 24));
    bool priv = key & QK_PORT_KEY_PRIV;
    qk_pg_port_info_t *mine = priv ? &e->priv_info : &e->cp_info;
    qk_pg_port_info_t *other = priv ? &e->cp_info : &e->priv_info;
    mine->port_state = (uint8_t)*value;
    mine->admin_state = (uint8_t)*value;
    // With the other copy up, a request for down is recorded in mine but resolves to up; the port
    // goes down only once both copies have dropped it.
    if (other->admin_state == QK_PORT_STATE_UP)
        *value = QK_PORT_STATE_UP;
    return QK_PT_RESOLVED;
}

// Differs from the resolve above in leaving the copy's port_state alone.
static uint32_t qk_resolve_set_only_admin_state(uint32_t key, uint32_t *value, qk_port_entry_t *e)
{
    QK_PTBL_DBG("Resolve set only_admin_state: ltl[%d] port_state[0x%x] flag[%d]\n", (int)qk_port_key_ltl(key),
              (unsigned)*value, (int)(key >> 24));
    bool priv = key & QK_PORT_KEY_PRIV;
    qk_pg_port_info_t *mine = priv ? &e->priv_info : &e->cp_info;
    qk_pg_port_info_t *other = priv ? &e->cp_info : &e->priv_info;
    mine->admin_state = (uint8_t)*value;
    if (other->admin_state == QK_PORT_STATE_UP)
        *value = QK_PORT_STATE_UP;
    return QK_PT_RESOLVED;
}

uint32_t qk_resolve_set_port_native_vlan(uint32_t key, uint32_t *value, qk_port_entry_t *e)
{
    if (key & QK_PORT_KEY_PRIV) {
        e->priv_info.native_vlan = (uint16_t)*value;
    } else {
        // The control-plane value is stored even when it loses: with private VLAN 20 set, a
        // request for 30 leaves 30 in cp_info and returns 20.
        e->cp_info.native_vlan = (uint16_t)*value;
        if (e->priv_info.native_vlan != QK_VLAN_NONE)
            *value = e->priv_info.native_vlan;
    }
    QK_PTBL_DBG("%s: ltl[%d] native[%d] flag[%d]\n", __func__, (int)qk_port_key_ltl(key), (int)*value,
              (int)(key >> 24));
    return QK_PT_RESOLVED;
}

void qk_resolve_clear_port_native_vlan(uint32_t key)
{
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: ltl %d is invalid.\n", __func__, (int)ltl);
        return;
    }
    // Both copies are emptied, since a private VLAN left behind would override the next
    // control-plane value.
    e->priv_info.native_vlan = QK_VLAN_NONE;
    e->cp_info.native_vlan = QK_VLAN_NONE;
    qk_port_st(e->native_vlan, QK_VLAN_DEFAULT);
}

// Host link, listeners and the private-VLAN clean-up after an admin change.
static void qk_admin_apply(uint32_t key, uint32_t ltl, qk_port_entry_t *e, uint32_t result)
{
    // LTLs 6 and 8 to 17 get no host link change, but the listeners and the clean-up still run for
    // them. A failed link change is only logged.
    if (ltl != 6 && !(ltl >= 8 && ltl <= 17)) {
        if (qk_platform_set_link_state(qk_port_ld(e->platform_device), result) != 0)
            QK_PTBL_DBG("Failed setting link state of port %d to %d\n", (int)ltl, (int)result);
    }
    qk_porttable_ops.port_state_changed(ltl, result);
    qk_pvlan_port_cleanup(key, nullptr);
}

// The resolved state stays local: *state is read and not written back, so the caller does not
// learn that the other copy overrode it.
uint32_t qk_set_port_admin_state(uint32_t key, uint32_t *state)
{
    if (!state)
        return QK_PT_INVALID;
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    // Kept apart because the resolve may turn down into up, while the flag test further on asks
    // what this caller wanted.
    uint32_t requested = *state;
    uint32_t result = requested;
    if (qk_resolve_set_port_admin_state(key, &result, e) != QK_PT_RESOLVED)
        return QK_PT_FAIL;
    // Both fields are compared because qk_set_only_port_admin_state can move admin_state alone and
    // leave port_state behind.
    if (qk_port_ld(e->admin_state) == (uint8_t)result && qk_port_ld(e->port_state) == (uint8_t)result)
        return QK_PT_OK;
    qk_port_st(e->admin_state, (uint8_t)result);
    qk_port_st(e->port_state, (uint8_t)result);
    qk_admin_apply(key, ltl, e, result);
    // The atomic OR sets bit 36 without losing other bits that are changed in flags at the same
    // time.
    if (requested == QK_PORT_STATE_UP && (qk_ltl_is_uplink(ltl) || qk_ltl_is_pc(ltl)) &&
        qk_porttable_ops.fabric_gw_mac_configured())
        __atomic_fetch_or(&e->flags, 1ull << 36, __ATOMIC_RELEASE);
    if (result != QK_PORT_STATE_UP && qk_ltl_is_veth(ltl))
        qk_port_st(e->cbl_state, QK_CBL_DISABLED);
    return QK_PT_OK;
}

uint32_t qk_set_only_port_admin_state(uint32_t key, uint32_t *state)
{
    if (!state)
        return QK_PT_INVALID;
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t result = *state;
    if (qk_resolve_set_only_admin_state(key, &result, e) != QK_PT_RESOLVED)
        return QK_PT_FAIL;
    // Only admin_state is compared, as it is the one field of the entry that this setter writes.
    if (qk_port_ld(e->admin_state) == (uint8_t)result)
        return QK_PT_OK;
    qk_port_st(e->admin_state, (uint8_t)result);
    qk_admin_apply(key, ltl, e, result);
    return QK_PT_OK;
}

// Reduces the state to up or down: a value other than up reads as down, and so does a failed read,
// whose code is returned. state must not be null.
uint32_t qk_get_port_admin_state_internal(uint32_t ltl, uint32_t *state)
{
    uint32_t v = 0;
    uint32_t ret = qk_get_port_admin_state(ltl | QK_PORT_KEY_ACTUAL, &v);
    if (QK_PT_ASSERT(ret == QK_PT_OK, "ret == QK_DPA_STATUS_OK")) {
        *state = QK_PORT_STATE_DOWN;
        return ret;
    }
    *state = v == QK_PORT_STATE_UP ? QK_PORT_STATE_UP : QK_PORT_STATE_DOWN;
    return QK_PT_OK;
}
