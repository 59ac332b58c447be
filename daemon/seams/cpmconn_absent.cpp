// The supervisor-connection table until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("supervisor-connection table commands");

QSSDPA_CMD_ABSENT(qssdpa_cmd_delete_cpm_info, "The supervisor-connection table")
QSSDPA_CMD_ABSENT(qssdpa_cmd_upgrade_start, "The supervisor-connection table")
QSSDPA_CMD_ABSENT(qssdpa_cmd_upgrade_cpm_mac, "The supervisor-connection table")
QSSDPA_CMD_ABSENT(qssdpa_cmd_upgrade_complete, "The supervisor-connection table")
