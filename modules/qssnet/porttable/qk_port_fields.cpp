// Single fields of an entry for the platform layer's port paths, and the
// reset of a system port's copy when it leaves the platform's port tables.
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

int qk_port_entry_valid(uint32_t ltl)
{
    return qk_get_ltl_port_entry_valid(ltl) != nullptr;
}

void qk_port_entry_set_valid(uint32_t ltl, uint8_t valid)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry(ltl))
        qk_port_st(e->valid, valid);
}

uint32_t qk_port_entry_offload_flags(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    return e ? qk_port_ld(e->offload_flags) : 0;
}

void qk_port_entry_set_offload_flags(uint32_t ltl, uint32_t flags)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry(ltl))
        qk_port_st(e->offload_flags, flags);
}

uint32_t qk_port_entry_segment_id(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    return e ? qk_port_ld(e->seg_id) : 0;
}

bitset *qk_port_entry_cbl(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    return e ? reinterpret_cast<bitset *>(qk_port_ld(e->cbl_trunk_state)) : nullptr;
}

void qk_port_entry_write_lock(uint32_t ltl)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry(ltl))
        qk_write_lock(&e->cbl_lock);
}

void qk_port_entry_write_unlock(uint32_t ltl)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry(ltl))
        qk_write_unlock(&e->cbl_lock);
}

bitset *qk_uplink_table_cbl(uint32_t index)
{
    if (index >= QK_UPLINK_TABLE_SIZE || !qk_port_table_p)
        return nullptr;
    return reinterpret_cast<bitset *>(&qk_uplink_table[index]);
}

void *qk_port_entry_uplink_handle(uint32_t ltl)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    return e ? e->platform_vlan_data : nullptr;
}

void qk_port_entry_add_stage(uint32_t ltl, uint32_t stage)
{
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (e && stage < 64)
        __atomic_fetch_or(&e->stage_mask, 1ull << stage, __ATOMIC_RELEASE);
}

// The service-path device's port starts with no service binding.
void qk_port_entry_clear_service_binding(uint32_t ltl)
{
    if (qk_port_entry_t *e = qk_get_ltl_port_entry(ltl)) {
        qk_port_st(e->service_binding[0], 0u);
        qk_port_st(e->service_binding[1], 0u);
    }
}

// What the packet log keeps of the destination port: its channel LTL.
uint32_t qk_pktlog_dest_port_word(uint32_t dst_ltl)
{
    const qk_port_entry_t *e = dst_ltl < QK_PORT_TABLE_ENTRIES ? qk_get_ltl_port_entry_valid(dst_ltl) : nullptr;
    return e ? qk_port_ld(e->pc_ltl) : 0;
}

void qk_make_non_system_port(uint32_t ltl)
{
    QK_PTBL_DBG("%s: ltl %d\n", __func__, (int)ltl);
    qk_port_entry_t *e = qk_get_ltl_port_entry(ltl);
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port_entry for ltl %d\n", __func__, (int)ltl);
        return;
    }
    if (e->priv_info.port_state != QK_PORT_STATE_UP) {
        QK_PTBL_DBG("%s: Not a system port. ltl %d\n", __func__, (int)ltl);
        return;
    }
    qk_init_pg_port_info(&e->priv_info);
    qk_init_priv_trunk_cbl_state(ltl);
    qk_porttable_ops.inb_phys_remove_port(ltl);
}

// ---- The channel a member uplink is in ----

uint32_t qk_get_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl)
{
    if (!pc_ltl)
        return QK_PT_INVALID;
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    *pc_ltl = qk_port_ld(e->pc_ltl);
    return QK_PT_OK;
}

uint32_t qk_set_port_pc_ltl(uint32_t ltl, uint32_t *pc_ltl)
{
    if (!pc_ltl)
        return QK_PT_INVALID;
    uint32_t p = *pc_ltl;
    if (p != 0) {
        if (!qk_ltl_is_pc(p) || ltl > QK_UPLINK_LTL_LAST)
            return QK_PT_INVALID;
    } else if (ltl > QK_PORT_LTL_MAX) {
        return QK_PT_NOPORT;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e)
        return QK_PT_NOPORT;
    qk_port_st(e->pc_ltl, p);
    if (p == 0) {
        QK_PTBL_DBG("ltl %d removed from pc\n", (int)ltl);
        qk_platform_fastpath_del_ltl(ltl, 3u);
    }
    qk_platform_set_pc_ltl(e->ltl, p, 1u);
    return QK_PT_OK;
}
