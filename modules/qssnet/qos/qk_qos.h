// QoS: the QoS policy table. The only place its functions are declared.
#pragma once
#include <cstdint>

#include "pipeline/qk_stage.h"

uint32_t qk_qos_table_init(void);
void qk_qos_table_exit(void);

// A channel member's queues join (op 1) or leave (op 2) the channel's, and
// the channel's policers are recomputed.
void qk_update_mbr(uint32_t member, uint32_t pc_ltl, uint32_t index, uint32_t op);
void qk_qos_update_policers(uint32_t pc_ltl);

// The QoS stages; the per-packet scheduler also calls them directly.
qk_stage_result qk_port_ingress_qos(qk_packet_context *ctx);
qk_stage_result qk_port_egress_qos(qk_packet_context *ctx);

// A named policy (41 bytes) attached to or detached from a port through the
// agent (notification 44): direction 1 out-bound, 2 in-bound; queuing 1 for
// a queuing policy. The attach answers 0 when sent, 1 for an unknown policy
// or direction.
uint32_t qk_dp_add_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing);
uint32_t qk_dp_delete_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing);

// Port destruction: deletes every QoS policy instance of a port, and the
// QoS queues of an uplink.
void qk_del_all_pinst(uint32_t ltl);
void qk_del_pinst_queue(uint32_t ltl);

// The port table's calls into QoS: this folder's members of its
// configuration's ops table, filled at the port table's start step.
struct qk_port_cfg_ops_t;
void qk_qos_join_port_config(qk_port_cfg_ops_t *o);
// The channel code's calls into QoS at a member's joining and leaving: this
// folder's members of its features' table.
struct qk_pc_feature_ops_t;
void qk_qos_join_channel(qk_pc_feature_ops_t *o);

// A two-bucket policer: refilled every period by its timer, charged with a
// context's packets (flag 2: bytes).
struct qk_spinlock_t;
struct qk_police_bucket {
    uint64_t timer;
    qk_spinlock_t *lock;
    uint64_t flags;
    uint64_t cir_refill;
    uint64_t pir_refill;
    uint64_t cir_depth;
    uint64_t pir_depth;
    uint64_t cir_tokens;
    uint64_t pir_tokens;
    uint64_t conform_pkts, conform_bytes;
    uint64_t exceed_pkts, exceed_bytes;
    uint64_t violate_pkts, violate_bytes;
};
static_assert(sizeof(qk_police_bucket) == 120);
inline constexpr uint64_t QK_POLICE_CHARGE_BYTES = 2;
enum : uint32_t { QK_POLICE_CONFORM = 0, QK_POLICE_EXCEED = 1, QK_POLICE_VIOLATE = 2 };
// Creates the lock, fills both buckets and starts the refill timer: the
// timer handle (also kept in the bucket), or 0 when it could not start.
uint64_t qk_police_bucket_start(qk_police_bucket *bucket, uint32_t period_us, const char *name);
// Cancels the refill timer and destroys the lock.
void qk_police_bucket_stop(qk_police_bucket *bucket);
// Charges the context's packets (or bytes): 0 conform, 1 exceed, 2
// violate. Frames the data path built itself conform unless forced.
uint32_t qk_police_list(qk_packet_context *ctx, qk_police_bucket *bucket, uint32_t force);
