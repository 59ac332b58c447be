// The attach queue (attach_list in interface-index order with
// attach_info_table) and the removal from the retry list.
#include "dpa_platform_timer.h"
#include "if_index.h"
#include "portagent/qk_pa_log.h"
#include "portagent/qk_portagent.h"
#include "qk_assert.h"
#include "agents/qk_qos_agent.h"

qk_attach_list_head attach_list;
qk_attach_list_head attach_retry_list;
uint32_t attach_list_num;
uint32_t veth_attach_num;
uint32_t attach_retry_list_num;
uint64_t attach_retry_timer;
uint32_t qkpa_flags;
uint8_t cpm_sync_state_cntr;
uint32_t cpm_node_addr;
uint32_t cpm_mac[2];

namespace {

bool is_lveth(uint32_t if_index)
{
    uint8_t type = 0;
    return if_index_get_type(if_index, &type) == IF_INDEX_OK && type == IF_INDEX_TYPE_LVETH;
}

void table_add(qk_attach_info *info)
{
    if (attach_info_table)
        qk_int32hash_tbl_add(attach_info_table, info->if_index, &info);
}

}  // namespace

void qk_port_queue_attach(qk_attach_info *info)
{
    if (!info || (info->flags & QK_ATT_INFO_FLAG_QUEUED))
        return;
    if (QK_ASSERT((info->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH) == 0))
        return;
    PA_LOG(QKDEBUG_DEBUG, "Queuing attach %u of %s to attach queue", info->cookie, info->short_name);
    qk_attach_info *after = attach_list.first;
    while (after && after->if_index <= info->if_index)
        after = after->list.next;
    info->list.next = after;
    info->list.prev = after ? after->list.prev : attach_list.last;
    if (info->list.prev)
        info->list.prev->list.next = info;
    else
        attach_list.first = info;
    if (after)
        after->list.prev = info;
    else
        attach_list.last = info;
    if (is_lveth(info->if_index)) {
        veth_attach_num++;
        if (veth_attach_num > QK_VETH_USAGE_WARN && veth_attach_num % 5 == 0)
            dpa_syslog_print(4, "VETH_USAGE", "Number of virtual ports connected on host has reached %u (max supported is %u)",
                             veth_attach_num, QK_VETH_MAX);
    }
    PA_LOG(QKDEBUG_DEBUG, "Add attach info for 0x%x (0x%x)", info->if_index, info->veth_if_index);
    table_add(info);
    attach_list_num++;
    info->flags |= QK_ATT_INFO_FLAG_QUEUED;
}

void qk_port_dequeue_attach(qk_attach_info *info)
{
    if (!info || !(info->flags & QK_ATT_INFO_FLAG_QUEUED))
        return;
    PA_LOG(QKDEBUG_DEBUG, "Remove attach info for 0x%x", info->if_index);
    if (attach_info_table)
        qk_int32hash_tbl_remove(attach_info_table, info->if_index);
    qk_attach_info *p = info->pending;
    if (p) {
        info->pending = nullptr;
        p->pending = nullptr;
        PA_LOG(QKDEBUG_DEBUG, "Replacing queued attach %u with pending attach %u of %s", info->cookie, p->cookie,
               p->short_name);
        p->flags &= ~QK_ATT_INFO_FLAG_PENDING_ATTACH;
        PA_LOG(QKDEBUG_DEBUG, "Add attach info for 0x%x", p->if_index);
        table_add(p);
        p->list = info->list;
        if (p->list.prev)
            p->list.prev->list.next = p;
        else
            attach_list.first = p;
        if (p->list.next)
            p->list.next->list.prev = p;
        else
            attach_list.last = p;
        p->flags |= QK_ATT_INFO_FLAG_QUEUED;
    } else {
        PA_LOG(QKDEBUG_DEBUG, "Dequeuing attach %u of %s from attach queue", info->cookie, info->short_name);
        if (info->list.prev)
            info->list.prev->list.next = info->list.next;
        else
            attach_list.first = info->list.next;
        if (info->list.next)
            info->list.next->list.prev = info->list.prev;
        else
            attach_list.last = info->list.prev;
        attach_list_num--;
        if (is_lveth(info->if_index))
            veth_attach_num--;
    }
    info->list = {};
    info->flags &= ~QK_ATT_INFO_FLAG_QUEUED;
}

void qk_port_dequeue_attach_retry(qk_attach_info *info)
{
    if (!info || !(info->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED))
        return;
    PA_LOG(QKDEBUG_DEBUG, "Dequeuing attach %u of %s from retry queue", info->cookie, info->short_name);
    if (info->retry.prev)
        info->retry.prev->retry.next = info->retry.next;
    else
        attach_retry_list.first = info->retry.next;
    if (info->retry.next)
        info->retry.next->retry.prev = info->retry.prev;
    else
        attach_retry_list.last = info->retry.prev;
    info->retry = {};
    info->flags &= ~(QK_ATT_INFO_FLAG_RETRY_QUEUED | QK_ATT_INFO_FLAG_NOTIFY_SENT);
    attach_retry_list_num--;
    if (attach_retry_list_num == 0 && attach_retry_timer) {
        if (qkpa_flags & QK_PA_FLAG_RETRY_TIMER_ACTIVE)
            qk_platform_timer_cancel_from_timeout(attach_retry_timer);
        else
            qk_platform_timer_cancel(attach_retry_timer);
        attach_retry_timer = 0;
    }
}
