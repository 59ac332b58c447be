// The OpFlex agent's commands until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"

QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_local_vlan_table, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_channel, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_domain_config, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_cancel_opflex_stats_timeout, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_is_opflex_stats_timeout_running, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_pending_q, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qssdpa_cmd_dump_opflex_ctrl_port_info, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qk_useg_dump_cmd, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qk_dump_port_hist, "The OpFlex agent's commands")
QSSDPA_CMD_ABSENT(qk_clear_port_hist_cmd, "The OpFlex agent's commands")
