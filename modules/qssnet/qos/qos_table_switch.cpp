// The QoS store's four policy-instance tables: the switch of the table the
// frame path looks up, a table's clean-up, their dump and the look-ups of
// a port's instances.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "porttable/qk_port_entry.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

namespace {

// Decides which of the policy-instance tables lookups use and keeps the ports' QoS stage bits in
// line with it. A switch publishes the new table id and updates the ports under the configuration
// lock, then moves the queues over while qk_qos_table_switch stays raised for others to see.
// Cleaning a table unlinks its instances under that lock before freeing them. The lookups read the
// published id first and return an instance from that table's row, either unconditionally or only
// if it has changed since it was last asked for.
uint32_t qk_qos_table_switch;

// Atomic or and and change just the QoS bits, so bits of other stages in the same words survive
// concurrent updates. Switching a direction off clears its stage bit but leaves the low three bits
// in parse_flags or egress_flags set.
void set_stage_bits(qk_port_entry_t *port, bool in, bool out)
{
    if (in) {
        __atomic_fetch_or(&port->stage_mask, 1ull << QK_STAGE_INGRESS_QOS, __ATOMIC_RELEASE);
        __atomic_fetch_or(&port->parse_flags, 7u, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&port->stage_mask, ~(1ull << QK_STAGE_INGRESS_QOS), __ATOMIC_RELEASE);
    }
    if (out) {
        __atomic_fetch_or(&port->flags, 1ull << QK_STAGE_EGRESS_QOS, __ATOMIC_RELEASE);
        __atomic_fetch_or(&port->egress_flags, 7u, __ATOMIC_RELEASE);
    } else {
        __atomic_fetch_and(&port->flags, ~(1ull << QK_STAGE_EGRESS_QOS), __ATOMIC_RELEASE);
    }
}

// new_id is the table to use next and buf optionally holds the old id, 0 if absent. Returns 2 for
// ids it refuses, otherwise 0.
uint32_t qk_qos_switch_pinst_table(uint32_t new_id, void *buf)
{
    uint32_t old_id = 0;
    if (buf)
        memcpy(&old_id, buf, 4);
    QOSTBL_LOG(0x10, "qk_qos_switch_pinst_table new_tbl_id: %d, lookup_id :%d, 0ld_tbl_id: %d\n", new_id,
               qk_qos_lookup_tbl_id, old_id);
    // 255 is no table but a reset: lookups go back to table 0, provided the old id is 0 too.
    // Neither the port bits nor the queues are touched on this path.
    if (new_id == 255) {
        if (old_id != 0)
            return 2;
        __atomic_store_n(&qk_qos_lookup_tbl_id, 0u, __ATOMIC_RELEASE);
        return 0;
    }
    if (new_id >= QK_QOS_MAX_TABLES || old_id >= QK_QOS_MAX_TABLES)
        return 2;
    // Read before the new id overwrites it, because the queue preparation below needs the table
    // that was in use. The old id from the buffer is just checked and logged.
    uint32_t prev = qk_qos_lookup_tbl_id;
    qk_write_lock(&qk_qos_config_lock);
    // Raised before the new id is published and lowered after the last queue step, so
    // qk_qos_is_table_switch reports the whole changeover.
    __atomic_store_n(&qk_qos_table_switch, 1u, __ATOMIC_RELEASE);
    __atomic_store_n(&qk_qos_lookup_tbl_id, new_id, __ATOMIC_RELEASE);
    for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
        qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
        qk_qos_port_row_t *row = qk_qos_row(new_id, ltl);
        if (!port || !row)
            continue;
        // A queuing policy alone is enough to turn a direction on. A port with neither kind in the
        // new table loses the stage bit it may have had from the previous one.
        set_stage_bits(port, row->in || row->inq, row->out || row->outq);
    }
    qk_write_unlock(&qk_qos_config_lock);
    // The queue steps run with the configuration lock released but the switch flag still up.
    qk_qosq_table_switch_prep(prev);
    qk_qos_add_respools();
    qk_qosq_create_pending(new_id);
    qk_qosq_cleanup_rp_hold();
    __atomic_store_n(&qk_qos_table_switch, 0u, __ATOMIC_RELEASE);
    return 0;
}

uint32_t qk_qos_cleanup_tbl(uint32_t t)
{
    QOSTBL_LOG(0x10, "qkqostable: cleanup tbl %d, lkup_tbl: %d \n", t, qk_qos_lookup_tbl_id);
    qk_qosq_delete_by_table(t);
    qk_int32_list_remove_entries(&qos_pending_respool);
    if (t >= QK_QOS_MAX_TABLES)
        return 0;
    for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
        qk_qos_port_row_t *row = qk_qos_row(t, ltl);
        if (!row)
            continue;
        dp_pinst **slots[4] = {&row->in, &row->out, &row->inq, &row->outq};
        for (dp_pinst **slot : slots) {
            if (!*slot)
                continue;
            // Getting the write lock means no reader is still using the instance, and once the
            // slot is null none can find it again. It can therefore be freed after the unlock,
            // which keeps the lock time short.
            qk_write_lock(&qk_qos_config_lock);
            dp_pinst *p = *slot;
            *slot = nullptr;
            qk_write_unlock(&qk_qos_config_lock);
            free_dp_pinst(p);
        }
    }
    return 0;
}

uint32_t qk_qos_clear_tables(uint32_t, void *)
{
    qk_qos_cleanup();
    return 0;
}

// Delivers the id through the buffer, while qk_qos_get_current_lookup_tbl_id returns the same
// value as its result.
uint32_t qk_qos_get_lookup_pinst_tbl_id(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint32_t t = qk_qos_get_lookup_tbl_id();
    memcpy(buf, &t, 4);
    return 0;
}

uint32_t qk_qos_get_current_lookup_tbl_id(uint32_t)
{
    return qk_qos_get_lookup_tbl_id();
}

int32_t pid_or_minus(dp_pinst *p)
{
    return p ? (int32_t)p->policy_id : -1;
}

// Rows without any instance are left out. A port with only ingress policy 12 shows 12 and then -1
// three times.
uint32_t qk_qos_dump_pinst_tbls(uint32_t)
{
    QOSTBL_LOG(0x10, "qkqostable: -1 indicates policy is not configured for the specific type in the respective "
                     "direction\n");
    for (uint32_t t = 0; t < QK_QOS_MAX_TABLES; t++) {
        QOSTBL_LOG(0x10, "qkqostable: Table %d\n", t);
        QOSTBL_LOG(0x10, "qkqostable:------------------------------------------------\n");
        QOSTBL_LOG(0x10, "qkqostable: LTL  Ingress Egress  Ingress-queue Egress-queue\n");
        for (uint32_t ltl = 0; ltl < QK_QOS_LTLS; ltl++) {
            qk_qos_port_row_t *r = qk_qos_row(t, ltl);
            if (!r || !(r->in || r->out || r->inq || r->outq))
                continue;
            QOSTBL_LOG(0x10, "qkqostable: %2d %7d %7d %7d %7d\n", ltl, pid_or_minus(r->in), pid_or_minus(r->out),
                       pid_or_minus(r->inq), pid_or_minus(r->outq));
        }
    }
    return 0;
}

// 0 means an instance was handed out and 1 that none was. It asks through qk_qos_get_dao_pinst, so
// without full export an unchanged instance gives 1, and a 0 takes the change mark with it.
uint32_t qk_qos_is_pinst_present(uint32_t ltl, void *buf)
{
    uint32_t use = 0;
    if (buf)
        memcpy(&use, buf, 4);
    return qk_qos_get_dao_pinst(ltl, use) ? 0 : 1;
}

const qk_dpa_op_impl qk_qos_switch_rows[] = {
    {374, "qk_qos_switch_pinst_table", nullptr, qk_qos_switch_pinst_table, nullptr, nullptr, 4, 0},
    {372, "qk_qos_cleanup_tbl", qk_qos_cleanup_tbl, nullptr, nullptr, nullptr, 0, 0},
    {242, "qk_qos_clear_tables", nullptr, qk_qos_clear_tables, nullptr, nullptr, 4, 0},
    {373, "qk_qos_get_lookup_pinst_tbl_id", nullptr, qk_qos_get_lookup_pinst_tbl_id, nullptr, nullptr, 4, 0},
    {566, "qk_qos_get_current_lookup_tbl_id", qk_qos_get_current_lookup_tbl_id, nullptr, nullptr, nullptr, 0, 0},
    {371, "qk_qos_dump_pinst_tbls", qk_qos_dump_pinst_tbls, nullptr, nullptr, nullptr, 0, 0},
    {992, "qk_qos_is_pinst_present", nullptr, qk_qos_is_pinst_present, nullptr, nullptr, 4, 0},
};

}  // namespace

// The acquire load pairs with the release store in the switch: whoever sees a new id also sees
// what was written before it was published.
uint32_t qk_qos_get_lookup_tbl_id(void)
{
    return __atomic_load_n(&qk_qos_lookup_tbl_id, __ATOMIC_ACQUIRE);
}

uint32_t qk_qos_is_table_switch(void)
{
    return __atomic_load_n(&qk_qos_table_switch, __ATOMIC_ACQUIRE);
}

// Accepts just records with target_kind 0, and use_flags must equal one of the four uses exactly.
// The instance is returned without a reference, so the caller holds the configuration lock while
// using it.
dp_pinst *qk_qos_lookup_pinst(const qk_qos_pinst_t *rec)
{
    uint32_t t = qk_qos_get_lookup_tbl_id();
    if (t >= QK_QOS_MAX_TABLES || rec->target >= QK_QOS_LTLS || rec->target_kind != 0)
        return nullptr;
    qk_qos_port_row_t *row = qk_qos_row(t, rec->target);
    if (!row)
        return nullptr;
    switch (rec->use_flags) {
    case QK_QOS_USE_IN:
        return row->in;
    case QK_QOS_USE_OUT:
        return row->out;
    case QK_QOS_USE_INGRESS_Q:
        return row->inq;
    case QK_QOS_USE_EGRESS_Q:
        return row->outq;
    default:
        return nullptr;
    }
}

// Reports an instance once per change: the first call after a change returns it and clears the
// mark, and the next returns null until it is marked again. Ingress queue use has no case here and
// gives null.
dp_pinst *qk_qos_get_dao_pinst(uint32_t ltl, uint32_t use)
{
    uint32_t t = qk_qos_get_lookup_tbl_id();
    if (ltl >= QK_QOS_LTLS || t >= QK_QOS_MAX_TABLES) {
        QOSTBL_LOG(0x10, "%s No QoS Entry for ltl %u\n", __func__, ltl);
        return nullptr;
    }
    qk_qos_port_row_t *row = qk_qos_row(t, ltl);
    if (!row)
        return nullptr;
    qk_spinlock_t *lock;
    dp_pinst *p;
    uint64_t *touched;
    switch (use) {
    case QK_QOS_USE_IN:
        lock = row->in_lock, p = row->in, touched = &row->in_touched;
        break;
    case QK_QOS_USE_OUT:
        lock = row->out_lock, p = row->out, touched = &row->out_touched;
        break;
    case QK_QOS_USE_EGRESS_Q:
        lock = row->outq_lock, p = row->outq, touched = &row->outq_touched;
        break;
    default:
        return nullptr;
    }
    // Full export skips the change check and leaves the mark as it is, so a change is still
    // reported once the flag is turned off.
    if (__atomic_load_n(&qos_stat_full_export, __ATOMIC_ACQUIRE))
        return p;
    dp_pinst *r = nullptr;
    qk_spin_lock(lock);
    // The low byte decides whether there was a change, and the whole word is cleared. Test and
    // clear happen under the row's lock for this use, so two callers cannot both take the same
    // mark.
    if (*touched & 0xff) {
        QOSTBL_LOG(0x10, "LTL %u TYPE %u UPDATED\n", ltl, use);
        *touched = 0;
        r = p;
    }
    qk_spin_unlock(lock);
    return r;
}

uint32_t qk_qos_switch_ops_init(void)
{
    return qk_dpa_op_register(qk_qos_switch_rows, (uint32_t)std::size(qk_qos_switch_rows)) == 0 ? 0 : 1;
}

// Called during shutdown before the instances are cleaned up, and also after a start-up that
// failed.
void qk_qos_switch_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_switch_rows, (uint32_t)std::size(qk_qos_switch_rows));
}
