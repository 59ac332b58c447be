// Walks over the binding table: ageing (operation 330), deletion by VLAN,
// by port and of every dynamic binding, the resynchronisation of static
// bindings (operations 351 and 352), bulk export (operation 329) and the
// clear request echoed to the agent (operation 551). The addresses that
// leave or come back are handed to the IP database after the walk, with
// dhcps_bt_lock released.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "agent/qk_dpa_ops.h"
#include "dhcp/qk_dhcp.h"
#include "dhcp/qk_dhcp_bt.h"
#include "dhcp/qk_dhcp_log.h"
#include "dhcp/qk_dhcps.h"
#include "dhcp/qk_ipdb.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_port_addr.h"
#include "qk_binheap.h"
#include "qk_heap.h"

namespace {

// The IP-database calls a walk collects: one slot per binding the table
// can hold, taken before the lock.
struct ipdb_batch {
    // The two arrays run in parallel: learn[i] says whether e[i] is to be learnt (1) or unlearnt
    // (0), and n counts the slots filled in both.
    qk_ipdb_entry *e;
    uint8_t *learn;
    uint32_t n;
};

// A true result obliges the caller to finish with batch_close, which frees both arrays. On failure
// whichever array was obtained is freed here, so the caller can simply return.
bool batch_open(ipdb_batch *b, const char *fn)
{
    b->n = 0;
    b->e = static_cast<qk_ipdb_entry *>(qk_heap_alloc(qk_datapath_heap, QK_DHCPS_BT_MAX * sizeof(qk_ipdb_entry)));
    b->learn = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, QK_DHCPS_BT_MAX));
    if (!b->e || !b->learn) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_MEMORY_FAIL %s: no memory for the walk\n", fn);
        if (b->e)
            qk_heap_free(qk_datapath_heap, b->e);
        if (b->learn)
            qk_heap_free(qk_datapath_heap, b->learn);
        return false;
    }
    return true;
}

void batch_add(ipdb_batch *b, const qk_dhcps_be_t &be, bool learn)
{
    if (b->n >= QK_DHCPS_BT_MAX)
        return;
    qk_ipdb_entry &e = b->e[b->n];
    memset(&e, 0, sizeof e);
    // The byte order is reversed for the IP database: 0x0A000001 in the binding becomes 0x0100000A
    // in the entry.
    e.ip = __builtin_bswap32(be.ip);
    e.ltl = be.ltl;
    e.ka = 0;
    e.reason = QK_IPDB_REASON_DHCPS;
    e.bd = qk_dhcps_vlan_bd(be.vlan);
    // The MAC is filled in for a learn only; an unlearn entry keeps the zeros from the memset.
    if (learn)
        memcpy(e.mac, be.mac, 6);
    b->learn[b->n++] = learn ? 1 : 0;
}

// The collected calls, then the batch freed; the caller holds no lock.
void batch_close(ipdb_batch *b)
{
    // Calls are made in the order the walk collected them.
    for (uint32_t i = 0; i < b->n; i++) {
        if (b->learn[i]) {
            DHCPS_BT_LOG(QKDEBUG_DEBUG, "%s: Learn ltl %d ip %x bd %d\n", "qk_dhcps_bt_walk", (int)b->e[i].ltl,
                         b->e[i].ip, (int)b->e[i].bd);
            qk_ipdb_learn_ip(&b->e[i]);
        } else {
            DHCPS_BT_LOG(QKDEBUG_DEBUG, "%s: Unlearn ltl %d ip %x bd %d\n", "qk_dhcps_bt_walk", (int)b->e[i].ltl,
                         b->e[i].ip, (int)b->e[i].bd);
            qk_ipdb_unlearn_ip(&b->e[i]);
        }
    }
    qk_heap_free(qk_datapath_heap, b->e);
    qk_heap_free(qk_datapath_heap, b->learn);
}

// A node out of the table, its address to be unlearnt.
void drop_node(qk_dhcps_binding_table_t *t, qk_dhcps_binding_entry *n, ipdb_batch *b)
{
    // The address is copied out first, since the node is freed at the end of this function.
    batch_add(b, n->be, false);
    if (n->be.type == QK_DHCPS_BE_STATIC)
        qk_dhcps_static_binding_filter_entry_remove(&qk_dhcps_sbt_filter, n->be.mac, n->be.ltl, n->be.vlan);
    qk_dhcps_btnode_destroy(t, n);
}

// Deletes the dynamic bindings that pass the test, telling the agent of
// each when notify is set.
template <typename F>
void delete_dynamic(qk_dhcps_binding_table_t *t, bool notify, const char *fn, F &&test)
{
    if (!t)
        return;
    ipdb_batch b;
    if (!batch_open(&b, fn))
        return;
    // The batch is opened before this point, so running out of memory leaves the table unchanged.
    qk_spin_lock(&dhcps_bt_lock);
    for (qk_dhcps_binding_entry *n = t->list, *next; n; n = next) {
        // The successor is read before the node can be dropped, because dropping it returns its
        // memory to the pool.
        next = n->lnext;
        if (n->be.type != QK_DHCPS_BE_DYNAMIC || !test(n->be))
            continue;
        if (notify)
            qk_dhcps_notify_dpa(&n->be, QK_DHCPS_ACTION_DELETE);
        drop_node(t, n, &b);
    }
    qk_spin_unlock(&dhcps_bt_lock);
    batch_close(&b);
}

// A binding learnt at 100 with a lease of 60 is kept at 159 and expires at 160. Static bindings
// and infinite leases do not expire.
bool expired(const qk_dhcps_be_t &be, uint32_t now)
{
    return be.type == QK_DHCPS_BE_DYNAMIC && be.lease != QK_DHCPS_LEASE_INFINITE && now - be.learn_time >= be.lease;
}

// Ageing of at most max bindings (0: no limit), with syslog records.
void age(qk_dhcps_binding_table_t *t, uint32_t max, bool notify, bool syslog)
{
    ipdb_batch b;
    if (!batch_open(&b, "qk_dhcps_bt_age"))
        return;
    uint32_t now = qk_platform_uptime(), done = 0;
    qk_spin_lock(&dhcps_bt_lock);
    // The limit counts bindings actually removed, not nodes visited: with max 2 the walk passes
    // over any number of unexpired nodes and stops after the second removal.
    for (qk_dhcps_binding_entry *n = t->list, *next; n && (max == 0 || done < max); n = next) {
        next = n->lnext;
        if (!expired(n->be, now))
            continue;
        DHCPS_BT_LOG(QKDEBUG_DEBUG, "%s: Aging out entry for ltl %d\n", "qk_dhcps_bt_age", (int)n->be.ltl);
        if (notify)
            qk_dhcps_notify_dpa(&n->be, QK_DHCPS_ACTION_DELETE);
        if (syslog) {
            qk_dhcps_syslog_rec s{};
            s.type = QK_DHCPS_SYSLOG_LEASE_EXPIRED;
            s.severity = 6;
            s.count = 1;
            uint32_t ifx = 0;
            // A port that cannot be resolved is reported as interface 0, and the record still goes
            // out.
            s.if_index = qk_get_port_veth_if_index(n->be.ltl, &ifx) == 0 ? ifx : 0;
            s.ip = n->be.ip;
            s.lease_or_tip = n->be.lease;
            memcpy(s.mac, n->be.mac, 6);
            s.vlan = n->be.vlan;
            qk_dhcps_send_syslog(&s);
        }
        drop_node(t, n, &b);
        done++;
    }
    qk_spin_unlock(&dhcps_bt_lock);
    batch_close(&b);
}

}  // namespace

// Static bindings survive the flush, and the agent is not told of the deletions.
void qk_dhcps_binding_table_flush(qk_dhcps_binding_table_t *t)
{
    delete_dynamic(t, false, __func__, [](const qk_dhcps_be_t &) { return true; });
}

void qk_dhcps_delete_vlan_bes(qk_dhcps_binding_table_t *t, uint32_t vlan, uint32_t notify)
{
    delete_dynamic(t, notify != 0, __func__, [vlan](const qk_dhcps_be_t &be) { return be.vlan == vlan; });
}

// Here only the value 2 asks for notifications, whereas the deletion by VLAN takes any non-zero
// value.
void qk_dhcps_delete_ltl_be(qk_dhcps_binding_table_t *t, uint32_t ltl, uint32_t notify)
{
    delete_dynamic(t, notify == 2, __func__, [ltl](const qk_dhcps_be_t &be) { return be.ltl == ltl; });
}

void qk_dhcps_binding_table_age(qk_dhcps_binding_table_t *t, uint32_t notify)
{
    if (t)
        age(t, 0, notify != 0, false);
}

// Zero is refused because age() would read it as no limit and expire everything due in one call.
uint32_t qk_dhcps_bt_age(uint32_t max)
{
    if (max == 0) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_FAIL %s: nothing to do\n", __func__);
        return QK_DHCPS_FAIL;
    }
    age(&qk_dhcp_bt, max, true, true);
    return 0;
}

// First half of a resynchronisation. Static bindings that are inserted or updated afterwards
// become valid again, and those left invalid are what qk_dhcps_delete_static_invalid removes. Port
// 0 stands for all ports.
uint32_t qk_dhcps_mark_static_invalid(uint32_t ltl)
{
    qk_spin_lock(&dhcps_bt_lock);
    for (qk_dhcps_binding_entry *n = qk_dhcp_bt.list; n; n = n->lnext)
        if (n->be.type == QK_DHCPS_BE_STATIC && (ltl == 0 || n->be.ltl == ltl))
            n->be.state = QK_DHCPS_BE_INVALID;
    qk_spin_unlock(&dhcps_bt_lock);
    return 0;
}

uint32_t qk_dhcps_delete_static_invalid(uint32_t ltl)
{
    ipdb_batch b;
    if (!batch_open(&b, __func__))
        return 0;
    qk_spin_lock(&dhcps_bt_lock);
    for (qk_dhcps_binding_entry *n = qk_dhcp_bt.list, *next; n; n = next) {
        next = n->lnext;
        bool stat = n->be.type == QK_DHCPS_BE_STATIC;
        // With a port given, only its static bindings are handled. With port 0 the walk also
        // covers dynamic bindings, and these are learnt again below.
        if (ltl != 0 && (!stat || n->be.ltl != ltl))
            continue;
        if (stat && n->be.state == QK_DHCPS_BE_INVALID) {
            drop_node(&qk_dhcp_bt, n, &b);
        } else {
            DHCPS_BT_LOG(QKDEBUG_DEBUG, "Learning IP through DHCP snooping after mod_ins end\n");
            // A surviving binding stays in the table, and its address is passed to the IP database
            // again once the lock is released.
            batch_add(&b, n->be, true);
        }
    }
    qk_spin_unlock(&dhcps_bt_lock);
    batch_close(&b);
    return 0;
}

uint32_t qk_dhcps_bulk_export_bind_table(uint32_t, void *buf, uint32_t *len)
{
    const char *fn = __func__;
    if (!buf || !len) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_NULL_POINTER %s: called with null ptrs\n", fn);
        return QK_DHCPS_FAIL;
    }
    if (*len <= 12) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_SIZE_ERROR %s: exp_table smaller than minimum size\n", fn);
        return QK_DHCPS_FAIL;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    uint32_t want, start;
    // The buffer starts with a 13-byte header: wanted count, start position, remaining count and,
    // at byte 12, a selector. Records follow at byte 13, unaligned, hence the memcpy calls. The
    // first three words are overwritten with the results.
    memcpy(&want, p, 4);
    memcpy(&start, p + 4, 4);
    uint8_t sel = p[12];
    if (want > 2047) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_NUM_ENTRY_ERROR %s: num_entries passed are invalid\n", fn);
        return QK_DHCPS_FAIL;
    }
    // The length must match exactly: for two records it is 13 plus twice the record size.
    if (*len != 13 + sizeof(qk_dhcps_be_t) * want) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_COPY_PACKET_FAIL %s: Not enough exp_table size\n", fn);
        return QK_DHCPS_FAIL;
    }
    if (want == 0) {
        DHCPS_BT_LOG(QKDEBUG_ERROR, "DHCPS_FAIL %s: nothing to do\n", fn);
        return QK_DHCPS_FAIL;
    }
    uint32_t now = qk_platform_uptime();
    uint32_t written = 0, remaining = 0, pos = 0;
    qk_spin_lock(&dhcps_bt_lock);
    if (qk_dhcp_bt.cur_cnt != 0) {
        bool full = false;
        for (qk_dhcps_binding_entry *n = qk_dhcp_bt.list; n; n = n->lnext, pos++) {
            // Positions count every node on the list, including those the selector skips, so a
            // start value returned by one call can be passed to the next.
            if (pos < start)
                continue;
            const bool dynamic = n->be.type == QK_DHCPS_BE_DYNAMIC;
            // Selector 1 adds static bindings; any other value exports dynamic ones only. Selector
            // 0 also turns ports into interface indexes.
            if (!dynamic && sel != 1)
                continue;
            qk_dhcps_be_t r = n->be;
            if (sel == 0) {
                uint32_t ifx = 0;
                r.ltl = qk_get_port_veth_if_index(n->be.ltl, &ifx) == 0 ? ifx : 0;
            }
            if (dynamic && r.lease != QK_DHCPS_LEASE_INFINITE)
                r.lease = r.learn_time + r.lease - now;
            memcpy(p + 13 + written * sizeof r, &r, sizeof r);
            if (++written == want) {
                // With five nodes, start 0 and two wanted, and none skipped, the buffer fills at
                // position 1: the next start is 2 and 5 - 1 - 1 = 3 nodes remain.
                start = pos + 1;
                remaining = qk_dhcp_bt.cur_cnt - pos - 1;
                full = true;
                break;
            }
        }
        if (!full)
            remaining = qk_dhcp_bt.cur_cnt > pos ? qk_dhcp_bt.cur_cnt - pos : 0;
    }
    qk_spin_unlock(&dhcps_bt_lock);
    memcpy(p, &written, 4);
    memcpy(p + 4, &start, 4);
    memcpy(p + 8, &remaining, 4);
    return 0;
}

// Sends the first four bytes of the buffer on to the agent and changes no binding here.
uint32_t qk_dhcps_clear_dyn_binding(uint32_t, void *buf)
{
    if (!buf)
        return QK_DHCPS_FAIL;
    qk_dp_send_notify(QK_DP_NOTIFY_DHCPS_CLEAR, buf, 4);
    return 0;
}
