// The feature detach of an uplink whose host adapter went away, the entry
// of operation 95 and the table of what the port table's configuration
// steps call of subsystems that may be absent.
#include "porttable/qk_port_config.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

// Reaches the destruction through the configuration's table, so that the
// port binds (portev/) link without the port table.
uint32_t qk_destroy_port(uint32_t key, uint32_t *)
{
    return qk_port_cfg_ops.destroy_port(key);
}

uint32_t qk_port_eth_detach_notify_features(uint32_t ltl)
{
    const char *fn = "qk_port_eth_detach_notify_features";
    if (!qk_ltl_is_uplink(ltl)) {
        QK_PTBL_ERR("PORTTABLE_INV_ARGS %s called for Non physical LTL %d", fn, (int)ltl);
        return QK_PT_NOPORT;
    }
    if (!qk_get_ltl_port_entry_valid(ltl)) {
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", fn, (int)ltl);
        return QK_PT_NOPORT;
    }
    QK_PTBL_LOG(QKDEBUG_INFO, "%s Calling QUEUE DELETE %u", fn, (unsigned)ltl);
    qk_port_cfg_ops.del_pinst_queue(ltl);
    QK_PTBL_LOG(QKDEBUG_INFO, "%s: ETH Port LTL %d detaching .. ", fn, (int)ltl);
    if (qk_porttable_ops.lacp_clear_host_config(ltl) != 0)
        QK_PTBL_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to clear LACP Config for LTL %d", fn, (int)ltl);
    return QK_PT_OK;
}
