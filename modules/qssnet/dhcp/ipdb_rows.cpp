// The IP database's per-port rows: the addresses learnt on each port and
// the addresses restored from its state property, waiting for the port's
// attach to be learnt again.
#include <cstring>

#include "dhcp/qk_dhcp_bt.h"
#include "hostport/qk_hostport.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "dhcp/qk_dhcp_log.h"

qk_ipdb_port_row qk_ipdb_port_table[QK_IPDB_PORT_ROWS];
qk_spinlock_t qk_ipdb_port_lock;

uint32_t qk_ipdb_rows_init(void)
{
    memset(qk_ipdb_port_table, 0, sizeof qk_ipdb_port_table);
    return qk_spin_lock_init(&qk_ipdb_port_lock, QK_IPDB_LOCK_RANK) == 0 ? 0 : 1;
}

void qk_ipdb_rows_exit(void)
{
    for (qk_ipdb_port_row &row : qk_ipdb_port_table) {
        for (qk_ipdb_pod_node *n = row.relearn; n;) {
            qk_ipdb_pod_node *next = n->next;
            qk_heap_free(qk_datapath_heap, n);
            n = next;
        }
    }
    memset(qk_ipdb_port_table, 0, sizeof qk_ipdb_port_table);
    qk_spin_lock_destroy(&qk_ipdb_port_lock);
}

int qk_ipdb_learn(uint32_t ltl, uint32_t ip, uint32_t bd)
{
    if (ltl >= QK_IPDB_PORT_ROWS)
        return -1;
    qk_spin_lock(&qk_ipdb_port_lock);
    qk_ipdb_port_row &row = qk_ipdb_port_table[ltl];
    int r = 0;
    bool known = false;
    for (uint32_t i = 0; i < row.count; i++)
        known = known || (row.learnt[i].ip == ip && row.learnt[i].bd == bd);
    if (!known) {
        if (row.count >= QK_IPDB_PORT_MAX_IPS)
            r = -1;
        else
            row.learnt[row.count++] = {ip, bd};
    }
    qk_spin_unlock(&qk_ipdb_port_lock);
    if (r == 0 && !known)
        qk_platform_notify_pod_change(ltl, QKPOD_TYPE_FEATURE_IP_DB, QKPOD_PROP_STATE);
    return r;
}

void qk_ipdb_add_to_port_pod_table(const qk_ipdb_pod_entry *e)
{
    if (!e || e->ltl >= QK_IPDB_PORT_ROWS)
        return;
    auto *node = static_cast<qk_ipdb_pod_node *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_ipdb_pod_node)));
    if (!node) {
        IPDB_LOG(QKDEBUG_LOG, "IPDB_NO_MEM qkipdb: %s: allocating port table entry failed\n",
                 "qk_ipdb_add_to_port_pod_table");
        return;
    }
    node->entry = {e->ip, e->bd};
    node->ltl = e->ltl;
    node->next = nullptr;
    qk_spin_lock(&qk_ipdb_port_lock);
    qk_ipdb_pod_node **at = &qk_ipdb_port_table[e->ltl].relearn;
    bool dup = false;
    for (; *at; at = &(*at)->next)
        dup = dup || ((*at)->entry.ip == e->ip && (*at)->entry.bd == e->bd);
    if (!dup)
        *at = node;
    qk_spin_unlock(&qk_ipdb_port_lock);
    if (dup) {
        qk_heap_free(qk_datapath_heap, node);
        return;
    }
    qk_platform_notify_pod_change(e->ltl, QKPOD_TYPE_FEATURE_IP_DB, QKPOD_PROP_STATE);
}

void qk_ipdb_print_table_entry(const qk_ipdb_pod_entry *e)
{
    if (!e)
        return;
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: entry ltl %d ip %u.%u.%u.%u bd %d\n", (int)e->ltl, e->ip >> 24,
             (e->ip >> 16) & 255, (e->ip >> 8) & 255, e->ip & 255, (int)e->bd);
}
