// Service chaining: the service insertion module and the service data path.
// The only place their functions are declared.
#pragma once
#include <cstdint>

struct qk_packet_context;
struct qk_port_entry_t;

uint32_t qk_vsim_init(void);
void qk_vsim_exit(void);
uint32_t qk_vns_sdp_init(void);
void qk_vns_sdp_exit(void);
void qk_l3vnservice_detach_notify(uint32_t ltl);

// Service-VM zones on the Ingress stage.
void qk_vsim_turn_on_stages(qk_packet_context *ctx);
void qk_vsim_set_actual_src_ltl(qk_packet_context *ctx);
