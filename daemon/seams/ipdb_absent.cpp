// The IP-database agent until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qk_ipdbagent_send_cpm_query_resp_cmd, "The IP-database agent")
