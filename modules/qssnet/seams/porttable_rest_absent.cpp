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

