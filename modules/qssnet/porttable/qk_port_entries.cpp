// The port table: allocation at start-up, per-entry set-up, the uplink
// forwarding-state bitmaps, entry look-up, the port block and the entry lock,
// and what the pipeline reads of an entry.
#include <cstring>

#include "qk_assert.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_timer.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "porttable/qk_port_nf_policy.h"
#include "porttable/qk_port_qos_table.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

// Creates and frees the port table with its QoS and NetFlow companions, and holds the operations
// on single entries. qk_table_init publishes the port table last and qk_table_exit takes it away
// first; while the pointer is null, entry look-ups return null. Writers of the port-block bits
// take a lock, while frames read them atomically without it. qk_port_admit brings the valid flag,
// these bits and the forwarding state together.
qk_port_entry_t *qk_port_table_p;
qk_bmp4096_t qk_uplink_table[QK_UPLINK_TABLE_SIZE];
uint32_t qk_tag_native_vlan;
qk_spinlock_t qk_vxlan_trunk_cfg_lock;
qk_porttable_ops_t qk_porttable_ops;
qk_nf_port_policy_t *qk_nf_port_policy_table;
qk_qos_port_row_t *qk_qos_port_table;

const qk_pg_port_info_t pg_port_init = {
    1, 0, 0, QK_PORT_TYPE_ANY, QK_PORT_STATE_DOWN, QK_PORT_STATE_DOWN, 0, 0,
    QK_SPEED_NOT_SET, QK_DUPLEX_NOT_SET, QK_AUTONEG_NOT_SET, QK_MTU_NOT_SET, nullptr,
};

uint32_t qk_bmp_test_checked(const qk_bmp4096_t *b, uint32_t n)
{
    QK_PT_ASSERT(__atomic_load_n(&b->size, __ATOMIC_RELAXED) == QK_BMP4096_BYTES, "b->size == BITBYTES(BITSIZE)");
    // The bit index wraps at 4096: 4097 would read the bit of VLAN 1, so n has to be a real VLAN
    // number.
    return qk_bmp_test(b, n);
}

qk_bmp4096_t *qk_uplink_table_bmp(uint32_t ltl)
{
    if (qk_ltl_is_uplink(ltl))
        return &qk_uplink_table[ltl - QK_UPLINK_LTL_FIRST];
    // 1008 is 1040 - 32, which puts the channels behind the 32 uplinks: LTL 1042 gets bitmap 34.
    if (qk_ltl_is_pc(ltl))
        return &qk_uplink_table[ltl - 1008];
    return nullptr;
}

// ---- Start and stop ----

uint32_t qk_table_init(void)
{
    size_t bytes = sizeof(qk_port_entry_t) * QK_PORT_TABLE_ENTRIES;
    void *table = qk_heap_alloc_zero(qk_datapath_heap, (uint32_t)bytes);
    if (!table) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM %s: cannot allocate the port table\n", __func__);
        return (uint32_t)-1;
    }
    size_t qos_bytes = sizeof(qk_qos_port_row_t) * QK_QOS_MAX_TABLES * QK_QOS_LTLS;
    void *qos = qk_heap_alloc_zero(qk_datapath_heap, (uint32_t)qos_bytes);
    // Nothing is published yet, so a failure just frees what was allocated before it and leaves
    // the globals untouched.
    if (!qos) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM %s: cannot allocate the QoS policy-instance tables\n", __func__);
        qk_heap_free(qk_datapath_heap, table);
        return (uint32_t)-1;
    }
    size_t nf_bytes = sizeof(qk_nf_port_policy_t) * QK_NF_CFG_TABLES * QK_NF_POLICY_LTLS;
    void *nf = qk_heap_alloc_zero(qk_datapath_heap, (uint32_t)nf_bytes);
    if (!nf) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM %s: cannot allocate the NetFlow policy tables\n", __func__);
        qk_heap_free(qk_datapath_heap, qos);
        qk_heap_free(qk_datapath_heap, table);
        return (uint32_t)-1;
    }
    __atomic_store_n(&qk_qos_port_table, static_cast<qk_qos_port_row_t *>(qos), __ATOMIC_RELEASE);
    qk_nf_port_policy_table = static_cast<qk_nf_port_policy_t *>(nf);
    // This release store comes last: a reader that loads the pointer with acquire also sees the
    // two tables stored above.
    __atomic_store_n(&qk_port_table_p, static_cast<qk_port_entry_t *>(table), __ATOMIC_RELEASE);
    return 0;
}

int qk_port_mmac_retry_stop(qk_port_entry_t *e)
{
    // No clean-up round starts once the byte is clear; one under way may
    // still arm the retry timer, so cancel until none is left.
    __atomic_store_n(&e->multi_mac_capable, (uint8_t)0, __ATOMIC_SEQ_CST);
    int rc = 0;
    for (bool first = true;; first = false) {
        // The exchange takes the handle out, so no two callers cancel the same timer. An invalid
        // handle sets the -1 result only in the first pass.
        auto h = (qk_platform_timer_t)__atomic_exchange_n(&e->multi_mac_retry_timer, (int64_t)0, __ATOMIC_SEQ_CST);
        if (h && qk_platform_timer_cancel(h) == QK_PLATFORM_TIMER_INVALID && first)
            rc = -1;
        // A round under way may store a new handle before this wait ends, hence the second look.
        qk_porttable_ops.multi_mac_senders_wait();
        if (__atomic_load_n(&e->multi_mac_retry_timer, __ATOMIC_SEQ_CST) == 0)
            return rc;
    }
}

void qk_table_exit(void)
{
    // A second call finds null here and returns without freeing anything twice.
    qk_port_entry_t *table = __atomic_exchange_n(&qk_port_table_p, nullptr, __ATOMIC_ACQ_REL);
    if (!table)
        return;
    // A retry round still due would run on the freed table.
    for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++)
        if (__atomic_load_n(&table[ltl].multi_mac_retry_timer, __ATOMIC_SEQ_CST) != 0)
            qk_port_mmac_retry_stop(&table[ltl]);
    // Frames that found the tables before they went finish first; the port
    // table goes last.
    qk_dp_defer_barrier();
    if (qk_qos_port_row_t *qos = __atomic_exchange_n(&qk_qos_port_table, nullptr, __ATOMIC_ACQ_REL))
        qk_heap_free(qk_datapath_heap, qos);
    if (qk_nf_port_policy_table) {
        qk_heap_free(qk_datapath_heap, qk_nf_port_policy_table);
        qk_nf_port_policy_table = nullptr;
    }
    qk_heap_free(qk_datapath_heap, table);
}

// ---- Port block ----

void qkportblock_enable(qk_port_entry_t *entry, int32_t bit)
{
    if (!entry || bit < 0 || bit >= 32)
        return;
    qk_write_lock(&entry->portblock_lock);
    // The lock orders the writers; readers skip it, so the change itself must be atomic.
    __atomic_fetch_or(&entry->portblock_bits, 1u << bit, __ATOMIC_RELEASE);
    qk_write_unlock(&entry->portblock_lock);
}

void qkportblock_disable(qk_port_entry_t *entry, int32_t bit)
{
    if (!entry)
        return;
    if (bit != -1 && (bit < 0 || bit >= 32))
        return;
    qk_write_lock(&entry->portblock_lock);
    if (bit == -1)
        __atomic_store_n(&entry->portblock_bits, 0u, __ATOMIC_RELEASE);
    else
        __atomic_fetch_and(&entry->portblock_bits, ~(1u << bit), __ATOMIC_RELEASE);
    qk_write_unlock(&entry->portblock_lock);
}

uint32_t qkportblock_is_enabled(const qk_port_entry_t *entry)
{
    return qk_port_ld(entry->portblock_bits) != 0;
}

uint32_t qk_portblock_set(uint32_t ltl, uint32_t *bit)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (e && bit)
        qkportblock_enable(e, (int32_t)*bit);
    return QK_PT_OK;
}

uint32_t qk_portblock_clear(uint32_t ltl, uint32_t *bit)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    // 0xffffffff turns into -1 and clears every bit; qk_portblock_set ignores the same value.
    if (e && bit)
        qkportblock_disable(e, (int32_t)*bit);
    return QK_PT_OK;
}

uint32_t qk_portblock_get(uint32_t ltl, uint32_t *bits)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    // Without an entry *bits keeps its old value and the result is still QK_PT_OK, so the caller
    // should preset it.
    if (e && bits)
        *bits = qk_port_ld(e->portblock_bits);
    return QK_PT_OK;
}

// ---- Entry lock ----

void qk_write_lock_port(qk_port_entry_t *entry)
{
    qk_write_lock(&entry->entry_lock);
    entry->entry_lock_held = 1;
}

int qk_write_unlock_port(qk_port_entry_t *entry)
{
    // The mark tells that the lock is held, not by whom, so only the holder may call this.
    if (entry->entry_lock_held != 1)
        return -1;
    // Cleared before the release; afterwards the write could wipe the mark of the next holder.
    entry->entry_lock_held = 0;
    qk_write_unlock(&entry->entry_lock);
    return 0;
}

// ---- Admission on the frame path ----

uint32_t qk_port_admit(const qk_port_entry_t *entry, uint32_t vlan)
{
    // A single port-block bit, whichever it is, stops the port for all VLANs.
    if (!qk_port_ld(entry->valid) || qkportblock_is_enabled(entry))
        return 0;
    // Outside trunk mode the VLAN is not looked at: one state covers the whole port.
    if (qk_port_ld(entry->mode) != QK_PORT_MODE_TRUNK)
        return qk_port_ld(entry->cbl_state) == QK_CBL_FORWARDING;
    uint32_t found = 0;
    return qk_get_trunk_cbl_state(qk_port_ld(entry->ltl), vlan, &found);
}
