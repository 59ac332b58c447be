// The VXLAN update timer (every 100 ms while MAC distribution is on): per
// tick at most 50 missing MACs and 300 MACs in all from the data path, the
// retry walk every 50 ticks, the delete walk with the room left, one report,
// and the timer's own stop once asked and idle.
#include <cstring>
#include <ctime>

#include "dpa_call.h"
#include "aipc/dpa_platform_timer.h"
#include "agents/port/qk_portagent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "qk_mactext.h"
#include "qk_vxlan.h"

namespace {

constexpr uint32_t RETRY_EVERY = 50, MISSING_MAX = 50, READY_TICKS = 20, NO_DELETE_TICKS = 5, HB_PASSES = 100;

uint32_t exchange(uint16_t op, vxlan_dp_mac_buf *buf, uint32_t want)
{
    buf->count = want;
    uint32_t bytes = sizeof *buf;
    return qk_dpa_call_indirect1(op, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &bytes);
}

bool cursor_at_start(const qk_vxlan_cursor &c)
{
    static const uint8_t zero[6] = {};
    return c.bucket == 0 && memcmp(c.mac, zero, 6) == 0;
}

int delete_walk(uint32_t max)
{
    VXLAN_LOG(QKDEBUG_DEBUG, "Delete MACs to be sent to CPM\n");
    qk_vxlan_cursor cursor = cpm_report_tbl.delete_cursor;
    uint32_t count = 0;
    int rc = vxlan_get_macs(max, &cursor, &count, VXLAN_WALK_DELETE);
    if (rc != 0)
        return rc;
    cpm_report_tbl.delete_cursor = cursor;
    VXLAN_LOG(QKDEBUG_DEBUG, "Read %d delete MACs to be sent to CPM\n", (int)count);
    if (cursor_at_start(cursor)) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Walked to the complete hash table and read all delete MACs\n");
        delete_notif_rx = 0;
    }
    num_intv_no_delete = 0;
    return 0;
}

// Queues a node for the report when it may go: no attach wait and a
// supervisor online. Every queuing step sets the batch mark.
int queue(qk_vxlan_mac_node *n, bool *mark)
{
    *mark = true;
    if ((n->flags & ATTACH_WAIT) || !cpm_online)
        return 0;
    return vxlan_add_node_report_list(n);
}

void derive_gif(qk_vxlan_mac_node *n)
{
    uint32_t veth = 0;
    if (qk_lveth_to_veth(n->lif, &veth) == 0 && veth != 0) {
        n->gif = veth;
        n->flags &= (uint16_t)~ATTACH_WAIT;
    } else {
        VXLAN_LOG(QKDEBUG_DEBUG, "Setting ATTACH_WAIT for lveth 0x%x\n", n->lif);
        n->flags |= ATTACH_WAIT;
    }
}

}  // namespace

int vxlan_update_dp_mac(vxlan_dp_mac_buf *buf)
{
    bool mark = false;
    uint32_t n = buf->count < VXLAN_DP_BATCH ? buf->count : VXLAN_DP_BATCH;
    for (uint32_t i = 0; i < n; i++) {
        const vxlan_dp_mac_entry &e = buf->e[i];
        const uint8_t *m = e.mac;
        qk_vxlan_mac_node *node = vxlan_node_lookup(e.mac, e.swbd);
        if (node && node->lif == e.if_index && (node->flags & LOCAL_ADD)) {
            if (mark) {
                int rc = queue(node, &mark);
                if (rc != 0)
                    return rc;
            }
            continue;
        }
        if (node) {
            node->flags |= LOCAL_ADD;
            node->flags &= (uint16_t)~(NO_VTEP_REPORT | DELETE_REPORT);
            uint32_t vtep = 0;
            vxlan_get_vtep_ip(e.mac, &vtep);
            vxlan_set_ipv4(&node->vtep_addr, vtep);
            if (vtep) {
                VXLAN_LOG(QKDEBUG_DEBUG, "Could retrieve the VTEP IP for MAC. Should inform CPM\n");
                vxlan_set_report_cpm_flag(node);
                mark = true;
            }
            node->report_tick = 0;
            node->retries = 0;
            node->lif = e.if_index;
            node->gif = 0;
            derive_gif(node);
            if (mark) {
                int rc = queue(node, &mark);
                if (rc != 0)
                    return rc;
            }
            continue;
        }
        VXLAN_LOG(QKDEBUG_DEBUG, "MAC needs to be added to DPA vxlan table  %s bd %d\n", qk_mac_str(m).s, (int)e.swbd);
        node = vxlan_node_alloc();
        if (!node) {
            VXLAN_LOG(QKDEBUG_ERROR, "Node Alloc failed for MAC %s bd %d\n", qk_mac_str(m).s, (int)e.swbd);
            return -12;
        }
        node->lif = e.if_index;
        derive_gif(node);
        node->flags |= LOCAL_ADD;
        node->bd = e.swbd;
        memcpy(node->mac, e.mac, 6);
        uint32_t vtep = 0;
        vxlan_get_vtep_ip(e.mac, &vtep);
        vxlan_set_ipv4(&node->vtep_addr, vtep);
        int rc = vxlan_node_insert(node, e.swbd);
        if (rc != 0) {
            vxlan_node_free(node);
            return rc;
        }
        VXLAN_LOG(QKDEBUG_DEBUG, "MAC added to DPA vxlan table  %s bd %d\n", qk_mac_str(m).s, (int)e.swbd);
        if (vtep)
            vxlan_set_report_cpm_flag(node);
        if (vtep || mark) {
            rc = queue(node, &mark);
            if (rc != 0)
                return rc;
        }
    }
    return 0;
}

int vxlan_update_missing_mac(vxlan_dp_mac_buf *buf)
{
    if (!buf) {
        VXLAN_LOG(QKDEBUG_ERROR, "%s:, mac_list is NULL\n", __func__);
        return 1;
    }
    uint32_t n = buf->count < VXLAN_DP_BATCH ? buf->count : VXLAN_DP_BATCH;
    for (uint32_t i = 0; i < n; i++) {
        auto *rec = static_cast<missing_mac_rec *>(qk_heap_alloc(qk_agent_heap, sizeof(missing_mac_rec)));
        if (!rec) {
            VXLAN_LOG(QKDEBUG_ERROR, "%s: entry node is null\n", __func__);
            return -12;
        }
        *rec = buf->e[i];
        const uint8_t *m = rec->mac;
        VXLAN_LOG(QKDEBUG_DEBUG, "Missing MAC needs to be added to DPA table  %s bd %d\n",
                  qk_mac_str(m).s, (int)rec->swbd);
        if (!cpm_online) {
            qk_heap_free(qk_agent_heap, rec);
            continue;
        }
        uint32_t key = vxlan_mac_key(rec->mac);
        vxlan_report_bd *bd = nullptr;
        for (qk_int32_list_entry_t *e = mac_report_list.first; e && e->key <= rec->swbd; e = e->next)
            if (e->key == rec->swbd)
                memcpy(&bd, e->data, sizeof bd);
        if (bd) {
            void *old = nullptr;
            qk_int32_list_get_data(&bd->list, key, &old);
            if (qk_int32_list_add_data(&bd->list, key, &rec) != 0) {
                VXLAN_LOG(QKDEBUG_ERROR,
                          "VXLAN_LIST_INSERT_FAIL %s Unable to add a new MAC node in mac_report_list for swbd %d\n",
                          __func__, (int)rec->swbd);
                qk_heap_free(qk_agent_heap, rec);
                return -1;
            }
            // The record a replaced key pointed to.
            if (old)
                qk_heap_free(qk_agent_heap, old);
            bd->count++;
            continue;
        }
        bd = static_cast<vxlan_report_bd *>(qk_heap_alloc(qk_agent_heap, sizeof(vxlan_report_bd)));
        if (!bd) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", __func__,
                      (int)sizeof(vxlan_report_bd));
            qk_heap_free(qk_agent_heap, rec);
            return -12;
        }
        memset(bd, 0, sizeof *bd);
        bd->swbd = rec->swbd;
        qk_int32_list_create_data(&bd->list, sizeof(void *), missing_mac_mempool);
        if (qk_int32_list_add_data(&mac_report_list, rec->swbd, &bd) != 0) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_LIST_INSERT_FAIL %s Unable to add a new swbd %d node in mac_report_list\n",
                      __func__, (int)rec->swbd);
            qk_int32_list_destroy(&bd->list);
            qk_heap_free(qk_agent_heap, bd);
            qk_heap_free(qk_agent_heap, rec);
            return -1;
        }
        if (qk_int32_list_add_data(&bd->list, key, &rec) != 0) {
            qk_int32_list_remove(&mac_report_list, rec->swbd);
            qk_int32_list_destroy(&bd->list);
            qk_heap_free(qk_agent_heap, bd);
            qk_heap_free(qk_agent_heap, rec);
            return -1;
        }
        bd->count = 1;
        missing_swbds++;
        VXLAN_LOG(QKDEBUG_DEBUG, " %d Number of MACs in missing list for swbd %d\n", (int)bd->count, (int)rec->swbd);
        VXLAN_LOG(QKDEBUG_DEBUG, " %d Number of SWBDs in missing list \n", (int)missing_swbds);
    }
    return 0;
}

int vxlan_update_timer_handler(void *)
{
    int result = 0;
    num_update_timer_interval++;
    if (num_update_timer_interval % RETRY_EVERY == 0) {
        int rc = vxlan_retry_timer_handler();
        if (rc != 0) {
            VXLAN_LOG(QKDEBUG_ERROR, "%s: retry handler process failed, rc=%x\n", __func__, (unsigned)rc);
            result = rc;
        }
    }
    auto *buf = static_cast<vxlan_dp_mac_buf *>(qk_heap_alloc(qk_agent_heap, sizeof(vxlan_dp_mac_buf)));
    if (!buf) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s qkvxlan heap alloc failed, size %d\n", __func__,
                  (int)sizeof(vxlan_dp_mac_buf));
        return -12;
    }
    memset(buf, 0, sizeof *buf);
    uint32_t stamp = (uint32_t)time(nullptr), total = 0, learned = 0;
    if (cpm_online == 1) {
        for (uint32_t pass = 1;; pass++) {
            if (pass % HB_PASSES == 0)
                qk_demux_check_n_send_cpm_heartbeat(&stamp);
            if (exchange(VXLAN_OP_LEARN_GET_MAC_ENTRIES, buf, MISSING_MAX - total) != QK_DPA_STATUS_OK) {
                VXLAN_LOG(QKDEBUG_ERROR, "Call to DP to get MACs failed\n");
                qk_heap_free(qk_agent_heap, buf);
                vxlan_destroy_list();
                return 1;
            }
            if (buf->count == 0)
                break;
            uint32_t got = buf->count < MISSING_MAX - total ? buf->count : MISSING_MAX - total;
            buf->count = got;
            int rc = vxlan_update_missing_mac(buf);
            if (rc != 0) {
                qk_heap_free(qk_agent_heap, buf);
                vxlan_destroy_list();
                return rc;
            }
            total += got;
            if (total >= MISSING_MAX)
                break;
        }
    }
    memset(buf, 0, sizeof *buf);
    bool ready_check = true;
    for (uint32_t pass = 1; total < VXLAN_REPORT_MAX; pass++) {
        if (pass % HB_PASSES == 0)
            qk_demux_check_n_send_cpm_heartbeat(&stamp);
        uint32_t want = VXLAN_REPORT_MAX - total < VXLAN_DP_BATCH ? VXLAN_REPORT_MAX - total : VXLAN_DP_BATCH;
        if (exchange(VXLAN_OP_MAC_LEARN_BULK_EXPORT, buf, want) != QK_DPA_STATUS_OK) {
            VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_DP_API_FAIL %s Call to DP to get MACs failed\n", __func__);
            result = 1;
            ready_check = false;
            break;
        }
        if (buf->count == 0)
            break;
        uint32_t got = buf->count < want ? buf->count : want;
        buf->count = got;
        int rc = vxlan_update_dp_mac(buf);
        if (rc != 0) {
            result = rc;
            ready_check = false;
            break;
        }
        learned += got;
        total += got;
    }
    if (ready_check && !dpa_ready && learned == 0 && num_update_timer_interval >= READY_TICKS) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Setting dpa ready\n", __func__);
        dpa_ready = 1;
    }
    if (total != 0 || delete_notif_rx) {
        int phase = 0;
        if (delete_notif_rx == 1) {
            if (total == VXLAN_REPORT_MAX)
                num_intv_no_delete++;
            else
                phase = delete_walk(VXLAN_REPORT_MAX - total);
        }
        if (phase == 0 && (num_swbds || missing_swbds))
            phase = vxlan_inform_mac_cpm();
        if (phase == 0 && delete_notif_rx == 1 && num_intv_no_delete >= NO_DELETE_TICKS) {
            phase = delete_walk(VXLAN_REPORT_MAX);
            if (phase == 0 && num_swbds)
                phase = vxlan_inform_mac_cpm();
        }
        if (result == 0)
            result = phase;
    } else if (vxlan_timer_state == 2 && total_report_cpm_count == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "%s: Stop vxlan update timer\n", __func__);
        dpa_platform_timer_cancel_from_timeout(vxlan_update_timer);
        vxlan_update_timer = 0;
        vxlan_timer_state = 0;
    }
    // What a failed step left queued goes; the nodes keep their flags.
    vxlan_destroy_list();
    qk_heap_free(qk_agent_heap, buf);
    return result;
}
