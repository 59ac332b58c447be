// The ports' side of the local-target index map: a local port's global LTL,
// its binding by operation 144 (and its read, 163), and interface indexes of
// this card to local LTLs.
#include <cstring>
#include <iterator>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "card/qk_card.h"
#include "ltl/qk_pixmtable.h"
#include "porttable/qk_port_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "ltl/qk_ltl_log.h"

namespace {

// The global LTL of each local port (the port table keeps no field for it);
// read only while the port's entry is valid.
uint32_t pixm_port_gltl[QK_MD_FIRST_LTL];

inline qk_port_entry_t *valid_port(uint32_t ltl)
{
    return ltl < QK_MD_FIRST_LTL ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
}

}  // namespace

uint32_t qk_lltl_to_gltl(uint32_t lltl)
{
    if (!valid_port(lltl))
        return 0;
    return __atomic_load_n(&pixm_port_gltl[lltl], __ATOMIC_RELAXED);
}

uint32_t qk_get_pc_ifidx_to_lltl(uint32_t if_index, uint32_t *ltl)
{
    if (!ltl)
        return QK_PT_OK;
    *ltl = 0;
    for (uint32_t l = QK_PC_LTL_FIRST; l <= QK_PC_LTL_LAST; l++) {
        qk_port_entry_t *e = qk_get_ltl_port_entry(l);
        if (e && e->if_index == if_index) {
            *ltl = l;
            break;
        }
    }
    return QK_PT_OK;
}

uint32_t qk_dp_ifindex_to_lltl(uint32_t if_index)
{
    uint32_t slot = 0;
    if (qk_get_card_number(0, &slot) != 0) {
        PIXM_LOG(0x80, "PIXMTABLE_INTERNAL_ERR %s: pixm failed to get card number", __func__);
        return 0;
    }
    uint32_t kind = (if_index >> 24) & 0x7f;
    switch (kind) {
    case 22: {
        uint32_t ltl = 0;
        qk_get_pc_ifidx_to_lltl(if_index, &ltl);
        return ltl;
    }
    case 26:
        if (((if_index >> 16) & 0x1f) == slot && ((if_index >> 8) & 0x7f) < 32)
            return 18 + ((if_index >> 8) & 0x7f);
        return 0;
    case 27:
        if (((if_index >> 16) & 0xff) == slot && ((if_index >> 4) & 0xfff) < 990)
            return 50 + ((if_index >> 4) & 0xfff);
        return 0;
    case 37:
        if (((if_index >> 14) & 0xff) == slot && ((if_index >> 6) & 0xff) < 32)
            return 18 + ((if_index >> 6) & 0xff);
        return 0;
    default:
        return 0;
    }
}

uint32_t qk_pixm_gltl_set_lltl(uint32_t gltl, void *buf)
{
    uint32_t lltl;
    memcpy(&lltl, buf, sizeof lltl);
    if (lltl != 0) {
        if (!valid_port(lltl))
            return QK_DPA_STATUS_INVALID;
        qk_pixm_ltl_map_add(gltl, lltl);
        __atomic_store_n(&pixm_port_gltl[lltl], gltl, __ATOMIC_RELAXED);
        return QK_DPA_STATUS_OK;
    }
    uint32_t old = qk_gltl_to_lltl(gltl);
    if (valid_port(old)) {
        qk_pixm_ltl_map_remove(gltl);
        __atomic_store_n(&pixm_port_gltl[old], 0u, __ATOMIC_RELAXED);
    }
    return QK_DPA_STATUS_OK;
}

uint32_t qk_pixm_lltl_get_gltl(uint32_t lltl, void *buf)
{
    uint32_t g = qk_lltl_to_gltl(lltl);
    memcpy(buf, &g, sizeof g);
    return QK_DPA_STATUS_OK;
}

namespace {

#define ROW_BUF(op, name, fn, size) {op, name, nullptr, fn, nullptr, nullptr, size, 0}

const qk_dpa_op_impl qk_port_gltl_rows[] = {
    ROW_BUF(144, "qk_pixm_gltl_set_lltl", qk_pixm_gltl_set_lltl, 4),
    ROW_BUF(163, "qk_pixm_lltl_get_gltl", qk_pixm_lltl_get_gltl, 4),
};

}  // namespace

uint32_t qk_port_gltl_init(void)
{
    for (uint32_t &g : pixm_port_gltl)
        __atomic_store_n(&g, 0u, __ATOMIC_RELAXED);
    qk_dpa_op_unregister(qk_port_gltl_rows, (uint32_t)std::size(qk_port_gltl_rows));
    return qk_dpa_op_register(qk_port_gltl_rows, (uint32_t)std::size(qk_port_gltl_rows)) == 0 ? 0 : 1;
}

void qk_port_gltl_exit(void)
{
    qk_dpa_op_unregister(qk_port_gltl_rows, (uint32_t)std::size(qk_port_gltl_rows));
}
