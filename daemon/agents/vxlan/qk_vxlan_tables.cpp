// The VXLAN agent's MAC table (one node per domain and MAC it reports or
// installs, chains in (bd, MAC) order) and its per-domain version table,
// with the counters of pending reports kept in step.
#include <cstring>

#include "qk_mactext.h"
#include "qk_vxlan_agent.h"
#include "qk_keyhash.h"
#include "qk_vxlan.h"

qk_vxlan_mac_table cpm_report_tbl;
qk_vxlan_version_table vtep_mac_version_tbl;

uint32_t cpm_online, total_report_cpm_count, num_update_timer_interval, vxlan_timer_state;
uint64_t vxlan_update_timer;
uint32_t vxlan_retry_intvl = 600;
uint32_t num_act_vtep_xfaces;
qk_vxlan_vtep_entry vtep_entry[VXLAN_MAX_VTEPS];
qk_int32_list_t vxlan_report_list, mac_report_list;
uint32_t num_swbds, missing_swbds;
uint32_t dpa_ready, delete_notif_rx, num_intv_no_delete;
uint32_t get_mac_txnid, get_vtep_txnid, get_mac_sent, get_vtep_sent;
uint32_t mac_mismatch_syslog_sent, vtep_mismatch_syslog_sent, global_mac_version_msg_count,
    global_vtep_version_msg_count;

namespace {

void no_buckets(void) { VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM No memory assigned for slot no. %d\n", 0); }

// Chain order: bd ascending, then the MAC bytewise.
int node_cmp(const qk_vxlan_mac_node *n, uint32_t bd, const uint8_t *mac)
{
    if (n->bd != bd)
        return n->bd < bd ? -1 : 1;
    return memcmp(n->mac, mac, 6);
}

}  // namespace

void *vxlan_pool_take(qk_mempool_t *pool)
{
    if (!pool)
        return nullptr;
    void *o = qk_mempool_alloc(pool);
    if (o)
        memset(o, 0, pool->objsize);
    return o;
}

void vxlan_pool_give(qk_mempool_t *pool, void *object)
{
    if (pool && object)
        qk_mempool_free(pool, object);
}

uint32_t vxlan_ipv4(const inet_addr_t &a)
{
    uint32_t v;
    memcpy(&v, a.addr, 4);
    return v;
}

void vxlan_set_ipv4(inet_addr_t *a, uint32_t ipv4)
{
    memset(a, 0, sizeof *a);
    a->family = 1;
    memcpy(a->addr, &ipv4, 4);
}

uint32_t vxlan_hash(uint32_t bd, const uint8_t *mac)
{
    if (!mac) {
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_DATA %s: addr NULL \n", __func__);
        return 0;
    }
    return polyhash(bd, (uint32_t)mac[2] << 8 | mac[3], (uint32_t)mac[4] << 8 | mac[5]) & 0x7f;
}

qk_vxlan_mac_bucket *vxlan_bucket_of(const qk_vxlan_mac_node *node)
{
    if (!cpm_report_tbl.buckets)
        return nullptr;
    return &cpm_report_tbl.buckets[vxlan_hash(node->bd, node->mac) & cpm_report_tbl.mask];
}

qk_vxlan_mac_node *vxlan_node_alloc(void)
{
    auto *n = static_cast<qk_vxlan_mac_node *>(vxlan_pool_take(vxlan_mempool));
    if (!n)
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s failed, size %d\n", __func__, (int)sizeof(qk_vxlan_mac_node));
    return n;
}

void vxlan_node_free(qk_vxlan_mac_node *node)
{
    if (!node)
        return;
    for (qk_vxlan_vm_ip_node *ip = node->vm_ip_list, *next; ip; ip = next) {
        next = ip->next;
        vxlan_pool_give(vxlan_ip_mempool, ip);
    }
    vxlan_pool_give(vxlan_mempool, node);
}

int vxlan_node_insert(qk_vxlan_mac_node *node, uint32_t bd)
{
    if (!cpm_report_tbl.buckets) {
        no_buckets();
        return 1;
    }
    qk_vxlan_mac_bucket *b = &cpm_report_tbl.buckets[vxlan_hash(bd, node->mac) & cpm_report_tbl.mask];
    qk_vxlan_mac_node **at = &b->head;
    for (; *at; at = &(*at)->next) {
        int c = node_cmp(*at, bd, node->mac);
        if (c == 0)
            return 17;
        if (c > 0)
            break;
    }
    node->next = *at;
    *at = node;
    b->node_count++;
    return 0;
}

qk_vxlan_mac_node *vxlan_node_lookup(const uint8_t *mac, uint32_t bd)
{
    if (!cpm_report_tbl.buckets) {
        no_buckets();
        return nullptr;
    }
    for (qk_vxlan_mac_node *n = cpm_report_tbl.buckets[vxlan_hash(bd, mac) & cpm_report_tbl.mask].head; n;
         n = n->next)
        if (n->bd == bd && memcmp(n->mac, mac, 6) == 0)
            return n;
    VXLAN_LOG(QKDEBUG_DEBUG, "Lookup Failed  %s bd %d\n", qk_mac_str(mac).s, (int)bd);
    return nullptr;
}

void vxlan_node_destroy(qk_vxlan_mac_node *node)
{
    vxlan_report_list_forget(node);
    if (qk_vxlan_mac_bucket *b = vxlan_bucket_of(node))
        for (qk_vxlan_mac_node **at = &b->head; *at; at = &(*at)->next)
            if (*at == node) {
                *at = node->next;
                break;
            }
    vxlan_node_free(node);
}

void vxlan_node_delete(const uint8_t *mac, uint32_t bd)
{
    qk_vxlan_mac_node *n = vxlan_node_lookup(mac, bd);
    if (!n)
        return;
    qk_vxlan_mac_bucket *b = vxlan_bucket_of(n);
    b->node_count--;
    if (n->flags & REPORT_CPM) {
        total_report_cpm_count--;
        b->report_count--;
    }
    vxlan_node_destroy(n);
}

void vxlan_set_report_cpm_flag(qk_vxlan_mac_node *node)
{
    if (!(node->flags & REPORT_CPM)) {
        node->flags |= REPORT_CPM;
        total_report_cpm_count++;
        if (qk_vxlan_mac_bucket *b = vxlan_bucket_of(node))
            b->report_count++;
    }
    node->report_tick = 0;
    node->retries = 0;
}

void vxlan_clear_report_flag(qk_vxlan_mac_node *node)
{
    if (!(node->flags & REPORT_CPM))
        return;
    node->flags &= (uint16_t)~REPORT_CPM;
    if (qk_vxlan_mac_bucket *b = vxlan_bucket_of(node))
        b->report_count--;
    total_report_cpm_count--;
}

void vxlan_delete_all_cpm_macs(void)
{
    if (!cpm_report_tbl.buckets)
        return;
    for (uint32_t i = 0; i < cpm_report_tbl.count; i++)
        for (qk_vxlan_mac_node *n = cpm_report_tbl.buckets[i].head; n; n = n->next) {
            if (vxlan_ipv4(n->vtep_addr) == 0)
                continue;
            vxlan_set_ipv4(&n->vtep_addr, 0);
            if (n->flags & LOCAL_ADD) {
                n->flags |= NO_VTEP_REPORT;
                vxlan_set_report_cpm_flag(n);
            }
        }
}

void missing_mac_copy_node(hsw_agents_mac_entry_t *entry, const missing_mac_rec *missing)
{
    entry->if_index = 0;
    memcpy(entry->mac, missing->mac, 6);
    entry->f42 = VXLAN_SUBOP_GET_MAC;
    VXLAN_LOG(QKDEBUG_DEBUG, "Set GET_MAC flag\n");
}

// ---- version table

uint32_t vxlan_version_hash(uint32_t swbd) { return swbd & 0x7f; }

qk_vxlan_version_node *vxlan_version_node_alloc(void)
{
    auto *n = static_cast<qk_vxlan_version_node *>(vxlan_pool_take(vxlan_version_mempool));
    if (!n)
        VXLAN_LOG(QKDEBUG_ERROR, "VXLAN_NO_MEM %s failed, size %d\n", __func__, (int)sizeof(qk_vxlan_version_node));
    return n;
}

int vxlan_version_node_insert(qk_vxlan_version_node *node)
{
    if (!vtep_mac_version_tbl.buckets) {
        no_buckets();
        return 1;
    }
    qk_vxlan_version_bucket *b = &vtep_mac_version_tbl.buckets[vxlan_version_hash(node->swbd)];
    qk_vxlan_version_node **at = &b->head;
    while (*at && (*at)->swbd <= node->swbd)
        at = &(*at)->next;
    node->next = *at;
    *at = node;
    b->node_count++;
    VXLAN_LOG(QKDEBUG_DEBUG, "Adding SWBD %u to VTEP MAC version table\n", node->swbd);
    return 0;
}

qk_vxlan_version_node *vxlan_version_node_lookup(uint32_t swbd)
{
    if (!vtep_mac_version_tbl.buckets) {
        no_buckets();
        return nullptr;
    }
    for (qk_vxlan_version_node *n = vtep_mac_version_tbl.buckets[vxlan_version_hash(swbd)].head; n && n->swbd <= swbd;
         n = n->next)
        if (n->swbd == swbd)
            return n;
    return nullptr;
}

namespace {

// fail_name: the caller whose name the allocation failure's line carries,
// none for the plain line.
int add_version_node(uint32_t swbd, const char *fail_name)
{
    if (qk_vxlan_version_node *n = vxlan_version_node_lookup(swbd)) {
        n->mac_version = 0;
        n->vtep_version = 0;
        return 0;
    }
    qk_vxlan_version_node *n = vxlan_version_node_alloc();
    if (!n) {
        if (fail_name)
            VXLAN_LOG(QKDEBUG_DEBUG, "%s:Node Alloc failed for swbd %u", fail_name, swbd);
        else
            VXLAN_LOG(QKDEBUG_DEBUG, "Node Alloc failed for swbd %u", swbd);
        return -12;
    }
    n->swbd = swbd;
    int rc = vxlan_version_node_insert(n);
    if (rc != 0)
        vxlan_pool_give(vxlan_version_mempool, n);
    return rc;
}

}  // namespace

int vxlan_add_bd_version_table(uint32_t swbd) { return add_version_node(swbd, nullptr); }

void vxlan_remove_bd_version_table(uint32_t swbd)
{
    if (!vtep_mac_version_tbl.buckets)
        return;
    qk_vxlan_version_bucket *b = &vtep_mac_version_tbl.buckets[vxlan_version_hash(swbd)];
    for (qk_vxlan_version_node **at = &b->head; *at; at = &(*at)->next)
        if ((*at)->swbd == swbd) {
            qk_vxlan_version_node *n = *at;
            *at = n->next;
            b->node_count--;
            vxlan_pool_give(vxlan_version_mempool, n);
            return;
        }
}

int vxlan_bd_feature_change(uint32_t swbd, uint32_t seg_mode, uint32_t seg_feature_flag)
{
    if (seg_mode == 0) {
        vxlan_remove_bd_version_table(swbd);
        return 0;
    }
    if (seg_mode != 1)
        return 0;
    qk_vxlan_version_node *n = vxlan_version_node_lookup(swbd);
    if (!n) {
        int rc = add_version_node(swbd, __func__);
        if (rc != 0)
            return rc;
        n = vxlan_version_node_lookup(swbd);
    }
    if (n && !(seg_feature_flag & 0x1))
        n->mac_version = 0;
    return 0;
}

void vxlan_reset_macbd_version_node(uint32_t swbd)
{
    qk_vxlan_version_node *n = vxlan_version_node_lookup(swbd);
    if (!n)
        return;
    n->mac_version = 0;
    if (cpm_online == 0) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Module is disconnected, setting need_version_check\n");
        n->need_version_check = 1;
    }
    VXLAN_LOG(QKDEBUG_DEBUG, "%s:Resetting created_on_dp\n", __func__);
    n->flags &= (uint8_t)~VXLAN_CREATED_ON_DP;
}

void vxlan_set_need_version_check(uint32_t swbd)
{
    if (qk_vxlan_version_node *n = vxlan_version_node_lookup(swbd)) {
        VXLAN_LOG(QKDEBUG_DEBUG, "Setting need version check for BD %d\n", (int)swbd);
        n->need_version_check = 1;
    }
}

int vxlan_is_native_vtep(uint32_t ipv4)
{
    for (uint32_t i = 0; i < num_act_vtep_xfaces && i < VXLAN_MAX_VTEPS; i++)
        if (vtep_entry[i].addr == ipv4)
            return 1;
    return 0;
}

int vxlan_is_module_connected(void) { return (int)cpm_online; }
