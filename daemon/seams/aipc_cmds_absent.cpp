// The AIPC transport's debug dump until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("AIPC debug dump");

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_aipc_info, "The AIPC transport's debug dump")
