// QoS commands: not built yet.
#include "qk_cmd_qos.h"
#include "seams/qk_cmd_seam.h"

// Each QoS handler prints its own name followed by "not built" and returns -1, reading and
// changing no QoS state.
QK_CMD_ABSENT(qk_show_qos_node)
QK_CMD_ABSENT(qk_show_qos_dbgstats)
QK_CMD_ABSENT(qk_show_qos_policy)
QK_CMD_ABSENT(qk_dump_qos_pinst_tbls_cmd)
QK_CMD_ABSENT(qk_show_qos_queue_rate)
QK_CMD_ABSENT(show_show_queue_nodes)
QK_CMD_ABSENT(qk_clear_qos_dbgstats)
QK_CMD_ABSENT(qk_set_qos_stat_state)
QK_CMD_ABSENT(qk_set_qos_stat_dispatch_state)
