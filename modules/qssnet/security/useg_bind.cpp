// Binding a port to a micro-segmentation table: its bit in the table's
// port bitmap (cleared in the table it leaves), its stage 2 and its state.
#include <hsw/qkdebug_level.h>

#include "dhcp/qk_dhcp.h"
#include "porttable/qk_port_entry.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "security/qk_security.h"
#include "security/qk_useg.h"

#define USEG_LOG(level, ...) QK_LOG(qk_debug_print_qkmicrosegment, (level), __VA_ARGS__)

namespace {

void set_state(qk_port_entry_t *e, uint8_t state, uint8_t flags)
{
    qk_port_st(e->useg_state, state);
    qk_port_st(e->useg_flags, flags);
}

void stage_bit(qk_port_entry_t *e, bool on)
{
    uint64_t m = qk_port_ld(e->stage_mask);
    qk_port_st(e->stage_mask, on ? (m | QK_USEG_STAGE_BIT) : (m & ~QK_USEG_STAGE_BIT));
}

// The port leaves the table it was bound to before (its bit there).
void leave_old_table(qk_port_entry_t *e, qk_useg_tbl_entry *keep)
{
    auto *old = static_cast<qk_useg_tbl_entry *>(qk_port_ld(e->useg_tbl));
    if (old && old != keep)
        bitset_clear_bit(qk_useg_ports(old), (int)e->ltl);
}

}  // namespace

uint32_t qk_useg_set_tbl_id_status(uint8_t set, uint64_t table_id, uint32_t ltl)
{
    USEG_LOG(QKDEBUG_DEBUG, "Entering [%s]\n", __func__);
    qk_port_entry_t *e = (ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr);
    if (!e) {
        USEG_LOG(QKDEBUG_DEBUG, "[%s]:  No Port Entry Found for LTL \n ", __func__);
        return 0xFFFFFFFF;
    }
    if (!qk_qwpa_cfg_tbl_lock.created)
        return 255;
    if (table_id == 0) {
        USEG_LOG(QKDEBUG_DEBUG, "ltl %d no useg\n", (int)ltl);
        qk_write_lock(&qk_qwpa_cfg_tbl_lock);
        bool was_bound = qk_port_ld(e->useg_tbl) != nullptr;
        leave_old_table(e, nullptr);
        stage_bit(e, false);
        qk_port_st(e->useg_tbl, (void *)nullptr);
        // A port its frames moved into a micro-segment group goes back to
        // its attach group: its MAC entry's id and its flooding, as when
        // its table goes.
        if (was_bound && qk_port_ld(e->useg_epg)) {
            if (qk_port_ld(e->epg_node))
                qk_useg_port_to_attach(e);
            qk_port_st(e->useg_epg, (void *)nullptr);
        }
        qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
        set_state(e, QK_USEG_STATE_OFF, QK_USEG_FLAGS_OFF);
        return 0;
    }
    USEG_LOG(QKDEBUG_DEBUG, "[%s]Setting table id %lu  on port %d,\n", __func__, (unsigned long)table_id, (int)ltl);
    qk_useg_tbl_entry *t = qk_useg_find_tbl(table_id);
    if (!t)
        t = qk_useg_create_table(table_id);
    if (!t) {
        set_state(e, QK_USEG_STATE_OFF, QK_USEG_FLAGS_OFF);
        return 255;
    }
    bool armed = false;
    qk_write_lock(&qk_qwpa_cfg_tbl_lock);
    if (set) {
        USEG_LOG(QKDEBUG_DEBUG, "Set bitmap ltl %d [%s]\n", (int)ltl, __func__);
        leave_old_table(e, t);
        bitset_set_bit(qk_useg_ports(t), (int)ltl);
        stage_bit(e, true);
        qk_port_st(e->useg_tbl, (void *)t);
        armed = t->ruleset_count > 0;
    } else {
        bitset_clear_bit(qk_useg_ports(t), (int)ltl);
        stage_bit(e, false);
    }
    qk_write_unlock(&qk_qwpa_cfg_tbl_lock);
    if (armed) {
        USEG_LOG(QKDEBUG_LOG, "^^ ltl %u Traffic will resolve epg ^^\n", ltl);
        set_state(e, QK_USEG_STATE_ARMED, QK_USEG_FLAGS_ARMED);
        qk_port_ip_query_add(ltl);
    } else {
        set_state(e, QK_USEG_STATE_OFF, QK_USEG_FLAGS_OFF);
    }
    USEG_LOG(QKDEBUG_DEBUG, "Exiting [%s]\n", __func__);
    return 0;
}
