// ARP and learnt-IP shows: not built yet.
#include "qk_cmd_arp.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(qk_show_arp_bd)
QK_CMD_ABSENT(qk_show_arp_all)
QK_CMD_ABSENT(qk_show_arp_bdname)
QK_CMD_ABSENT(qk_show_arp_filter)
QK_CMD_ABSENT(qk_show_learnt_ip)
QK_CMD_ABSENT(qk_show_learnt_ip_port)
