// Start and stop of the IP database's port rows, and the port events the
// IP database follows: an attach learns the addresses waiting on the port's relearn list, a detach forgets the
// port's learnt addresses, a new port starts with an empty list.
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"

#include <cstring>

#include <hsw/qk_ltl.h>

#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

uint32_t qk_ipdb_init(void)
{
    return qk_ipdb_rows_init();
}

void qk_ipdb_exit(void)
{
    qk_ipdb_rows_exit();
}

void qk_ipdb_port_pod_table_cleanup(uint32_t ltl)
{
    if (ltl >= QK_IPDB_PORT_ROWS)
        return;
    qk_spin_lock(&qk_ipdb_port_lock);
    qk_ipdb_pod_node *n = qk_ipdb_port_table[ltl].relearn;
    qk_ipdb_port_table[ltl].relearn = nullptr;
    qk_spin_unlock(&qk_ipdb_port_lock);
    while (n) {
        qk_ipdb_pod_node *next = n->next;
        qk_heap_free(qk_datapath_heap, n);
        n = next;
    }
}

void qk_ipdb_attach_notify(const qk_attach_notify_t *record)
{
    if (!record || record->conn_type == QK_ATTACH_CONN_UPLINK)
        return;
    uint32_t ltl = QK_LTL_FIRST_VETH + record->port_index;
    if (ltl >= QK_IPDB_PORT_ROWS)
        return;
    if (record->attach_op == QK_ATTACH_OP_DETACH_VM) {
        qk_spin_lock(&qk_ipdb_port_lock);
        qk_ipdb_port_table[ltl].count = 0;
        qk_spin_unlock(&qk_ipdb_port_lock);
        return;
    }
    qk_spin_lock(&qk_ipdb_port_lock);
    qk_ipdb_pod_node *n = qk_ipdb_port_table[ltl].relearn;
    qk_ipdb_port_table[ltl].relearn = nullptr;
    qk_spin_unlock(&qk_ipdb_port_lock);
    while (n) {
        qk_ipdb_pod_node *next = n->next;
        if (qk_ipdb_learn(ltl, n->entry.ip, n->entry.bd) != 0)
            QK_LOG(qk_debug_print_qkipdb_pod, QKDEBUG_DEBUG, "qkipdb: ltl %d: relearn of %08x dropped\n", (int)ltl,
                   n->entry.ip);
        qk_heap_free(qk_datapath_heap, n);
        n = next;
    }
}
