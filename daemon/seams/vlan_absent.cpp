// The private-VLAN tables until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_pvlan_tbl, "The VLAN configuration")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_pvlan_assoc_tbl, "The VLAN configuration")

