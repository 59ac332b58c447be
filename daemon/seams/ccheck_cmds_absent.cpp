// The consistency checker's command until it is built: it says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_ccheck_trigger, "The consistency checker")
