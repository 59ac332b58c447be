// Stand-in for the NetFlow configuration sessions until they are built:
// delete this file when they land. Nothing is staged; a table's reset sets
// the global flow timers back to 15 and 1,800 seconds.
#include <cstring>

#include "monitor/qk_netflow.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("NetFlow configuration sessions");

uint32_t qk_nf_config_init(void)
{
    return 3;
}

uint32_t qk_nf_config_exit(void)
{
    return 3;
}

uint32_t qk_nf_config_init_table(uint32_t table)
{
    if (table > 3)
        return 1;
    memset(&glbl_flow_timers, 0, sizeof glbl_flow_timers);
    glbl_flow_timers.inactive = 15;
    glbl_flow_timers.active = 1800;
    return 3;
}

uint32_t qk_nf_config_exit_table(uint32_t)
{
    return 3;
}
