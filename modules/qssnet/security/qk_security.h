// Security tags, the distributed firewall and micro-segmentation. The only
// place their functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

uint32_t qk_ztg_init(void);
void qk_ztg_exit(void);
uint32_t qk_useg_init(void);
void qk_useg_exit(void);
void qk_vovad_dfw_exit(void);

uint32_t qk_is_dfw_enabled(void);
uint32_t qk_dfw_requested_pod_size(uint32_t ltl);
uint32_t qkpod_dfw_state_get(uint32_t ltl, void *buf, uint32_t length);
uint32_t qkpod_dfw_state_set(uint32_t ltl, const void *data, uint32_t length);
// The firewall's work on one LTL, called by its write and read worker
// threads (workers/qk_dfw_worker.h): 0.
int dfw_thread_entry_add(uint32_t ltl, uint32_t index);
int dfw_thread_entry_read(uint32_t ltl, uint32_t index);

// The firewall's ingress and egress stages.
qk_stage_result qk_port_vovad_ingress_dfw_stage(qk_packet_context *ctx);
qk_stage_result qk_port_vovad_egress_dfw_stage(qk_packet_context *ctx);

// The L3-control port came up: in L3-control mode it gets the security-group
// tag of the SXP device and is marked tagged.
void qk_l3_control_up_notify_ztg(uint32_t ltl);

// Empties the micro-segmentation rule table: 0.
uint32_t qk_cleanup_useg_table(void);

// The role-based access-list stage; the per-packet scheduler also calls it
// directly.
qk_stage_result qk_port_egress_rbacl(qk_packet_context *ctx);
