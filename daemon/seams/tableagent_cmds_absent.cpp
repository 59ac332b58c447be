// The table agent's dump until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("table agent dump");

QSSDPA_CMD_ABSENT(qk_tableagnet_dump_tables_cmd, "The table agent's dump")
