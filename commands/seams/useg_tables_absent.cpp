// Micro-segmentation table commands: not built yet.
#include "qk_cmd_useg_tables.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_useg_cfg_tbl_brief)
QK_CMD_ABSENT(qk_show_useg_cfg_tbl_info)
