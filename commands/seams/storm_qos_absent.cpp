// Storm and QoS queue shows: not built yet.
#include "qk_cmd_storm_qos.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_storm_stats)
QK_CMD_ABSENT(qk_show_storm_ltl_status)
QK_CMD_ABSENT(qk_show_qos_queue_stats)
QK_CMD_ABSENT(qk_clear_qos_queue_stats)
