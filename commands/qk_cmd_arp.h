// ARP and learnt-IP shows: handlers of the main command table.
#pragma once

int qk_show_arp_bd(char *args);
int qk_show_arp_all(char *args);
int qk_show_arp_bdname(char *args);
int qk_show_arp_filter(char *args);
int qk_show_learnt_ip(char *args);
int qk_show_learnt_ip_port(char *args);
