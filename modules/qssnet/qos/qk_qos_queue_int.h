// The records of the uplink class queues shared by the queue files of qos/:
// the pool entries, the uplink queue records with their pies and rates, the
// fair-queuing port groups and the pending queue records, and the queue
// mutex that every entry off the packet path takes.
#pragma once
#include <cstdint>

#include "qk_lock.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

#define QOSQ_LOG(level, ...) QK_LOG(qk_debug_print_qkqosqueue, (level), __VA_ARGS__)
#define QOSDQ_LOG(level, ...) QK_LOG(qk_debug_print_qkqosdq, (level), __VA_ARGS__)

inline constexpr uint32_t QK_QOS_Q_LTLS = 50;
inline constexpr uint32_t QK_QOS_UPLINK_FIRST = 18;
inline constexpr uint32_t QK_QOS_UPLINK_LAST = 49;
inline constexpr uint32_t QK_QOS_UPLINKS = 32;
inline constexpr uint32_t QK_QOS_PC_FIRST = 1040;
inline constexpr uint32_t QK_QOS_PC_LAST = 1047;
inline constexpr uint32_t QK_QOS_PCS = 8;
inline constexpr uint32_t QK_QOS_MAX_PLAT_RESPOOLS = 55;
inline constexpr uint32_t QK_QOS_DQ_MAX_PG = 16;
inline constexpr uint32_t QK_QOS_PG_NAME_LEN = 81;

inline bool qk_qos_is_uplink(uint32_t ltl)
{
    return ltl >= QK_QOS_UPLINK_FIRST && ltl <= QK_QOS_UPLINK_LAST;
}
inline bool qk_qos_is_pc(uint32_t ltl)
{
    return ltl >= QK_QOS_PC_FIRST && ltl <= QK_QOS_PC_LAST;
}

// ---- Host resource pools (qos_respool.cpp) ----

struct qk_qos_respool {
    uint32_t pool_id;
    uint32_t gclassid;
    uint8_t state;  // 1: host pool created
    char name[30];
    uint32_t pinst_ref_count;
    uint32_t refcnt;
};

extern qk_qos_respool *qk_qos_respool_table[QK_QOS_MAX_NODES_PER_LC];
extern uint32_t qk_qos_respool_cnt;
extern uint32_t qk_qos_plat_respool_cnt;
extern uint32_t qk_qos_respool_added;
extern uint32_t qk_qos_respool_deleted;
extern uint32_t qk_qos_respool_failed;
extern uint32_t qk_qos_respool_bad_args;
extern uint32_t rp_name_id;
extern qk_qos_respool **qk_qosq_rp_hold;
extern uint32_t qk_qosq_rp_hold_count;
// 3072 slots the table switch moves the entries through (allocated with the
// pending tables).
extern qk_qos_respool **qk_qos_switch_scratch;

// The class's entry, null when none.
qk_qos_respool *qk_qos_respool_of(uint32_t lclassid);
// Takes the class's entry out of the table under the configuration lock
// (queue mutex not held): the entry, or null.
qk_qos_respool *qk_qos_respool_detach(uint32_t lclassid);
// Deletes a detached entry with its host pool (queue mutex held).
void qk_qos_respool_free_detached(uint32_t lclassid, qk_qos_respool *rp);
// Operation 604 (queue mutex not held): 0 (also without an entry) or -1.
int32_t qk_qos_del_plat_respool(uint32_t lclassid);
// Creates the class's host pool when it has none: 0, or -1 (limit, host).
int32_t qk_qos_respool_create_host(qk_qos_respool *rp, uint32_t lclassid);
// Deletes an entry's host pool (state 1) with the counters: 0 or the host's status.
int32_t qk_qos_respool_delete_host(qk_qos_respool *rp);
// Moves every entry of classes 0..n-1 onto the hold list (queue mutex not
// held); an entry past the hold list's end is deleted at once.
void qk_qosq_hold_respools(uint32_t n);
uint32_t qk_qos_respool_ops_init(void);
void qk_qos_respool_ops_exit(void);

// ---- Uplink class queues (qos_queue.cpp) ----

struct qk_qos_queue_stats {
    uint64_t pkts_in, bytes_in, pkts_out, bytes_out, pkts_drop, bytes_drop;
};
static_assert(sizeof(qk_qos_queue_stats) == 48);

struct qk_qos_q_rate {
    uint32_t pkts_in, bytes_in, pkts_out, bytes_out, pkts_drop, bytes_drop;
    qk_qos_queue_stats prev;
};

struct qk_qos_uplink_pie {
    uint32_t shares[QK_QOS_MAX_NODES_PER_LC];
    uint64_t bytes[QK_QOS_MAX_NODES_PER_LC];
};

struct qk_qos_qref {
    uint8_t ref[QK_QOS_MAX_TABLES];
    uint32_t ltl;
    uint32_t pc_ltl;
};

struct qk_qos_queue {
    uint64_t bw;
    uint64_t queue_depth;
    uint32_t switchport_id;
    uint32_t pc_ltl;
    uint32_t tblid;
    uint32_t refcnt;
};

struct qk_qos_q_uplink {
    qk_qos_qref qref[QK_QOS_MAX_NODES_PER_LC];
    qk_qos_queue *queue[QK_QOS_MAX_NODES_PER_LC];
    uint32_t policy_id[QK_QOS_MAX_NODES_PER_LC];
    uint32_t switchport_id;
    qk_qos_queue_stats *queue_stats[QK_QOS_MAX_NODES_PER_LC];
    qk_qos_queue_stats *queue_stats_initial[QK_QOS_MAX_NODES_PER_LC];
    uint32_t pgid;
    uint32_t speed;  // KiB/s
    uint32_t rate_in, rate_out;
    qk_qos_uplink_pie *pie;
    qk_qos_uplink_pie *dq_pie;
    qk_qos_q_rate *q_rate[QK_QOS_MAX_NODES_PER_LC];
    uint32_t local_deficit[QK_QOS_MAX_NODES_PER_LC];
    uint8_t congested;
};

extern qk_qos_q_uplink *qk_qos_ltl_table[QK_QOS_Q_LTLS];

// The queue mutex: every entry of the queue files off the packet path
// holds it; it is taken inside the configuration lock, never around it.
void qk_qosq_lock(void);
void qk_qosq_unlock(void);

// The functions below run with the queue mutex held.
int32_t qk_qos_add_queue(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth, uint32_t pc_ltl,
                         uint32_t policy_id, uint32_t tblid);
int32_t qk_qos_update_queue_entry(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth,
                                  uint32_t pc_ltl, uint32_t policy_id, uint32_t tblid);
int32_t qk_qos_modify_queue_params(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth);
int32_t qk_qos_modify_queue_bw(uint32_t lclassid, uint32_t ltl, uint64_t bw);
void qk_qos_set_qref(uint32_t ltl, uint32_t lclassid, uint32_t pc_ltl, uint32_t tblid);
void qk_qosq_uncond_remove(uint32_t ltl, uint32_t lclassid);
void qk_qosq_del_class_on_phy_ltl(uint32_t ltl, uint32_t pc_ltl, uint32_t lclassid);
int32_t qk_qosq_delete_by_phy_ltl_locked(uint32_t ltl, uint32_t pc_ltl);
uint32_t qk_qos_get_uplink_class_num(uint32_t ltl);
uint32_t qk_qos_queue_ops_init(void);
void qk_qos_queue_ops_exit(void);
void qk_qos_queue_lock_exit(void);

// ---- Queue statistics and rates (qos_qstats.cpp) ----

int32_t qk_qos_get_per_uplink_qstats(uint32_t ltl, uint32_t lclassid);
int32_t qk_qos_clear_qstats_locked(uint32_t ltl, uint32_t lclassid);
int32_t qk_qos_q_calc_rate(void);
int32_t qk_qos_q_calc_uplink_rate(uint32_t ltl);
void qk_qos_q_reset_dq_pie(uint8_t restore);
uint8_t qk_qos_q_is_uplink_congested(uint32_t ltl);
uint32_t qk_qos_q_get_local_deficit(uint32_t ltl, uint32_t lclassid);
uint64_t qk_qos_q_get_uplink_pie_bytes(uint32_t ltl, uint32_t lclassid);
uint32_t qk_qos_q_get_uplink_pie_shares(uint32_t ltl, uint32_t lclassid);
uint32_t qk_qos_q_convert_bytes_to_shares(uint32_t bytes, uint32_t ltl);
int32_t qk_qos_q_update_uplink_pie(qk_qos_uplink_pie *pie, uint32_t lclassid, uint32_t shares, uint32_t capacity);
void qk_qos_q_display_uplink_pie(const qk_qos_uplink_pie *pie);
uint32_t qk_qos_qstats_ops_init(void);
void qk_qos_qstats_ops_exit(void);

// ---- Dynamic fair queuing (qos_dfq.cpp) ----

struct qkqos_dq_class_deficit {
    uint32_t classid;
    int32_t deficit;
};

struct qkqos_dq_uplink_pg {
    uint32_t num_uplinks;
    uint32_t num_classes;
    uint32_t member[QK_QOS_Q_LTLS];
    qkqos_dq_class_deficit *global_class_deficit[QK_QOS_MAX_NODES_PER_LC];
    qkqos_dq_class_deficit *class_list[QK_QOS_MAX_NODES_PER_LC];
    char name[QK_QOS_PG_NAME_LEN];
};

struct qkqos_dq_notify_msg {
    uint32_t code;
    uint32_t reserved;
};
static_assert(sizeof(qkqos_dq_notify_msg) == 8);

extern qkqos_dq_uplink_pg *uplink_pg_table[QK_QOS_DQ_MAX_PG];
extern uint8_t qk_qos_dfq_active;

int32_t qkqos_dq_init(uint32_t ltl);
void qkqos_dq_update_global_class_deficit(uint32_t pgid, uint32_t lclassid, uint32_t deficit);
uint32_t qkqos_dq_cleanup_pg_table(void);
void qkqos_dq_cancel_timer(void);
int32_t qkqos_dq_perform_dfq(qkqos_dq_uplink_pg *pg, uint32_t ltl);
uint32_t qkqos_dq_cycle(void);
uint32_t qk_qos_dfq_ops_init(void);
void qk_qos_dfq_ops_exit(void);

// ---- Pending queues (qos_pending.cpp) ----

struct qk_qos_qinfo_entry {
    uint64_t bw;
    uint64_t queue_depth;
};

struct qk_qos_qinfo {
    qk_qos_qinfo_entry entry[QK_QOS_MAX_NODES_PER_LC];
    uint8_t mark[QK_QOS_MAX_NODES_PER_LC];
    uint32_t policy_id;
};

struct qk_qos_pc_mbr {
    uint32_t member[QK_QOS_MAX_MEMBERS];
    uint32_t count;
};

qk_qos_qinfo *qk_qos_get_reg_qinfo(uint32_t tblid, uint32_t ltl);
qk_qos_qinfo *qk_qos_get_pc_qinfo(uint32_t tblid, uint32_t ltl);
qk_qos_pc_mbr *qk_qos_pc_members(uint32_t pc_ltl);
void qk_qosq_reset_qinfo(uint32_t tblid);
// Resets the pending records of all four tables.
void qk_qos_init_queues(void);
uint32_t qk_qosq_delete_by_pc_ltl(uint32_t pc_ltl);
uint32_t qk_qos_queue_init(void);
void qk_qos_queue_exit(void);
uint32_t qk_qos_pending_ops_init(void);
void qk_qos_pending_ops_exit(void);
