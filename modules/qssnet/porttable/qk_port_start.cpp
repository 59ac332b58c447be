// The port table's start and stop of the data path's start-up (step 11):
// every entry reset with its locks, the uplink bitmaps emptied, the
// port table's calls into its neighbours (qk_porttable_ops), the pipeline's
// port look-ups and the rows of the operation table installed; undone in
// reverse at exit.
#include "platform/qk_defer.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_port_features.h"
#include "porttable/qk_port_reads.h"
#include "porttable/qk_port_addr.h"
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qk_binheap.h"

// Puts the port table into service and takes it out again. The init resets the entries and their
// locks, hands the pipeline the static look-ups through qk_port_reads, registers the operation
// rows and then starts the channel, LACP, feature, address and configuration parts. It calls
// through qk_porttable_ops without tests, so the neighbours must have filled that table first. The
// exit withdraws the parts and rows before it tears down the entries. The look-ups read an entry
// field by field and take no lock of their own, so a copy may mix values from before and after a
// change.
static int qk_pt_port_lookup(uint32_t ltl, qk_sched_port *out)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e)
        return 0;
    out->entry = e;
    // The look-up also succeeds for an entry that is not valid, so the caller has to test this
    // field.
    out->valid = qk_port_ld(e->valid);
    out->stage_mask = qk_port_ld(e->stage_mask);
    out->pre_parse_fn = qk_port_ld(e->pre_parse_fn);
    out->mode = qk_port_ld(e->mode);
    out->cbl_state = qk_port_ld(e->cbl_state);
    out->hw_tag_cap = qk_port_ld(e->hw_vlan_rx);
    out->ztg_enabled = qk_port_ld(e->ztg_enable);
    // The comparison matters because the target has 8 bits: a count of 256 stored as it is would
    // read as 0.
    out->vlan_vxlan_map = qk_port_ld(e->vxlan_map_count) != 0;
    out->native_vlan = qk_port_ld(e->native_vlan);
    out->seg_bd = qk_port_ld(e->access_hw_bd);
    out->seg_id = qk_port_ld(e->seg_id);
    out->seg_mode = qk_port_ld(e->access_encap_mode);
    out->vlan_swbd_map = qk_port_ld(e->vlan_swbd_map);
    return 1;
}

// A null entry gives 0, which the caller cannot tell from LTL 0.
static uint32_t qk_pt_entry_ltl(qk_port_entry_t *e)
{
    return e ? e->ltl : 0;
}

static void *qk_pt_entry_nic(qk_port_entry_t *e)
{
    return e ? qk_port_ld(e->platform_device) : nullptr;
}

// Unlike the two look-ups above, this one needs an entry that is not null.
static void qk_pt_count_drop(qk_port_entry_t *e)
{
    qk_port_count(&e->stats.rx_drops, 1);
}

static uint32_t qk_pt_trunk_cbl(uint32_t ltl, uint32_t key, uint32_t *found)
{
    return qk_get_trunk_cbl_state(ltl, key, found);
}

// Wipes whatever the neighbours have filled in, so it must not run between their filling and
// qk_porttable_init.
void qk_porttable_ops_reset(void)
{
    qk_porttable_ops = qk_porttable_ops_t{};
    qk_port_cfg_ops = qk_port_cfg_ops_t{};
}

// A missing table or a failed registration is logged and the start goes on; the result is 0 in
// each case.
uint32_t qk_porttable_init(void)
{
    // The neighbours' members were filled by their folders before this
    // (qk_datapath_join_porttable); the platform's are the port table's.
    qk_porttable_ops.platform_tx_fn = qk_platform_transmit_packet;
    qk_porttable_ops.platform_tx_list_fn = qk_platform_pktlist_transmit;
    qk_port_entry_t *table = qk_port_table_p;
    if (!table) {
        QK_PTBL_ERR("PORT_NO_PORT_TABLE %s no port table, bailing...\n", __func__);
    } else {
        QK_PTBL_DBG("%s num ports: %u\n", __func__, QK_LTL_NUM_VETH);
        for (uint32_t ltl = 0; ltl < QK_PORT_TABLE_ENTRIES; ltl++) {
            qk_port_entry_t *e = &table[ltl];
            // The entry is marked not valid before its other fields are reset.
            qk_port_st(e->valid, 0);
            e->native_vlan = QK_VLAN_DEFAULT;
            e->pvlan_secondary_vlan = 0;
            e->pc_entry_index = QK_PC_ENTRY_NONE;
            e->platform_device = nullptr;
            qk_rwlock_init(&e->cbl_lock, QK_LOCK_RANK_CBL);
            qk_rwlock_init(&e->portblock_lock, QK_LOCK_RANK_PORTBLOCK);
        }
        qk_spin_lock_init(&qk_vxlan_trunk_cfg_lock, QK_LOCK_RANK_VXLAN_TRUNK);
    }
    for (uint32_t i = 0; i < QK_UPLINK_TABLE_SIZE; i++)
        qk_bmp_init(&qk_uplink_table[i]);
    qk_port_reads.port_lookup = qk_pt_port_lookup;
    qk_port_reads.port_count_drop = qk_pt_count_drop;
    qk_port_reads.port_entry_ltl = qk_pt_entry_ltl;
    qk_port_reads.port_entry_nic = qk_pt_entry_nic;
    qk_port_reads.trunk_cbl_state = qk_pt_trunk_cbl;
    qk_port_reads.datapath_heap = qk_datapath_heap;
    if (qk_porttable_op_rows_init() != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: operation rows not registered\n", __func__);
    if (qk_port_gltl_init() != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: global LTL rows not registered\n", __func__);
    // The channel table is started before the LACP table, and the exit ends them the other way
    // round.
    qk_porttable_ops.pc_table_init();
    if (qk_porttable_ops.lacp_table_init() != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: LACP table not created\n", __func__);
    qk_port_features_init();
    qk_port_addr_init();
    qk_port_config_init();
    return 0;
}

void qk_porttable_exit(void)
{
    qk_port_config_exit();
    qk_port_features_exit();
    qk_porttable_ops.lacp_table_exit();
    qk_porttable_ops.pc_table_exit();
    qk_port_gltl_exit();
    // With the rows withdrawn here, no new operation is dispatched through them to an entry whose
    // locks are destroyed below.
    qk_porttable_op_rows_exit();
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
            // Marked not valid first, so that look-ups asking for a valid entry stop finding it
            // before its owned memory is freed.
            qk_port_st(e->valid, 0);
            qk_port_free_owned(e);
            qk_rwlock_destroy(&e->cbl_lock);
            qk_rwlock_destroy(&e->portblock_lock);
            // The init does not create entry_lock, so the flag tells whether there is one to
            // destroy.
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
    // The one part outside the reverse order: started between the features and the configuration,
    // it is ended last, after the defer barrier.
    qk_port_addr_exit();
}

