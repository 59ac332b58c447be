// Port feature and platform port dumps: not built yet.
#include "qk_cmd_port_features.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_port_dis_loop_detect_dump)
QK_CMD_ABSENT(qk_port_uufb_override_dump)
QK_CMD_ABSENT(qk_port_bpduguard_dump)
QK_CMD_ABSENT(qk_port_auto_static_mac_learning_dump)
QK_CMD_ABSENT(qk_show_qssnet_port_table)
QK_CMD_ABSENT(qssnet_cmd_show_kiva_hnic)
QK_CMD_ABSENT(qk_show_multi_mac_capable_interfaces)
