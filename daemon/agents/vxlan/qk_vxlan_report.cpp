// MAC reports to the supervisor (opcode 148558 to the forwarding manager):
// the two report lists, one message built from both, its sending, and the
// resumable walks of the MAC table that retry unconfirmed reports and send
// pending deletes.
#include <cstring>

#include "dpa_call.h"
#include "agents/port/qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_jhash.h"
#include "qk_mactext.h"
#include "qk_vxlan.h"

namespace {

template <typename T> T *entry_ptr(const qk_int32_list_entry_t *e)
{
    T *p = nullptr;
    memcpy(&p, e->data, sizeof p);
    return p;
}

vxlan_report_bd *find_bd(qk_int32_list_t *outer, uint32_t swbd)
{
    for (qk_int32_list_entry_t *e = outer->first; e && e->key <= swbd; e = e->next)
        if (e->key == swbd)
            return entry_ptr<vxlan_report_bd>(e);
    return nullptr;
}


uint32_t card_number(uint32_t *card)
{
    *card = 0;
    return qk_dpa_call_indirect1(VXLAN_OP_GET_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, card, sizeof *card, nullptr);
}

hsw_agents_mac_list_t *new_mac_list(uint32_t n)
{
    size_t size = sizeof(hsw_agents_mac_list_t) + (size_t)n * sizeof(hsw_agents_mac_entry_t);
    auto *l = static_cast<hsw_agents_mac_list_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
    if (l)
        memset(l, 0, size);
    return l;
}

void reset_cursor(qk_vxlan_cursor *c) { memset(c, 0, sizeof *c); }

}  // namespace

uint32_t vxlan_mac_key(const uint8_t *mac)
{
    return qk_jhash_mac(mac);
}

int vxlan_add_node_report_list(qk_vxlan_mac_node *node)
{
    uint32_t key = vxlan_mac_key(node->mac);
    if (qk_int32_list_find(&vxlan_report_list, node->bd)) {
        vxlan_report_bd *rec = nullptr;
        if (!qk_int32_list_get_data(&vxlan_report_list, node->bd, &rec) || !rec) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_SWBD_GET_FAIL %s Error getting swbd %d from list\n", __func__,
                      (int)node->bd);
            return 1;
        }
        if (qk_int32_list_add_data(&rec->list, key, &node) != 0) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_LIST_INSERT_FAIL %s Unable to add a new MAC node in vxlan_report_list for swbd %d\n",
                      __func__, (int)node->bd);
            return -1;
        }
        rec->count++;
        return 0;
    }
    auto *rec = static_cast<vxlan_report_bd *>(qk_heap_alloc(qk_agent_heap, sizeof(vxlan_report_bd)));
    if (!rec) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", __func__, (int)sizeof(vxlan_report_bd));
        return -12;
    }
    memset(rec, 0, sizeof *rec);
    rec->swbd = node->bd;
    qk_int32_list_create_data(&rec->list, sizeof(void *), vxlan_mac_mempool);
    if (qk_int32_list_add_data(&vxlan_report_list, node->bd, &rec) != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_LIST_INSERT_FAIL %s Unable to add a new swbd %d node in vxlan_report_list\n",
                  __func__, (int)node->bd);
        qk_int32_list_destroy(&rec->list);
        qk_heap_free(qk_agent_heap, rec);
        return -1;
    }
    if (qk_int32_list_add_data(&rec->list, key, &node) != 0) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_LIST_INSERT_FAIL %s Unable to add a new MAC node in vxlan_report_list for swbd %d\n",
                  __func__, (int)node->bd);
        qk_int32_list_remove(&vxlan_report_list, node->bd);
        qk_int32_list_destroy(&rec->list);
        qk_heap_free(qk_agent_heap, rec);
        return -1;
    }
    rec->count = 1;
    num_swbds++;
    return 0;
}

uint32_t vxlan_get_global_if_index(qk_vxlan_mac_node *node)
{
    if (node->gif)
        return node->gif;
    uint32_t veth = 0;
    if (qk_lveth_to_veth(node->lif, &veth) != 0 || veth == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Failed to get global ifindex\n", __func__);
        return 0;
    }
    node->gif = veth;
    return veth;
}

int vxlan_copy_mac_node(hsw_agents_mac_entry_t *entry, qk_vxlan_mac_node *node)
{
    entry->if_index = node->gif;
    memcpy(entry->mac, node->mac, 6);
    if (!(node->flags & LOCAL_ADD)) {
        entry->f42 = VXLAN_SUBOP_DELETE;
        entry->ip = node->vtep_addr;
        VXLAN_LOG(QKDEBUG_DEBUG, "Set DELETE flag\n");
        return 0;
    }
    if (node->flags & NO_VTEP_REPORT) {
        entry->f42 = VXLAN_SUBOP_DELETE;
        memset(&entry->ip, 0, sizeof entry->ip);
        VXLAN_LOG(QKDEBUG_DEBUG, "Set DELETE flag for no vtep case\n");
        return 0;
    }
    entry->f42 = VXLAN_SUBOP_INSERT;
    entry->ip = node->vtep_addr;
    VXLAN_LOG(QKDEBUG_DEBUG, "Set INSERT flag\n");
    if (entry->if_index == 0)
        entry->if_index = vxlan_get_global_if_index(node);
    if (entry->if_index == 0) {
        const uint8_t *m = node->mac;
        VXLAN_LOG(QKDEBUG_ERROR, "Ifindex is 0 for  %s bd %d\n", qk_mac_str(m).s, (int)node->bd);
        return 1;
    }
    if (node->vm_ip_count) {
        size_t size = sizeof(hsw_agents_ip_list_t) + (size_t)node->vm_ip_count * sizeof(inet_addr_t);
        auto *ips = static_cast<hsw_agents_ip_list_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
        if (!ips) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s Not enough memory in qk_agent_heap to send list of IPs\n",
                      __func__);
            return 1;
        }
        memset(ips, 0, size);
        uint32_t n = 0;
        for (qk_vxlan_vm_ip_node *ip = node->vm_ip_list; ip && n < node->vm_ip_count; ip = ip->next)
            vxlan_set_ipv4(&ips->ips[n++], vxlan_ipv4(ip->ip));
        ips->ip_count = n;
        entry->vm_ip_list = ips;
    }
    return 0;
}

int vxlan_copy_list_request(hsw_agents_mac_update_t **out)
{
    *out = nullptr;
    uint32_t n = num_swbds + missing_swbds;
    if (n == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "No SWBD to be sent to CPM %s\n", __func__);
        return 0;
    }
    size_t size = sizeof(hsw_agents_mac_update_t) + (size_t)n * sizeof(hsw_agents_swbd_mac_list_t);
    auto *msg = static_cast<hsw_agents_mac_update_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)size));
    if (!msg) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s qkvxlan heap alloc failed, size %d\n", __func__, (int)size);
        vxlan_destroy_list();
        return -12;
    }
    memset(msg, 0, size);
    uint32_t card = 0;
    uint32_t st = card_number(&card);
    if (st != QK_DPA_STATUS_OK) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_DP_API_FAIL %s Unable to retrieve HSW card number\n", __func__);
        vxlan_destroy_list();
        hsw_agents_free_mac_update(msg);
        return (int)st;
    }
    int rc = 0;
    uint32_t filled = 0;
    for (qk_int32_list_entry_t *e = vxlan_report_list.first; e && rc == 0; e = e->next) {
        vxlan_report_bd *rec = entry_ptr<vxlan_report_bd>(e);
        if (!rec || filled >= n) {
            rc = 1;
            break;
        }
        hsw_agents_mac_list_t *list = new_mac_list(rec->count);
        if (!list) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s qkvxlan heap alloc failed,size %d\n", __func__,
                      (int)(4 + 44 * rec->count));
            rc = -12;
            break;
        }
        uint32_t k = 0;
        for (qk_int32_list_entry_t *m = rec->list.first; m && k < rec->count; m = m->next) {
            qk_vxlan_mac_node *node = entry_ptr<qk_vxlan_mac_node>(m);
            if (!node || vxlan_copy_mac_node(&list->macs[k], node) != 0) {
                VXLAN_LOG(QKDEBUG_ERROR, "vxlan_copy_mac_node failed\n");
                list->mac_count = k + 1;
                hsw_agents_mac_list_free(list);
                list = nullptr;
                rc = 1;
                break;
            }
            list->macs[k].f186 = card;
            node->report_tick = num_update_timer_interval;
            k++;
        }
        if (!list)
            break;
        if (k == 0) {
            hsw_agents_mac_list_free(list);
            continue;
        }
        list->mac_count = k;
        msg->swbds[filled].swbd = rec->swbd;
        msg->swbds[filled].mac_list = list;
        msg->swbd_count = ++filled;
    }
    for (qk_int32_list_entry_t *e = mac_report_list.first; e && rc == 0; e = e->next) {
        vxlan_report_bd *rec = entry_ptr<vxlan_report_bd>(e);
        if (!rec || filled >= n)
            break;
        hsw_agents_mac_list_t *list = new_mac_list(rec->count);
        if (!list) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s qkvxlan heap alloc failed,size %d\n", __func__,
                      (int)(4 + 44 * rec->count));
            rc = -12;
            break;
        }
        uint32_t k = 0;
        for (qk_int32_list_entry_t *m = rec->list.first; m && k < rec->count; m = m->next) {
            const missing_mac_rec *miss = entry_ptr<missing_mac_rec>(m);
            if (!miss)
                continue;
            missing_mac_copy_node(&list->macs[k], miss);
            list->macs[k].f186 = card;
            k++;
        }
        if (k == 0) {
            hsw_agents_mac_list_free(list);
            continue;
        }
        list->mac_count = k;
        msg->swbds[filled].swbd = rec->swbd;
        msg->swbds[filled].mac_list = list;
        msg->swbd_count = ++filled;
    }
    VXLAN_LOG(QKDEBUG_DEBUG, "Total number of BDs informed to CPM %d\n", (int)filled);
    vxlan_destroy_list();
    // Every queued node left the table before the report was built: no
    // message.
    if (rc != 0 || filled == 0) {
        hsw_agents_free_mac_update(msg);
        return rc;
    }
    *out = msg;
    return 0;
}

int vxlan_send_report(hsw_agents_mac_update_t *msg, const qk_vxlan_cursor *cursor)
{
    auto *cookie = static_cast<hsw_agents_hsw_mac_cookie_t *>(
        qk_heap_alloc(qk_agent_heap, sizeof(hsw_agents_hsw_mac_cookie_t)));
    if (!cookie) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s Heap alloc failed, size %lu\n", __func__,
                  (unsigned long)sizeof(hsw_agents_hsw_mac_cookie_t));
        hsw_agents_free_mac_update(msg);
        return -12;
    }
    memset(cookie, 0, sizeof *cookie);
    cookie->interval = num_update_timer_interval;
    if (cursor) {
        cookie->f186 = cursor->bucket;
        memcpy(cookie->mac, cursor->mac, 6);
    }
    msg->cookie_kind = HSW_AGENTS_COOKIE_HSW;
    msg->cookie_size = HSW_AGENTS_HSW_COOKIE_SIZE;
    msg->cookie = cookie;
    void *buf = nullptr;
    int32_t len = 0;
    int rc = 0;
    if (hsw_agents_build_mac_update(msg, &buf, &len) != 0 || !buf) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_TLV_ERR %s(struct to tlv failed)\n", __func__);
        rc = 1;
    } else {
        int s = qk_agent_send_notification(HZQ_OPC_HSW_MGR_HSW_MAC_UPDATE, VXLAN_FWM_SAP, buf, (uint32_t)len, 0);
        if (s < 0) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_SEND_ERR %s(Sending of HZQ_OPC_HSW_MGR_HSW_MAC_UPDATE failed)\n",
                      __func__);
            rc = s;
        }
    }
    if (buf)
        hsw_agents_free_msg_data(buf, len);
    hsw_agents_free_mac_update(msg);
    return rc;
}

int vxlan_inform_mac_cpm(void)
{
    hsw_agents_mac_update_t *msg = nullptr;
    int rc = vxlan_copy_list_request(&msg);
    if (rc != 0 || !msg)
        return rc;
    return vxlan_send_report(msg, nullptr);
}

int vxlan_get_macs(uint32_t max, qk_vxlan_cursor *cursor, uint32_t *count, uint32_t walk_type)
{
    if (!cursor || !count)
        return 1;
    *count = 0;
    if (!cpm_report_tbl.buckets || cursor->bucket >= cpm_report_tbl.count) {
        reset_cursor(cursor);
        return 0;
    }
    uint32_t seen = 0, queued = 0;
    const uint32_t first = cursor->bucket;
    uint8_t from_mac[6];
    memcpy(from_mac, cursor->mac, 6);
    for (uint32_t b = first; b < cpm_report_tbl.count; b++) {
        qk_vxlan_mac_bucket *bk = &cpm_report_tbl.buckets[b];
        if (bk->node_count == 0 || bk->report_count == 0)
            continue;
        for (qk_vxlan_mac_node *n = bk->head, *next; n; n = next) {
            next = n->next;
            bool counted = true;
            if (b == first && first != 0 && memcmp(n->mac, from_mac, 6) <= 0) {
                // already seen
            } else if (walk_type == VXLAN_WALK_RETRY) {
                if (!(n->flags & REPORT_CPM))
                    continue;
                if ((n->flags & (LOCAL_ADD | ATTACH_WAIT)) == (LOCAL_ADD | ATTACH_WAIT)) {
                    uint32_t veth = 0;
                    if (qk_lveth_to_veth(n->lif, &veth) != 0 || veth == 0) {
                        VXLAN_LOG(QKDEBUG_DEBUG,
                                  "ATTACH WAIT set on MAC. Check if interface attached fine before sending to CPM\n");
                        continue;
                    }
                    n->flags &= (uint16_t)~ATTACH_WAIT;
                    n->gif = veth;
                    n->report_tick = 0;
                    VXLAN_LOG(QKDEBUG_DEBUG, "Resetting ATTACH_WAIT for lveth 0x%x.global if_index 0x%x\n", n->lif,
                              veth);
                }
                if (n->report_tick == 0 && !(n->flags & LOCAL_ADD))
                    continue;
                if (n->report_tick != 0 && num_update_timer_interval - n->report_tick < vxlan_retry_intvl) {
                    // not due yet
                } else {
                    n->retries++;
                    if (n->retries > VXLAN_DELETE_TRIES && !(n->flags & LOCAL_ADD)) {
                        const uint8_t *m = n->mac;
                        VXLAN_LOG(QKDEBUG_DEBUG,
                                  "Deleting the MAC as no response from CPM after  %s bd %d\n",
                                  qk_mac_str(m).s, (int)n->bd);
                        VXLAN_LOG(QKDEBUG_DEBUG, " %d tries \n", (int)n->retries);
                        vxlan_node_delete(n->mac, n->bd);
                        continue;
                    }
                    counted = false;
                }
            } else if (walk_type == VXLAN_WALK_DELETE) {
                if ((n->flags & (REPORT_CPM | LOCAL_ADD)) == REPORT_CPM && n->report_tick == 0)
                    counted = false;
            }
            if (!counted) {
                int rc = vxlan_add_node_report_list(n);
                if (rc != 0) {
                    *count = queued;
                    return rc;
                }
                queued++;
                if (queued == max) {
                    if (max == total_report_cpm_count) {
                        VXLAN_LOG(QKDEBUG_DEBUG, "All MACs that need to be updated to CPM are read\n");
                        reset_cursor(cursor);
                    } else {
                        cursor->bucket = b;
                        memcpy(cursor->mac, n->mac, 6);
                    }
                    *count = max;
                    return 0;
                }
            }
            if (++seen == VXLAN_WALK_BUDGET) {
                cursor->bucket = b;
                memcpy(cursor->mac, n->mac, 6);
                *count = queued;
                return 0;
            }
        }
    }
    reset_cursor(cursor);
    *count = queued;
    return 0;
}

int vxlan_retry_timer_handler(void)
{
    if (!cpm_online || total_report_cpm_count == 0)
        return 0;
    uint32_t max = total_report_cpm_count < VXLAN_REPORT_MAX ? total_report_cpm_count : VXLAN_REPORT_MAX;
    qk_vxlan_cursor cursor = cpm_report_tbl.retry_cursor;
    uint32_t count = 0;
    int rc = vxlan_get_macs(max, &cursor, &count, VXLAN_WALK_RETRY);
    cpm_report_tbl.retry_cursor = cursor;
    if (rc != 0) {
        vxlan_destroy_list();
        return rc;
    }
    hsw_agents_mac_update_t *msg = nullptr;
    rc = vxlan_copy_list_request(&msg);
    if (rc != 0 || !msg)
        return rc;
    if (count == 0) {
        hsw_agents_free_mac_update(msg);
        return 0;
    }
    return vxlan_send_report(msg, &cursor);
}

void vxlan_report_list_forget(const qk_vxlan_mac_node *node)
{
    vxlan_report_bd *rec = vxlan_report_list.pool ? find_bd(&vxlan_report_list, node->bd) : nullptr;
    if (!rec)
        return;
    uint32_t key = vxlan_mac_key(node->mac);
    for (qk_int32_list_entry_t *e = rec->list.first; e && e->key <= key; e = e->next)
        if (e->key == key) {
            if (entry_ptr<qk_vxlan_mac_node>(e) == node)
                qk_int32_list_remove(&rec->list, key);
            return;
        }
}
