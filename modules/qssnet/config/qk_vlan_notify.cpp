// Notification 46: the VLANs of a virtual port changed.
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "config/qk_cfg_apply.h"
#include "config/qk_cfg_log.h"
#include "porttable/qk_porttable.h"

void qk_datapath_vlan_change_notif(const qk_vlan_change_notify_t *payload)
{
    if (qk_dp_send_notify(QK_DP_NOTIFY_VLAN_CHANGE, payload, sizeof(*payload)) != 0)
        QK_CFG_ERR("%s unable to send the notification\n", __func__);
}

void qk_send_vlan_change_notif(uint32_t ltl, uint32_t old_val, uint32_t new_val, const bmp4096 *vlans,
                               uint8_t kind)
{
    if (ltl < 50 || ltl > 1039) {
        QK_CFG_DBG("%s: received ltl(%d) is not a virtual ltl\n", __func__, ltl);
        return;
    }
    auto *n = static_cast<qk_vlan_change_notify_t *>(qk_heap_alloc_internal(
        qk_datapath_heap, sizeof(qk_vlan_change_notify_t), "qk_send_vlan_change_notif", __LINE__));
    if (!n) {
        QK_LOG(qk_debug_print_qkport_orch, QKDEBUG_LOG, "L2INFRA_NO_MEM Datapath heap alloc failed, size %d\n",
               (int)sizeof(qk_vlan_change_notify_t));
        return;
    }
    memset(n, 0, sizeof(*n));
    n->ltl = ltl;
    n->kind = kind;
    n->old_val = old_val;
    n->new_val = new_val;
    if (kind == QK_VLAN_CHANGE_TRUNK) {
        if (vlans) {
            memcpy(n->vlan_bits, vlans->bits, sizeof n->vlan_bits);
        } else {
            QK_CFG_DBG("%s Got the allowed vlan as NULL\n", __func__);
            bmp4096 list;
            bmp4096_init(&list);
            uint32_t length = sizeof list;
            if (qk_get_port_vlan_list(ltl, &list, &length) == 0) {
                for (uint32_t v = bmp4096_first_bit(&list); v != 0xffffffffu; v = bmp4096_next_bit(&list, (int)v))
                    QK_CFG_DBG("%s: got the vlan on ltl(%d) as vlan(%d)\n", __func__, ltl, v);
                memcpy(n->vlan_bits, list.bits, sizeof n->vlan_bits);
            }
        }
    }
    qk_datapath_vlan_change_notif(n);
    qk_heap_free(qk_datapath_heap, n);
}
