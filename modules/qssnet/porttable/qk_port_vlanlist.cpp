// The VLAN list of a whole-port configuration: which bridge domains the port
// belongs to after its mode, native VLAN or lists changed, and the per-VLAN
// forwarding state the list gives.
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

const char *const MEMBERSHIP = "qk_update_ltl_bd_membership";
const char *const VLAN_LIST = "qk_set_port_vlan_list";

bool flag(const qk_port_config_t *rec, uint32_t k)
{
    return rec->changed[k] != 0;
}

// The state of a port's software bridge domain in a list: its own index up
// to 4095; a software BD above that has no index of its own and takes the
// state at the shared index 4040.
uint8_t swbd_state(const uint8_t *list, uint32_t swbd)
{
    return list[swbd < QK_VLAN_COUNT ? swbd : QK_PORT_CFG_SWBD_INDEX];
}

}  // namespace

uint32_t qk_port_pvlan_lookup(uint32_t vlan, qk_pvlan_lookup_t *rec)
{
    *rec = qk_pvlan_lookup_t{};
    if (vlan >= QK_VLAN_COUNT)
        return QK_PT_END;
    return qk_porttable_ops.lookup_pvlan_table((uint16_t)vlan, rec);
}

uint32_t qk_port_vlan_valid_hwbd(uint32_t vlan)
{
    qk_pvlan_lookup_t rec;
    uint32_t primary = qk_port_pvlan_lookup(vlan, &rec) == 0 && rec.primary ? rec.primary : vlan;
    uint32_t hwbd = qk_porttable_ops.encap_get_hwbd(1, primary, 0);
    if (hwbd == 0)
        return 0;
    if (QK_PT_ASSERT(hwbd < QK_MAX_HWBD_COUNT, "hwbd < QK_MAX_HWBDS"))
        return 0;
    uint32_t swbd = 0, seg = 0;
    return qk_porttable_ops.bd_info(hwbd, &swbd, &seg) ? hwbd : 0;
}

uint32_t qk_port_bd_add(uint32_t hwbd, uint32_t ltl)
{
    uint32_t l = ltl;
    return qk_porttable_ops.add_bd_port(hwbd, &l);
}

uint32_t qk_port_bd_remove(uint32_t hwbd, uint32_t ltl)
{
    uint32_t l = ltl;
    return qk_porttable_ops.remove_bd_port(hwbd, &l);
}

void qk_update_ltl_bd_membership(uint32_t key, qk_port_config_t *rec)
{
    uint32_t ltl = rec->ltl;
    if (!flag(rec, QK_PCFG_MODE) && !flag(rec, QK_PCFG_NATIVE_VLAN) && !flag(rec, QK_PCFG_VLAN_LIST) &&
        !flag(rec, QK_PCFG_PVLAN_LIST)) {
        QK_PTBL_DBG("No change in LTL %d's BD membership info required", (int)ltl);
        return;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return;
    uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_TRUNK) {
        qk_remove_trunk_ltl_from_all_vlans(ltl);
        for (uint32_t v = 1; v <= QK_PT_MAX_BD_VLAN; v++) {
            if (rec->vlan_list[v] != QK_CBL_FORWARDING || !qk_port_vlan_valid_hwbd(v))
                continue;
            uint32_t vlan = v;
            uint32_t rc = qk_add_trunk_vlan(ltl, &vlan);
            if (rc != 0)
                QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", MEMBERSHIP, __LINE__,
                            "qk_add_trunk_vlan", (int)rc, (int)ltl);
        }
        return;
    }
    const uint8_t *list =
        mode == QK_PORT_MODE_PVLAN_PROMISCUOUS || mode == QK_PORT_MODE_PVLAN_HOST ? rec->pvlan_list : rec->vlan_list;
    uint32_t seg = qk_port_ld(e->access_seg_id);
    uint32_t hwbd = 0, next = 0;
    while (qk_porttable_ops.get_next_hwbd(hwbd, &next) == 0 && next != 0) {
        hwbd = next;
        uint32_t swbd = 0, seg_id = 0, vlan = 0;
        if (hwbd >= QK_MAX_HWBD_COUNT || !qk_porttable_ops.bd_info(hwbd, &swbd, &seg_id) ||
            !qk_porttable_ops.bd_vlan(hwbd, &vlan) || swbd == seg)
            continue;
        if ((vlan != 0 && !qk_is_port_vlan_privileged(ltl, vlan)) || seg_id != 0) {
            QK_PTBL_DBG("removing ltl %d from HWBD %d", (int)ltl, (int)hwbd);
            qk_port_bd_remove(hwbd, ltl);
        }
    }
    uint32_t own = qk_port_ld(e->access_hw_bd);
    if (own == 0) {
        QK_PTBL_ERR("PORTTABLE_INV_BD_FOR_LTL %s: invalid hw_bd for ltl %d", MEMBERSHIP, (int)ltl);
        return;
    }
    uint8_t s = swbd_state(list, seg);
    QK_PTBL_DBG("qk_update_ltl_bd_membership: sw_bd %d cbl %d bd %d", (int)seg, (int)s, (int)own);
    if (s != QK_CBL_FORWARDING)
        return;
    QK_PTBL_DBG("dpa_qk_add_bd_port(%d, %d)", (int)own, (int)ltl);
    uint32_t rc = qk_port_bd_add(own, ltl);
    if (rc != 0)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", MEMBERSHIP, __LINE__, "qk_add_bd_port",
                    (int)rc, (int)ltl);
}

namespace {

void vlan_cbl_log(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    QK_PTBL_DBG("%s:(%d,%d) = %d", VLAN_LIST, (int)ltl, (int)vlan, (int)state);
}

void vlan_cbl_set(uint32_t ltl, uint32_t vlan, uint8_t state)
{
    qk_cbl_req_t r{};
    r.vlan = (uint16_t)vlan;
    r.state = state;
    uint32_t rc = qk_set_port_cbl_state(ltl, &r);
    if (rc != 0)
        QK_PTBL_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", VLAN_LIST, __LINE__,
                    "qk_set_port_cbl_state", (int)rc, (int)ltl);
}

}  // namespace

uint32_t qk_set_port_vlan_list(uint32_t key, qk_port_config_t *rec)
{
    if (!flag(rec, QK_PCFG_VLAN_LIST))
        return QK_PT_OK;
    QK_PTBL_DBG("Port VLAN List Change");
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_OK;
    uint32_t ltl = rec->ltl;
    uint8_t mode = qk_port_ld(e->mode);
    if (mode == QK_PORT_MODE_TRUNK) {
        // Every VLAN that stops forwarding changes before any starts.
        for (uint32_t v = 1; v <= QK_PT_MAX_BD_VLAN; v++)
            if (rec->vlan_list[v] != QK_CBL_FORWARDING && qk_port_vlan_valid_hwbd(v)) {
                vlan_cbl_log(ltl, v, rec->vlan_list[v]);
                vlan_cbl_set(ltl, v, rec->vlan_list[v]);
            }
        for (uint32_t v = 1; v <= QK_PT_MAX_BD_VLAN; v++)
            if (rec->vlan_list[v] == QK_CBL_FORWARDING && qk_port_vlan_valid_hwbd(v)) {
                vlan_cbl_log(ltl, v, QK_CBL_FORWARDING);
                QK_PTBL_LOG(QKDEBUG_ERROR, "%s: QWPA not expecting this call", VLAN_LIST);
                vlan_cbl_set(ltl, v, QK_CBL_FORWARDING);
            }
    } else if (mode == QK_PORT_MODE_ACCESS) {
        uint32_t seg = qk_port_ld(e->access_seg_id);
        if (seg != 0) {
            uint8_t s = swbd_state(rec->vlan_list, seg);
            vlan_cbl_log(ltl, seg & 0xffff, s);
            vlan_cbl_set(ltl, seg & 0xffff, s);
        }
    }
    return QK_PT_OK;
}
