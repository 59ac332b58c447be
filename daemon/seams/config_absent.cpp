// The port-profile and interface configuration until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_profile, "The port-profile and interface configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_intf, "The port-profile and interface configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_nw_cfg, "The port-profile and interface configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_od, "The port-profile and interface configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_global_cfg, "The port-profile and interface configuration")

#include "agents/qk_cdm_agent.h"

void qk_cdm_dump_grp_ip_from_vnid(uint32_t) { QSSDPA_ABSENT_SAY("The configuration distribution agent"); }
