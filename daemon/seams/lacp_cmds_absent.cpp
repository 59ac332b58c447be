// The LACP and EVB agents' commands until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_show_lacp_ltl, "The LACP and EVB agents' commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_show_lacp_channel, "The LACP and EVB agents' commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_disable_lacp, "The LACP and EVB agents' commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_enable_lacp_offload, "The LACP and EVB agents' commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_disable_lacp_offload, "The LACP and EVB agents' commands")

#include "agents/qk_lacp_agent.h"

int qk_lacp_debug_enable_lacp(uint32_t, uint32_t, uint32_t, uint32_t)
{
    QSSDPA_ABSENT_SAY("The LACP agent");
    return -1;
}
