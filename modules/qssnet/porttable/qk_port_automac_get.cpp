// The automatic-learning-disable flag of a port as the MAC table asks it.
#include "porttable/qk_port_addr.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// The kinds of port the setter refuses can still be read here. The caller's flag stays untouched
// on an error, so the return code has to be checked before the flag is used.
uint32_t qk_get_port_automac_learning_disable(uint32_t ltl, uint32_t *flag)
{
    if (!flag) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for static mac learning disable state \n", __func__);
        return QK_PT_INVALID;
    }
    qk_port_entry_t *e = ltl <= QK_PORT_LTL_MAX ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!e) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d\n", __func__, (int)ltl);
        return QK_PT_NOPORT;
    }
    *flag = qk_port_ld(e->automac_learning_disable);
    return QK_PT_OK;
}
