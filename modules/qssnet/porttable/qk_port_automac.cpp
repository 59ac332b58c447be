// Automatic MAC learning disable and the unknown-unicast flood override of
// a port.
#include "porttable/qk_port_addr.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

namespace {

// Virtual ports and the internal ports 6 and 16.
bool flag_ltl_ok(uint32_t ltl)
{
    return qk_ltl_is_veth(ltl) || ltl == 6 || ltl == 16;
}

// The port's entry; a missing one is logged under the operation's name.
qk_port_entry_t *flag_entry(uint32_t ltl, const char *fn)
{
    // The range test comes first, so an LTL above QK_PORT_LTL_MAX is never handed to the lookup
    // and is reported like a port that does not exist.
    qk_port_entry_t *e = ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d\n", fn, (int)ltl);
    return e;
}

void feature_conflict_check(uint32_t ltl)
{
    qk_porttable_ops.feature_conflict_check(ltl);
}

}  // namespace

// Stores the flag, has the port's features checked for conflicts, and then drops the MACs already
// learned when learning is now disabled.
uint32_t qk_set_port_automac_learning_disable(uint32_t ltl, uint32_t *flag)
{
    if (!flag) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for static mac learning disable state \n", __func__);
        return QK_PT_INVALID;
    }
    if (!flag_ltl_ok(ltl)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: auto static mac learning disable not allowed on phy ltl %d\n", __func__,
                    (int)ltl);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = flag_entry(ltl, __func__);
    if (!e)
        return QK_PT_NOPORT;
    // Only the low byte of the caller's word is kept: 1 is stored as 1, but 256 would be stored as
    // 0.
    qk_port_st(e->automac_learning_disable, (uint8_t)*flag);
    // The check takes nothing but the LTL, so the new flag has to be in the entry before the call.
    feature_conflict_check(ltl);
    // A failure to clear the MACs is only logged; the flag stays set and the caller still gets
    // QK_PT_OK.
    if (e->automac_learning_disable && qk_port_mac_clear_all(ltl) != 0)
        QK_PTBL_DBG("qk_port_mac_clear_all failed\n");
    return QK_PT_OK;
}

// Follows the same steps as the learning flag, but has no learned state to clear afterwards.
uint32_t qk_set_port_uufb_override(uint32_t ltl, uint32_t *flag)
{
    if (!flag) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for UUFB disabled state \n", __func__);
        return QK_PT_INVALID;
    }
    if (!flag_ltl_ok(ltl)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: UUFB disabled not allowed on phy ltl %d\n", __func__, (int)ltl);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = flag_entry(ltl, __func__);
    if (!e)
        return QK_PT_NOPORT;
    qk_port_st(e->uufb_override, (uint8_t)*flag);
    feature_conflict_check(ltl);
    return QK_PT_OK;
}

// Unlike the setter, this accepts a physical LTL too and returns whatever its entry holds. The
// output is written only on success.
uint32_t qk_get_port_uufb_override(uint32_t ltl, uint32_t *flag)
{
    if (!flag) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for UUFB disabled state \n", __func__);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = flag_entry(ltl, __func__);
    if (!e)
        return QK_PT_NOPORT;
    *flag = qk_port_ld(e->uufb_override);
    return QK_PT_OK;
}
