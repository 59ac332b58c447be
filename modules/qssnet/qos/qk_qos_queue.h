// What the uplink class queues and host resource pools give the rest of
// QoS: the pending queue work of a commit or a table switch, the pool
// entries of queuing classes, the queue statistics and the packet tags.
#pragma once
#include <cstdint>

#include "pipeline/qk_packet.h"

struct dp_pinst_config;
struct qk_qos_add_inst_req;

// Starts and stops the queue tables (and registers their operations).
uint32_t qk_qos_queue_tables_init(void);
void qk_qos_queue_tables_exit(void);
// 0 when the host supports resource pools (operation 553).
uint32_t qk_qos_is_queue_supported(void);
// 1 when the pools the policy needs are free, 0 when not.
uint32_t qk_check_respool_available(uint32_t policy_id, uint32_t report);
// A pool entry of a queuing class: 0, or non-zero when it cannot be made.
uint32_t qk_qos_add_plat_respool(uint32_t class_id, uint32_t gclassid, uint32_t state);
// Deletes a class node's pool entry (the table id is not used): 0, or -1
// without an entry or when the deletion fails.
int32_t qk_qos_delete_plat_respool_entry(uint32_t class_id, uint32_t tblid);
void qk_qos_upd_pc_mbr_info(const qk_qos_add_inst_req *req);
void qk_qos_setup_queues(uint32_t session, dp_pinst_config *config, uint32_t table);
uint32_t qk_qos_dealloc_queue_from_pinst(uint32_t ltl, uint32_t policy_id, uint32_t table);
void qk_qosq_create_pending(uint32_t table);
void qk_qosq_table_switch_prep(uint32_t prev_table);
void qk_qosq_cleanup_rp_hold(void);
// 0, or -1 for a table id of 4 or more.
int32_t qk_qosq_delete_by_table(uint32_t table);
// 0, or -1 for a class id of 3072 or more.
int32_t qk_qosq_delete_by_class(uint32_t class_id);
// 0, or -1 for an LTL that is no uplink or has no queues.
int32_t qk_qosq_delete_by_phy_ltl(uint32_t ltl, uint32_t pc_ltl);
uint32_t qk_qos_q_add_pc_member(uint32_t member, const qk_qos_add_inst_req *req);
uint32_t qk_qos_q_delete_pc_member(uint32_t member, uint32_t pc_ltl);
// Always 0.
uint32_t qk_qos_q_cleanup(uint32_t all);
// The queue counters of a class on an uplink: 0 when filled.
uint32_t qk_qos_get_qstats(uint32_t ltl, uint32_t class_id, uint64_t *bytes_in, uint64_t *pkts_in,
                           uint64_t *bytes_drop, uint64_t *pkts_drop);
uint32_t qk_qos_get_qrate(uint32_t ltl, uint32_t class_id, uint32_t *bytes_in_rate, uint32_t *bytes_out_rate);
// Tags the frame with its class's pool: 0, or the failure.
uint32_t qk_qos_tag_packet(uint32_t class_id, qk_platform_pkt_t pkt);
// The frame's pool tag, all-ones when none.
uint32_t qk_qos_get_packet_tag(qk_packet_context *ctx);
