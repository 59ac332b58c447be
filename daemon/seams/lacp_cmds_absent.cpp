// The EVB agent's commands until it is built: each command says so.
#include "agents/qk_lacp_agent.h"
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_show_evb_ecp_info, "The LACP and EVB agents' commands")
QSSDPA_CMD_ABSENT(qssdpa_show_evb_urp_info, "The LACP and EVB agents' commands")

void qkvdp_show_vsi_info(uint32_t) { QSSDPA_ABSENT_SAY("The VDP station"); }
