// The IGMP snooping show until the IGMP agent is built: it says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_show_igmp_snoop, "The IGMP snooping agent")
