// System VLANs: VLANs a port forwards in its system copy, whatever the
// supervisor copy says.
#include "qk_log.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

// Tracks which VLANs a port must forward on the system's behalf. Three copies of the forwarding
// state are involved, chosen by the key: the LTL with QK_PORT_KEY_PRIV is the system copy, the
// plain LTL the supervisor copy, and the LTL with QK_PORT_KEY_ACTUAL the state in effect.
// qk_set_sys_vlan marks or unmarks one VLAN, and qk_update_system_vlans prunes a trunk down to a
// given set. Both consult the supervisor copy before they block a VLAN, so one that the supervisor
// still forwards keeps running. The remaining calls answer whether a port or a VLAN has system
// status.
static const uint32_t QK_SYSVLAN_FAIL = (uint32_t)-1;

// A flag of exactly 1 makes the VLAN a system VLAN; any other value takes that status away. Each
// failure returns QK_SYSVLAN_FAIL, not one of the QK_PT codes.
uint32_t qk_set_sys_vlan(uint32_t flag, qk_sys_vlan_req_t *req)
{
    if (!req) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL parameter.\n", __func__);
        return QK_SYSVLAN_FAIL;
    }
    uint32_t vlan = req->vlan, ltl = req->ltl;
    QK_PTBL_DBG("%s: vlan=%d ltl=%d set_flag=%d\n", __func__, (int)vlan, (int)ltl, (int)flag);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL port entry for ltl %d\n", __func__, (int)ltl);
        return QK_SYSVLAN_FAIL;
    }
    // Has to come before the cast to uint16_t in the request below, which would turn 65537 into
    // VLAN 1.
    if (vlan >= QK_VLAN_COUNT) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: vlan %d out of range\n", __func__, (int)vlan);
        return QK_SYSVLAN_FAIL;
    }
    uint32_t s = ltl | QK_PORT_KEY_PRIV;
    qk_cbl_req_t r{(uint16_t)vlan, QK_CBL_FORWARDING, 0, 0};
    if (flag == 1) {
        // The native VLAN is read before the port is changed, because the access-port step further
        // down needs the old one to find the domain to leave.
        uint32_t n = QK_VLAN_NONE;
        uint32_t nrc = qk_get_port_native_vlan(ltl, &n);
        uint8_t mode = qk_port_ld(e->mode);
        if (qk_porttable_ops.add_port_to_vlan(ltl, vlan, mode) != 0) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Can set sys vlan only on access/trunk modes.\n", __func__);
            return QK_SYSVLAN_FAIL;
        }
        if (qk_set_port_cbl_state(s, &r) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to make VLAN %d a system VLAN on ltl %d\n", __func__,
                      (int)vlan, (int)ltl);
            return QK_SYSVLAN_FAIL;
        }
        // The key carries QK_PORT_KEY_PRIV, so it is the system copy of the admin state that goes
        // up.
        uint32_t up = QK_PORT_STATE_UP;
        if (qk_set_port_admin_state(s, &up) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to admin state UP on ltl %d\n", __func__, (int)ltl);
            return QK_SYSVLAN_FAIL;
        }
        // An access port has a single VLAN, so it must leave its old one. With native VLAN 10 and
        // system VLAN 20, the port is taken out of the domain of 10 and its native VLAN becomes
        // 20. If the native VLAN could not be read, or already matches, nothing moves.
        if (qk_port_ld(e->mode) == QK_PORT_MODE_ACCESS && nrc == QK_PT_OK && n != vlan) {
            uint32_t bd = qk_porttable_ops.encap_get_hwbd(1, n, 0);
            if (!bd) {
                QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: BD not found for vlan %d\n", __func__, (int)n);
                return QK_SYSVLAN_FAIL;
            }
            // remove_bd_port takes a pointer, so it gets a copy and s stays intact for the native
            // VLAN call.
            uint32_t key = s;
            qk_porttable_ops.remove_bd_port(bd, &key);
            uint32_t v = vlan;
            qk_set_port_native_vlan(s, &v);
        }
        return QK_PT_OK;
    }
    // From here on the VLAN loses its system status. The resolver is called directly with the
    // entry at hand, and its success code is QK_PT_RESOLVED, not QK_PT_OK.
    r.state = 0;
    if (qk_resolve_set_port_cbl_state(s, &r, e) != QK_PT_RESOLVED) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to make VLAN %d a non-sys VLAN on ltl %d\n", __func__, (int)vlan,
                  (int)ltl);
        return QK_SYSVLAN_FAIL;
    }
    // Once the last system VLAN is gone, nothing holds the port up on the system's behalf, so the
    // system admin state goes down too.
    if (!qk_check_if_any_sys_vlan(e)) {
        uint32_t down = QK_PORT_STATE_DOWN;
        qk_resolve_set_port_admin_state(s, &down, e);
    }
    qk_cbl_req_t cp{(uint16_t)vlan, 0, 0, 0};
    // The supervisor still wants this VLAN, or its wish cannot be read: the port then stays in the
    // domain and keeps forwarding.
    if (qk_resolve_get_port_cbl_state(ltl, &cp, e) != QK_PT_OK || cp.state == QK_CBL_FORWARDING)
        return QK_PT_OK;
    // cp now holds a state other than forwarding, and the same request carries it over to the
    // state in effect.
    qk_set_port_cbl_state(ltl | QK_PORT_KEY_ACTUAL, &cp);
    uint32_t bd = 0;
    // VLAN 0 and 4095 have no domain to look up, so bd stays 0 and the call ends in the error
    // below.
    if (vlan >= 1 && vlan <= 4094)
        bd = qk_porttable_ops.encap_get_hwbd(1, vlan, 0);
    if (!bd) {
        QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: BD not found for vlan %d\n", __func__, (int)vlan);
        return QK_SYSVLAN_FAIL;
    }
    uint32_t l = ltl;
    qk_porttable_ops.remove_bd_port(bd, &l);
    return QK_PT_OK;
}

// Takes system status from each trunk VLAN that has it but is absent from keep. If VLANs 10 and 20
// are system VLANs and keep holds only 10, then 20 is cleared. Access ports return untouched, and
// a mode other than access or trunk is logged as an error.
void qk_update_system_vlans(uint32_t ltl, const qk_bmp4096_t *keep)
{
    if (!keep) {
        QK_PT_ASSERT(false, "sys_vlan_bm != NULL");
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: Got NULL bitmap for ltl %d.\n", __func__, (int)ltl);
        return;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        QK_PT_ASSERT(false, "port_entry != NULL");
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: No valid port entry for ltl %d\n", __func__, (int)ltl);
        return;
    }
    uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_ACCESS) {
        QK_PTBL_DBG("%s: No need to anything for access ports. ltl=%d\n", __func__, (int)ltl);
        return;
    }
    if (mode != QK_PORT_MODE_TRUNK) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Expected access/trunk mode but ltl %d has mode %d\n", __func__, (int)ltl,
                  (int)mode);
        return;
    }
    uint32_t s = ltl | QK_PORT_KEY_PRIV;
    for (uint32_t v = 0; v < QK_VLAN_COUNT; v++) {
        qk_cbl_req_t r{(uint16_t)v, 0, 0, 0};
        // Skips a VLAN whose system state is unreadable or not forwarding, and one that keep
        // retains.
        if (qk_resolve_get_port_cbl_state(s, &r, e) != QK_PT_OK || r.state != QK_CBL_FORWARDING || qk_bmp_test(keep, v))
            continue;
        QK_PTBL_DBG("%s: Disabling system VLAN %d in ltl %d\n", __func__, (int)v, (int)ltl);
        qk_cbl_req_t off{(uint16_t)v, 0, 0, 0};
        qk_resolve_set_port_cbl_state(s, &off, e);
        qk_update_lacp_vlan_membership(ltl, v, 0);
        qk_cbl_req_t cp{(uint16_t)v, 0, 0, 0};
        // Read only after the system copy is cleared: what remains in the supervisor copy decides
        // whether the VLAN may go on forwarding.
        if (qk_resolve_get_port_cbl_state(ltl, &cp, e) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Could not get the CP CBL State for vlan %u on ltl %u \n", __func__,
                      (unsigned)v, (unsigned)ltl);
            continue;
        }
        qk_cbl_req_t act{(uint16_t)v, 0, 0, 0};
        if (qk_resolve_get_port_cbl_state(ltl | QK_PORT_KEY_ACTUAL, &act, e) != QK_PT_OK) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Could not get the ACTUAL CBL State for vlan %u on ltl %u \n",
                      __func__, (unsigned)v, (unsigned)ltl);
            continue;
        }
        // The state in effect is blocked only when the supervisor copy is 0 and the VLAN still
        // forwards; if the supervisor copy is forwarding, traffic goes on as before.
        if (cp.state == 0 && act.state == QK_CBL_FORWARDING) {
            qk_cbl_req_t b{(uint16_t)v, 0, 0, 0};
            uint32_t rc = qk_set_port_cbl_state(ltl | QK_PORT_KEY_ACTUAL, &b);
            if (rc != QK_PT_OK)
                QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d\n", __func__, __LINE__,
                          "\"qk_set_port_cbl_state\"", (int)rc, (int)ltl);
        }
    }
}

// A port in access mode has one system state to compare. For other modes the trunk states are
// scanned from VLAN 0 up to the first one set, so the answer is 1 or 0 and not a count.
uint32_t qk_check_if_any_sys_vlan(qk_port_entry_t *e)
{
    uint32_t any = 0;
    if (qk_port_ld(e->mode) != QK_PORT_MODE_ACCESS) {
        for (uint32_t v = 0; v < QK_VLAN_COUNT; v++) {
            uint32_t present = 0;
            uint32_t bit = qk_get_priv_trunk_cbl_state(e->ltl, v, &present);
            // No trunk state is present for this port, so scanning further VLANs is pointless.
            if (!present)
                break;
            if (bit) {
                any = 1;
                break;
            }
        }
    } else {
        any = e->priv_info.cbl_state == QK_CBL_FORWARDING;
    }
    QK_PTBL_DBG("%s: Returning %d\n", __func__, (int)any);
    return any;
}

// Looks up the system copy itself, so a key that already names that copy gets 0, as does a VLAN
// out of range or a state that cannot be read.
uint32_t qk_is_port_vlan_privileged(uint32_t key, uint32_t vlan)
{
    if (key & QK_PORT_KEY_PRIV)
        return 0;
    qk_cbl_req_t r{(uint16_t)vlan, 0, 0, 0};
    if (vlan >= QK_VLAN_COUNT)
        return 0;
    if (qk_get_port_cbl_state(qk_port_key_ltl(key) | QK_PORT_KEY_PRIV, &r) == QK_PT_OK &&
        r.state == QK_CBL_FORWARDING) {
        QK_PTBL_DBG("%s: ltl 0x%X system vlan %d\n", __func__, (unsigned)key, (int)vlan);
        return 1;
    }
    return 0;
}

uint32_t qk_is_priv_port(uint32_t ltl, uint32_t *out)
{
    if (!out)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *out = qk_check_if_any_sys_vlan(e);
    return QK_PT_OK;
}

// Accepts channel LTLs only; for these it removes the system status through
// qk_make_non_system_port and returns QK_PT_OK.
uint32_t qk_pc_remove_priv_config(uint32_t ltl, void *unused)
{
    (void)unused;
    if (!qk_ltl_is_pc(ltl)) {
        QK_PTBL_LOG(QKDEBUG_ERROR, "PORTTABLE_INV_ARGS %s: Invalid Channel LTL (%d) \n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    qk_make_non_system_port(ltl);
    return QK_PT_OK;
}
