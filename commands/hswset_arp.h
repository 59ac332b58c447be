// The settings table's ARP, proxy-ARP and private-VLAN MAC rows.
#pragma once

int hswset_add_arp_entry(char *args);
int hswset_del_arp_entry(char *args);
int hswset_del_arp_table(char *args);
int hswset_resolve_sticky_arp_entry(char *args);
int hswset_change_sticky_age(char *args);
int hswset_arp_proxy_add_entry(char *args);
int hswset_arp_proxy_del_entry(char *args);
int hswset_arp_filter_port(char *args);
int hswset_arp_unfilter_port(char *args);
int hswset_arp_filter_cfg(char *args);
int hswset_add_pvlan_mac_entry(char *args);
int hswset_del_pvlan_mac_entry(char *args);
