// VLANs of a trunk: bridge-domain membership, the port's MAC address in the
// VLAN and the uplink NIC's VLAN filter.
#include <hsw/qk_bd_info.h>

#include "qk_log.h"
#include "bridge/qk_bd.h"
#include "hostport/qk_nic_link.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qkdebug_flags.h"

// Brings a trunk port into a VLAN and out of it again, keeping the bridge domain, the learned MAC
// and the NIC filter in step. Each single-VLAN change first turns the VLAN into a hardware domain,
// where 0 means none, as for IDs outside 1 to 4094. qk_add_trunk_vlan then joins the domain and
// either learns the port's MAC or, on an uplink, programs the NIC; qk_remove_trunk_vlan takes
// these steps back. The two bulk calls walk the domains or the VLAN IDs and spare the native VLAN
// or the system VLANs.
static uint32_t qk_trunk_hwbd(uint32_t vlan)
{
    if (vlan == 0 || vlan > 4094)
        return 0;
    return qk_porttable_ops.encap_get_hwbd(1, vlan, 0);
}

// The VLAN's bridge domain must already exist and the port must be in trunk mode, otherwise
// nothing is changed.
uint32_t qk_add_trunk_vlan(uint32_t ltl, uint32_t *vlan_buf)
{
    if (!vlan_buf)
        return QK_PT_INVALID;
    // Only the low 16 bits are the VLAN, so 0x1000A means VLAN 10.
    uint32_t vlan = *vlan_buf & 0xffff;
    QK_PTBL_DBG("%s: ltl=%d vlan=%d\n", __func__, (int)ltl, (int)vlan);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (qk_port_ld(e->mode) != QK_PORT_MODE_TRUNK)
        return QK_PT_INVALID;
    uint32_t bd = qk_trunk_hwbd(vlan);
    if (!bd) {
        QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: Can't get HWBD for VLAN %d\n", __func__, (int)vlan);
        return QK_PT_INVALID;
    }
    uint32_t l = ltl;
    if (qk_porttable_ops.add_bd_port(bd, &l) != 0) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ADD_BD Unable to add trunk port ltl %d to bd for vlan %d\n", (int)ltl, (int)vlan);
        return QK_PT_INVALID;
    }
    // Anything that is not an uplink has no NIC filter to program; its MAC is moved into the VLAN
    // instead and the work is done.
    if (!qk_ltl_is_uplink(ltl)) {
        QK_PTBL_DBG("%s: vlan %d virtual ltl %d\n", __func__, (int)vlan, (int)ltl);
        qk_porttable_ops.port_mac_move_and_learn(ltl, e->mac_addr, vlan, 1, e->hw_vlan_rx);
        return QK_PT_OK;
    }
    QK_PTBL_DBG("%s: vlan %d phys ltl %d \n", __func__, (int)vlan, (int)ltl);
    if (qk_platform_add_vlan_to_nic(qk_port_ld(e->platform_device), (uint16_t)vlan, e->platform_vlan_data) == 0)
        return QK_PT_OK;
    QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Could not add vlan id %d to the nic ltl %d\n", __func__, (int)vlan, (int)ltl);
    // Takes back the domain join, so a VLAN refused by the NIC does not leave the port half added.
    qk_porttable_ops.remove_bd_port(bd, &l);
    return QK_PT_INVALID;
}

// Undoes qk_add_trunk_vlan, except that a system VLAN stays in the uplink's NIC filter.
uint32_t qk_remove_trunk_vlan(uint32_t ltl, uint32_t *vlan_buf)
{
    if (!vlan_buf)
        return QK_PT_INVALID;
    uint32_t vlan = *vlan_buf & 0xffff;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    QK_PTBL_DBG("%s: ltl=%d vlan=%d\n", __func__, (int)ltl, (int)vlan);
    if (qk_port_ld(e->mode) != QK_PORT_MODE_TRUNK)
        return QK_PT_INVALID;
    QK_PTBL_DBG("MAC trunk unlearn vlan %d\n", (int)vlan);
    // Comes before the domain look-up, so the address is forgotten even when the VLAN has no
    // domain any more and the call fails.
    qk_porttable_ops.port_mac_unlearn(ltl, e->mac_addr, vlan);
    uint32_t bd = qk_trunk_hwbd(vlan);
    if (!bd) {
        QK_PTBL_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: Can't get HWBD for VLAN %d\n", __func__, (int)vlan);
        return QK_PT_INVALID;
    }
    uint32_t l = ltl;
    if (qk_porttable_ops.remove_bd_port(bd, &l) != 0) {
        QK_PTBL_DBG("Unable to remove trunk port ltl %d from bd %d\n", (int)ltl, (int)vlan);
        return QK_PT_INVALID;
    }
    if (!qk_ltl_is_uplink(ltl))
        return QK_PT_OK;
    void *dev = qk_port_ld(e->platform_device);
    // The system copy may still forward this VLAN, so the NIC must go on accepting its frames.
    // Without a device there is no filter to change.
    if (qk_is_port_vlan_privileged(ltl, vlan) || !dev)
        return QK_PT_OK;
    if (qk_platform_remove_vlan_from_nic(dev, (uint16_t)vlan, e->platform_vlan_data) != 0) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Could not remove vlan id %d from the nic ltl %d\n", __func__, (int)vlan,
                  (int)ltl);
        return QK_PT_INVALID;
    }
    return QK_PT_OK;
}

// Picks its method by card mode: mode 1 visits the existing bridge domains, any other mode goes
// through the IDs 1 to 4094. The native VLAN keeps its state in both.
uint32_t qk_remove_all_trunk_vlans_except_native(uint32_t ltl, void *unused)
{
    (void)unused;
    QK_PTBL_DBG("qk_remove_all_trunk_vlans_except_native: %d \n", (int)ltl);
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e)
        return QK_PT_NOPORT;
    if (qk_port_ld(e->mode) != QK_PORT_MODE_TRUNK)
        return QK_PT_INVALID;
    uint32_t native = qk_port_ld(e->native_vlan);
    uint32_t result = QK_PT_OK;
    if (qk_porttable_card_mode() == 1) {
        uint32_t hwbd = 0, next = 0;
        // The walk starts after domain 0 and ends on an error or a next of 0. hwbd advances at the
        // top of the body, so a continue cannot repeat the same domain.
        while (qk_porttable_ops.get_next_hwbd(hwbd, &next) == 0 && next != 0) {
            hwbd = next;
            qk_bd_info info{};
            if (qk_get_bd_info(hwbd, &info) != 0) {
                QK_PTBL_DBG("%s:GET BD INFO Failed for vlan %d \n", __func__, (int)info.vlan);
                continue;
            }
            if (info.bd_type != QK_BD_TYPE_VLAN)
                continue;
            uint32_t v = info.vlan;
            if (v == native) {
                QK_PTBL_DBG("%s:Not removing native vlan %d \n", __func__, (int)v);
                continue;
            }
            qk_cbl_req_t r{(uint16_t)v, 0, 0, 0};
            if (qk_get_port_cbl_state(ltl, &r) != QK_PT_OK)
                continue;
            QK_PTBL_DBG("%s: CURR CBL STATE(ltl %d, vlan %d) :: %s\n", __func__, (int)ltl, (int)v,
                        r.state == QK_CBL_FORWARDING ? "FWD" : "BLK");
            // Only forwarding VLANs need work; the others are already blocked.
            if (r.state != QK_CBL_FORWARDING)
                continue;
            // The request is reused to block the VLAN, and the port leaves the domain only if that
            // succeeded.
            r.state = 0;
            if (qk_set_port_cbl_state(ltl, &r) == QK_PT_OK) {
                uint32_t vv = v;
                qk_remove_trunk_vlan(ltl, &vv);
            } else {
                QK_PTBL_ERR("PORTTABLE_SET_CBL_FAIL Failed to set cbl state ltl %d \n", (int)ltl);
            }
        }
        return QK_PT_OK;
    }
    for (uint32_t v = 1; v <= 4094; v++) {
        if (v == native) {
            QK_PTBL_DBG("%s:Not removing native vlan %d \n", __func__, (int)v);
            continue;
        }
        qk_cbl_req_t r{(uint16_t)v, 0, 0, 0};
        bool read = qk_get_port_cbl_state(ltl, &r) == QK_PT_OK;
        // A state that cannot be read is treated like a forwarding one and blocked as well; only a
        // known other state skips the write.
        if (!(read && r.state != QK_CBL_FORWARDING)) {
            qk_cbl_req_t b{(uint16_t)v, 0, 0, 0};
            if (qk_opflex_set_port_cbl_state(ltl, &b) != QK_PT_OK)
                QK_PTBL_LOG(QKDEBUG_ERROR, "%s: setting cbl %d failed ltl %d\n", __func__, (int)v, (int)ltl);
        }
        void *dev = qk_port_ld(e->platform_device);
        // Runs for each VLAN but the native one, whatever its forwarding state was, so stale
        // filter entries go too.
        if (dev && qk_platform_remove_vlan_from_nic(dev, (uint16_t)v, e->platform_vlan_data) != 0) {
            QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Could not remove vlan id %d from the nic ltl %d\n", __func__,
                      (int)v, (int)ltl);
            // Remembered while the sweep goes on: one refused VLAN does not keep the rest in the
            // filter.
            result = QK_PT_INVALID;
        }
    }
    return result;
}

// Walks the hardware domains and removes the port from those that stand for a plain VLAN. With
// nothing to remove, the result is QK_PT_OK.
uint32_t qk_remove_trunk_ltl_from_all_vlans(uint32_t ltl)
{
    uint32_t result = QK_PT_OK;
    uint32_t hwbd = 0, next = 0;
    while (qk_porttable_ops.get_next_hwbd(hwbd, &next) == 0 && next != 0) {
        hwbd = next;
        // A non-zero result means that the index is out of range, so the domain is passed over and
        // the walk goes on from it.
        if (QK_PT_ASSERT(hwbd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS"))
            continue;
        uint32_t swbd = 0, seg = 0, v = 0;
        // Skips a domain without information, one with a segment ID and one without a VLAN, since
        // qk_remove_trunk_vlan works by VLAN number.
        if (!qk_porttable_ops.bd_info(hwbd, &swbd, &seg) || seg != 0 || !qk_porttable_ops.bd_vlan(hwbd, &v) || v == 0)
            continue;
        // System VLANs stay on the port.
        if (qk_is_port_vlan_privileged(ltl, v))
            continue;
        QK_PTBL_DBG("removing ltl %d from HWBD %d\n", (int)ltl, (int)hwbd);
        result = qk_remove_trunk_vlan(ltl, &v);
    }
    return result;
}
