// Stand-in for the parts of the port table not built yet (destruction,
// table dump):
// delete each function as its part lands.
// Answers as the data path does without those parts: nothing kept, nothing
// found.
#include "porttable/qk_porttable.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

uint32_t qk_destroy_port(uint32_t, uint32_t *status)
{
    if (status)
        *status = 0;
    return QK_DPA_STATUS_OK;
}

void qk_port_eth_detach_notify_features(uint32_t) {}

void qk_port_table_dump(void *) {}

void qk_port_entry_clear_service_binding(uint32_t) {}

uint32_t qk_pktlog_dest_port_word(uint32_t)
{
    return 0;
}

// No port security: no "dsm" bit to set or clear.
uint32_t qk_set_clear_ps_dsm(uint32_t ltl, uint32_t *value)
{
    if (!value)
        return QK_DPA_STATUS_INVALID;
    return ltl < QK_LTL_NUM_PORTS ? QK_DPA_STATUS_OK : QK_DPA_STATUS_NOPORT;
}

// No default-uplink choice of policy-controller mode.
void qk_opflex_config_default_uplink_ltl(uint32_t) {}
void qk_opflex_unconfig_default_uplink_ltl(uint32_t) {}
