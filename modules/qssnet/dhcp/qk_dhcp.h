// DHCP snooping and ARP: the snooping table, ARP inspection, the IP
// database and the IP query. The only place their functions are declared.
#pragma once
#include <cstdint>

#include <hsw/qk_attach_notify.h>

#include "pipeline/qk_stage.h"

uint32_t qk_dhcps_init(void);
void qk_dhcps_exit(void);
uint32_t qk_arp_init_global_info(void);
void qk_arp_exit_global_info(void);
uint32_t qk_ipdb_init(void);
void qk_ipdb_exit(void);
uint32_t qk_ip_query_init(void);
void qk_ip_query_exit(void);
void qk_ipdb_port_pod_table_cleanup(uint32_t ltl);
// A port's attach or detach: restores or removes its learnt addresses.
void qk_ipdb_attach_notify(const qk_attach_notify_t *record);

// The ARP stages.
qk_stage_result qk_arp_input(qk_packet_context *ctx);
qk_stage_result qk_arp_filter(qk_packet_context *ctx);

// IP learning from a frame of a virtual port (the Layer2 stage's trigger).
void qk_ipdb_parse_ip(qk_packet_context *ctx);

// DHCP snooping: non-zero when the port is not trusted for DHCP server
// replies.
uint32_t qk_dhcps_is_port_untrusted(uint32_t ltl);
