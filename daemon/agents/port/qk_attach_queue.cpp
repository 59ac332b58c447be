// The attach queue (attach_list in interface-index order with
// attach_info_table), the retry list of records that owe the supervisor a
// notification, its 2.5-second timer sending the owed notifications in
// batches, and the slot fix of a record's interface index.
#include <cstring>

#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "framework/qk_cpminfo_api.h"
#include "aipc/dpa_platform_timer.h"
#include "if_index.h"
#include "if_name.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_pa_log.h"
#include "qk_portagent.h"
#include "qk_assert.h"
#include "agents/syslog/qk_syslog_agent.h"

qk_attach_list_head attach_list;
qk_attach_list_head attach_retry_list;
uint32_t attach_list_num;
uint32_t veth_attach_num;
uint32_t attach_retry_list_num;
uint64_t attach_retry_timer;
uint32_t qkpa_flags;
uint8_t cpm_sync_state_cntr;
uint32_t cpm_node_addr;
uint8_t cpm_mac_addr[6];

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
            dpa_platform_timer_cancel_from_timeout(attach_retry_timer);
        else
            dpa_platform_timer_cancel(attach_retry_timer);
        attach_retry_timer = 0;
    }
}

void qk_port_queue_attach_retry(qk_attach_info *info)
{
    if (!info || (info->flags & QK_ATT_INFO_FLAG_RETRY_QUEUED))
        return;
    if (QK_ASSERT((info->flags & QK_ATT_INFO_FLAG_PENDING_ATTACH) == 0))
        return;
    PA_LOG(QKDEBUG_DEBUG, "Queuing attach %u of %s to retry queue", info->cookie, info->short_name);
    bool was_empty = attach_retry_list.first == nullptr;
    info->retry.next = nullptr;
    info->retry.prev = attach_retry_list.last;
    if (attach_retry_list.last)
        attach_retry_list.last->retry.next = info;
    else
        attach_retry_list.first = info;
    attach_retry_list.last = info;
    info->flags |= QK_ATT_INFO_FLAG_RETRY_QUEUED;
    attach_retry_list_num++;
    if (was_empty && !attach_retry_timer)
        attach_retry_timer = dpa_platform_timer_start_periodic(qk_port_attach_retry_timer_hdlr, nullptr,
                                                              QK_ATTACH_RETRY_PERIOD_US, "qk_port_attach_retry_timer");
}

uint32_t qk_port_check_notify_state(qk_attach_info *info)
{
    if (info->flags & QK_ATT_INFO_FLAG_DESIRED_ACTIVE) {
        if (!(info->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED))
            return QK_NOTIFY_ATTACH;
        if (info->flags & QK_ATT_INFO_FLAG_UPDATE_PENDING)
            return QK_NOTIFY_ATTACH_UPDATE;
        if (info->flags & QK_ATT_INFO_FLAG_STATUS_PENDING)
            return QK_NOTIFY_PORT_STATUS;
        qk_port_dequeue_attach_retry(info);
        return QK_NOTIFY_NONE;
    }
    info->flags &= ~(QK_ATT_INFO_FLAG_UPDATE_PENDING | QK_ATT_INFO_FLAG_STATUS_PENDING);
    if (info->flags & QK_ATT_INFO_FLAG_CPM_ATTACHED)
        return QK_NOTIFY_DETACH;
    qk_port_dequeue_attach_retry(info);
    return QK_NOTIFY_NONE;
}

void qk_port_check_attach(qk_attach_info *info)
{
    const char *fn = "qk_port_check_attach";
    if (!info)
        return;
    uint32_t kind = qk_port_check_notify_state(info);
    if (kind == QK_NOTIFY_NONE || kind == QK_NOTIFY_PORT_STATUS)
        return;
    if (!(qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED)) {
        PA_LOG(QKDEBUG_DEBUG, "Skipping att %u notify state %u for %s: cpm not connected", info->cookie, kind,
               info->short_name);
        qk_port_dequeue_attach_retry(info);
        return;
    }
    if (cpm_sync_state_cntr != 0) {
        PA_LOG(QKDEBUG_DEBUG, "Skipping att %u notify state %u for %s: cpm sync in progress", info->cookie, kind,
               info->short_name);
    } else if (kind == QK_NOTIFY_ATTACH) {
        PA_LOG(QKDEBUG_DEBUG, "%s: CPM Attach for %s cookie %u", fn, qk_print_mac(cpm_mac_addr), info->cookie);
        qk_send_attach_pending_notify(info, cpm_node_addr);
    } else if (kind == QK_NOTIFY_ATTACH_UPDATE) {
        PA_LOG(QKDEBUG_DEBUG, "%s: CPM Attach Update for %s cookie %u", fn, qk_print_mac(cpm_mac_addr),
               info->cookie);
        qk_send_attach_update_pending_notify(info, cpm_node_addr);
    } else {
        PA_LOG(QKDEBUG_DEBUG, "%s: CPM Detach for %s cookie %u", fn, qk_print_mac(cpm_mac_addr), info->cookie);
        qk_send_detach_pending_notify(info, cpm_node_addr);
    }
    qk_port_queue_attach_retry(info);
}

namespace {

// One retry batch: a payload of count entries of one kind.
struct batch {
    uint32_t limit;
    uint32_t entry_size;
    uint32_t wanted = 0;
    uint8_t *buf = nullptr;
    uint32_t &count() { return *reinterpret_cast<uint32_t *>(buf); }
    uint8_t *slot(uint32_t i) { return buf + 4 + i * entry_size; }
};

void send_batch(uint32_t kind, batch &b)
{
    switch (kind) {
    case QK_NOTIFY_ATTACH:
        qk_send_att_pending_notify(reinterpret_cast<vim_hsw_attach_pending_notify_pld_t *>(b.buf), cpm_node_addr);
        break;
    case QK_NOTIFY_ATTACH_UPDATE:
        qk_send_att_update_pending_notify(reinterpret_cast<vim_hsw_att_update_notify_pld_t *>(b.buf), cpm_node_addr);
        break;
    case QK_NOTIFY_DETACH:
        qk_send_det_pending_notify(reinterpret_cast<vim_hsw_detach_pending_notify_pld_t *>(b.buf));
        break;
    default:
        qk_send_port_status_update_notify(reinterpret_cast<vim_hsw_port_status_update_pld_t *>(b.buf), cpm_node_addr);
        break;
    }
}

void fill_entry(uint32_t kind, batch &b, qk_attach_info *info)
{
    if (kind == QK_NOTIFY_PORT_STATUS) {
        // The filler appends and counts the entry itself.
        qk_set_vim_port_status_info(reinterpret_cast<vim_hsw_port_status_update_pld_t *>(b.buf), info);
        return;
    }
    uint8_t *e = b.slot(b.count());
    if (kind == QK_NOTIFY_ATTACH) {
        qk_set_vim_attach_pending_info(reinterpret_cast<vim_hsw_attach_pending_info_t *>(e), info);
    } else if (kind == QK_NOTIFY_ATTACH_UPDATE) {
        auto *u = reinterpret_cast<vim_hsw_att_update_info_t *>(e);
        u->if_index = info->if_index;
        u->cookie = info->cookie;
        u->upd_cookie = info->upd_cookie;
        if (info->att_data) {
            strncpy(u->vm_uuid, info->att_data->vm_uuid, sizeof u->vm_uuid - 1);
            u->uuid_type = info->att_data->uuid_type;
        }
    } else {
        auto *d = reinterpret_cast<vim_hsw_detach_pending_info_t *>(e);
        d->cookie = info->cookie;
        d->if_index = info->if_index;
    }
    b.count()++;
}

}  // namespace

int qk_port_attach_retry_timer_hdlr(void *)
{
    PA_LOG(QKDEBUG_DEBUG, "%s: cpm-connected=%s sync-delay=%u", "qk_port_attach_retry_timer_hdlr",
           (qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED) ? "true" : "false", (unsigned)cpm_sync_state_cntr);
    if (!(qkpa_flags & QK_PA_FLAG_CPM_IS_CONNECTED))
        return 0;
    if (cpm_sync_state_cntr > 0) {
        cpm_sync_state_cntr--;
        return 0;
    }
    qkpa_flags |= QK_PA_FLAG_RETRY_TIMER_ACTIVE;
    // Indexed by kind 1 to 4.
    batch b[5] = {{0, 0},
                  {QK_RETRY_BATCH_ATTACH, sizeof(vim_hsw_attach_pending_info_t)},
                  {QK_RETRY_BATCH_UPDATE, sizeof(vim_hsw_att_update_info_t)},
                  {QK_RETRY_BATCH_DETACH, sizeof(vim_hsw_detach_pending_info_t)},
                  {QK_RETRY_BATCH_STATUS, sizeof(vim_hsw_port_status_update_info_t)}};
    for (qk_attach_info *cur = attach_retry_list.first, *next; cur; cur = next) {
        next = cur->retry.next;
        uint32_t kind = qk_port_check_notify_state(cur);
        if (kind != QK_NOTIFY_NONE && !(cur->flags & QK_ATT_INFO_FLAG_NOTIFY_SENT) && b[kind].wanted < b[kind].limit)
            b[kind].wanted++;
    }
    for (uint32_t k = 1; k <= 4; k++)
        if (b[k].wanted) {
            uint32_t size = 4 + b[k].wanted * b[k].entry_size;
            b[k].buf = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, size));
            if (b[k].buf)
                memset(b[k].buf, 0, size);
        }
    for (qk_attach_info *cur = attach_retry_list.first, *next; cur; cur = next) {
        next = cur->retry.next;
        uint32_t kind = qk_port_check_notify_state(cur);
        if (kind == QK_NOTIFY_NONE)
            continue;
        if (cur->flags & QK_ATT_INFO_FLAG_NOTIFY_SENT) {
            cur->flags &= ~QK_ATT_INFO_FLAG_NOTIFY_SENT;
            continue;
        }
        batch &bt = b[kind];
        if (!bt.buf)
            continue;
        // A batch holds at most what was counted, and never more than its limit.
        if (bt.count() >= bt.wanted) {
            send_batch(kind, bt);
            bt.count() = 0;
        }
        fill_entry(kind, bt, cur);
        cur->flags |= QK_ATT_INFO_FLAG_NOTIFY_SENT;
        if (bt.count() == bt.limit) {
            send_batch(kind, bt);
            bt.count() = 0;
        }
    }
    for (uint32_t k = 1; k <= 4; k++)
        if (b[k].buf) {
            if (b[k].count())
                send_batch(k, b[k]);
            qk_heap_free(qk_agent_heap, b[k].buf);
        }
    qkpa_flags &= ~QK_PA_FLAG_RETRY_TIMER_ACTIVE;
    return 0;
}

void qk_fix_attach_slot(qk_attach_info *info, uint32_t slot)
{
    uint8_t type = 0;
    if (!info || if_index_get_type(info->if_index, &type) != IF_INDEX_OK)
        return;
    uint32_t ni = 0, ltl = 0;
    uint32_t lsp = info->att_data ? info->att_data->ls_port_num : 0xFFFFFFFFu;
    if (type == IF_INDEX_TYPE_LVETH) {
        uint16_t s = 0, port = 0, sub = 0;
        if_index_lveth_get_fields(info->if_index, &s, &port, &sub);
        if (s == slot)
            return;
        if_index_lveth_init(&ni, (uint16_t)slot, port, sub);
        ltl = qk_pa_veth_port_ltl(lsp);
    } else if (type == IF_INDEX_TYPE_HSW_ETH) {
        uint16_t m = 0, sub = 0;
        uint8_t port = 0;
        if_index_hsw_eth_get_fields(info->if_index, &m, &port, &sub);
        if (m == slot)
            return;
        if_index_hsw_eth_init(&ni, (uint16_t)slot, port, sub);
        ltl = qk_pa_phys_port_ltl(lsp);
    } else {
        return;
    }
    char name[16];
    snprintf_if_index_short(name, sizeof name, ni);
    PA_LOG(QKDEBUG_DEBUG, "Changing slot in attach %s to %s", info->short_name, name);
    if (attach_info_table)
        qk_int32hash_tbl_remove(attach_info_table, info->if_index);
    memcpy(info->short_name, name, sizeof info->short_name);
    info->short_name[sizeof info->short_name - 1] = 0;
    info->if_index = ni;
    table_add(info);
    qk_dpa_call_indirect1(QK_PA_OP_SET_PORT_IF_INDEX, ltl, QK_DPA_FLAG_IN, &ni, 4, nullptr);
    uint32_t count = sizeof name;
    if (qk_dpa_call_indirect1(QK_PA_OP_SET_PORT_IFNAME, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, name, 0,
                              &count) != QK_DPA_STATUS_OK)
        PA_LOG(QKDEBUG_WARNING, "Setting ifname %s failed for %d", name, (int)ltl);
}
