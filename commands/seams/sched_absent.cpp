// Scheduler commands: not built yet.
#include "qk_cmd_sched.h"
#include "seams/qk_cmd_seam.h"

// Scheduler handlers print their own name and return -1, so clear and set alter nothing.
QK_CMD_ABSENT(qk_show_sched_stats)
QK_CMD_ABSENT(qk_show_sched_errors)
QK_CMD_ABSENT(qk_show_sched_debug)
QK_CMD_ABSENT(qk_show_sched_ids_state)
QK_CMD_ABSENT(qk_clear_sched_stats)
QK_CMD_ABSENT(qk_set_sched_ids_state)
