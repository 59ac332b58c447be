// The segment table until it is built: its command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_vxlan_tbl, "The VLAN configuration")
