// Distributed-firewall flow and counter shows: not built yet.
#include "qk_cmd_dfw_flows.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_dfwflow_connect_stats)
QK_CMD_ABSENT(qk_show_dfwflow_session_stats)
QK_CMD_ABSENT(qk_show_dfwflow_port_drop_stats)
QK_CMD_ABSENT(qk_show_dfwflow_interfaces)
QK_CMD_ABSENT(qk_show_dfwflow_port_globals)
QK_CMD_ABSENT(qk_show_dfwflow_port)
QK_CMD_ABSENT(qk_show_dfwflow_internal_port)
QK_CMD_ABSENT(qk_show_dfwflow_ftp_port)
QK_CMD_ABSENT(qk_clear_dfwflow_intf_stats)
