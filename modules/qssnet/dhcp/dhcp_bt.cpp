// The DHCP snooping binding table: bindings keyed by MAC address and VLAN,
// their insert and the binding changes reported to the agent (notification
// 9), the agent's binding updates (operation 328), and the table of
// interface indexes whose bindings went into state properties.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "dhcp/qk_dhcp_bt.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_entry.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "dhcp/qk_dhcp_log.h"

qk_dhcp_bt_t qk_dhcp_bt;
qk_spinlock_t dhcps_bt_lock;
uint32_t qkdhcps_pod_table[QKDHCPS_POD_TABLE_SIZE];

namespace {

bool qk_dhcps_bt_started;

const qk_dpa_op_impl qk_dhcps_bt_ops[] = {
    {328, "qk_dhcps_update_bind_entry", nullptr, nullptr, qk_dhcps_update_bind_entry, nullptr, 0, 0},
};

qk_dhcps_bt_node *qk_dhcps_lookup(qk_dhcp_bt_t *t, const uint8_t *mac, uint16_t vlan, qk_dhcps_bt_node **prev)
{
    qk_dhcps_bt_node *p = nullptr;
    for (qk_dhcps_bt_node *n = t->head; n; p = n, n = n->next) {
        if (n->be.vlan == vlan && memcmp(n->be.mac, mac, 6) == 0) {
            if (prev)
                *prev = p;
            return n;
        }
    }
    return nullptr;
}

void qk_dhcps_unlink(qk_dhcp_bt_t *t, qk_dhcps_bt_node *n, qk_dhcps_bt_node *prev)
{
    (prev ? prev->next : t->head) = n->next;
    if (t->tail == n)
        t->tail = prev;
    t->count--;
}

// The record as the agent sees it: the port's interface index in place of
// its LTL (0 when unknown).
qk_dhcps_be_t qk_dhcps_as_sent(const qk_dhcps_be_t &be)
{
    qk_dhcps_be_t out = be;
    const qk_port_entry_t *e = qk_get_ltl_port_entry_valid(be.ltl);
    out.ltl = e ? e->veth_if_index : 0;
    return out;
}

}  // namespace

uint32_t qk_dhcps_bt_init(void)
{
    if (qk_dhcps_bt_started)
        return 0;
    memset(&qk_dhcp_bt, 0, sizeof qk_dhcp_bt);
    if (qk_spin_lock_init(&dhcps_bt_lock, QK_DHCPS_BT_LOCK_RANK) != 0)
        return 1;
    if (qk_dpa_op_register(qk_dhcps_bt_ops, (uint32_t)std::size(qk_dhcps_bt_ops)) != 0) {
        qk_spin_lock_destroy(&dhcps_bt_lock);
        return 1;
    }
    qk_dhcps_bt_started = true;
    return 0;
}

void qk_dhcps_bt_exit(void)
{
    if (!qk_dhcps_bt_started)
        return;
    qk_dpa_op_unregister(qk_dhcps_bt_ops, (uint32_t)std::size(qk_dhcps_bt_ops));
    for (qk_dhcps_bt_node *n = qk_dhcp_bt.head; n;) {
        qk_dhcps_bt_node *next = n->next;
        qk_heap_free(qk_datapath_heap, n);
        n = next;
    }
    memset(&qk_dhcp_bt, 0, sizeof qk_dhcp_bt);
    qk_spin_lock_destroy(&dhcps_bt_lock);
    qk_dhcps_bt_started = false;
}

int qk_dhcps_binding_entry_insert(qk_dhcp_bt_t *t, const qk_dhcps_be_t *rec, uint32_t, qk_dhcps_be_t **result)
{
    if (!t || !rec)
        return 1;
    qk_dhcps_bt_node *n = qk_dhcps_lookup(t, rec->mac, rec->vlan, nullptr);
    if (!n) {
        n = static_cast<qk_dhcps_bt_node *>(qk_heap_alloc(qk_datapath_heap, sizeof(qk_dhcps_bt_node)));
        if (!n)
            return 1;
        n->next = nullptr;
        (t->tail ? t->tail->next : t->head) = n;
        t->tail = n;
        t->count++;
    }
    n->be = *rec;
    n->be.learn_time = qk_platform_uptime();
    n->be.state = QK_DHCPS_BE_VALID;
    if (result)
        *result = &n->be;
    return 0;
}

int qk_dhcps_notify_dpa(const qk_dhcps_be_t *rec, uint32_t action)
{
    if (!rec)
        return -1;
    qk_dhcps_be_t out = *rec;
    out.state = action;
    return qk_dp_send_notify(QK_DP_NOTIFY_DHCPS_BINDING, &out, sizeof out);
}

void qkpod_dhcps_entry_remove(uint32_t if_index)
{
    if (if_index == 0)
        return;
    for (uint32_t &slot : qkdhcps_pod_table) {
        if (slot == if_index) {
            slot = 0;
            BT_LOG(QKDEBUG_DEBUG, "%s: ifindex removed from the POD table\n", "qkpod_dhcps_entry_remove");
            return;
        }
    }
}

uint32_t qk_dhcps_update_bind_entry(uint32_t, void *buf, uint32_t *size)
{
    if (!buf || !size || *size < 4)
        return QK_DPA_STATUS_INVALID;
    const uint8_t *in = static_cast<const uint8_t *>(buf);
    uint32_t count;
    memcpy(&count, in, 4);
    if (count == 0 || count > (*size - 4) / sizeof(qk_dhcps_be_t) || *size != count * sizeof(qk_dhcps_be_t) + 4)
        return QK_DPA_STATUS_INVALID;
    for (uint32_t i = 0; i < count; i++) {
        qk_dhcps_be_t rec;
        memcpy(&rec, in + 4 + i * sizeof rec, sizeof rec);
        uint32_t action = rec.state;
        qk_dhcps_be_t sent;
        bool notify = false;
        qk_spin_lock(&dhcps_bt_lock);
        if (action == QK_DHCPS_ACTION_DELETE) {
            qk_dhcps_bt_node *prev = nullptr;
            if (qk_dhcps_bt_node *n = qk_dhcps_lookup(&qk_dhcp_bt, rec.mac, rec.vlan, &prev)) {
                qk_dhcps_unlink(&qk_dhcp_bt, n, prev);
                sent = qk_dhcps_as_sent(n->be);
                qkpod_dhcps_entry_remove(sent.ltl);
                qk_heap_free(qk_datapath_heap, n);
                notify = true;
            }
        } else if (action == QK_DHCPS_ACTION_ADD || action == QK_DHCPS_ACTION_UPDATE) {
            qk_dhcps_be_t *stored = nullptr;
            if (qk_dhcps_binding_entry_insert(&qk_dhcp_bt, &rec, 0, &stored) == 0) {
                sent = qk_dhcps_as_sent(*stored);
                notify = true;
            }
        }
        qk_spin_unlock(&dhcps_bt_lock);
        if (notify)
            qk_dhcps_notify_dpa(&sent, action);
    }
    return QK_DPA_STATUS_OK;
}
