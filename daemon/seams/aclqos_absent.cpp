// The ACL and QoS agents until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("ACL and QoS commands");

QSSDPA_CMD_ABSENT(qk_aclagent_dump_gid_cmd, "The ACL and QoS agents")
QSSDPA_CMD_ABSENT(qk_aclagent_display_dbg_stats_cmd, "The ACL and QoS agents")
QSSDPA_CMD_ABSENT(qk_aclagent_clear_debug_stats_cmd, "The ACL and QoS agents")
QSSDPA_CMD_ABSENT(qk_qosagent_display_dbg_stats_cmd, "The ACL and QoS agents")
QSSDPA_CMD_ABSENT(qk_qosagent_clear_debug_stats_cmd, "The ACL and QoS agents")
QSSDPA_CMD_ABSENT(qk_aclagent_clear_table_acls_cmd, "The ACL and QoS agents")
QSSDPA_CMD_ABSENT(qk_qosagent_dump_pnode_id_cmd, "The ACL and QoS agents")
QSSDPA_CMD_ABSENT(qk_qosagent_dump_pid_cmd, "The ACL and QoS agents")
