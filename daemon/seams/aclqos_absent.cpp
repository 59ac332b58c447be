// The QoS agent's debug counters until they are built: each of their
// commands says so.
#include "agents/qos/qk_qos_agent.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("QoS commands");

QSSDPA_CMD_ABSENT(qk_qosagent_display_dbg_stats_cmd, "The QoS agent")
QSSDPA_CMD_ABSENT(qk_qosagent_clear_debug_stats_cmd, "The QoS agent")
