// Notifications about MAC entries: a secure MAC whose secure ageing ran out
// (6), a learned MAC of a MAC-distribution segment domain that left the table
// (39), and on the agent's request every secure MAC in batches of ten (17).
// Payloads are little-endian.
#include <cstring>

#include <hsw/qk_ltl.h>
#include <hsw/qk_smac_notif.h>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "bridge/qk_mac_notify.h"
#include "bridge/qk_mac_table.h"
#include "qk_assert.h"
#include "qk_binheap.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

namespace {

qk_bd *bd_ref(uint32_t bd, const char *caller)
{
    if (bd >= QK_MAX_HWBDS) {
        (void)QK_ASSERT(bd < QK_MAX_HWBDS);
        return nullptr;
    }
    qk_bd *b = qk_bd_get_valid_ptr(bd);
    if (b == nullptr)
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_INTERNAL_ERR %s: Failed to get BD Ref for BD %d\n", caller, (int)bd);
    return b;
}

uint8_t *payload(uint32_t size)
{
    auto *p = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, size));
    if (p == nullptr)
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_NO_MEM %s: Datapath heap alloc failed, size %d\n", __func__, (int)size);
    else
        memset(p, 0, size);
    return p;
}

void fill_aged(uint8_t *p, const bridge_rtnode *n, uint32_t ifx, uint16_t vlan)
{
    auto *rec = reinterpret_cast<qk_smac_aged_notif *>(p);
    qk_put_le32(&rec->ltl, n->brt_ltl);
    qk_put_le32(&rec->port_if_index, ifx);
    qk_put_le16(&rec->swbd, vlan);
    memcpy(rec->mac, n->brt_mac, 6);
}

}  // namespace

void qk_send_smac_aged_notfn(const bridge_rtnode *n, uint32_t bd)
{
    uint32_t ifx = 0;
    if (n == nullptr || !qk_br_port_is_secure(n->brt_ltl) ||
        (qk_br_portsec_flags(n->brt_ltl) & (QK_PSEC_AGE_OFF | QK_PSEC_STICKY)) ||
        qk_br_port_if_index(n->brt_ltl, &ifx) != 0)
        return;
    qk_bd *b = bd_ref(bd, __func__);
    if (b == nullptr)
        return;
    uint8_t *p = payload(sizeof(qk_smac_aged_notif));
    if (p == nullptr)
        return;
    fill_aged(p, n, ifx, (uint16_t)(n->brt_svlan != 0 ? n->brt_svlan : b->swbd));
    qk_datapath_smac_aged_notfn(p);
    qk_heap_free(qk_datapath_heap, p);
}

void qk_send_vxlan_mac_aged_notfn(const bridge_rtnode *n, uint32_t bd)
{
    FT_LOG(QKDEBUG_DEBUG, "%s: Informing L2 BD [%d] entry delete to DPA\n", __func__, (int)bd);
    uint32_t ifx = 0;
    if (n == nullptr || qk_br_port_if_index(n->brt_ltl, &ifx) != 0)
        return;
    qk_bd *b = bd_ref(bd, __func__);
    if (b == nullptr || qk_bd_type(b) != QK_BD_TYPE_SEGMENT || !(qk_bd_features(b) & QK_BD_FEATURE_MACDISTR))
        return;
    uint8_t *p = payload(sizeof(qk_smac_aged_notif));
    if (p == nullptr)
        return;
    fill_aged(p, n, ifx, (uint16_t)b->swbd);
    FT_LOG(QKDEBUG_DEBUG, "%s: ltl [%d] if_index [%d] BD [%d] entry del notif to DPA\n", __func__, (int)n->brt_ltl,
           (int)ifx, (int)bd);
    qk_datapath_vxlan_mac_aged_notfn(p);
    qk_heap_free(qk_datapath_heap, p);
}

void qk_mac_destroyed_notify(const bridge_rtnode *n)
{
    if (qk_ltl_is_veth(n->brt_ltl) && !(n->brt_flags & IFBAF_SWINSTALL)) {
        qk_bd *b = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
        if (b != nullptr && qk_bd_type(b) == QK_BD_TYPE_SEGMENT && (qk_bd_features(b) & QK_BD_FEATURE_MACDISTR))
            qk_send_vxlan_mac_aged_notfn(n, n->bd);
    }
}

uint32_t qk_send_batched_smac_new_learn_notif(void)
{
    FT_LOG(QKDEBUG_INFO, "%s\n", __func__);
    uint8_t *p = payload(sizeof(qk_batched_smac_learn_notif));
    if (p == nullptr) {
        __atomic_store_n(&qk_request_dynamic_secured_entries, 0u, __ATOMIC_RELAXED);
        return 1;
    }
    auto *batch = reinterpret_cast<qk_batched_smac_learn_notif *>(p);
    uint32_t count = 0;
    auto flush = [&]() {
        qk_put_le32(&batch->count, count);
        qk_datapath_batched_smac_new_learn_notif(batch);
        FT_LOG(QKDEBUG_INFO, "Sent Batched SMAC New Learn notif, num_entries = %d\n", (int)count);
        memset(p, 0, sizeof(qk_batched_smac_learn_notif));
        count = 0;
    };
    bridge_rtable *t = &ft;
    for (uint32_t s = 0; t->rt_slots != nullptr && s < t->rt_nslots; s++) {
        bridge_rtslot *slot = &t->rt_slots[s];
        qk_ft_slot_read_lock(slot);
        for (bridge_rtnode *n = slot->head->brt_next; n != nullptr; n = n->brt_next) {
            FT_LOG(QKDEBUG_DEBUG,
                   "qk_send_batched_smac_new_learn_notif:MAC %02x:%02xbrt->brt_ltl %08x, brt->bd (%d), brt->brt_flags %d\n",
                   n->brt_mac[4], n->brt_mac[5], n->brt_ltl, (int)n->bd, n->brt_flags);
            if (!(n->brt_flags & IFBAF_SECURE))
                continue;
            qk_bd *b = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
            if (b == nullptr) {
                FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_INTERNAL_ERR %s: Failed to get BD ref for BD %d\n", __func__,
                       (int)n->bd);
                continue;
            }
            uint32_t ifx = 0;
            uint8_t mode = 0;
            if (!qk_br_port_is_secure(n->brt_ltl) || qk_br_port_if_index(n->brt_ltl, &ifx) != 0 ||
                qk_br_port_mode(n->brt_ltl, &mode) != 0)
                continue;
            uint32_t vlan = b->swbd & 0xffff;
            if (mode == QK_PORT_MODE_PVLAN_HOST) {
                uint32_t sec = 0;
                if (qk_br_port_pvlan_secondary(n->brt_ltl, &sec) != 0) {
                    FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_PVLAN_WARN %s: Unable to get PVLAN HOST Info for ltl %d\n",
                           __func__, (int)n->brt_ltl);
                    continue;
                }
                FT_LOG(QKDEBUG_INFO, "Converting Pri VLAN (%d) to Sec VLAN (%d) for ltl %d\n", (int)vlan, (int)sec,
                       (int)n->brt_ltl);
                vlan = sec;
            }
            qk_smac_new_learn_notif *e = &batch->entries[count];
            qk_put_le32(&e->ltl, n->brt_ltl);
            qk_put_le32(&e->port_if_index, ifx);
            qk_put_le32(&e->port_mode, mode);
            qk_put_le32(&e->swbd, vlan);
            memcpy(e->mac, n->brt_mac, 6);
            if (++count == QK_SMAC_BATCH_ENTRIES)
                flush();
        }
        qk_ft_slot_read_unlock(slot);
    }
    if (count != 0)
        flush();
    qk_heap_free(qk_datapath_heap, p);
    __atomic_store_n(&qk_request_dynamic_secured_entries, 0u, __ATOMIC_RELAXED);
    return 0;
}
