// The IP database: the table of learnt addresses (16 buckets by the low
// four bits of the address), the learnt pairs of each port, the restore
// list of each port, learning, unlearning, port attach and detach, and the
// events to LISP and the agent.
#include <cstdio>
#include <cstring>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "dhcp/qk_ipdb.h"
#include "dhcp/qk_ipdb_log.h"
#include "hostport/qk_hostport.h"
#include "dhcp/qk_arp.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"

qk_ipdb_ip_table qk_ipdb_table;
qk_ipdb_port_slot qk_ipdb_port_table[QK_IPDB_PORT_SLOTS];
qk_ipdb_port_slot qk_ipdb_port_pod_table[QK_IPDB_PORT_SLOTS];
qk_heap_t *qk_ipdb_heap;

namespace {

constexpr uint32_t QK_IPDB_VETH_INDEX_MAX = 989;

qk_ipdb_ip_bucket &bucket_of(uint32_t ip)
{
    return qk_ipdb_table.bucket[ip & (QK_IPDB_BUCKETS - 1)];
}

// Dotted text of a host-order address.
struct ip_text {
    char s[20];
    explicit ip_text(uint32_t ip) { snprintf(s, sizeof s, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255); }
};

const char *reason_text(uint8_t r)
{
    return r == QK_IPDB_REASON_DEFAULT ? "default" : r == QK_IPDB_REASON_DHCPS ? "dhcps" : "unknown";
}

bool same_bd(uint32_t a, uint32_t b)
{
    return (a & 0xffff) == (b & 0xffff);
}

void link_head(qk_ipdb_entry **head, qk_ipdb_entry *e)
{
    e->next = *head;
    e->back = head;
    if (*head)
        (*head)->back = &e->next;
    *head = e;
}

void unlink_entry(qk_ipdb_entry *e)
{
    *e->back = e->next;
    if (e->next)
        e->next->back = e->back;
}

void unlink_port_entry(qk_ipdb_port_entry *p)
{
    *p->back = p->next;
    if (p->next)
        p->next->back = p->back;
}

qk_ipdb_port_entry *find_pair(qk_ipdb_port_slot *slot, uint32_t ip, uint32_t bd)
{
    for (qk_ipdb_port_entry *p = slot->head; p; p = p->next)
        if (p->ip_addr == ip && same_bd(p->bd, bd))
            return p;
    return nullptr;
}

qk_ipdb_port_entry *new_port_entry(uint32_t ip, uint32_t bd)
{
    auto *p = static_cast<qk_ipdb_port_entry *>(qk_heap_alloc(qk_ipdb_heap, sizeof(qk_ipdb_port_entry)));
    if (p) {
        memset(p, 0, sizeof *p);
        p->ip_addr = ip;
        p->bd = bd;
    }
    return p;
}

void mark_pod_changed(uint32_t ltl)
{
    qk_platform_notify_pod_change(ltl, QKPOD_TYPE_FEATURE_IP_DB, QKPOD_PROP_STATE);
}

uint8_t slot_count(uint32_t ltl)
{
    return __atomic_load_n(&qk_ipdb_port_table[ltl].count, __ATOMIC_RELAXED);
}

void free_slots(qk_ipdb_port_slot *table, bool mark)
{
    for (uint32_t ltl = 0; ltl < QK_IPDB_PORT_SLOTS; ltl++) {
        qk_ipdb_port_slot &s = table[ltl];
        for (qk_ipdb_port_entry *p = s.head; p;) {
            qk_ipdb_port_entry *n = p->next;
            qk_heap_free(qk_ipdb_heap, p);
            p = n;
        }
        s.head = nullptr;
        s.count = 0;
        qk_rwlock_destroy(&s.lock);
        if (mark && qk_ltl_is_veth(ltl))
            mark_pod_changed(ltl);
    }
}

void attach(uint32_t ltl)
{
    auto *rec = static_cast<qk_ipdb_entry *>(qk_heap_alloc(qk_ipdb_heap, sizeof(qk_ipdb_entry)));
    if (!rec)
        return;
    qk_ipdb_port_slot &s = qk_ipdb_port_pod_table[ltl];
    for (;;) {
        qk_write_lock(&s.lock);
        qk_ipdb_port_entry *p = s.head;
        if (!p) {
            qk_write_unlock(&s.lock);
            break;
        }
        uint32_t ip = p->ip_addr, bd = p->bd;
        IPDB_LOG(QKDEBUG_DEBUG, "%s: Learning entry from POD ltl[%d] ip[%s] bd[%d]\n", "qk_ipdb_attach_notify",
                 (int)ltl, ip_text(ip).s, (int)bd);
        unlink_port_entry(p);
        s.count--;
        qk_write_unlock(&s.lock);
        qk_heap_free(qk_ipdb_heap, p);
        // No mark here: the learn marks the port's list, which then holds
        // the pair (marking before it could store the list without it).
        memset(rec, 0, sizeof *rec);
        rec->ip = ip;
        rec->ltl = ltl;
        rec->bd = bd;
        qk_ipdb_learn_ip(rec);
    }
    qk_heap_free(qk_ipdb_heap, rec);
}

void detach(uint32_t ltl)
{
    qk_ipdb_del_info_t *collected = nullptr;
    qk_ipdb_port_slot &s = qk_ipdb_port_table[ltl];
    qk_write_lock(&s.lock);
    while (qk_ipdb_port_entry *p = s.head) {
        auto *d = static_cast<qk_ipdb_del_info_t *>(qk_heap_alloc(qk_ipdb_heap, sizeof(qk_ipdb_del_info_t)));
        if (!d) {
            IPDB_LOG(QKDEBUG_ERROR, "IPDB_NO_MEM qkipdb: Unable to allocate memory for qk_ipdb_del_info_t\n");
            break;
        }
        memset(d, 0, sizeof *d);
        d->ip = p->ip_addr;
        d->bd = p->bd;
        d->ltl = ltl;
        d->next = collected;
        collected = d;
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Removing port table entry: ltl %d IP %s bd %u\n",
                 "qk_ipdb_attach_notify", (int)ltl, ip_text(d->ip).s, d->bd);
        unlink_port_entry(p);
        qk_heap_free(qk_ipdb_heap, p);
        s.count--;
        mark_pod_changed(ltl);
    }
    qk_write_unlock(&s.lock);
    while (qk_ipdb_del_info_t *d = collected) {
        collected = d->next;
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Deleting IP table entry IP %s bd %u %d\n", "qk_ipdb_attach_notify",
                 ip_text(d->ip).s, d->bd, (int)d->ltl);
        qk_ipdb_write_lock_table_entry(d->ip);
        if (const qk_ipdb_entry *e = qk_ipdb_find_nolock(d->ip, d->bd))
            memcpy(d->mac, e->mac, 6);
        qk_ipdb_remove_ip_table_entry_nolock(d->ip, d->bd);
        qk_ipdb_notify_all_features(QK_IPDB_OP_DELETE, d->ip, d->bd, d->ltl, 0, 0, d->mac, 1);
        qk_ipdb_write_unlock_table_entry(d->ip);
        qk_heap_free(qk_ipdb_heap, d);
    }
}

}  // namespace

uint32_t qk_ipdb_init(void)
{
    memset(&qk_ipdb_table, 0, sizeof qk_ipdb_table);
    memset(qk_ipdb_port_table, 0, sizeof qk_ipdb_port_table);
    memset(qk_ipdb_port_pod_table, 0, sizeof qk_ipdb_port_pod_table);
    qk_ipdb_heap = qk_heap_create("ipdb", QK_IPDB_HEAP_INITIAL, QK_IPDB_HEAP_MAX);
    if (!qk_ipdb_heap) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_NO_MEM ipdb: %s: failed to create ipdb heap\n", __func__);
        return (uint32_t)-1;
    }
    bool ok = true;
    for (qk_ipdb_ip_bucket &b : qk_ipdb_table.bucket)
        ok = qk_rwlock_init(&b.lock, QK_IPDB_BUCKET_LOCK_RANK) == 0 && ok;
    for (uint32_t i = 0; i < QK_IPDB_PORT_SLOTS; i++) {
        ok = qk_rwlock_init(&qk_ipdb_port_table[i].lock, QK_IPDB_SLOT_LOCK_RANK) == 0 && ok;
        ok = qk_rwlock_init(&qk_ipdb_port_pod_table[i].lock, QK_IPDB_SLOT_LOCK_RANK) == 0 && ok;
    }
    if (ok && qk_ipdb_ops_init() == 0)
        return 0;
    IPDB_LOG(QKDEBUG_ERROR, "IPDB_INTERNAL_ERR ipdb: %s: failed to make the locks or the operations\n", __func__);
    for (qk_ipdb_ip_bucket &b : qk_ipdb_table.bucket)
        qk_rwlock_destroy(&b.lock);
    free_slots(qk_ipdb_port_table, false);
    free_slots(qk_ipdb_port_pod_table, false);
    qk_heap_destroy(qk_ipdb_heap, 1);
    qk_ipdb_heap = nullptr;
    return (uint32_t)-1;
}

void qk_ipdb_exit(void)
{
    qk_ipdb_ops_exit();
    for (qk_ipdb_ip_bucket &b : qk_ipdb_table.bucket) {
        for (qk_ipdb_entry *e = b.head; e;) {
            qk_ipdb_entry *n = e->next;
            qk_heap_free(qk_ipdb_heap, e);
            e = n;
        }
        b.head = nullptr;
        qk_rwlock_destroy(&b.lock);
    }
    __atomic_store_n(&qk_ipdb_table.total_ips, 0, __ATOMIC_RELAXED);
    free_slots(qk_ipdb_port_table, true);
    free_slots(qk_ipdb_port_pod_table, false);
    if (qk_ipdb_heap)
        qk_heap_destroy(qk_ipdb_heap, 1);
    qk_ipdb_heap = nullptr;
}

uint32_t qk_ipdb_total_ips(void)
{
    return (uint32_t)__atomic_load_n(&qk_ipdb_table.total_ips, __ATOMIC_RELAXED);
}

void qk_ipdb_read_lock_table_entry(uint32_t ip)
{
    qk_read_lock(&bucket_of(ip).lock);
}
void qk_ipdb_read_unlock_table_entry(uint32_t ip)
{
    qk_read_unlock(&bucket_of(ip).lock);
}
void qk_ipdb_write_lock_table_entry(uint32_t ip)
{
    qk_write_lock(&bucket_of(ip).lock);
}
void qk_ipdb_write_unlock_table_entry(uint32_t ip)
{
    qk_write_unlock(&bucket_of(ip).lock);
}

qk_ipdb_entry *qk_ipdb_find_nolock(uint32_t ip, uint32_t bd)
{
    for (qk_ipdb_entry *e = bucket_of(ip).head; e; e = e->next)
        if (e->ip == ip && same_bd(e->bd, bd))
            return e;
    return nullptr;
}

void qk_ipdb_print_table_entry(const qk_ipdb_entry *e)
{
    if (!e || !(QK_LOG_FLAGS(qk_debug_print_qkipdb) & QKDEBUG_DEBUG))
        return;
    char m[20];
    snprintf_mac_address(m, sizeof m, e->mac);
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: IP table entry IP %s ltl %d bd %d mac %s ka %d reason %s\n", ip_text(e->ip).s,
             (int)e->ltl, (int)e->bd, m, (int)e->ka, reason_text(e->reason));
}

void qk_ipdb_notify_all_features(uint8_t opcode, uint32_t ip, uint32_t bd, uint32_t ltl, uint32_t old_ltl,
                                 uint8_t reason, const uint8_t *mac, uint8_t detach)
{
    qk_ipdb_notify n;
    memset(&n, 0, sizeof n);
    n.ip = ip;
    n.ltl = ltl;
    n.old_ltl = old_ltl;
    n.bd = bd;
    n.detach = detach;
    n.opcode = opcode;
    n.reason = reason;
    if (mac)
        memcpy(n.mac, mac, 6);
    IPDB_LOG(QKDEBUG_DEBUG, "%s: ip[0x%x] ltl[%d] bd[%d] opcode[%d] ltl[%d] old_ltl[%d]\n", __func__, ip, (int)ltl,
             (int)bd, (int)opcode, (int)ltl, (int)old_ltl);
    qk_arp_overlay_ops.notify_local_ip(&n);
    qk_dp_send_notify(QK_DP_NOTIFY_IPDB_EVENT, &n, sizeof n);
}

uint32_t qk_ipdb_add_port_table_entry(qk_ipdb_port_slot *table, uint32_t ltl, qk_ipdb_port_entry *entry)
{
    if (!entry || ltl >= QK_IPDB_PORT_SLOTS)
        return 1;
    qk_ipdb_port_slot &s = table[ltl];
    qk_write_lock(&s.lock);
    if (find_pair(&s, entry->ip_addr, entry->bd)) {
        qk_write_unlock(&s.lock);
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Trying to add existant entry ltl %d IP %s bd %u\n", __func__, (int)ltl,
                 ip_text(entry->ip_addr).s, entry->bd);
        return 1;
    }
    entry->next = s.head;
    entry->back = &s.head;
    if (s.head)
        s.head->back = &entry->next;
    s.head = entry;
    __atomic_store_n(&s.count, (uint8_t)(s.count + 1), __ATOMIC_RELAXED);
    qk_write_unlock(&s.lock);
    // The restore list holds pairs just read from the port's opaque data:
    // marking it changed would have the writer store the port's list, still
    // empty before the attach, over them.
    if (table == qk_ipdb_port_table)
        mark_pod_changed(ltl);
    return 0;
}

void qk_ipdb_remove_port_table_entry(qk_ipdb_port_slot *table, uint32_t ltl, uint32_t ip, uint32_t bd)
{
    if (ltl == 0 || ltl >= QK_IPDB_PORT_SLOTS)
        return;
    qk_ipdb_port_slot &s = table[ltl];
    qk_write_lock(&s.lock);
    qk_ipdb_port_entry *p = find_pair(&s, ip, bd);
    if (p) {
        unlink_port_entry(p);
        __atomic_store_n(&s.count, (uint8_t)(s.count - 1), __ATOMIC_RELAXED);
    }
    qk_write_unlock(&s.lock);
    if (!p) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_DEL_FAIL %s: Trying to delete non existant entry ltl %d IP %s bd %u\n",
                 __func__, (int)ltl, ip_text(ip).s, bd);
        return;
    }
    qk_heap_free(qk_ipdb_heap, p);
    if (table == qk_ipdb_port_table)
        mark_pod_changed(ltl);
}

void qk_ipdb_remove_ip_table_entry_nolock(uint32_t ip, uint32_t bd)
{
    qk_ipdb_entry *e = qk_ipdb_find_nolock(ip, bd);
    if (!e) {
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb %s: Trying to delete non existant entry IP %s bd %u\n", __func__,
                 ip_text(ip).s, bd);
        return;
    }
    unlink_entry(e);
    qk_heap_free(qk_ipdb_heap, e);
    long total = (long)__atomic_sub_fetch(&qk_ipdb_table.total_ips, 1, __ATOMIC_RELAXED);
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Total_Ips after IP table entry deleted :%ld\n", __func__, total);
}

void qk_ipdb_remove_ip_table_entry(uint32_t ip, uint32_t bd)
{
    qk_ipdb_write_lock_table_entry(ip);
    qk_ipdb_remove_ip_table_entry_nolock(ip, bd);
    qk_ipdb_write_unlock_table_entry(ip);
}

void qk_ipdb_cleanup_ip_other_bds(uint32_t ip, uint32_t bd, uint32_t ltl)
{
    const qk_port_entry_t *me = ltl < QK_IPDB_PORT_SLOTS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!me)
        return;
    qk_ipdb_entry *x = bucket_of(ip).head;
    while (x) {
        qk_ipdb_entry *next = x->next;
        const qk_port_entry_t *pe = x->ltl < QK_IPDB_PORT_SLOTS ? qk_get_ltl_port_entry_valid(x->ltl) : nullptr;
        if (pe && x->ip == ip && !same_bd(x->bd, bd) && memcmp(pe->vm_uuid, me->vm_uuid, sizeof me->vm_uuid) == 0) {
            IPDB_LOG(QKDEBUG_DEBUG, "%s: Deleting IP %s LTL %d BD %d\n", __func__, ip_text(ip).s, (int)x->ltl,
                     (int)x->bd);
            qk_ipdb_remove_port_table_entry(qk_ipdb_port_table, x->ltl, ip, x->bd);
            qk_ipdb_notify_all_features(QK_IPDB_OP_DELETE, x->ip, x->bd, x->ltl, 0, 0, x->mac, 0);
            unlink_entry(x);
            qk_heap_free(qk_ipdb_heap, x);
            __atomic_sub_fetch(&qk_ipdb_table.total_ips, 1, __ATOMIC_RELAXED);
        }
        x = next;
    }
}

uint32_t qk_ipdb_learn_ip(const qk_ipdb_entry *r)
{
    if (!r) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_INVALID_ARGS %s: NULL argument new_entry\n", __func__);
        return 0;
    }
    if (r->ltl >= QK_IPDB_PORT_SLOTS)
        return 0;
    const uint32_t ip = r->ip, bd = r->bd, ltl = r->ltl;
    bool existing = false;
    qk_ipdb_read_lock_table_entry(ip);
    if (qk_ipdb_entry *e = qk_ipdb_find_nolock(ip, bd)) {
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Trying to add existing entry, not adding\n", __func__);
        if (r->reason == QK_IPDB_REASON_DHCPS && e->reason != QK_IPDB_REASON_DHCPS) {
            __atomic_store_n(&e->reason, QK_IPDB_REASON_DHCPS, __ATOMIC_RELAXED);
            qk_ipdb_notify_all_features(QK_IPDB_OP_UPDATE, e->ip, e->bd, ltl, e->ltl, QK_IPDB_REASON_DHCPS,
                                        e->mac, 0);
        }
        existing = true;
    }
    qk_ipdb_read_unlock_table_entry(ip);

    qk_ipdb_entry *n = nullptr;
    if (!existing) {
        if (qk_ipdb_total_ips() >= QK_IPDB_MAX_IPS) {
            IPDB_LOG(QKDEBUG_ERROR, "IPDB_MAX_TABLE qkipdb: Not learning IP %s! Max number of IPs %d reached!\n",
                     ip_text(ip).s, (int)QK_IPDB_MAX_IPS);
            return 0;
        }
        if (slot_count(ltl) > QK_IPDB_MAX_IPS_PER_PORT - 1) {
            IPDB_LOG(QKDEBUG_ERROR,
                     "IPDB_MAX_TABLE qkipdb: Not learning IP %s! Max number of IPs %d reached on ltl %d!\n",
                     ip_text(ip).s, (int)QK_IPDB_MAX_IPS_PER_PORT, (int)ltl);
            return 0;
        }
        n = static_cast<qk_ipdb_entry *>(qk_heap_alloc(qk_ipdb_heap, sizeof(qk_ipdb_entry)));
        if (!n) {
            IPDB_LOG(QKDEBUG_ERROR, "IPDB_NO_MEM qkipdb: allocating ip table entry failed\n");
            return 0;
        }
        memcpy(n, r, sizeof *n);
        n->next = nullptr;
        n->back = nullptr;
    }
    qk_ipdb_port_entry *p = new_port_entry(ip, bd);
    if (!p) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_NO_MEM qkipdb: allocating port table entry failed\n");
        if (n)
            qk_heap_free(qk_ipdb_heap, n);
        return 0;
    }

    qk_ipdb_write_lock_table_entry(ip);
    qk_ipdb_entry *e = qk_ipdb_find_nolock(ip, bd);
    if (existing) {
        if (!e || e->ltl == ltl) {
            qk_ipdb_write_unlock_table_entry(ip);
            qk_heap_free(qk_ipdb_heap, p);
            return 0;
        }
        // A move.
        const uint32_t old_ltl = e->ltl;
        e->ltl = ltl;
        qk_ipdb_remove_port_table_entry(qk_ipdb_port_table, old_ltl, ip, bd);
        if (slot_count(ltl) <= QK_IPDB_MAX_IPS_PER_PORT - 1) {
            IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: .Adding port table entry IP %s bd %u ltl %d\n", __func__,
                     ip_text(ip).s, bd, (int)ltl);
            bool refused = qk_ipdb_add_port_table_entry(qk_ipdb_port_table, ltl, p) != 0;
            qk_ipdb_notify_all_features(QK_IPDB_OP_UPDATE, ip, bd, ltl, old_ltl, r->reason, r->mac, 0);
            qk_ipdb_write_unlock_table_entry(ip);
            if (refused)
                qk_heap_free(qk_ipdb_heap, p);
            return 0;
        }
        // The new port is full: the address leaves the old port and the
        // table, which LISP and the agent hear as a delete on the old port.
        IPDB_LOG(QKDEBUG_ERROR,
                 "IPDB_MAX_TABLE qkipdb: Not learning IP %s! Max number of IPs %d reached on ltl %d!\n",
                 ip_text(ip).s, (int)QK_IPDB_MAX_IPS_PER_PORT, (int)ltl);
        uint8_t mac[6];
        memcpy(mac, e->mac, 6);
        const uint8_t reason = e->reason;
        qk_ipdb_remove_ip_table_entry_nolock(ip, bd);
        qk_ipdb_notify_all_features(QK_IPDB_OP_DELETE, ip, bd, old_ltl, 0, reason, mac, 0);
        qk_ipdb_write_unlock_table_entry(ip);
        qk_heap_free(qk_ipdb_heap, p);
        return 0;
    }
    if (e) {
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Race condition - someone else just added %s\n", __func__,
                 ip_text(ip).s);
        qk_ipdb_write_unlock_table_entry(ip);
        qk_heap_free(qk_ipdb_heap, n);
        qk_heap_free(qk_ipdb_heap, p);
        return 0;
    }
    qk_ipdb_cleanup_ip_other_bds(ip, bd, ltl);
    link_head(&bucket_of(ip).head, n);
    __atomic_add_fetch(&qk_ipdb_table.total_ips, 1, __ATOMIC_RELAXED);
    if (qk_ipdb_add_port_table_entry(qk_ipdb_port_table, ltl, p) != 0)
        qk_heap_free(qk_ipdb_heap, p);
    qk_ipdb_notify_all_features(QK_IPDB_OP_ADD, ip, bd, ltl, 0, r->reason, r->mac, 0);
    qk_ipdb_write_unlock_table_entry(ip);
    return 0;
}

uint32_t qk_ipdb_unlearn_ip(const qk_ipdb_entry *r)
{
    if (!r) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_INVALID_ARGS %s: NULL argument entry\n", __func__);
        return 0;
    }
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Removing port table entry: ltl %d IP %s bd %u\n", __func__, (int)r->ltl,
             ip_text(r->ip).s, r->bd);
    qk_ipdb_remove_port_table_entry(qk_ipdb_port_table, r->ltl, r->ip, r->bd);
    IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: IP table entry deleted\n", __func__);
    qk_ipdb_write_lock_table_entry(r->ip);
    // Only the port's own entry goes: the address may have moved meanwhile.
    const qk_ipdb_entry *e = qk_ipdb_find_nolock(r->ip, r->bd);
    if (e && e->ltl == r->ltl)
        qk_ipdb_remove_ip_table_entry_nolock(r->ip, r->bd);
    else if (!e)
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb %s: Trying to delete non existant entry IP %s bd %u\n", __func__,
                 ip_text(r->ip).s, r->bd);
    qk_ipdb_write_unlock_table_entry(r->ip);
    qk_ipdb_notify_all_features(QK_IPDB_OP_DELETE, r->ip, r->bd, r->ltl, 0, r->reason, r->mac, 0);
    return 0;
}

void qk_ipdb_attach_notify(const qk_attach_notify_t *record)
{
    if (!record) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_INVALID_ARGS qkipdb: %s: attachdata is NULL\n", __func__);
        return;
    }
    if (record->conn_type == QK_ATTACH_CONN_UPLINK)
        return;
    const uint32_t index = record->port_index, ltl = QK_LTL_FIRST_VETH + index;
    switch (record->attach_op) {
    case QK_ATTACH_OP_ATTACH_VM:
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Attach received for ltl %d dvport %u\n", __func__, (int)ltl,
                 record->ds_port);
        if (index <= QK_IPDB_VETH_INDEX_MAX)
            attach(ltl);
        return;
    case QK_ATTACH_OP_DETACH_VM:
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Detach received for ltl %d\n", __func__, (int)ltl);
        if (index <= QK_IPDB_VETH_INDEX_MAX)
            detach(ltl);
        return;
    default:
        IPDB_LOG(QKDEBUG_DEBUG, "qkipdb: %s: Ignoring attach notify op %d\n", __func__, (int)record->attach_op);
    }
}

void qk_ipdb_add_to_port_pod_table(const qk_ipdb_entry *r)
{
    if (!r || r->ltl >= QK_IPDB_PORT_SLOTS)
        return;
    qk_ipdb_port_entry *p = new_port_entry(r->ip, r->bd);
    if (!p) {
        IPDB_LOG(QKDEBUG_ERROR, "IPDB_NO_MEM qkipdb: %s: allocating port table entry failed\n", __func__);
        return;
    }
    if (qk_ipdb_add_port_table_entry(qk_ipdb_port_pod_table, r->ltl, p) != 0) {
        qk_heap_free(qk_ipdb_heap, p);
        return;
    }
    IPDB_LOG(QKDEBUG_DEBUG, "%s: added entry ltl %d ip %s bd %d\n", __func__, (int)r->ltl, ip_text(r->ip).s,
             (int)r->bd);
}

void qk_ipdb_port_pod_table_cleanup(uint32_t ltl)
{
    if (ltl >= QK_IPDB_PORT_SLOTS)
        return;
    qk_ipdb_port_slot &s = qk_ipdb_port_pod_table[ltl];
    qk_write_lock(&s.lock);
    qk_ipdb_port_entry *p = s.head;
    s.head = nullptr;
    s.count = 0;
    qk_write_unlock(&s.lock);
    while (p) {
        qk_ipdb_port_entry *n = p->next;
        IPDB_LOG(QKDEBUG_DEBUG, "%s: removing entry ltl %d ip %x bd %d\n", __func__, (int)ltl, p->ip_addr,
                 (int)p->bd);
        qk_heap_free(qk_ipdb_heap, p);
        p = n;
    }
}
