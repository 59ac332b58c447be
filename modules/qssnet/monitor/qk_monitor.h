// Monitoring: NetFlow and SPAN sessions. The only place their functions are
// declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

struct qk_packet_context;
struct qk_port_entry_t;

uint32_t qk_netflow_init(void);
void qk_netflow_exit(void);
uint32_t qk_span_init(void);
void qk_span_exit(void);
// The port hooks of SPAN, for the L3-control interface ERSPAN sends from:
// a port detached (its record emptied), a port's admin state set (1 up),
// a port's native bridge domain changed. Each pushes the changed record to
// the platform.
void qk_span_detach_notify(uint32_t ltl);
void qk_span_port_state_handler(uint32_t ltl, uint32_t state);
void qk_span_native_bd_change(uint32_t ltl, uint32_t new_hwbd);
// The interface record to the platform: 1 when its bridge domain has no VLAN
// or the platform refuses, else 0. The ERSPAN sessions with a collector
// address, each once its MAC is known: 0. Both in turn: 1 when one fails.
uint32_t qk_platform_update_span_ltl_config(void);
uint32_t qk_platform_update_span_ses_config(void);
uint32_t qk_platform_span_ltl_config_hdl(void);

// SPAN on the frame path: mirror a frame entering (ingress) or leaving
// (egress) a SPAN source port; whether a VLAN is a SPAN source. The stages
// call them through qk_fwd_calls and ask about the VLAN only on a port whose
// span_vlan_src is set (porttable/qk_port_entry.h): SPAN keeps that mark on
// every port, those created later too, while a VLAN is a SPAN source.
void qk_span_ingress(qk_packet_context *ctx, qk_port_entry_t *entry);
void qk_span_egress(qk_packet_context *ctx, qk_port_entry_t *entry);
uint32_t qk_is_vlan_span_src(uint32_t vlan);
// Deletes every SPAN session, empties the VLAN map and clears every port's
// SPAN state (also operation 246).
uint32_t qk_span_cleanup(void);

// The NetFlow stages 14 and 33 as the list scheduler runs them (the frame
// adds its flow key's fields to the match mask, the list functions account
// the context), put in the registry by NetFlow's start and taken out by its
// stop; and as the
// per-packet scheduler calls them (the frame is accounted at once).
qk_stage_result qk_port_ingress_netflow(qk_packet_context *ctx);
qk_stage_result qk_port_egress_netflow(qk_packet_context *ctx);
qk_stage_result qk_port_ingress_netflow_frame(qk_packet_context *ctx);
qk_stage_result qk_port_egress_netflow_frame(qk_packet_context *ctx);
void qk_netflow_stages_register(void);

// NetFlow monitors of a port, direction 0 ingress or 1 egress (names of 65
// bytes). The find answers 0 with the monitor's name, 9 when the port has
// none (the name zeroed first); install and uninstall 0 when done.
inline constexpr uint32_t QK_NF_MON_NAME_LEN = 65;
uint32_t qk_nf_find_mon_on_intf(uint32_t ltl, uint32_t dir, uint32_t selector, char *name);
uint32_t qk_nf_monitor_install_on_intf(uint32_t ltl, uint32_t dir, uint32_t selector, const char *name);
uint32_t qk_nf_monitor_uninstall_from_intf(uint32_t ltl, uint32_t dir, uint32_t selector, const char *name);

// The L3-control (ERSPAN) vmknic port: 0 with its LTL, hardware bridge
// domain and IPv4 address (host order) when it is known and up, 2
// otherwise; and whether it exists, is up and sits on the VLAN.
uint32_t qk_span_get_l3ctrl_port_info(uint32_t *ltl, uint32_t *bd, uint32_t *ip);
uint32_t qk_span_is_erspan_vmknic_vlan(uint32_t vlan);
