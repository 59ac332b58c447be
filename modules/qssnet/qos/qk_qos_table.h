// QoS records and tables shared by the files of qos/: the packed policy,
// node and instance records, the installed stores, the sessions, the
// policy-instance tables and the data-path instances with their counters
// and policers.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_qos_rec.h>
#include <hsw/qkdebug_level.h>

#include "platform/qk_rwlock.h"
#include "porttable/qk_port_qos_table.h"
#include "qk_glist.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "qos/qk_qos.h"

#define QOSTBL_LOG(level, ...) QK_LOG(qk_debug_print_qkqostable, (level), __VA_ARGS__)
#define QOS_LOG(level, ...) QK_LOG(qk_debug_print_qkqos, (level), __VA_ARGS__)
#define POLICER_LOG(level, ...) QK_LOG(qk_debug_print_qkpolicer, (level), __VA_ARGS__)

inline constexpr uint32_t QK_QOS_MAX_POLICIES = 384;
inline constexpr uint32_t QK_QOS_MAX_NODES_PER_LC = 3072;
inline constexpr uint32_t QK_QOS_MAX_SESSIONS = 3;
inline constexpr uint32_t QK_QOS_MAX_TMAPS = 16;
inline constexpr uint32_t QK_QOS_PMAP_NAME_LEN = 41;
inline constexpr uint32_t QK_QOS_MAX_MEMBERS = 8;
inline constexpr uint32_t QK_QOS_TMAP_EXCEED = 13;
inline constexpr uint32_t QK_QOS_TMAP_VIOLATE = 14;
inline constexpr uint32_t QK_QOS_BUCKET_PERIOD_US = 20000;

enum : uint8_t { QK_QOS_NODE_CLASSMAP = 0, QK_QOS_NODE_POLICER = 1, QK_QOS_NODE_POLICY = 2 };
enum : uint8_t { QK_QOS_OP_DEFAULT = 0, QK_QOS_OP_OR = 1, QK_QOS_OP_AND = 2 };
enum : uint8_t {
    QK_QOS_MATCH_ANY = 0,
    QK_QOS_MATCH_ACL = 1,
    QK_QOS_MATCH_COS = 2,
    QK_QOS_MATCH_DSCP = 3,
    QK_QOS_MATCH_PREC = 4,
    QK_QOS_MATCH_DISCARD = 5,
    QK_QOS_MATCH_QOS_GRP = 6,
    QK_QOS_MATCH_CLASS = 7,
    QK_QOS_MATCH_PKTLEN = 8,
    QK_QOS_MATCH_RTP = 9,
    QK_QOS_MATCH_QUEUE = 10,
    QK_QOS_MATCH_PROTOCOL = 11,
    QK_QOS_MATCH_PROTOCOL_Q = 12,
};
enum : uint32_t {
    QK_QOS_SET_DSCP = 0,
    QK_QOS_SET_DISCARD = 1,
    QK_QOS_SET_COS = 2,
    QK_QOS_SET_PREC = 3,
    QK_QOS_SET_QOS_GRP = 4,
    QK_QOS_SET_BW = 5,
    QK_QOS_SET_QLEN = 6,
};
enum : uint8_t {
    QK_QOS_PF_MARKDOWN = 0x01,
    QK_QOS_PF_DROP = 0x02,
    QK_QOS_PF_DROP_CONFORM = 0x04,
    QK_QOS_PF_CONFORM_ACTION = 0x08,
    QK_QOS_PF_UNUSABLE = 0x10,
};
enum : uint32_t { QK_QOS_RATE_PERCENT = 1, QK_QOS_RATE_TIME = 2, QK_QOS_RATE_BPS = 3, QK_QOS_RATE_PPS = 4 };
// The uses of a policy instance (only 5 gets queues).
enum qk_qos_use_flags : uint8_t {
    QK_QOS_USE_IN = 1,
    QK_QOS_USE_OUT = 2,
    QK_QOS_USE_INGRESS_Q = 4,
    QK_QOS_USE_EGRESS_Q = 5,
};
// Status codes of qk_qos_dp_status.
enum : uint32_t {
    QK_QOS_ST_COMMIT = 1000,
    QK_QOS_ST_NO_CONFIG = 1051,
    QK_QOS_ST_NO_POLICY = 1052,
    QK_QOS_ST_NO_MEM = 1053,
    QK_QOS_ST_NO_CLASSMAP = 1054,
    QK_QOS_ST_NO_POLICER = 1055,
    QK_QOS_ST_BAD_POLICER = 1056,
    QK_QOS_ST_BW = 1057,
    QK_QOS_ST_BAD_TARGET = 1058,
    QK_QOS_ST_USE_FLAGS = 1059,
    QK_QOS_ST_POLICY_RANGE = 1060,
    QK_QOS_ST_BAD_SESSION = 1062,
    QK_QOS_ST_RESPOOL = 1064,
    QK_QOS_ST_SESSION0 = 1065,
};

// ---- Records (packed, host byte order) ----

// The set-action values, the policy, the class map and the node are records
// of <hsw/qk_qos_rec.h> (the agent decodes them).

struct __attribute__((packed)) qk_qos_add_pnode_req {
    uint32_t node_id;
    uint32_t gclassid;
    uint8_t node[];
};
static_assert(sizeof(qk_qos_add_pnode_req) == 8);

struct __attribute__((packed)) qk_qos_add_pinst_req {
    uint32_t num_pinst;
    uint32_t unused;
    qk_qos_add_inst_req reqs[];
};
static_assert(sizeof(qk_qos_add_pinst_req) == 8);

struct __attribute__((packed)) qk_qos_dp_status {
    uint32_t code;
    uint32_t check;
    int32_t minus_one;
    uint32_t unused;
};
static_assert(sizeof(qk_qos_dp_status) == 16);

struct __attribute__((packed)) qk_qos_detach_req {
    char pmap_name[41];
    uint8_t direction;
    uint32_t ltl;
    uint8_t queuing;
};
static_assert(sizeof(qk_qos_detach_req) == 47);

struct __attribute__((packed)) qk_qos_tmap_t {
    uint8_t map[64];
    uint32_t w1, w2;
};
static_assert(sizeof(qk_qos_tmap_t) == 72);

struct __attribute__((packed)) qk_qos_stats_nodes {
    uint16_t num_class_stats;
    uint16_t num_matchany_stats;
    uint16_t num_policers;
    uint16_t reserved;
};
static_assert(sizeof(qk_qos_stats_nodes) == 8);

// The answers of operations 240 and 260 (qk_qos_class_stats,
// qk_qos_filter_stats) are records of <hsw/qk_qos_rec.h>.

// ---- Data-path instances ----

struct qk_qos_counter_t {
    uint64_t bytes;
    uint64_t packets;
};

struct qk_qos_class_counters_t {
    uint64_t bytes;
    uint64_t packets;
    qk_qos_counter_t *filters;  // match-any classes only
};

struct dp_policer {
    qk_police_bucket bucket;
    uint32_t policer_id;
};

struct dp_pinst {
    uint32_t policy_id;
    uint32_t classmap_cnt;
    qk_qos_class_counters_t *counters;  // null: no counters kept
    dp_policer **policers;
};

struct dp_pinst_config {
    qk_qos_pinst_t pinst;
    dp_pinst *inst;
};

struct qk_qos_session_t {
    uint32_t table_id;
    qk_int32_list_t qos_add_policy;   // id -> staged body
    qk_int32_list_t qos_add_node;     // id -> staged node
    qk_int32_list_t qos_add_respool;  // id -> gclassid
    qk_int32_list_t qos_add_pinst;    // pinst id -> dp_pinst_config
    qk_int32_list_t qos_free_pinst;   // pinst id -> replaced dp_pinst
};

struct qk_qos_policy_entry_t {
    qk_qos_policy_t *body;
    uint32_t len;
};

struct qk_pmap_name_node_t {
    qklist_element elem;
    char pmap_name[41];
    uint32_t pmap_id;
    uint8_t pmap_type;
};

// ---- The store (qos_table.cpp) ----

extern qk_rwlock_t qk_qos_config_lock;
extern qk_qos_policy_entry_t qk_qos_policy_config_table[QK_QOS_MAX_POLICIES];
extern qk_qos_policy_node_t *qk_qos_pnode_table[QK_QOS_MAX_NODES_PER_LC];
extern qk_qos_tmap_t qk_qos_tmap[QK_QOS_MAX_TMAPS];
extern qk_qos_session_t qk_qos_session[QK_QOS_MAX_SESSIONS];
extern qklist_header qk_pmap_name_lpolicyid_list;
extern uint32_t qk_qos_lookup_tbl_id;
extern uint32_t qk_qos_max_classid;
extern uint32_t qk_qos_session_stats[13];
extern uint32_t qk_qos_failure_stats[14];
extern uint32_t qk_qos_config_failure_stats[18];
extern uint8_t qos_stat_export;
extern uint8_t qos_stat_full_export;
// The resource pools that committed class maps wait for until their table
// is the one looked up.
extern qk_int32_list_t qos_pending_respool;

void *qos_malloc(uint32_t size);
void qos_free(void *ref);  // a pointer to the block reference
void qos_set_status(qk_qos_dp_status *st, uint32_t code, uint32_t check);

qk_qos_port_row_t *qk_qos_row(uint32_t table, uint32_t ltl);
uint32_t qk_qos_get_lookup_tbl_id(void);
uint32_t qk_qos_is_table_switch(void);
uint32_t qk_qos_get_highest_classid(void);
uint32_t qk_qos_is_queue_type(const qk_qos_classmap_t *cmap);
uint32_t qk_qos_validate_queue_bw(const qk_qos_policy_t *policy, uint32_t session);
qk_pmap_name_node_t *qk_get_pmap_id_node(const char *name, uint32_t policy_id, uint8_t type, qklist_header *list);
dp_pinst *qk_qos_lookup_pinst(const qk_qos_pinst_t *rec);
dp_pinst *qk_qos_get_dao_pinst(uint32_t ltl, uint32_t use);
const qk_qos_policy_t *qk_qos_installed_policy(uint32_t policy_id);
qk_qos_policy_node_t *qk_qos_installed_node(uint32_t node_id);
// The byte size of a filter (26, or 26 + 8 x ranges for kinds 8 and 9).
uint32_t qk_qos_filter_size(const qk_qos_filter_t *f);
// The byte size of a class-map node (7 + its filters' strides), or 0 when
// its walk meets a kind 0 or above 12.
uint32_t qk_qos_cmap_node_size(const qk_qos_policy_node_t *n);
void qk_qos_add_respools(void);
uint32_t qk_qos_abort(uint32_t session);
// Frees what the session staged and empties its staging lists.
void qk_qos_free_staged(uint32_t session);
uint32_t qk_qos_verify(uint32_t session, void *status);
uint32_t qk_qos_commit(uint32_t session, void *status);

// ---- Instances (qos_pinst.cpp) ----

uint32_t qk_qos_add_inst(uint32_t session, void *req, void *status);
uint32_t qk_qos_add_pinst(uint32_t session, void *req);
uint32_t qk_qos_del_inst(uint32_t session, void *pinst);
dp_pinst_config *alloc_dp_pinst_config(const qk_qos_pinst_t *p, qk_qos_dp_status *st);
void free_dp_pinst_config(dp_pinst_config *c);
dp_pinst *alloc_dp_pinst(uint32_t session, dp_pinst_config *c, qk_qos_dp_status *st);
void free_dp_pinst(dp_pinst *p);
dp_policer *qk_qos_alloc_policer(uint32_t session, uint32_t policer_id, uint32_t speed);
void activate_pinst(uint32_t session, qk_int32_list_t *list);
uint32_t qk_add_pmapname_lpolicyid_entry(qk_pmap_name_node_t *node, qklist_header *list);
void qk_clear_pmap_name_lpolicyd_list(qklist_header *list);
void qk_qos_cleanup(void);
void free_all_list_entries(qk_int32_list_t *list);

// ---- Policers (qos_policer.cpp) ----

uint64_t qk_qos_rate_to_tokens(uint32_t speed, uint64_t rate, uint32_t unit);
uint64_t qk_qos_size_to_tokens(uint32_t speed, uint64_t burst, uint32_t unit, uint64_t refill);
void qk_qos_init_bucket(qk_police_bucket *b, uint32_t speed, const qk_qos_policer_t *cfg);
qk_qos_policer_t *qk_qos_get_policer(int32_t session, uint32_t node_id);
void qk_qos_update_buckets(uint32_t ltl, dp_pinst *p, uint32_t speed);
uint32_t qk_qos_port_speed(uint32_t ltl);

// ---- Classification and marking (qos_classify.cpp) ----

uint32_t qk_qos_classify(qk_packet_context *ctx, const qk_qos_policy_t *policy, int32_t *filter);
int32_t qk_qos_class_match(qk_packet_context *ctx, uint32_t node_id);
uint32_t qk_filter_match(qk_packet_context *ctx, const qk_qos_filter_t *f);
uint32_t qk_qos_police(qk_packet_context *ctx, dp_policer *p, uint8_t list);
void qk_qos_set(qk_packet_context *ctx, const qk_qos_set_action_t *s);
void qk_qos_list_set(qk_packet_context *ctx, const qk_qos_set_action_t *s);
uint32_t qk_dp_qos_lookup(qk_packet_context *ctx, uint32_t kind);
void qk_qos_need_fields(qk_packet_context *ctx, uint32_t mask);
void qk_qos_reset_context_packet(qk_packet_context *ctx, qk_platform_pkt_t pkt);
uint32_t qk_qos_match_protocol_handler(qk_packet_context *ctx, const qk_match_protocol_t *param);
// Value v of a bit field: 1 when set.
uint32_t bmp32_is_bit_set(uint32_t value, const bmp32_t *b);
uint32_t bmp64_is_bit_set(uint32_t value, const bmp64_t *b);
uint32_t bmp128_is_bit_set(uint32_t value, const bmp128_t *b);

// ---- The store's calls: sessions (qos_session.cpp), the tables' switch
// (qos_table_switch.cpp), queries and debug counters (qos_queries.cpp) ----

uint32_t qk_qos_session_ops_init(void);
void qk_qos_session_ops_exit(void);
uint32_t qk_qos_switch_ops_init(void);
void qk_qos_switch_ops_exit(void);
uint32_t qk_qos_query_ops_init(void);
void qk_qos_query_ops_exit(void);
void qk_qos_zero_counters(void);

// ---- Statistics (qos_stats.cpp) and attachment (qos_attach.cpp) ----

uint32_t qk_qos_stats_ops_init(void);
void qk_qos_stats_ops_exit(void);
uint32_t qk_qos_attach_ops_init(void);
void qk_qos_attach_ops_exit(void);
uint32_t qk_qos_stage_ops_init(void);
void qk_qos_stage_ops_exit(void);
uint32_t qk_qos_update_policers_op(uint32_t ltl);
// Notification 44 for a port's instance: operation 1 attach, 0 detach.
void qk_qos_notify_pinst(uint32_t ltl, uint32_t policy_id, uint8_t use, uint8_t op);
// Resolves a name request (direction 2 input, 1 output; the queuing flag
// as the name's type): 0 with the policy id and use, or 1.
uint32_t qk_qos_resolve_name(const char *fn, const char *name, uint8_t dir, uint8_t queuing, uint32_t *policy_id,
                             uint8_t *use);
