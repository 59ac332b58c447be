// VXLAN, layer-3 control and tunnel commands: not built yet.
#include "qk_cmd_vxlan_l3.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_vxlan_threads)
QK_CMD_ABSENT(qk_show_vxlan_port)
QK_CMD_ABSENT(qk_show_l3sec_hswcmd_info)
QK_CMD_ABSENT(qk_show_l3ctrl_ipaddr)
QK_CMD_ABSENT(qk_show_stun_rate)
QK_CMD_ABSENT(qk_clear_vxlan_threads)
