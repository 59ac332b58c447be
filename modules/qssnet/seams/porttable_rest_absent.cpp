// Stand-in for the parts of the port table not built yet (destruction,
// statistics, iSCSI pinning, per-port host data, the leaf-mode EPG table):
// delete each function as its part lands.
// Answers as the data path does without those parts: nothing kept, nothing
// found.
#include "porttable/qk_porttable.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>

uint32_t qk_qwpa_epg_table_init(void)
{
    return 0;
}
void qk_qwpa_epg_table_exit(void) {}

uint32_t qk_destroy_port(uint32_t, uint32_t *status)
{
    if (status)
        *status = 0;
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_port_cap_hw_iscsi(uint32_t ltl, const char *, uint32_t *flag)
{
    if (!flag)
        return QK_DPA_STATUS_INVALID;
    return ltl < QK_LTL_NUM_PORTS ? QK_DPA_STATUS_OK : QK_DPA_STATUS_NOPORT;
}

void qk_port_eth_detach_notify_features(uint32_t) {}

void qk_clear_port_dis_loop_cfg(uint32_t) {}

uint32_t qk_get_port_stats(uint32_t, void *)
{
    return QK_DPA_STATUS_NOPORT;
}

uint32_t qk_update_rate_eth_veth(uint32_t)
{
    return QK_DPA_STATUS_NOPORT;
}

// Not pinned.
uint32_t qk_iscsi_get_stored_pinned_ltl(uint32_t, uint32_t *)
{
    return 1;
}

uint8_t qk_iscsi_get_stored_pinning_source(uint32_t)
{
    return 0;
}

void qk_port_table_dump(void *) {}

// Not pinned.
uint32_t qk_get_port_veth_to_phys_pinning(uint32_t, uint32_t *uplink_ltl)
{
    return uplink_ltl ? 1u : (uint32_t)QK_DPA_STATUS_INVALID;
}

uint32_t qk_set_port_rate_stats(uint32_t, const void *)
{
    return QK_DPA_STATUS_OK;
}

uint32_t qk_set_port_stats(uint32_t, const qk_port_stats_t *stats)
{
    return stats ? QK_DPA_STATUS_NOPORT : QK_DPA_STATUS_INVALID;
}

void qk_notify_uplink_capability_change(uint32_t) {}
void qk_clean_iscsi_info(uint32_t) {}
void qk_iscsi_add_pinning(uint32_t) {}




int qk_port_entry_set_iscsi_pinning(uint32_t, const char *, uint8_t)
{
    return -1;
}


void qk_port_entry_clear_service_binding(uint32_t) {}

uint32_t qk_pktlog_dest_port_word(uint32_t)
{
    return 0;
}

