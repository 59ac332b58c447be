// The platform-manager agent's commands until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("platform-manager commands");

QSSDPA_CMD_ABSENT(qk_show_pfm_stats, "The platform-manager agent's commands")
