// Role-based access lists of the security-group tags: the policy table of
// tag pairs and the RBACL table with their bucket locks (ztg_tables.cpp),
// the compiled RBACLs and their lookup keys (ztg_rbacl_build.cpp), the
// egress RBACL stage (ztg_rbacl_stage.cpp) and the RBACL statistics
// (ztg_rbacl_stats.cpp).
#pragma once
#include <cstdint>

#include <hsw/qk_ztg_rbacl_rec.h>

#include "acl/qk_hcuts.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_rwlock.h"
#include "qk_heap.h"
#include "qk_mempool.h"

struct qk_packet_context;
struct qk_port_entry_t;

inline constexpr uint16_t QK_ZTG_SGT_ANY = 0xFFFF;
// Any source and any destination tag of a policy.
inline constexpr uint16_t SGT_ANY = QK_ZTG_SGT_ANY, DGT_ANY = QK_ZTG_SGT_ANY;
inline constexpr uint32_t QK_ZTG_NO_BUCKET = 0xFFFFFFFF;
inline constexpr uint32_t QK_ZTG_NAME_LEN = 128;
inline constexpr uint32_t QK_ZTG_NAME_KEPT = 126;  // characters stored of a name
inline constexpr uint32_t QK_ZTG_POL_BUCKETS = 4096, QK_ZTG_RBACL_BUCKETS = 1024;
inline constexpr uint32_t QK_ZTG_POL_MAX = 16384, QK_ZTG_POL_PREALLOC = 1024;
inline constexpr uint32_t QK_ZTG_RBACL_MAX = 1024, QK_ZTG_RBACL_PREALLOC = 256;
inline constexpr uint32_t QK_ZTG_POL_LOCK_RANK = 6, QK_ZTG_RBACL_LOCK_RANK = 7;
inline constexpr uint32_t QK_ZTG_HEAP_INITIAL = 20480, QK_ZTG_HEAP_MAX = 10485760;
inline constexpr uint32_t QK_ZTG_WALK_MAX = 300;
inline constexpr uint32_t QK_ZTG_STAGE_EGRESS_RBACL = 32;
// The lookup's working arrays: a trie of more dimensions is refused at build.
inline constexpr uint32_t QK_ZTG_RBACL_MAX_DIMS = 12;
inline constexpr uint32_t QK_ZTG_STATS_MAX = 0x40000;

// Operation 929/930's record: u8, SGT, DGT (host order), the name.
inline constexpr uint32_t QK_ZTG_MAPPING_LEN = 133;
inline constexpr uint32_t QK_ZTG_MAP_OFF_SGT = 1, QK_ZTG_MAP_OFF_DGT = 3, QK_ZTG_MAP_OFF_NAME = 5;
// Operation 926's request: the 652-byte head (name at 1, blob count at 132,
// blob sizes at 134), the rule-data header (rule count at 657), the blobs
// from 670.
inline constexpr uint32_t QK_ZTG_POLICY_HEAD = 652, QK_ZTG_POLICY_BLOBS = 670;
inline constexpr uint32_t QK_ZTG_POL_OFF_NAME = 1, QK_ZTG_POL_OFF_NODES = 132, QK_ZTG_POL_OFF_SIZES = 134,
                          QK_ZTG_POL_OFF_NUMRULES = 657, QK_ZTG_POL_OFF_ROOT = 661;
inline constexpr uint32_t QK_ZTG_POL_SIZES_MAX = 257;
// The header fields a trie dimension names, by the id in its dimension map.
enum qk_ztg_hdr_field : uint16_t {
    QK_HDR_IP_SA = 0,
    QK_HDR_IP_DA = 1,
    QK_HDR_IP_TOS = 2,
    QK_ZTG_HDR_IP_PREC = 3,   // the TOS byte >> 5
    QK_ZTG_HDR_IP_DSCP = 4,   // the TOS byte >> 2
    QK_HDR_IP_PROTO = 5,
    QK_HDR_L4_SPORT = 6,
    QK_HDR_L4_DPORT = 7,
    QK_ZTG_HDR_TCP_URG = 8,   // 8..13: one TCP flag each, URG to FIN
    QK_ZTG_HDR_TCP_FIN = 13,
    QK_HDR_L4_TYPE = 14,
    QK_HDR_L4_ICMP_IGMP = 15,
};
// The blob kinds.
enum : uint8_t { QK_ZTG_NODE_TRIE = 1, QK_ZTG_NODE_RULES = 0x64, QK_ZTG_NODE_TRIE_NODE = 0x65 };

// The walks of operations 941 and 942: <hsw/qk_ztg_rbacl_rec.h>.
inline constexpr uint32_t QK_ZTG_POL_WALK_REQ = sizeof(qk_ztg_pol_walk_req),
                          QK_ZTG_POL_WALK_RSP = sizeof(qk_ztg_pol_walk_rsp);
inline constexpr uint32_t QK_ZTG_RBACL_WALK_REQ = sizeof(qk_ztg_rbacl_walk_req),
                          QK_ZTG_RBACL_WALK_RSP = sizeof(qk_ztg_rbacl_walk_rsp);
static_assert(QK_ZTG_WALK_ENTRIES == QK_ZTG_WALK_MAX && QK_ZTG_RBACL_NAME_LEN == QK_ZTG_NAME_LEN);

struct qk_ztg_bucket {
    void *head;
    qk_rwlock_t lock;
};

struct qk_ztg_pol_entry {
    qk_ztg_pol_entry *next;
    qk_ztg_pol_entry **pprev;
    uint32_t dgt;
    uint32_t sgt;
    char rbacl_name[QK_ZTG_NAME_LEN];
};
static_assert(sizeof(qk_ztg_pol_entry) <= 160);

// Per-RBACL counters: deny, permit, no match, rule count, then the hits of
// each rule (by rule index).
struct qk_ztg_rbacl_stats {
    uint32_t deny;
    uint32_t permit;
    uint32_t no_match;
    uint32_t numrules;
    uint32_t hits[];
};
static_assert(sizeof(qk_ztg_rbacl_stats) == 16);

struct qk_ztg_rbacl_entry {
    qk_ztg_rbacl_entry *next;
    qk_ztg_rbacl_entry **pprev;
    char name[QK_ZTG_NAME_LEN];
    hcuts_trie_t *trie;
    uint32_t version;
    qk_ztg_rbacl_stats *stats;
    uint16_t rules_added;
    uint32_t numrules;
};
static_assert(sizeof(qk_ztg_rbacl_entry) <= 192);

extern qk_heap_t *qk_ztg_heap;
extern const hcuts_alloc_t qk_ztg_hcuts_alloc;

// ---- tables (ztg_tables.cpp) ----
uint32_t fnv1_32_str(const char *s, uint32_t hval);
uint32_t fnv1_32_buf(const void *buf, uint32_t len, uint32_t hval);
uint32_t qk_ztg_calculate_pol_hash(uint32_t key);
uint32_t qk_ztg_calculate_rbacl_hash(const char *name);
// The heap "ztg", the two tables and the IP-to-SGT maps: 0, 2 or 3.
uint32_t qk_ztg_hashtables_init(void);
uint32_t qk_ztg_hashtables_exit(void);
// 0 with the entry and its bucket locked, 1 none.
uint32_t qk_ztg_pol_lookup(uint16_t sgt, uint16_t dgt, qk_ztg_pol_entry **out, uint32_t *bucket);
uint32_t qk_ztg_pol_unlock(uint32_t bucket);
uint32_t qk_ztg_rbacl_lookup(const char *name, qk_ztg_rbacl_entry **out, uint32_t *bucket);
uint32_t qk_ztg_rbacl_unlock(uint32_t bucket);
uint32_t qk_ztg_lookup_add_pol(const uint8_t *mapping);
uint32_t qk_ztg_del_pol(const uint8_t *mapping);
// The entry back to its pool: 0, 4 for a null entry.
uint32_t qk_ztg_pol_free(qk_ztg_pol_entry *e);
uint32_t qk_ztg_lookup_add_rbacl(qk_ztg_rbacl_entry *built);
uint32_t qk_ztg_del_rbacl(const char *name);
uint32_t qk_ztg_rbacl_free(qk_ztg_rbacl_entry *e);
uint32_t qk_ztg_rbacl_add_stats_entry(qk_ztg_rbacl_entry **e);
void qk_ztg_rbacl_free_stats_entry(qk_ztg_rbacl_entry *e);
void qk_ztg_print_pol_table(void);
void qk_ztg_print_rbacl_table(void);
uint32_t qk_del_rbacl_root(uint32_t key, void *buf, uint32_t *count);        // 927
uint32_t qk_ztg_set_policy(uint32_t key, void *buf);                         // 929
uint32_t qk_ztg_del_policy(uint32_t key, void *buf);                         // 930
uint32_t qk_ztg_get_pol_table(uint32_t key, void *req, void *rsp);           // 941
uint32_t qk_ztg_get_rbacl_table(uint32_t key, void *req, void *rsp);         // 942

// ---- compiled RBACLs (ztg_rbacl_build.cpp) ----
uint32_t qk_add_rbacl_root(uint32_t key, void *buf, uint32_t *count);        // 926
uint32_t qk_ztg_init_rbacl(const uint8_t *req, qk_ztg_rbacl_entry *b);
uint32_t qk_ztg_dp_hcuts_add_node(qk_ztg_rbacl_entry *b, const uint8_t *blob, const uint32_t *size);
uint32_t qk_ztg_dp_hcuts_replace_node(qk_ztg_rbacl_entry *b, const uint8_t *blob, const uint32_t *size);
uint32_t qk_ztg_dp_hcuts_del_node(void);
uint32_t qk_ztg_dp_hcuts_add_trie(qk_ztg_rbacl_entry *b, const uint8_t *blob, uint32_t size);
uint32_t qk_ztg_dp_hcuts_add_trie_node(qk_ztg_rbacl_entry *b, const uint8_t *blob, uint32_t size);
uint32_t qk_ztg_dp_hcuts_add_rules(qk_ztg_rbacl_entry *b, const uint8_t *blob, uint32_t size);
uint32_t qk_ztg_dp_hcuts_verify_rbacl(qk_ztg_rbacl_entry *b);
uint32_t qk_ztg_dp_hcuts_free_rbacl(qk_ztg_rbacl_entry *e);
uint32_t qk_ztg_hcuts_get_lookup_key(qk_packet_context *ctx, uint32_t *key, qk_ztg_rbacl_entry *e);
uint32_t qk_ztg_dp_hcuts_lookup(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action, uint32_t *match,
                                uint8_t *log);

// ---- the egress stage (ztg_rbacl_stage.cpp) ----
uint16_t qk_ztg_derive_egress_dgt(qk_packet_context *ctx, qk_port_entry_t *dst);
uint32_t qk_ztg_get_pol(qk_packet_context *ctx, uint32_t sgt, uint32_t dgt, qk_ztg_pol_entry **out,
                        uint32_t *bucket);
uint32_t qk_ztg_apply_rbacl(qk_ztg_rbacl_entry *e, qk_packet_context *ctx, uint8_t *decision);
qk_stage_result qk_port_egress_rbacl_list(qk_packet_context *ctx);

// ---- statistics (ztg_rbacl_stats.cpp) ----
uint32_t qk_ztg_rbacl_stats_enable(uint32_t key, void *buf);                 // 954
uint32_t qk_ztg_send_stats_req(uint32_t key, void *buf, uint32_t *count);    // 951
uint32_t qk_ztg_get_stats(uint32_t key, void *buf, uint32_t *count);         // 952
// Adds n packets by the list step's flags: under the caller's bucket lock.
void qk_ztg_rbacl_update_stats(qk_ztg_rbacl_entry *e, uint8_t flags, uint32_t rule, uint32_t n);
uint32_t qk_ztg_clear_rbacl_stats(qk_ztg_rbacl_entry *e);
// Frees a pending exchange (module stop).
void qk_ztg_rbacl_stats_reset(void);
