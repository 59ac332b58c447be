// The QoS agent until it is built: each of its commands says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("QoS commands");

QSSDPA_CMD_ABSENT(qk_qosagent_display_dbg_stats_cmd, "The QoS agent")
QSSDPA_CMD_ABSENT(qk_qosagent_clear_debug_stats_cmd, "The QoS agent")
QSSDPA_CMD_ABSENT(qk_qosagent_dump_pnode_id_cmd, "The QoS agent")
QSSDPA_CMD_ABSENT(qk_qosagent_dump_pid_cmd, "The QoS agent")
