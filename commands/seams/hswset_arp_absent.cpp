// The settings table's ARP, proxy-ARP and private-VLAN MAC rows: not built yet.
#include "hswset_arp.h"
#include "seams/qk_cmd_seam.h"

QK_CMD_ABSENT(hswset_add_arp_entry)
QK_CMD_ABSENT(hswset_del_arp_entry)
QK_CMD_ABSENT(hswset_del_arp_table)
QK_CMD_ABSENT(hswset_resolve_sticky_arp_entry)
QK_CMD_ABSENT(hswset_change_sticky_age)
QK_CMD_ABSENT(hswset_arp_proxy_add_entry)
QK_CMD_ABSENT(hswset_arp_proxy_del_entry)
QK_CMD_ABSENT(hswset_arp_filter_port)
QK_CMD_ABSENT(hswset_arp_unfilter_port)
QK_CMD_ABSENT(hswset_arp_filter_cfg)
QK_CMD_ABSENT(hswset_add_pvlan_mac_entry)
QK_CMD_ABSENT(hswset_del_pvlan_mac_entry)
