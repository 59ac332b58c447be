// The agent table shows until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_show_igmp_snoop, "The agent table shows")
QSSDPA_CMD_ABSENT(qk_show_vxlan_table, "The agent table shows")
QSSDPA_CMD_ABSENT(qk_show_vxlan_version_table, "The agent table shows")
QSSDPA_CMD_ABSENT(qk_show_dpa_cache_table, "The agent table shows")
