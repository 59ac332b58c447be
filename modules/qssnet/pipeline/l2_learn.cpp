// Layer2 source learning: which MAC-table update a frame's source gets, the
// secure-MAC new-learn notification, and the start and stop of Layer2 (the
// VDP VLAN set).
#include <cstring>

#include <hsw/qk_dp_notify.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_mac_hash.h"
#include "bridge/qk_mac_table.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_binheap.h"
#include "pipeline/l2_learn.h"
#include "pipeline/qk_pipeline_log.h"
#include "qk_mactext.h"

namespace {

// The domain of the low 16 bits of bd when it is usable, else null.
qk_bd *usable_bd(uint32_t bd)
{
    bd &= 0xFFFF;
    if (bd >= QK_MAX_HWBDS) {
        QK_ASSERT_TEXT(bd < QK_MAX_HWBDS, "hwbd < QK_MAX_HWBDS");
        return nullptr;
    }
    return qk_bd_valid_below_max(bd);
}

qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

bool own_mac(const qk_port_entry_t *e, const uint8_t *mac)
{
    return memcmp(e->mac_addr, mac, 6) == 0;
}

}  // namespace

// The MAC table's node pool is started with the bridge-domain table; the
// start and stop of Layer2 clear the VDP VLAN set.
uint32_t qk_layer2_init(void)
{
    bmp4096_init(&vdp_vlans_bmp);
    return 0;
}

void qk_layer2_exit(void)
{
    bmp4096_init(&vdp_vlans_bmp);
}

uint32_t qk_l2_update(uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan, bool secure, bool loop_exempt)
{
    if (!usable_bd(bd))
        return 0;
    return qk_l2_update_port(valid_port(ltl), bd & 0xFFFF, mac, ltl, svlan, secure, loop_exempt);
}

uint32_t qk_l2_update_port(qk_port_entry_t *e, uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan,
                           bool secure, bool loop_exempt)
{
    if (!e) {
        QK_L2_LOG(0x80, "L2INFRA_CANNOT_GET_PORT_ENTRY for ltl(%d)\n", ltl);
        return 0;
    }
    if (secure) {
        if (!qk_port_ld(e->lisp_enabled))
            return (uint32_t)bridge_rt_svlan_call(
                svlan, [&](uint32_t *sv) { return qk_secure_mac_update(&ft, mac, ltl, sv, (uint16_t)bd); });
        QK_L2_LOG(0x10, "lisp enabled, skip qk_secure_mac_update for ltl %d\n", ltl);
    }
    // The port's own address (a secure learn does not ask) is learned static.
    uint32_t flags = loop_exempt ? IFBAF_NOLOOPCHECK : 0;
    uint32_t own = 0;
    if (!qk_port_ld(e->automac_learning_disable) && own_mac(e, mac)) {
        flags |= IFBAF_STATIC;
        own = 1;
    }
    // The port's mode as qk_get_port_mode reads it for the valid entry.
    return (uint32_t)bridge_rtupdate_src(&ft, mac, (uint8_t)flags, ltl, svlan, own, (uint16_t)bd,
                                         e->cp_info.port_mode);
}

uint32_t qk_l2_seg_update(uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t remote_ip, bool loop_exempt)
{
    if (!usable_bd(bd)) {
        QK_L2_LOG(0x80, "L2INFRA_BD_NOT_FOUND %s: Can't get BD for %d\n", __func__, bd);
        return 0;
    }
    if (!valid_port(ltl)) {
        QK_L2_LOG(0x80, "L2INFRA_CANNOT_GET_PORT_ENTRY %s: qk_get_ltl_port_entry_valid(%d) = NULL\n", __func__, ltl);
        return 0;
    }
    return (uint32_t)bridge_rtupdate_with_ip(&ft, mac, 0, loop_exempt ? IFBAF_NOLOOPCHECK : 0, ltl, nullptr, 0,
                                             (uint16_t)bd, remote_ip);
}

uint32_t qk_l2_qwpa_update(uint32_t bd, const uint8_t *mac, uint32_t ltl, uint32_t *svlan, uint32_t encap_id)
{
    if (!usable_bd(bd))
        return 0;
    qk_port_entry_t *e = valid_port(ltl);
    if (!e) {
        QK_L2_LOG(0x80, "L2INFRA_CANNOT_GET_PORT_ENTRY for ltl(%d)\n", ltl);
        return 0;
    }
    uint32_t flags = own_mac(e, mac) ? 1 : 0;
    QK_L2_LOG(0x10, "%s: MAC entry update %s ltl %d flags 0x%08x encapid %d\n", __func__,
              qk_mac_str(mac, QK_MAC_COLON4).s, ltl, flags, encap_id);
    return (uint32_t)bridge_qwpa_rtupdate(&ft, mac, 0, flags, ltl, svlan, flags, (uint16_t)bd, encap_id);
}

void qk_send_smac_new_learn_notif(uint32_t ltl, uint32_t bd, const uint8_t *mac)
{
    qk_port_entry_t *e = valid_port(ltl);
    if (!e || !mac || !(qk_port_ld(e->psec_flags) & 1))
        return;
    uint32_t if_index = 0, mode = 0;
    if (qk_get_port_if_index(ltl, &if_index) != 0 || qk_get_port_mode(ltl, &mode) != 0)
        return;
    qk_bd *bdp = usable_bd(bd);
    if (!bdp) {
        QK_L2_LOG(0x80, "L2INFRA_BD_NOT_FOUND %s: Failed to get BD ref for BD %d\n", __func__, bd & 0xFFFF);
        return;
    }
    uint32_t swbd = __atomic_load_n(&bdp->swbd, __ATOMIC_RELAXED);
    uint32_t svlan = 0;
    if (mode == QK_PORT_MODE_PVLAN_HOST) {
        uint16_t primary = 0, secondary = 0;
        if (qk_get_port_pvlan_host_info(ltl, &primary, &secondary) != 0) {
            QK_L2_LOG(0x80, "L2INFRA_NO_PORT_INFO Unable to get PVLAN HOST Info for ltl %d\n", ltl);
            return;
        }
        svlan = secondary;
    }
    auto *rec = static_cast<qk_smac_new_learn_notif *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_smac_new_learn_notif)));
    if (!rec) {
        QK_L2_LOG(0x80, "L2INFRA_NO_MEM Datapath heap alloc failed, size %d\n", (int)sizeof(qk_smac_new_learn_notif));
        return;
    }
    memset(rec, 0, sizeof(*rec));
    rec->ltl = ltl;
    rec->if_index = e->veth_if_index;
    rec->port_if_index = if_index;
    rec->port_mode = mode;
    rec->swbd = swbd;
    rec->pvlan_sec_vlan = svlan;
    rec->pp_id = e->pp_id;
    memcpy(rec->mac, mac, 6);
    if (own_mac(e, mac)) {
        rec->burnt_in = 1;
        QK_L2_LOG(0x10, "%s: Burnt in mac address being secured\n", __func__);
    }
    qk_datapath_smac_new_learn_notif(rec);
    QK_L2_LOG(0x10, "Sent SMAC New Learn notif for ltl %u, vlan %u, mac(%s)\n", ltl, swbd,
              qk_mac_str(mac).s);
    qk_heap_free(qk_datapath_heap, rec);
}
