// The supervisor's connection events: online (the node-id answer), lost,
// and the standby's take-over. They keep the supervisor's MAC and node
// address, the connected flag and the sync delay, and put the records that
// owe the supervisor something on the retry list or free those only kept
// for it.
#include "framework/qk_cpminfo_api.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_assert.h"

namespace {

// A MAC from its two words: bytes 1 to 4 in the first (byte 1 lowest), 5
// and 6 in the second's low half.
void mac_bytes(uint32_t first, uint32_t second, uint8_t *mac)
{
    for (int i = 0; i < 4; i++)
        mac[i] = (uint8_t)(first >> (8 * i));
    mac[4] = (uint8_t)second;
    mac[5] = (uint8_t)(second >> 8);
}

}  // namespace

void qk_portagent_cpm_connected(uint32_t mac_hi, uint32_t mac_lo, uint32_t node, uint32_t slot)
{
    if (QK_ASSERT((qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED) == 0))
        return;
    PA_LOG(QKDEBUG_DEBUG, "%s: CPM %s is online! We are HSW %u", "qk_portagent_cpm_connected",
           qk_print_mac(mac_hi, mac_lo), slot + 1);
    qkpa_flags |= QK_PA_FLAG_CPM_IS_CONNECTED;
    mac_bytes(mac_hi, mac_lo, cpm_mac_addr);
    cpm_sync_state_cntr = QK_CPM_SYNC_TICKS_CONNECT;
    cpm_node_addr = node;
    for (qk_attach_info *cur = attach_list.first, *next; cur; cur = next) {
        next = cur->list.next;
        qk_fix_attach_slot(cur, slot);
        if (qk_port_check_notify_state(cur) != QK_NOTIFY_NONE)
            qk_port_queue_attach_retry(cur);
    }
}

void qk_portagent_cpm_disconnected(uint32_t mac_first, uint32_t mac_second)
{
    PA_LOG(QKDEBUG_DEBUG, "%s: CPM %s is offline!", "qk_portagent_cpm_disconnected",
           qk_print_mac(mac_first, mac_second));
    qkpa_flags &= ~QK_PA_FLAG_CPM_IS_CONNECTED;
    for (qk_attach_info *cur = attach_list.first, *next; cur; cur = next) {
        next = cur->list.next;
        cur->flags &= ~(QK_ATT_INFO_FLAG_UPDATE_PENDING | QK_ATT_INFO_FLAG_STATUS_PENDING |
                        QK_ATT_INFO_FLAG_CPM_ATTACHED);
        qk_port_dequeue_attach_retry(cur);
        if (!(cur->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE)) {
            // Kept only for the supervisor's detach ack: a waiting partner
            // takes its place and stays.
            PA_LOG(QKDEBUG_DEBUG, "Removing attach %u for %s: cpm disconnected", cur->cookie, cur->short_name);
            qk_free_attach_info(cur, 0);
        }
    }
}

void qk_update_cpm_att_info_switchover(uint32_t, uint32_t, uint32_t new_first, uint32_t new_second)
{
    mac_bytes(new_first, new_second, cpm_mac_addr);
    cpm_node_addr = qk_get_dest_cpm_nodeid(nullptr, cpm_mac_addr);
}
