// The check of the tools' table.
#include "core/dpa_tools.h"

#include "qk_log.h"

// Walks the whole list instead of stopping at the first gap, so one start reports everything that
// is unset. A member added to dpa_tools_t is checked only once it has a row here.
int dpa_tools_check(const dpa_tools_t *tools)
{
    struct member {
        const char *name;
        bool set;
    };
    const member members[] = {
        {"hswlog", tools->hswlog != nullptr}, {"hswcmd", tools->hswcmd != nullptr},
        {"hswpkt", tools->hswpkt != nullptr}, {"hswset", tools->hswset != nullptr},
        {"hswportlog", tools->hswportlog != nullptr}, {"start", tools->start != nullptr},
        {"stop", tools->stop != nullptr}, {"mac_age", tools->mac_age != nullptr},
        {"errdis_cause", tools->errdis_cause != nullptr}, {"storm_status", tools->storm_status != nullptr},
        {"qos_queue_stats_clear", tools->qos_queue_stats_clear != nullptr},
    };
    int rc = 0;
    for (const member &m : members)
        if (!m.set) {
            // Prints the same function name as the agent table's check, so both show up under one
            // name in the log.
            qk_print("DPA_INTERNAL_ERR %s: the tools' table: %s is not set\n", "dpa_module_check_joins", m.name);
            rc = 1;
        }
    return rc;
}
