// The port table: allocation at start-up, per-entry set-up, the uplink
// forwarding-state bitmaps, entry look-up, the port block and the entry lock,
// and what the pipeline reads of an entry.
#include <cstring>

#include "qk_assert.h"
#include "qk_defer.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_pc_table.h"
#include "qk_pipeline_ops.h"
#include "qk_porttable.h"
#include "qk_porttable_ops.h"
#include "qkdebug_flags.h"

// Owns the array of port entries, indexed directly by LTL, and hands the frame pipeline its view
// of them. qk_table_init must run before qk_porttable_init, which sets up the entries and their
// locks and installs the pipeline hooks. Shutdown goes the other way: qk_porttable_exit removes
// the hooks and empties the entries, then qk_table_exit frees the memory. Readers get an entry
// through the look-ups here and load its fields one at a time without a lock, which is why writers
// use atomic stores.
extern qk_heap_t *qk_datapath_heap;

// Null until qk_table_init publishes the table and again after qk_table_exit; the look-ups return
// null in both cases.
qk_port_entry_t *qk_port_table_p;
// One VLAN bitmap for each uplink or channel, found through qk_uplink_table_bmp.
qk_bmp4096_t qk_uplink_table[QK_UPLINK_TABLE_SIZE];
uint32_t qk_tag_native_vlan;
qk_spinlock_t qk_vxlan_trunk_cfg_lock;
qk_porttable_ops_t qk_porttable_ops;

const qk_pg_port_info_t pg_port_init = {
    1, 0, 0, QK_PORT_TYPE_ANY, QK_PORT_STATE_DOWN, QK_PORT_STATE_DOWN, 0, 0,
    QK_SPEED_NOT_SET, QK_DUPLEX_NOT_SET, QK_AUTONEG_NOT_SET, QK_MTU_NOT_SET, nullptr,
};

// The size check only reports a bitmap that was not initialised; the bit is tested whatever the
// check says.
uint32_t qk_bmp_test_checked(const qk_bmp4096_t *b, uint32_t n)
{
    QK_PT_ASSERT(__atomic_load_n(&b->size, __ATOMIC_RELAXED) == QK_BMP4096_BYTES, "b->size == BITBYTES(BITSIZE)");
    return qk_bmp_test(b, n);
}

// Gives the slot even when no port uses it, so a caller that needs a live port must check valid or
// use qk_get_ltl_port_entry_valid.
qk_port_entry_t *qk_get_ltl_port_entry(uint32_t ltl)
{
    qk_port_entry_t *table = __atomic_load_n(&qk_port_table_p, __ATOMIC_ACQUIRE);
    if (ltl > QK_PORT_LTL_MAX || !table)
        return nullptr;
    return &table[ltl];
}

qk_port_entry_t *qk_get_ltl_port_entry_valid(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    return e && qk_port_ld(e->valid) ? e : nullptr;
}

// Uplinks and channels share one array: uplinks count from row 0, while channels subtract a fixed
// offset. Any other LTL has no bitmap and gets null.
qk_bmp4096_t *qk_uplink_table_bmp(uint32_t ltl)
{
    if (qk_ltl_is_uplink(ltl))
        return &qk_uplink_table[ltl - QK_UPLINK_LTL_FIRST];
    if (qk_ltl_is_pc(ltl))
        return &qk_uplink_table[ltl - 1008];
    return nullptr;
}

// ---- Start and stop ----

uint32_t qk_table_init(void)
{
    size_t bytes = sizeof(qk_port_entry_t) * QK_PORT_TABLE_ENTRIES;
    void *table = qk_heap_alloc(qk_datapath_heap, (uint32_t)bytes);
    if (!table) {
        QK_PTBL_ERR("PORTTABLE_NO_MEM %s: cannot allocate the port table\n", __func__);
        return (uint32_t)-1;
    }
    // Zeroed before the release store below, so a reader that acquires the pointer cannot see
    // uninitialised entries, and valid reads as 0.
    memset(table, 0, bytes);
    __atomic_store_n(&qk_port_table_p, static_cast<qk_port_entry_t *>(table), __ATOMIC_RELEASE);
    return 0;
}

void qk_table_exit(void)
{
    // The exchange makes new look-ups fail and hands the old pointer to one caller; a second call
    // gets null and returns.
    qk_port_entry_t *table = __atomic_exchange_n(&qk_port_table_p, nullptr, __ATOMIC_ACQ_REL);
    if (!table)
        return;
    // Frames that found the table before it went finish first.
    qk_dp_defer_barrier();
    qk_heap_free(qk_datapath_heap, table);
}

// Copies the fields the scheduler needs into out. It returns 1 for a slot that is not in use as
// well, so out->valid has to be checked; 0 means that the LTL is out of range or there is no
// table.
static int qk_pt_port_lookup(uint32_t ltl, qk_sched_port *out)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e)
        return 0;
    out->entry = e;
    out->valid = qk_port_ld(e->valid);
    out->stage_mask = qk_port_ld(e->stage_mask);
    out->pre_parse_fn = qk_port_ld(e->pre_parse_fn);
    out->mode = qk_port_ld(e->mode);
    out->cbl_state = qk_port_ld(e->cbl_state);
    out->hw_tag_cap = qk_port_ld(e->hw_vlan_rx);
    out->ztg_enabled = 0;
    // Only whether there are mappings matters here, so a count of 3 becomes 1.
    out->vlan_vxlan_map = qk_port_ld(e->vxlan_map_count) != 0;
    out->native_vlan = qk_port_ld(e->native_vlan);
    out->seg_bd = qk_port_ld(e->access_hw_bd);
    out->seg_id = qk_port_ld(e->seg_id);
    out->seg_mode = qk_port_ld(e->access_encap_mode);
    out->vlan_swbd_map = qk_port_ld(e->vlan_swbd_map);
    return 1;
}

// A null entry gives 0, which looks the same as LTL 0.
static uint32_t qk_pt_entry_ltl(qk_port_entry_t *e)
{
    return e ? e->ltl : 0;
}

static void *qk_pt_entry_nic(qk_port_entry_t *e)
{
    return e ? qk_port_ld(e->platform_device) : nullptr;
}

static uint32_t qk_pt_trunk_cbl(uint32_t ltl, uint32_t key, uint32_t *found)
{
    return qk_get_trunk_cbl_state(ltl, key, found);
}

// Returns 0 even when the table is absent: the entry loop is then skipped, but bitmaps, hooks,
// operation rows and the channel table are still set up.
uint32_t qk_porttable_init(void)
{
    qk_port_entry_t *table = qk_port_table_p;
    if (!table) {
        QK_PTBL_ERR("PORT_NO_PORT_TABLE %s no port table, bailing...\n", __func__);
    } else {
        QK_PTBL_DBG("%s num ports: %u\n", __func__, QK_LTL_NUM_VETH);
        for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
            qk_port_entry_t *e = &table[ltl];
            qk_port_st(e->valid, 0);
            e->native_vlan = QK_VLAN_DEFAULT;
            e->pvlan_secondary_vlan = 0;
            e->pc_entry_index = QK_PC_ENTRY_NONE;
            e->platform_device = nullptr;
            // Only these two locks are created for each entry here; entry_lock is tracked by
            // entry_lock_created, which qk_porttable_exit checks before destroying it.
            qk_rwlock_init(&e->cbl_lock, QK_LOCK_RANK_CBL);
            qk_rwlock_init(&e->portblock_lock, QK_LOCK_RANK_PORTBLOCK);
        }
        qk_spin_lock_init(&qk_vxlan_trunk_cfg_lock, QK_LOCK_RANK_VXLAN_TRUNK);
    }
    for (uint32_t i = 0; i < QK_UPLINK_TABLE_SIZE; i++)
        qk_bmp_init(&qk_uplink_table[i]);
    qk_pipeline_ops.port_lookup = qk_pt_port_lookup;
    qk_pipeline_ops.port_entry_ltl = qk_pt_entry_ltl;
    qk_pipeline_ops.port_entry_nic = qk_pt_entry_nic;
    qk_pipeline_ops.trunk_cbl_state = qk_pt_trunk_cbl;
    // A heap that has already been chosen for the pipeline is kept.
    if (!qk_pipeline_ops.datapath_heap)
        qk_pipeline_ops.datapath_heap = qk_datapath_heap;
    if (qk_porttable_op_rows_init() != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: operation rows not registered\n", __func__);
    qk_pc_table_init();
    return 0;
}

// Takes the hooks away before it touches the entries, so no new look-up starts through them. The
// table's memory stays allocated until qk_table_exit.
void qk_porttable_exit(void)
{
    qk_pc_table_exit();
    qk_porttable_op_rows_exit();
    qk_pipeline_ops.port_lookup = nullptr;
    qk_pipeline_ops.port_entry_ltl = nullptr;
    qk_pipeline_ops.port_entry_nic = nullptr;
    qk_pipeline_ops.trunk_cbl_state = nullptr;
    qk_port_entry_t *table = qk_port_table_p;
    if (!table) {
        QK_PTBL_ERR("PORT_NO_PORT_TABLE %s no port table, bailing...\n", __func__);
    } else {
        for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
            qk_port_entry_t *e = &table[ltl];
            if (ltl < 50 && qk_port_ld(e->valid))
                QK_PTBL_DBG("ltl %d still valid\n", (int)ltl);
            if (e->platform_device)
                QK_PTBL_DBG("ltl %d dev = %p\n", (int)ltl, e->platform_device);
            qk_port_st(e->valid, 0);
            qk_port_free_owned(e);
            qk_rwlock_destroy(&e->cbl_lock);
            qk_rwlock_destroy(&e->portblock_lock);
            if (e->entry_lock_created)
                qk_rwlock_destroy(&e->entry_lock);
            e->entry_lock_created = 0;
            e->entry_lock_held = 0;
            e->platform_device = nullptr;
        }
        qk_spin_lock_destroy(&qk_vxlan_trunk_cfg_lock);
    }
    for (uint32_t i = 0; i < QK_UPLINK_TABLE_SIZE; i++)
        qk_bmp_init(&qk_uplink_table[i]);
    qk_dp_defer_barrier();
}

// ---- Port block ----

void qkportblock_enable(qk_port_entry_t *entry, int32_t bit)
{
    // Accepts bits 0 to 31; outside that range the shift would be undefined. Bit 3, for example,
    // sets 0x8, and the port stays blocked as long as one bit is set.
    if (!entry || bit < 0 || bit >= 32)
        return;
    qk_write_lock(&entry->portblock_lock);
    // Atomic despite the lock, because qkportblock_is_enabled reads the word without taking it.
    __atomic_fetch_or(&entry->portblock_bits, 1u << bit, __ATOMIC_RELEASE);
    qk_write_unlock(&entry->portblock_lock);
}

// Clears one bit, or the whole word when bit is -1; other values outside 0 to 31 are ignored.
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

// Uses the plain look-up, so a port can be blocked before its entry becomes valid. A missing entry
// or a null buffer is ignored and still gives QK_PT_OK.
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
    // The cast lets a caller ask for a full clear: 0xFFFFFFFF becomes -1, which empties the word.
    if (e && bit)
        qkportblock_disable(e, (int32_t)*bit);
    return QK_PT_OK;
}

// When there is no entry, *bits keeps its old value although the result is QK_PT_OK, so set it
// beforehand.
uint32_t qk_portblock_get(uint32_t ltl, uint32_t *bits)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (e && bits)
        *bits = qk_port_ld(e->portblock_bits);
    return QK_PT_OK;
}

// ---- Entry lock ----

void qk_write_lock_port(qk_port_entry_t *entry)
{
    qk_write_lock(&entry->entry_lock);
    // Set only once the lock is owned, so the flag is written under the lock.
    entry->entry_lock_held = 1;
}

int qk_write_unlock_port(qk_port_entry_t *entry)
{
    // The flag tells that the lock is held, not by whom, so only the holder may call this; -1
    // means there was nothing to release.
    if (entry->entry_lock_held != 1)
        return -1;
    // Cleared before the release; afterwards it could wipe the mark of the next holder.
    entry->entry_lock_held = 0;
    qk_write_unlock(&entry->entry_lock);
    return 0;
}

// ---- Admission on the frame path ----

uint32_t qk_port_admit(const qk_port_entry_t *entry, uint32_t vlan)
{
    // An unused port or one with a block bit set admits nothing, whatever its VLAN state.
    if (!qk_port_ld(entry->valid) || qkportblock_is_enabled(entry))
        return 0;
    // Ports that are not trunks have a single forwarding state, so the vlan argument plays no part
    // for them.
    if (qk_port_ld(entry->mode) != QK_PORT_MODE_TRUNK)
        return qk_port_ld(entry->cbl_state) == QK_CBL_FORWARDING;
    // Needed by the call but not evaluated: the returned state alone decides.
    uint32_t found = 0;
    return qk_get_trunk_cbl_state(qk_port_ld(entry->ltl), vlan, &found);
}
