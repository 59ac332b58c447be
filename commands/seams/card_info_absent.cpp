// Card, version and system information commands: not built yet.
#include "qk_cmd_card_info.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_card_version)
QK_CMD_ABSENT(qk_card_dump)
QK_CMD_ABSENT(qk_show_cpm_uptime)
QK_CMD_ABSENT(qk_show_assert)
QK_CMD_ABSENT(qk_show_ltl_range)
QK_CMD_ABSENT(qk_vsim_show_vsds)
QK_CMD_ABSENT(qk_show_pixm_table)
QK_CMD_ABSENT(qk_show_card_type)
QK_CMD_ABSENT(qk_show_printk_counts)
QK_CMD_ABSENT(qk_sod_dump)
QK_CMD_ABSENT(qk_set_card_type)
QK_CMD_ABSENT(qk_clear_printk_counts)
