// The IP-database agent until they are built: each command says so.
#include "agents/ipdb/qk_ipdb_agent.h"
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("IP database agent");

QSSDPA_CMD_ABSENT(qk_ipdbagent_send_cpm_query_resp_cmd, "The IP-database agent")

// Its start and stop: nothing to do.
int qk_ipdb_agent_init(void) { return 0; }
void qk_ipdb_agent_exit(void) {}
