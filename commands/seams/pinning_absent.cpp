// Pinning, channel and LTL-map shows: not built yet.
#include "qk_cmd_pinning.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_pinning)
QK_CMD_ABSENT(qk_show_pinning_cpm_cfg)
QK_CMD_ABSENT(qk_show_iscsi_pinning)
QK_CMD_ABSENT(qk_show_iscsi_nics)
QK_CMD_ABSENT(qk_show_ltl_map)
QK_CMD_ABSENT(qk_show_channel_type)
QK_CMD_ABSENT(qk_show_lrx_mac_pinning)
