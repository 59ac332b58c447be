// ARP and learnt-IP shows: handlers of the main command table, and the
// per-domain ARP listing they share.
#pragma once
#include <cstdint>

int qk_show_arp_bd(char *args);
int qk_show_arp_all(char *args);
int qk_show_arp_bdname(char *args);
int qk_show_arp_filter(char *args);
int qk_show_learnt_ip(char *args);
int qk_show_learnt_ip_port(char *args);

// The ARP entries of a hardware domain, one row each: the status that
// ended the listing.
int qk_arp_dump_bd(uint32_t hwbd);
