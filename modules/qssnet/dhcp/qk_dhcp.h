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
qk_stage_result qk_proxy_arp(qk_packet_context *ctx);
// Stages 0 "Proxy-ARP" and 6 "ARP" in the scheduler's registry: put there
// at the scheduler's start step, after the pipeline's own stages (the
// scheduler's stop empties the registry). Stage 35 "ARPFilter" comes and
// goes with the ARP filter's start and stop (qk_arp_filter_init, _exit).
void qk_arp_stage_register(void);

// Proxy ARP of leaf mode: the gateway (host order) on the infra VLAN, the
// client (a zero MAC and LTL 0 clear it), the gateway's MAC (6 bytes).
void qk_set_proxy_arp_gw(uint32_t gateway, uint32_t infra_vlan);
void qk_set_proxy_arp_client(uint32_t ip, const uint8_t *mac, uint32_t ltl);
const uint8_t *qk_get_parp_mac(void);
// IP-learning queries: their count and a port queued for them.
void qk_port_ip_query_set_count(uint32_t count);
void qk_port_ip_query_add(uint32_t ltl);

// IP learning from a frame of a virtual port (the Layer2 stage's trigger).
void qk_ipdb_parse_ip(qk_packet_context *ctx);

// Non-zero while DHCP snooping runs.
extern uint32_t dhcps_running;
// DHCP snooping: non-zero when the port is not trusted for DHCP server
// replies.
uint32_t qk_dhcps_is_port_untrusted(uint32_t ltl);
// The port attribute qk_set_dhcps_config sets.
enum qk_dhcps_cfg_type : uint32_t {
    QK_DHCPS_DHCP_TRUST = 1,  // state
    QK_DHCPS_DHCP_RATE = 2,   // rate
    QK_DHCPS_DAI_TRUST = 3,   // state
    QK_DHCPS_DAI_RATE = 4,    // rate and burst interval
    QK_DHCPS_IPSG = 5,        // state
};
// A port's snooping setting of type kind (a qk_dhcps_cfg_type), the
// arguments it does not use 0: 0.
uint32_t qk_set_dhcps_config(uint32_t kind, uint32_t ltl, uint32_t state, uint32_t rate, uint32_t interval);

// Per-port DHCP snooping settings of the whole-port configuration: first
// argument 0, the one-port request, a pointer to its length; 0 done.
uint32_t qk_dhcps_set_dhcp_trust_state(uint32_t key, void *req, uint32_t *len);
uint32_t qk_dhcps_set_dhcp_rate_limit(uint32_t key, void *req, uint32_t *len);
uint32_t qk_dhcps_set_dai_trust_state(uint32_t key, void *req, uint32_t *len);
uint32_t qk_dhcps_set_dai_rate_limit(uint32_t key, void *req, uint32_t *len);
uint32_t qk_dhcps_enable_ipsg_intf(uint32_t key, void *req, uint32_t *len);
// Port destruction: removes the port's DHCP snooping bindings.
void qk_dhcps_delete_ltl_bindings(uint32_t ltl);

// The port table's calls into proxy ARP and DHCP snooping: this folder's
// members of its ops tables, filled at the port table's start step.
struct qk_porttable_ops_t;
struct qk_port_cfg_ops_t;
void qk_dhcp_join_porttable(qk_porttable_ops_t *o);
void qk_dhcp_join_port_config(qk_port_cfg_ops_t *o);
