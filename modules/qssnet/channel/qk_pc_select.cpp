// The bundle hash selection: which header fields the channel hash takes and
// in which direction, from the load-balancing algorithm, and the egress
// parse needs of the channel ports; the algorithm's setting (operation 150).
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "channel/qk_pc_hash.h"
#include "channel/qk_channel_log.h"
#include "channel/qk_pc_table.h"
#include "platform/qk_platform_nop.h"

uint32_t rbh_bndl_sel;
uint32_t rbh_bndl_hash;
uint32_t qk_bd_include;
uint32_t qk_src_ltl_include;

namespace {

// The first four numbers of a row go to the four globals above; parse goes into the low three bits
// of each channel port's egress_flags and must therefore not exceed 7.
struct algo_row {
    const char *name;
    uint32_t sel, hash, bd, src_ltl, parse;
};
// The index is the algorithm number, so the order must not change. Row 0 is the fallback and has
// no name. Algorithm 6, for example, gives sel 1, hash 3, bd 1 and parse 3.
const algo_row qk_lb_algos[21] = {
    {nullptr, 1, 3, 0, 0, 3},
    {"QK_LOAD_BAL_DST_MAC", 0, 1, 0, 0, 1},
    {"QK_LOAD_BAL_SRC_MAC", 0, 2, 0, 0, 1},
    {"QK_LOAD_BAL_SRC_DST_MAC", 0, 3, 0, 0, 1},
    {"QK_LOAD_BAL_DST_IP_VLAN", 1, 1, 1, 0, 3},
    {"QK_LOAD_BAL_SRC_IP_VLAN", 1, 2, 1, 0, 3},
    {"QK_LOAD_BAL_SRC_DST__IP_VLAN", 1, 3, 1, 0, 3},
    {"QK_LOAD_BAL_DST_PORT", 2, 1, 0, 0, 7},
    {"QK_LOAD_BAL_SRC_PORT", 2, 2, 0, 0, 7},
    {"QK_LOAD_BAL_SRC_DST_PORT", 2, 3, 0, 0, 7},
    {"QK_LOAD_BAL_DST_IP_PORT", 3, 1, 0, 0, 7},
    {"QK_LOAD_BAL_SRC_IP_PORT", 3, 2, 0, 0, 7},
    {"QK_LOAD_BAL_SRC_DST_IP_PORT", 3, 3, 0, 0, 7},
    {"QK_LOAD_BAL_DST_IP_PORT_VLAN", 3, 1, 1, 0, 7},
    {"QK_LOAD_BAL_SRC_IP_PORT_VLAN", 3, 2, 1, 0, 7},
    {"QK_LOAD_BAL_SRC_DST_IP_PORT_VLAN", 3, 3, 1, 0, 7},
    {"QK_LOAD_BAL_DST_IP", 1, 1, 0, 0, 3},
    {"QK_LOAD_BAL_SRC_IP", 1, 2, 0, 0, 3},
    {"QK_LOAD_BAL_SRC_DST_IP", 1, 3, 0, 0, 3},
    {"QK_LOAD_BAL_VLAN_ONLY", 0, 0, 1, 0, 1},
    {"QK_LOAD_BAL_SRC_LTL_VIRT", 0, 0, 0, 1, 1},
};

}  // namespace

void qk_set_bndl_hash_sel(void)
{
    uint32_t algo = __atomic_load_n(&qk_pc_load_balance_algo, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_bd_include, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_src_ltl_include, 0u, __ATOMIC_RELAXED);
    const algo_row *row = &qk_lb_algos[0];
    // Any number outside 1 to 20 keeps row 0, whose values equal those of row 18, source and
    // destination IP.
    if (algo >= 1 && algo <= 20) {
        row = &qk_lb_algos[algo];
        QK_PC_LOG(0x10, "%s: %s", __func__, row->name);
    } else {
        QK_PC_LOG(0x80, "PORTCHANNEL_INTERNAL_MSG %s: Invalid load_bal_algo %d setting to default", __func__, algo);
    }
    __atomic_store_n(&rbh_bndl_sel, row->sel, __ATOMIC_RELAXED);
    __atomic_store_n(&rbh_bndl_hash, row->hash, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_bd_include, row->bd, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_src_ltl_include, row->src_ltl, __ATOMIC_RELAXED);
    for (uint32_t i = 0; i < QK_PC_ENTRIES; i++) {
        uint32_t ltl = 0;
        // Channel slots without a port, or with an LTL outside the table, are passed over.
        if (qk_get_channel_port_index(i, &ltl) != 0 || ltl == 0 || ltl > QK_PORT_LTL_MAX)
            continue;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e)
            continue;
        // The low three bits are replaced and the others kept: flags 0x2D with parse 1 become
        // 0x29, and with parse 7 become 0x2F.
        uint32_t v = (qk_port_ld(e->egress_flags) & ~7u) | row->parse;
        qk_port_st(e->egress_flags, v);
        QK_PC_LOG(0x10, "ltl %d egress_parse %x", ltl, v);
    }
}

uint32_t qk_set_port_pc_load_balance_algo(uint32_t, uint32_t *algo)
{
    if (!algo)
        return QK_PT_OK;
    // The number must be stored before the selection runs, because qk_set_bndl_hash_sel takes it
    // from the global and not as an argument. It is stored unchecked; a number out of range gets
    // the fallback row there.
    qk_port_st(qk_pc_load_balance_algo, *algo);
    qk_set_bndl_hash_sel();
    qk_platform_set_pc_lb_algo(*algo);
    QK_PTBL_DBG("Set Port Channel Load Balancing Algorithm to %d\n", (int)*algo);
    return QK_PT_OK;
}
