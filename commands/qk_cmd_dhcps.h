// DHCP snooping, ARP inspection and ARP cache commands: handlers of the main command table.
#pragma once
#include <cstddef>
#include <cstdint>

// The proxy-ARP record of the policy-controller mode (operation 1023).
struct qk_parp_info_t {
    uint32_t gw_ip;  // host order; 0: no gateway set
    uint8_t unused0[4];
    uint32_t gw_resolved;
    uint32_t age;
    uint32_t client_ip;  // host order
    uint32_t client_encap_vlan;
    uint32_t client_internal_vlan;
    uint32_t client_ltl;
    uint32_t probes;
    uint32_t learns;
    uint32_t proxy_resps;
    uint32_t last_proxied_ip;  // network order
    uint8_t gw_mac[6];
    uint8_t unused1[2];
    uint8_t client_mac[6];
    uint8_t unused2[10];
};
static_assert(sizeof(qk_parp_info_t) == 72);
static_assert(offsetof(qk_parp_info_t, client_ip) == 16 && offsetof(qk_parp_info_t, last_proxied_ip) == 44);
static_assert(offsetof(qk_parp_info_t, gw_mac) == 48 && offsetof(qk_parp_info_t, client_mac) == 56);

int qk_dhcps_show_dhcp_vlan(char *args);
int qk_dhcps_show_binding(char *args);
int qk_dhcps_show_dai_vlan(char *args);
int qk_dhcps_show_dhcp_stats(char *args);
int qk_dhcps_show_dai_stats(char *args);
int qk_dhcps_show_log_level(char *args);
int qk_dhcps_show_filter_mode(char *args);
int qk_show_parp(char *args);
int qk_dhcps_clear_dhcp_stats(char *args);
// Without a command row: the log level set (0 to 7), the relay's
// configuration shown, an ARP cache entry added ("VLAN IP MAC") or deleted
// ("VLAN IP").
int qk_dhcps_set_log_level(char *args);
int qk_dhcps_show_dhcp_relay(char *args);
int qk_add_arp_entry(char *args);
int qk_del_arp_entry(char *args);
