// The settings table's ARP, proxy-ARP and private-VLAN MAC rows.
#pragma once
#include <cstdint>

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

// The LTL of an interface name typed by the user: the first port (in LTL
// order) whose device name begins with it, else the name formula; 0 for
// none (or a null name).
uint32_t cbridge_ifname_to_ltl(const char *name);
// Adds (1) or deletes (0) the named interface as an ARP-filtered port: 0,
// -1 for a missing or unknown name.
int hswset_arp_filter_ifname(char *args, int add);
