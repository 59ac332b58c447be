// The software bridge domain and segment of an access port: the binding of
// a port to a segment's domain that MAC learning and the packet parser read.
#include <hsw/qvs_trq_link.h>

#include "bridge/qk_bd.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

constexpr uint32_t QK_SEG_VETH_HEADROOM = 66;

}  // namespace

// The software bridge domain of a port is whatever qk_set_port_sw_bd last stored in access_seg_id.
// On a null buffer or a port without a valid entry, *swbd is left untouched.
uint32_t qk_get_port_sw_bd(uint32_t key, uint32_t *swbd)
{
    if (!swbd)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_NOPORT;
    *swbd = e->access_seg_id;
    return QK_PT_OK;
}

// Reads seg_id, which the setter copies from the bridge domain, not access_seg_id, which holds the
// domain number itself.
uint32_t qk_get_port_segment_id(uint32_t key, uint32_t *seg)
{
    if (!seg)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(qk_port_key_ltl(key));
    if (!e)
        return QK_PT_NOPORT;
    *seg = qk_port_ld(e->seg_id);
    return QK_PT_OK;
}

// Resolves the software domain to a hardware domain and then to its record before it changes the
// entry, so a failed look-up leaves the old binding whole.
uint32_t qk_set_port_sw_bd(uint32_t key, uint32_t *swbd_buf)
{
    if (!swbd_buf)
        return QK_PT_INVALID;
    uint32_t ltl = qk_port_key_ltl(key);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    uint32_t swbd = *swbd_buf;
    QK_PTBL_DBG("%s: ltl %d sw_bd %d\n", __func__, (int)key, (int)swbd);
    uint32_t hwbd = qk_swbd_to_hwbd(swbd);
    // Zero from the mapping means that no hardware domain exists; it is reported as QK_PT_NOPORT,
    // the same code as for a missing port.
    if (hwbd == 0) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get HWBD for SWBD %d\n", __func__, (int)swbd);
        return QK_PT_NOPORT;
    }
    qk_bd *bdp = nullptr;
    // QK_PT_ASSERT yields non-zero when its condition fails, so an out-of-range index skips the
    // look-up and bdp stays null.
    if (!QK_PT_ASSERT(hwbd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS"))
        bdp = qk_bd_get_valid_ptr(hwbd);
    if (!bdp) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: BD pointer is NULL for HWBD %d\n", __func__, (int)hwbd);
        return QK_PT_FAIL;
    }
    // A sub-group pinning made under the old binding is dropped before the port takes the new one.
    if (e->pinned_sub_grp_id != QK_SUB_GRP_NONE)
        qk_porttable_ops.update_pinned_sub_group_id(e, QK_SUB_GRP_NONE, 1);
    // This has to run before access_seg_id is overwritten, since the old domain is where the MAC
    // was learned. Rebinding to the same domain, say 5 to 5, keeps the learned address.
    if (e->access_seg_id != swbd)
        qk_port_mac_unlearn(ltl, e->mac_addr, e->access_seg_id);
    uint16_t vlan = qk_bd_vlan(bdp);
    e->access_seg_id = swbd;
    qk_port_st(e->access_hw_bd, hwbd);
    qk_port_st(e->seg_id, bdp->seg_id);
    qk_port_st(e->access_encap_mode, bdp->encap_mode);
    e->access_encap_mode2 = bdp->vff_mode;
    if (qk_ltl_is_veth(ltl)) {
        QK_PTBL_DBG("%s: Set headroom for ltl %d\n", __func__, (int)ltl);
        if (void *dev = qk_port_ld(e->platform_device))
            qk_platform_set_headroom_on_veth(static_cast<const uint32_t *>(dev), QK_SEG_VETH_HEADROOM);
    }
    // The native VLAN follows the domain, in both the live field and the supervisor copy, so that
    // the two agree.
    qk_port_st(e->native_vlan, vlan);
    e->cp_info.native_vlan = vlan;
    // A negative result is only logged: the entry is already bound by now, and the call still
    // returns QK_PT_OK.
    if (qk_platform_update_native_bd(ltl, 1, qk_port_ld(e->mode), e->seg_id) < 0)
        QK_PTBL_ERR("%s: Update segment_id %d on the port ltl %d failed\n", __func__, (int)e->seg_id, (int)ltl);
    QK_PTBL_DBG("%s: ltl %d sw_bd %d hw_bd %d seg_id %d vlan %d\n", __func__, (int)ltl, (int)swbd, (int)hwbd,
                (int)e->seg_id, (int)vlan);
    return QK_PT_OK;
}
