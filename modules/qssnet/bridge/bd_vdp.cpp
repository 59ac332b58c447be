// VDP provisioning: a segment domain carried to the adjacent bridge on a
// VLAN. The agent binds the VLAN to the domain, gives it to the virtual
// station interface (VSI) as its VDP native VLAN and adds it to the uplink
// relay port (URP) as a forwarding trunk VLAN, on every member when the URP
// is a port channel; the last VSI's release undoes it.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

uint8_t qk_vdp_pc_urp_vlan_bmp[QK_VDP_PCS][QK_VDP_URP_BMP_BYTES];
static_assert(sizeof(qk_vdp_pc_urp_vlan_bmp) == 8 * 512);

namespace {

constexpr uint32_t NO_VSI = 0xffffffffu;
constexpr uint32_t MAX_PC_MEMBERS = 256;
constexpr uint32_t MAX_URPS = 64;  // uplinks and port channels of one domain

bool urp_ok(uint32_t urp, const char *caller, const char *bad_text)
{
    if (urp >= QK_LTL_NUM_PORTS || !qk_br_port_valid(urp)) {
        BD_LOG(QKDEBUG_ERROR, bad_text, caller, (int)urp);
        return false;
    }
    uint8_t mode = 0;
    if (qk_br_port_mode(urp, &mode) != 0 || mode != QK_PORT_MODE_TRUNK) {
        BD_LOG(QKDEBUG_ERROR, " %s : Non-Trunk Uplink relay Port %d specified\n", caller, (int)urp);
        return false;
    }
    return true;
}

void bind_vlan(qk_bd *b, uint32_t hwbd, uint32_t vlan)
{
    qk_bd_store(&b->vlan, vlan);
    if (vlan >= 1 && vlan <= QK_BD_MAX_VLAN)
        __atomic_store_n(&qk_vlan_hwbd_table[vlan], (uint16_t)hwbd, __ATOMIC_RELEASE);
}

void unbind_vlan(qk_bd *b, uint32_t vlan)
{
    qk_bd_store(&b->vlan, 0);
    if (vlan >= 1 && vlan <= QK_BD_MAX_VLAN)
        __atomic_store_n(&qk_vlan_hwbd_table[vlan], (uint16_t)0, __ATOMIC_RELEASE);
}

}  // namespace

uint32_t qk_vdp_upd_pcmember_urp_vlan(uint32_t pc_ltl, uint32_t, uint32_t vlan, uint32_t del)
{
    uint32_t members[MAX_PC_MEMBERS];
    uint32_t n = qk_br_pc_members(pc_ltl, members, MAX_PC_MEMBERS);
    if (n == 0xffffffffu) {
        BD_LOG(QKDEBUG_ERROR, "%s: Error Fetching Members of PC %d\n", __func__, (int)pc_ltl);
        return 1;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint32_t m = members[i];
        if (del) {
            if (qk_br_port_remove_trunk_vlan(m, vlan) != 0)
                BD_LOG(QKDEBUG_DEBUG, "%s: Failed to remove ltl %d from vlan %d\n", __func__, (int)m, (int)vlan);
            else
                BD_LOG(QKDEBUG_DEBUG, "%s: Successfully removed ltl %d from vlan %d\n", __func__, (int)m, (int)vlan);
        } else {
            if (qk_br_port_add_trunk_vlan(m, vlan) != 0)
                BD_LOG(QKDEBUG_DEBUG, "%s: Failed to add ltl %d to vlan %d\n", __func__, (int)m, (int)vlan);
            else
                BD_LOG(QKDEBUG_DEBUG, "%s: Successfully added ltl %d to vlan %d\n", __func__, (int)m, (int)vlan);
        }
        if (qk_br_port_set_cbl(m, vlan, del ? 0 : 1) != 0)
            BD_LOG(QKDEBUG_DEBUG, "Failed to set mbr cbl state ltl %d \n", (int)m);
    }
    return 0;
}

uint32_t qk_vdp_update_urp_vlan(uint32_t urp, uint32_t vlan, uint32_t del)
{
    BD_LOG(QKDEBUG_DEBUG, "%s : %s Vlan %d Uplink Relay Port %d\n", __func__, del ? "Delete" : "Add", (int)vlan,
            (int)urp);
    // The VLAN and the port are checked before anything is written.
    if (vlan == 0 || vlan > QK_BD_MAX_VLAN || !urp_ok(urp, __func__, " %s : Invalid Uplink relay POrt %d specified\n"))
        return 2;
    if (qk_ltl_is_pc(urp)) {
        uint32_t idx = urp - QK_LTL_FIRST_PC;
        BD_LOG(QKDEBUG_DEBUG, "%s:This is PC LTL %d  vlan %d index %d byte %d bit %d\n", __func__, (int)urp,
                (int)vlan, (int)idx, (int)(vlan / 8), (int)(vlan % 8));
        if (del)
            qk_vdp_pc_urp_vlan_bmp[idx][vlan / 8] &= (uint8_t) ~(1u << (vlan % 8));
        else
            qk_vdp_pc_urp_vlan_bmp[idx][vlan / 8] |= (uint8_t)(1u << (vlan % 8));
    }
    uint32_t r;
    if (del) {
        r = qk_br_port_remove_trunk_vlan(urp, vlan);
        if (r != 0) {
            BD_LOG(QKDEBUG_DEBUG, "%s: Failed to remove ltl %d from vlan %d\n", __func__, (int)urp, (int)vlan);
            return r;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: Successfully removed ltl %d from vlan %d\n", __func__, (int)urp, (int)vlan);
    } else {
        r = qk_br_port_add_trunk_vlan(urp, vlan);
        if (r != 0) {
            BD_LOG(QKDEBUG_ERROR, "%sp Failed to add ltl %d to vlan %d\n", __func__, (int)urp, (int)vlan);
            return r;
        }
        BD_LOG(QKDEBUG_DEBUG, "%s: Successfully Added Vlan %d to LTL %d\n", __func__, (int)vlan, (int)urp);
    }
    r = qk_br_port_set_cbl(urp, vlan, del ? 0 : 1);
    if (r != 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: Failed to set cbl state ltl %d vlan %d\n", __func__, (int)urp, (int)vlan);
        return r;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Sucessfully set cbl state ltl %d vlan %d\n", __func__, (int)urp, (int)vlan);
    if (qk_ltl_is_pc(urp) && qk_vdp_upd_pcmember_urp_vlan(urp, urp - QK_LTL_FIRST_PC, vlan, del) != 0) {
        BD_LOG(QKDEBUG_ERROR, "Error Updating PC URP %d,  Vlan %d, Delete_flag %d\n", (int)urp, (int)vlan, (int)del);
        return 1;
    }
    return 0;
}

uint32_t qk_vdp_URP_pc_member_chg(uint32_t pc_ltl, uint32_t member, uint32_t operation)
{
    if (!qk_ltl_is_pc(pc_ltl))
        return 0;
    uint32_t idx = pc_ltl - QK_LTL_FIRST_PC;
    BD_LOG(QKDEBUG_DEBUG, "%s: Called for pc_ltl %d index %d Operation %d\n", __func__, (int)pc_ltl, (int)idx,
            (int)operation);
    for (uint32_t v = 1; v < 4096; v++) {
        if (!(qk_vdp_pc_urp_vlan_bmp[idx][v / 8] & (1u << (v % 8))))
            continue;
        BD_LOG(QKDEBUG_DEBUG, "%s: vlan_id %d is set\n", __func__, (int)v);
        qk_vdp_update_urp_vlan(member, v, operation == 2);
    }
    return 0;
}

uint32_t qk_vdp_provision_resources(uint32_t, void *buf)
{
    if (buf == nullptr)
        return 2;
    qk_vdp_provision_req req;
    memcpy(&req, buf, sizeof(req));
    BD_LOG(QKDEBUG_DEBUG, "%s 1: Seg %d BD %d VLAN %d VSI LTL %d URP LTL %d\n", __func__, (int)req.segment, 0,
            (int)req.vlan, (int)req.vsi_ltl, (int)req.urp_ltl);
    // The VLAN is checked before it indexes anything.
    if (req.vlan > QK_BD_MAX_VLAN) {
        BD_LOG(QKDEBUG_ERROR, "%s: VLAN %d out of range\n", __func__, (int)req.vlan);
        return 2;
    }
    if (req.vlan != 0 && !urp_ok(req.urp_ltl, __func__, " %s : Invalid Uplink relay Port %d specified\n"))
        return 2;
    uint32_t hwbd = qk_segid_to_hwbd(req.segment);
    BD_LOG(QKDEBUG_DEBUG, "%s:HW BD for segment %d is %d\n", __func__, (int)req.segment, (int)hwbd);
    qk_spin_lock(&qk_bd_tables_lock);
    qk_bd *b = hwbd != 0 && hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (b == nullptr || b->seg_id != req.segment) {
        qk_spin_unlock(&qk_bd_tables_lock);
        BD_LOG(QKDEBUG_DEBUG, " %s : BD Segment %d Does not Match Parameter Segment %d\n", __func__,
                (int)(b != nullptr ? b->seg_id : 0), (int)req.segment);
        return 2;
    }
    BD_LOG(QKDEBUG_DEBUG, "%s : Seg %d BD %d VLAN %d VSI LTL %d URP LTL %d\n", __func__, (int)req.segment,
            (int)hwbd, (int)req.vlan, (int)req.vsi_ltl, (int)req.urp_ltl);
    if (qk_bd_type(b) != QK_BD_TYPE_SEGMENT || b->encap_mode != 1) {
        qk_spin_unlock(&qk_bd_tables_lock);
        BD_LOG(QKDEBUG_DEBUG, "%s:Attempt to Provision SegID %d which is non-native\n", __func__, (int)req.segment);
        return 2;
    }
    uint32_t old = qk_bd_vlan(b);
    if (old == 0 && req.vlan == 0) {
        qk_spin_unlock(&qk_bd_tables_lock);
        BD_LOG(QKDEBUG_DEBUG, "%s :: Seg %d Bd %d already have no VLANs\n", __func__, (int)req.segment, (int)hwbd);
        return 2;
    }
    if (old != 0 && req.vlan != 0 && req.vlan != old) {
        qk_spin_unlock(&qk_bd_tables_lock);
        BD_LOG(QKDEBUG_ERROR, "%s : BD %d Already uses Vlan %d, Cannot use new Vlan %d\n", __func__, (int)hwbd,
                (int)old, (int)req.vlan);
        return 1;
    }
    if (req.vlan != 0)
        bind_vlan(b, hwbd, req.vlan);
    qk_spin_unlock(&qk_bd_tables_lock);
    BD_LOG(QKDEBUG_DEBUG, "%s : HWBD %d SegID %d updated with vlan %d old_vlan %d\n", __func__, (int)hwbd,
            (int)req.segment, (int)req.vlan, (int)old);
    if (req.vsi_ltl == NO_VSI) {
        BD_LOG(QKDEBUG_DEBUG, "%s:Invalid VSI LTL passed, update only the URP\n", __func__);
    } else if (req.vlan == 0 && (req.vsi_ltl >= QK_LTL_NUM_PORTS || !qk_br_port_valid(req.vsi_ltl))) {
        // The VSI's port is gone (its de-associate comes after it): it holds
        // no VLAN, and the release goes on.
        BD_LOG(QKDEBUG_DEBUG, "%s:VSI LTL %d has no port entry, releasing for the URP\n", __func__,
                (int)req.vsi_ltl);
    } else {
        uint32_t r = qk_br_set_vsi_vdp_vlan(req.vsi_ltl, req.vlan);
        if (r != 0) {
            BD_LOG(QKDEBUG_ERROR, "%s:Failure %d setting Native vlan on the VSI LTL %d\n", __func__, (int)r,
                    (int)req.vsi_ltl);
            return r;
        }
    }
    if (req.vlan != 0) {
        uint32_t r = qk_vdp_update_urp_vlan(req.urp_ltl, req.vlan, 0);
        if (r != 0)
            BD_LOG(QKDEBUG_ERROR, "%s :: vlan values are zero for Seg %d Bd %d\n", __func__, (int)req.segment,
                    (int)hwbd);
        return r;
    }
    // Release of the VLAN `old`: it stays while another VSI uses it.
    if (old == 0)
        return 0;
    if (req.vsi_ltl == NO_VSI) {
        qk_vdp_update_urp_vlan(req.urp_ltl, old, 1);
        return 0;
    }
    uint32_t m = 0;
    while (qk_get_next_bd_port(hwbd, &m) == 0 && m != 0) {
        if (!qk_ltl_is_veth(m) || m == req.vsi_ltl || !qk_br_port_valid(m))
            continue;
        uint32_t nv = qk_br_vsi_vdp_vlan(m);
        BD_LOG(QKDEBUG_DEBUG, "%s : Veth %d Native Vlan %d, old_vlan %d\n", __func__, (int)m, (int)nv, (int)old);
        if (nv == old)
            return 0;
    }
    qk_vdp_update_urp_vlan(req.urp_ltl, old, 1);
    qk_spin_lock(&qk_bd_tables_lock);
    unbind_vlan(b, old);
    qk_spin_unlock(&qk_bd_tables_lock);
    return 0;
}

uint32_t qk_vdp_cleanup_provisioning(uint32_t hwbd)
{
    qk_bd *b = hwbd != 0 && hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (b == nullptr)
        return 1;
    uint32_t vlan = qk_bd_vlan(b);
    if (vlan == 0) {
        BD_LOG(QKDEBUG_DEBUG, "%s: No Associated VMs on this BD %d\n", __func__, (int)hwbd);
        return 0;
    }
    uint32_t m = 0;
    while (qk_get_next_bd_port(hwbd, &m) == 0 && m != 0) {
        if (qk_ltl_is_veth(m)) {
            qk_br_set_vsi_vdp_vlan(m, 0);
        } else if (qk_br_port_remove_trunk_vlan(m, vlan) != 0) {
            BD_LOG(QKDEBUG_ERROR, "Error Cleaning from vlan %d from LTL %d, BD %d\n", (int)vlan, (int)m, (int)hwbd);
        }
    }
    BD_LOG(QKDEBUG_DEBUG, "%s: Cleaned up BD %d for VDP Vlan %d\n", __func__, (int)hwbd, (int)vlan);
    qk_spin_lock(&qk_bd_tables_lock);
    unbind_vlan(b, vlan);
    qk_spin_unlock(&qk_bd_tables_lock);
    return 0;
}

void qk_vdp_clear_bd_vlan_mapping(uint32_t hwbd)
{
    qk_bd *b = qk_bd_get_valid_ptr(hwbd);
    if (b == nullptr)
        return;
    BD_LOG(QKDEBUG_DEBUG, "%s: Clear HWBD(%d)/segment(%d) to vlan mapping if applicable\n", __func__, (int)hwbd,
            (int)b->seg_id);
    qk_spin_lock(&qk_bd_tables_lock);
    uint32_t vlan = qk_bd_vlan(b);
    qk_spin_unlock(&qk_bd_tables_lock);
    uint32_t m = 0, urp = 0;
    while (qk_get_next_bd_port(hwbd, &m) == 0 && m != 0) {
        if (qk_ltl_is_veth(m))
            return;
        if (qk_ltl_is_physical(m) || qk_ltl_is_pc(m))
            urp = m;
    }
    if (urp == 0)
        return;
    BD_LOG(QKDEBUG_DEBUG, "%s: Clear HWBD(%d) to vlan mapping\n", __func__, (int)hwbd);
    qk_vdp_update_urp_vlan(urp, vlan, 1);
    qk_spin_lock(&qk_bd_tables_lock);
    unbind_vlan(b, vlan);
    qk_spin_unlock(&qk_bd_tables_lock);
}

void qk_vdp_release_destroyed_bd(uint32_t hwbd)
{
    qk_bd *b = hwbd != 0 && hwbd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(hwbd) : nullptr;
    if (b == nullptr || qk_bd_type(b) != QK_BD_TYPE_SEGMENT)
        return;
    qk_spin_lock(&qk_bd_tables_lock);
    uint32_t vlan = qk_bd_vlan(b);
    qk_spin_unlock(&qk_bd_tables_lock);
    if (vlan == 0 || vlan > QK_BD_MAX_VLAN)
        return;
    BD_LOG(QKDEBUG_DEBUG, "%s: BD %d destroyed with VDP Vlan %d\n", __func__, (int)hwbd, (int)vlan);
    // The uplinks and channels are collected first: removing the VLAN from
    // one takes it off the member list being walked.
    uint32_t urps[MAX_URPS];
    uint32_t n = 0, m = 0;
    while (qk_get_next_bd_port(hwbd, &m) == 0 && m != 0) {
        if (qk_ltl_is_veth(m))
            qk_br_set_vsi_vdp_vlan(m, 0);
        else if ((qk_ltl_is_physical(m) || qk_ltl_is_pc(m)) && n < MAX_URPS)
            urps[n++] = m;
    }
    for (uint32_t i = 0; i < n; i++)
        qk_vdp_update_urp_vlan(urps[i], vlan, 1);
    qk_spin_lock(&qk_bd_tables_lock);
    qk_bd_store(&b->vlan, 0);
    if (__atomic_load_n(&qk_vlan_hwbd_table[vlan], __ATOMIC_RELAXED) == hwbd)
        __atomic_store_n(&qk_vlan_hwbd_table[vlan], (uint16_t)0, __ATOMIC_RELEASE);
    qk_spin_unlock(&qk_bd_tables_lock);
}
