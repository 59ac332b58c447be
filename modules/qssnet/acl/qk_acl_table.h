// The access lists' tables shared by the files of acl/: the ACL records and
// their locks, the configuration sessions, the statistics entries, the
// name nodes and the port access-list (PACL) tables.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qkdebug_level.h>

#include "acl/qk_hcuts.h"
#include "platform/qk_rwlock.h"
#include "qk_glist.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_lock.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

#define ACL_LOG(level, ...) QK_LOG(qk_debug_print_qkacl, (level), __VA_ARGS__)
#define HCUTS_LOG(level, ...) QK_LOG(qk_debug_print_qkhcuts, (level), __VA_ARGS__)

inline constexpr uint32_t QK_ACL_MAX = 1024;
inline constexpr uint32_t QK_ACL_STATS_MAX = 3072;
inline constexpr uint32_t QK_ACL_SESSIONS = 10;
inline constexpr uint32_t QK_PACL_TABLES = 4;
inline constexpr uint32_t QK_PACL_LTLS = 1048;
inline constexpr uint32_t QK_ACL_NAME_LEN = 65;
inline constexpr uint32_t QK_ACL_PINST_MAX = 6144;
inline constexpr uint32_t QK_ACL_STATS_RESP_MAX = 262144;
inline constexpr uint32_t ACLIB_STATIC_ACL = 0;
inline constexpr uint32_t QK_ACL_EINVAL = (uint32_t)-22;

enum : uint8_t { QK_ACL_PROTO_IPV4 = 0, QK_ACL_PROTO_IPV6 = 1, QK_ACL_PROTO_MAC = 2 };
enum : uint8_t { QK_ACL_DIR_IN = 1, QK_ACL_DIR_OUT = 2, QK_ACL_DIR_BOTH = 3 };
enum : uint32_t { QK_ACL_ACTION_PERMIT = 1, QK_ACL_ACTION_DENY = 2, QK_ACL_ACTION_NO_MATCH = 3 };

struct qk_acl_t;
typedef uint32_t (*qk_acl_lookup_fn)(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action,
                                     uint32_t *match_id, uint8_t *log);

// One row of the ACL library per algorithm type.
struct qk_acl_lib_ops_t {
    uint32_t (*add_node)(uint32_t ses_id, const uint8_t *payload, uint32_t len);
    uint32_t (*del_node)(uint32_t ses_id, const uint8_t *payload, uint32_t len);
    uint32_t (*replace_node)(uint32_t ses_id, const uint8_t *payload, uint32_t len);
    uint32_t (*verify_acl)(qk_acl_t *acl);
    uint32_t (*free_acl)(qk_acl_t *acl);
    qk_acl_lookup_fn lookup;
};
extern qk_acl_lib_ops_t qk_acl_lib[1];

struct qk_acl_t {
    char name[64];
    uint32_t ref_cnt;
    uint32_t acl_type;
    uint8_t protocol;
    qk_acl_lookup_fn lookup;
    hcuts_trie_t *trie;
    uint32_t num_rules;
    uint32_t root_node_id;
    uint32_t stat_id;
    uint8_t pacl_cnt;
    uint16_t rules_loaded;
    uint8_t version;
};

// The ACL payload of operations 86 and 88 (83-byte header).
struct __attribute__((packed)) qk_acl_payload_t {
    char name[65];
    uint32_t acl_id;
    uint32_t acl_type;
    uint8_t stats;
    uint32_t num_rules;
    uint32_t root_node_id;
    uint8_t protocol;
};
static_assert(sizeof(qk_acl_payload_t) == 83);
static_assert(offsetof(qk_acl_payload_t, acl_id) == 65);
static_assert(offsetof(qk_acl_payload_t, stats) == 73);
static_assert(offsetof(qk_acl_payload_t, root_node_id) == 78);
static_assert(offsetof(qk_acl_payload_t, protocol) == 82);

// The policy instance of operations 89, 90 and 309 (13 bytes).
struct __attribute__((packed)) qk_acl_pinst_t {
    uint32_t ltl;
    uint8_t rsvd[2];
    uint8_t direction;
    uint8_t rsvd2;
    uint32_t acl_id;
    uint8_t last_ref;
};
static_assert(sizeof(qk_acl_pinst_t) == 13);
static_assert(offsetof(qk_acl_pinst_t, direction) == 6);
static_assert(offsetof(qk_acl_pinst_t, acl_id) == 8);

// The open request of operation 85.
struct __attribute__((packed)) qk_ses_info_t {
    uint32_t ses_id;
    uint8_t tbl_id;
};
static_assert(sizeof(qk_ses_info_t) == 5);

struct qk_acl_session_t {
    qk_int32_list_t add_acls_list;
    qk_int32_list_t replace_acls_list;
    qk_int32_list_t add_pinst_list;
    qk_int32_list_t pacl_entry_list;
    qk_int32_list_t del_pinst_list;
    qk_int32_list_t vacl_add_list;
    qk_int32_list_t vacl_del_list;
    qk_int32_list_t vacl_replace_list;
    qk_int32_list_t vacl_pinst_list;
    qk_int32_list_t stats_list;
    qk_int32_list_t replace_stats_list;
    uint8_t tbl_id;
    uint32_t pinst_cnt;
};

struct qk_acl_stat_ent_t {
    uint32_t deny;
    uint32_t permit;
    uint32_t no_match;
    uint32_t num_counters;
    uint32_t counters[];
};
static_assert(sizeof(qk_acl_stat_ent_t) == 16);

struct qk_acl_ltl_node_t {
    qklist_element elem;
    uint32_t ltl;
    uint8_t ingressValid;
    uint8_t egressValid;
};

struct qk_acl_name_node_t {
    qklist_element elem;
    char acl_name[QK_ACL_NAME_LEN];
    uint32_t laclid;
    uint8_t ltlListValid;
    qklist_header ltl_list;
    uint8_t protocol;
};

// An installed binding of an ACL to a port and direction.
struct qk_pacl_t {
    uint32_t acl_id;
    uint16_t stat_id;
    uint8_t direction;
    uint8_t protocol;
    qklist_element link;
};

// A port's entry of a PACL table: per direction (index 0 ingress, 1 egress)
// its bindings and their lock.
struct qk_pacl_tbl_entry_t {
    qklist_header list[2];
    qk_rwlock_t lock[2];
    uint8_t held[2];
};

// The result records of a context (six in its acl_block).
struct qk_acl_pkt_result_t {
    uint8_t acl_stats;
    uint8_t acl_seq_num;
    uint8_t dir;
    uint8_t rsvd;
    uint32_t match_id;
    uint32_t acl_id;
    uint32_t stats_enabled;
};
static_assert(sizeof(qk_acl_pkt_result_t) == 16);
inline constexpr uint32_t QK_ACL_PKT_RESULTS = 6;
enum : uint8_t {
    QK_ACL_STATS_NO_MATCH = 0x01,
    QK_ACL_STATS_PERMIT = 0x02,
    QK_ACL_STATS_DENY = 0x04,
    QK_ACL_STATS_RULE = 0x08,
    QK_ACL_LOG_PERMIT = 0x10,
    QK_ACL_LOG_DENY = 0x20,
};

// ---- Module state (acl_table.cpp) ----
extern qk_acl_t *qk_acls[QK_ACL_MAX];
extern qk_heap_t *qk_acl_heap;
extern qk_mempool_t *qk_ptrs;
extern qk_mempool_t *qk_acl_mempool;
extern qk_acl_stat_ent_t *stats_table[QK_ACL_STATS_MAX];
extern uint8_t qk_acl_stat_taken[QK_ACL_STATS_MAX];
extern uint32_t num_stats_ent;
extern uint32_t qk_acl_next_stat_id;
extern qk_int32hash_tbl_t *g2l_id_map;
extern qk_spinlock_t qk_acl_stats_locks[QK_ACL_STATS_MAX];
extern qk_acl_session_t *qk_acl_sessions[QK_ACL_SESSIONS];
extern qklist_header qk_acl_name_laclid_list;
extern qklist_header qk_acl_forward_ref_list;
extern qk_int32_list_t qk_installed_pacls[QK_PACL_TABLES + 1];
extern uint32_t qk_num_installed_pacls[QK_PACL_TABLES];
extern uint8_t qk_acl_fwref_flags[6][QK_PACL_LTLS];
extern uint8_t g_pacl_table_id;
extern uint32_t qk_acl_lookup_tbl_id;
extern uint8_t qk_pacl_locks_ready;
extern qk_pacl_tbl_entry_t qk_acl_pinst_table[QK_PACL_TABLES][QK_PACL_LTLS];

extern uint32_t qk_acl_session_stats[13];
extern uint32_t qk_acl_failure_stats[14];
extern uint32_t qk_acl_config_failure_stats[26];
extern uint32_t qk_acl_pp_failure_stats[6];

// Forward-reference flag arrays by direction and protocol class.
inline uint8_t *qk_acl_fwref(uint8_t dir, uint8_t proto)
{
    return qk_acl_fwref_flags[(dir == QK_ACL_DIR_OUT ? 3 : 0) + (proto == QK_ACL_PROTO_IPV6 ? 1 : proto == QK_ACL_PROTO_MAC ? 2 : 0)];
}

// A zeroed block of the ACL heap, or null.
void *qk_acl_heap_zalloc(uint32_t size, const char *caller, uint32_t line);
#define QK_ACL_ZALLOC(size) qk_acl_heap_zalloc((uint32_t)(size), __func__, __LINE__)
void qk_acl_free_mem(void *p);

// ---- ACL table and life cycle (acl_table.cpp) ----
uint32_t qk_acl_init_locks(void);
void qk_acl_destroy_locks(void);
uint32_t qk_acl_init_stats_locks(void);
void qk_acl_destroy_stats_locks(void);
uint32_t qk_acl_locks_created(void);
// The installed port instances (qk_installed_pacls, their counts and the
// records they hold) have one owner at a time: the procfs commands and the
// operations take this lock around every change and every walk of them.
// Not recursive; the frame path never takes it.
void qk_acl_pinsts_lock(void);
void qk_acl_pinsts_unlock(void);
qk_acl_t *qk_read_lock_acl(uint32_t acl_id, uint32_t *state);
void qk_read_unlock_acl(uint32_t acl_id, uint32_t *state);
qk_acl_t *qk_write_lock_acl(uint32_t acl_id, uint32_t *state);
void qk_write_unlock_acl(uint32_t acl_id, uint32_t *state);
uint32_t qk_free_acl(uint32_t acl_id);
uint32_t qk_free_acl_ab(uint32_t ses_id, uint32_t acl_id);
uint32_t qk_free_acl_cdm(uint32_t acl_id);
// Releases a record no longer reachable from qk_acls: its g2l entry, its
// statistics entry and id, its trie, the record.
void qk_acl_release_record(qk_acl_t *acl, uint32_t acl_id);
uint32_t qk_acl_inc_ref_cnt(uint32_t key, void *buf);
uint32_t qk_acl_dec_ref_cnt(uint32_t key, void *buf1, void *buf2);
uint32_t qk_get_num_acls(uint32_t key, void *buf);
uint32_t qk_acl_get_id_info(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_clear_acl_dbgstats(uint32_t key);

// ---- Sessions (acl_session.cpp) ----
uint32_t qk_open_acl_ses(uint32_t key, void *buf);
uint32_t qk_add_acl(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_del_acl(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_replace_acl(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_add_acl_pinst(uint32_t key, void *buf);
uint32_t qk_del_acl_pinst(uint32_t key, void *buf);
uint32_t qk_ses_verify(uint32_t key);
uint32_t qk_ses_commit(uint32_t key);
uint32_t qk_ses_abort(uint32_t key);
uint32_t qk_ses_get_acl(uint32_t ses_id, uint32_t acl_id, qk_acl_t **out);
uint32_t qk_replace_acl_in_db(uint32_t ses_id, uint32_t acl_id, qk_acl_t *acl);
void qk_cleanup_ses(qk_acl_session_t *ses, uint32_t give_back);
void qk_acl_abort_all_sessions(void);
uint32_t qk_acl_pack(uint32_t ltl, uint32_t acl_id, uint8_t dir);
// Hands out a free statistics id: 0 with *id, or 1.
uint32_t qk_acl_get_stat_id(uint32_t *id);

// ---- Trie records (hcuts_load.cpp) ----
uint32_t qk_add_acl_node(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_del_acl_node(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_replace_acl_node(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_hcuts_get_numrules(uint32_t key, void *in, void *out);
uint32_t qk_hcuts_get_maxdim(uint32_t key, void *in, void *out);

// ---- Trie printing (hcuts_print.cpp) ----
// Operation 310: prints the trie of the ACL id in buf (u32): 0, 2 without
// a buffer.
uint32_t qk_print_acl(uint32_t key, void *buf);

// ---- Statistics (acl_stats.cpp) ----
uint32_t qk_acl_add_stat_ent(uint32_t num_counters, qk_acl_stat_ent_t **out);
uint32_t qk_acl_send_stats_req(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_acl_get_stats(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_clear_acl(uint32_t key);
uint32_t qk_acl_clear_acl_stats(uint32_t stat_id);
void qk_acl_stats_handle_reset(void);
uint32_t qk_get_acl_ses_dbgstats(uint32_t key, void *buf);
uint32_t qk_get_acl_failure_dbgstats(uint32_t key, void *buf);
uint32_t qk_get_acl_packet_path_failure_dbgstats(uint32_t key, void *buf);
uint32_t qk_get_acl_config_failure_dbgstats(uint32_t key, void *buf);

// ---- Lookup and stages (acl_lookup.cpp) ----
struct qk_packet_context;
// The lookup key: one value per dimension of the ACL's trie, by its
// dimension map.
typedef uint32_t qk_acl_lookup_key[QK_HCUTS_MAX_DIMS];
// The statistics callback of ACL offload actions 2 and 3 (offloaded flows'
// statistics; the host never calls it): 0, -1 for a null record.
int32_t qk_acl_stats_cb(void *opaque, void *stats);
uint32_t qk_dp_get_mac_lookup_key(qk_packet_context *ctx, uint32_t *key, uint32_t acl_id);
uint32_t qk_dp_get_ipv4_lookup_key(qk_packet_context *ctx, uint32_t *key, uint32_t acl_id);
uint32_t qk_dp_get_ipv6_lookup_key(qk_packet_context *ctx, uint32_t *key, uint32_t acl_id);
uint32_t qk_dp_acl_lookup_guts(qk_packet_context *ctx, uint32_t acl_id, uint32_t stat_id, uint32_t *match_id,
                               uint32_t *action, uint8_t *version, uint8_t *log, uint32_t port_lookup);
uint32_t qk_dp_pacl_lookup(qk_packet_context *ctx, uint32_t dir);
uint32_t qk_port_ingress_acl_list(qk_packet_context *ctx);
uint32_t qk_port_egress_acl_list(qk_packet_context *ctx);
uint32_t qk_acl_update_stats(uint32_t stat_id, qk_acl_stat_ent_t *ent, uint32_t match_id, uint8_t bits,
                             uint32_t count);

// ---- VLAN ACLs (acl_vacl.cpp) ----
uint32_t qk_add_vacl(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_del_vacl(uint32_t key, void *buf);
uint32_t qk_replace_vacl(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_add_vacl_pinst(uint32_t key, void *buf);
uint32_t qk_del_vacl_pinst(uint32_t key, void *buf);

// ---- PACL tables (pacl_table.cpp) ----
uint32_t qk_acl_init_pacl_tbl_entry(uint32_t ltl);
uint32_t qk_acl_destroy_pacl_tbl_entry(uint32_t ltl);
bool qk_write_lock_pacl_table(qk_pacl_tbl_entry_t *e, uint8_t dir, uint32_t flags, uint8_t ready);
int qk_write_unlock_pacl_table(qk_pacl_tbl_entry_t *e, uint8_t dir, uint32_t flags, uint8_t ready);
uint32_t qk_get_pacl(qk_pacl_tbl_entry_t *e, uint8_t proto, uint8_t dir, qk_pacl_t **out);
uint8_t qk_get_flow_ltl_direction(uint8_t dir);
bool qk_acl_is_l4_configured(uint32_t acl_id, uint8_t proto);
uint32_t qk_port_install_pacl(uint8_t tbl_id, uint32_t ltl, qk_acl_pinst_t *pinst, qk_pacl_t *pacl);
uint32_t qk_port_uninstall_pacl_ab(uint8_t tbl_id, uint32_t ltl, qk_acl_pinst_t *pinst, uint8_t port_lock_held);
uint32_t qk_get_num_acl_pinsts(uint32_t key, void *buf);
uint32_t qk_acl_get_pinst_info(uint32_t key, void *buf, uint32_t *len);
uint32_t qk_acl_get_lookup_table(uint32_t key, void *buf);
uint32_t qk_cleanup_pacl_table(uint32_t key);
uint32_t qk_acl_print_pacl_info(uint32_t key);
uint32_t qk_acl_switch_pinst_table(uint32_t key, void *buf);
// The PACL entry of a table and LTL, null out of range.
qk_pacl_tbl_entry_t *qk_pacl_entry(uint32_t tbl_id, uint32_t ltl);

// ---- Attachment by name (acl_attach.cpp) ----
uint32_t qk_acl_apply_to_port(uint32_t acl_id, uint8_t dir, uint32_t ltl);
uint32_t qk_acl_remove_from_port(uint32_t acl_id, uint8_t dir, uint32_t ltl);
qk_acl_name_node_t *qk_get_acl_id_node(const char *name, uint32_t acl_id, qklist_header *list);
qk_acl_ltl_node_t *qk_get_acl_ltl_node(qk_acl_name_node_t *node, uint32_t ltl);
uint32_t qk_add_aclName_laclid_entry(qk_acl_name_node_t *node, qklist_header *list);
uint32_t qk_clear_aclName_laclid_node(qklist_header *list);
int32_t qk_acl_fwref_config_flowmask(uint32_t ltl, uint8_t proto, uint8_t dir, uint8_t set);
int32_t qk_update_flowmask_acl_ltl(uint32_t acl_id);
// A new name node (name of 65 bytes) with its LTL list, not listed: null
// when memory ran out.
qk_acl_name_node_t *qk_acl_new_name_node(const char *name, uint32_t acl_id, uint8_t proto);
void qk_acl_free_name_node(qk_acl_name_node_t *node);
// Widens a port's decode masks and sets its stage bit for a forward
// reference of a protocol class in a direction.
void qk_acl_fwref_port_set(uint32_t ltl, uint8_t proto, uint8_t dir);
int32_t qk_acl_offload_config(const void *record, void *unused, void *config, void *opaque);
uint32_t qk_detach_acl_port(uint32_t key, void *buf);
// Frees the VLAN-ACL items a session staged.
void qk_vacl_release_staged(qk_acl_session_t *s);
