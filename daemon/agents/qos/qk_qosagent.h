// The QoS agent's own state and operations, shared by its files: the
// global-to-local id maps, the two download sessions, the policy-instance
// items, the configuration parse's current object and deferred policies,
// the counters. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qkdebug_level.h>

#include "codec/cdm_msgs.h"
#include "codec/cfg_items_msgs.h"
#include "codec/qos_node_msgs.h"
#include "framework/qk_hzq.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

#define QOSAGENT_LOG(level, ...) QK_LOG(qk_debug_print_qkqosagent, (level), __VA_ARGS__)
#define QOSAGENT_ERR(...) QOSAGENT_LOG(0x01, __VA_ARGS__)
#define QOSAGENT_TRACE(...) QOSAGENT_LOG(0x10, __VA_ARGS__)
#define QOSAGENT_INTERNAL(...) QOSAGENT_LOG(0x80, __VA_ARGS__)

inline constexpr uint32_t QK_QOS_MAX_LPOLICY = 384;
inline constexpr uint32_t QK_QOS_MAX_LNODE = 3072;
inline constexpr uint32_t QK_QOS_MAX_LCLASS = 1024;
inline constexpr uint32_t QK_QOS_MAX_PINST = 1024;
inline constexpr uint32_t QK_QOS_POLICIES_PER_TBL = 128;
inline constexpr uint32_t QK_QOS_NODES_PER_TBL = 1024;
inline constexpr uint32_t QK_QOS_TABLES = 4;
inline constexpr uint32_t QK_QOS_NAME_LEN = 40;
inline constexpr uint32_t QK_QOS_ACL_NAME_LEN = 65;
inline constexpr uint32_t QK_QOS_INFO_FIXED = 704;
inline constexpr uint32_t QK_QOS_MAX_INFO_NODES = 64;
inline constexpr uint32_t QK_QOS_PDL_USER = 4;
inline constexpr uint32_t QK_QOS_PDL_ROWS = 14;
inline constexpr uint64_t QK_QOS_FREE_ID = 0xffffffffffffffffull;

// Data-path operations of the agent.
enum : uint16_t {
    QK_QOSOP_ADD_POLICY = 200,
    QK_QOSOP_DEL_POLICY = 202,
    QK_QOSOP_ADD_PNODE = 203,
    QK_QOSOP_DEL_PNODE = 204,
    QK_QOSOP_ADD_INST = 205,
    QK_QOSOP_DEL_INST = 206,
    QK_QOSOP_COMMIT = 207,
    QK_QOSOP_ABORT = 208,
    QK_QOSOP_OPEN = 230,
    QK_QOSOP_VERIFY = 231,
    QK_QOSOP_GET_PNODE = 249,
    QK_QOSOP_GET_PNODE_SZ = 259,
    QK_QOSOP_CLEANUP_TBL = 372,
    QK_QOSOP_GET_LOOKUP_TBL = 373,
    QK_QOSOP_SWITCH_TBL = 374,
    QK_QOSOP_PORT_IS_LACP = 394,
    QK_QOSOP_QUEUING_UNSUPPORTED = 553,
    QK_QOSOP_REMOVE_QUEUES = 554,
    QK_QOSOP_DEL_RESPOOL = 604,
    QK_QOSOP_DEL_NODE_REF = 688,
    QK_QOSOP_CLEAR_DEBUG = 717,
    QK_QOSOP_DETACH_PORT = 900,
    QK_QOSOP_RESPOOL_AVAILABLE = 1045,
};

enum : uint32_t {
    QK_OPC_QOSMGR_SEND_GLOBAL_INFO = 56322,
    QK_OPC_QOSMGR_GLOBAL_INFO_REQ = 56323,
    QK_OPC_QOSMGR_DFQ = 56329,
    QK_OPC_QOSMGR_STATS_REQ = 56338,
    QK_OPC_QOSMGR_STATS = 56339,
    QK_SAP_QOSMGR = 377,
    QK_QOS_NOTIF_DFQ = 21,
    QK_QOS_NOTIF_PORT = 24,
    QK_QOS_NOTIF_PINST = 44,
};

// The use of a policy instance.
enum qk_qos_use_flags : uint8_t { QK_QOS_USE_INPUT = 1, QK_QOS_USE_OUTPUT = 2, QK_QOS_USE_QUEUING = 5 };

enum : uint32_t { QK_QOSSES_OPEN = 0, QK_QOSSES_IDLE = 1, QK_QOSSES_FAILED = 2 };
enum : uint32_t {
    QK_QOS_RSP_OK = 1000,
    QK_QOS_RSP_NO_SES = 1001,
    QK_QOS_RSP_STATE = 1002,
    QK_QOS_RSP_DEL_INST = 1006,
    QK_QOS_RSP_NO_INST = 1007,
};

// A 384-bit set of local policy ids.
struct qk_qos_bmppol_t {
    uint32_t size;
    uint8_t bits[QK_QOS_MAX_LPOLICY / 8];
};

// A policy instance the agent staged or installed; from policy_id on it is
// the 19-byte instance descriptor.
struct __attribute__((packed)) qk_qos_pinst_item_t {
    qk_qos_pinst_item_t *next;
    uint32_t zero;
    uint64_t policy_id;
    uint32_t stats_pinst_id;
    uint8_t use;
    uint8_t target_kind;
    uint8_t flags;
    uint32_t lltl;
};
inline constexpr uint32_t QK_QOS_PINST_DESC = 19;
inline uint8_t *qk_qos_pinst_desc(qk_qos_pinst_item_t *it)
{
    return reinterpret_cast<uint8_t *>(it) + offsetof(qk_qos_pinst_item_t, policy_id);
}

struct qk_qos_lpolicy_entry_t {
    uint64_t gpolicyid;
    uint32_t tbl_id;
    uint8_t policy_type;
    char name[QK_QOS_NAME_LEN];
    uint8_t del_pending;
    qk_qos_pinst_item_t *active;
};

struct qk_qos_lnode_entry_t {
    uint64_t gnode_id;
    uint32_t tbl_id;
    uint8_t node_type;
    qk_qos_bmppol_t refs, added, removed;
};

struct qk_qos_acl_wait_t {
    qk_qos_acl_wait_t *next;
    char name[68];
};

struct qk_qos_lclass_entry_t {
    uint32_t gclassid;
    uint32_t tbl_id;
    uint8_t queuing;
    uint8_t acl_entries;
    uint16_t data_len;
    uint8_t refpolicer_id[QK_QOS_MAX_LPOLICY];
    char class_name[QK_QOS_NAME_LEN];
    qk_qos_acl_wait_t *waits;
    uint8_t *data;
};

struct qk_qos_pinst_map_entry_t {
    uint32_t stats_pinst_id;
    uint32_t lltl;
    uint32_t policy_id;
    uint8_t use_flags;
};

struct qk_qos_agent_ses_t {
    uint32_t session_id;
    uint32_t cpm_id;
    uint32_t tbl_id;
    uint32_t state;
    uint32_t n_add_policy;
    uint32_t add_policy[QK_QOS_MAX_LPOLICY];
    uint32_t n_add_node;
    uint32_t add_node[QK_QOS_MAX_LNODE];
    uint32_t n_del_policy;
    uint32_t del_policy[QK_QOS_MAX_LPOLICY];
    uint32_t n_del_node;
    uint32_t del_node[QK_QOS_MAX_LNODE];
    uint32_t n_acl_add;
    uint32_t acl_add[QK_QOS_MAX_LNODE];
    uint32_t n_acl_del;
    uint32_t acl_del[QK_QOS_MAX_LNODE];
    qk_qos_pinst_item_t *install;
    qk_qos_pinst_item_t *remove;
};

// The requests of operations 200 and 205 and the event of notification 44:
// <hsw/qk_qos_rec.h>.

// The data path's 16-byte answer of verify, commit and instance calls.
struct __attribute__((packed)) qk_qos_resp_t {
    uint32_t code;
    uint32_t line;
    int32_t minus_one;
    uint32_t spare;
};
static_assert(sizeof(qk_qos_resp_t) == 16);

struct __attribute__((packed)) qk_pmap_port_detach_t {
    char pmap_name[41];
    uint8_t dir;
    uint32_t ltl;
    uint8_t pmap_type;
};
static_assert(sizeof(qk_pmap_port_detach_t) == 47 && offsetof(qk_pmap_port_detach_t, dir) == 41 &&
              offsetof(qk_pmap_port_detach_t, ltl) == 42 && offsetof(qk_pmap_port_detach_t, pmap_type) == 46);

// A policy map waiting for class maps, holding its decoded object.
struct qk_qos_def_class_t {
    qk_qos_def_class_t *next;
    uint32_t gclassid;
};
struct qk_qos_def_pol_t {
    qk_qos_def_pol_t *next;
    uint32_t gpolicyid;
    uint8_t kind;
    qk_qos_def_class_t *classes;
    void *info;
};

struct qk_qosagent_session_stats_t {
    uint32_t open, add_plcy, del_plcy, replace_plcy, add_node, del_node, replace_node, add_pinst, del_pinst,
        replace_pinst, verify, commit, abort;
};
static_assert(sizeof(qk_qosagent_session_stats_t) == 13 * 4);
struct qk_qosagent_failure_stats_t {
    uint32_t init, open, add_plcy, add_plcy_ignored, del_plcy, del_plcy_ignored, replace_plcy, replace_plcy_ignored,
        add_node, add_node_ignored, del_node, del_node_ignored, replace_node_ignored, replace_node, add_pinst,
        add_pinst_ignored, del_pinst, del_pinst_ignored, replace_pinst, replace_pinst_ignored, verify,
        verify_ignored, commit, commit_ignored, abort, abort_ignored, stats, stats_ignored, malloc;
};
static_assert(sizeof(qk_qosagent_failure_stats_t) == 29 * 4);
struct qk_qosagent_specific_failure_stats_t {
    uint32_t get_ses, alloc_ses, lplcy_alloc, plcy_present, ignore_add_plcy, ignore_del_plcy, get_lplcy, node_null,
        tlv_sz, heap_alloc, untlv, localize, alloc_lnode, parse, unknown_node, ignore_del_node, get_lnode, del_cmap,
        ignore_replace_node, reinstall, ignore_verify, channel_member, bad_state_tbl, assert_fail, bad_state,
        init_pinst, port_lacp, ignore_del_pinst, ignore_add_node;
};
static_assert(sizeof(qk_qosagent_specific_failure_stats_t) == 29 * 4);

extern qk_qos_lpolicy_entry_t policy_id_map[QK_QOS_MAX_LPOLICY];
extern qk_qos_lnode_entry_t pnode_id_map[QK_QOS_MAX_LNODE];
extern qk_qos_lclass_entry_t class_id_map[QK_QOS_MAX_LCLASS];
extern qk_qos_pinst_map_entry_t pinst_id_map[QK_QOS_MAX_PINST];
extern qk_int32_list_t pinst_list[QK_QOS_TABLES];
extern qk_qos_agent_ses_t session_map[3];
extern uint32_t qos_cpm_id;
extern uint32_t pinst_id;
extern uint32_t qk_qos_map_tables_downloaded;
extern uint32_t qos_g_dp_session_id;
extern char g_pol_class_name[QK_QOS_NAME_LEN];
extern uint8_t g_pol_class_type;
extern uint8_t stat_disable;
extern qk_qos_def_pol_t *def_policy_list;
extern qk_qosagent_session_stats_t qk_qosagent_session_stats;
extern qk_qosagent_failure_stats_t qk_qosagent_failure_stats;
extern qk_qosagent_specific_failure_stats_t qk_qosagent_specific_failure_stats;
// Statistics requests for an instance not found, for one on another port.
extern uint32_t qos_debug_stats[2];

// Bitsets of local policy ids.
void qk_qos_bmp_clear(qk_qos_bmppol_t *b);
void qk_qos_bmp_set(qk_qos_bmppol_t *b, uint32_t bit);
bool qk_qos_bmp_test(const qk_qos_bmppol_t *b, uint32_t bit);
uint32_t qk_qos_bmp_count(const qk_qos_bmppol_t *b);

// Maps.
int32_t qk_get_lpolicy_id(uint32_t tbl_id, uint64_t gpolicyid);
void qk_free_lpolicy_id(uint32_t tbl_id, uint64_t gpolicyid);
int32_t qk_get_lnode_id(uint32_t tbl_id, uint64_t gnode_id);
int32_t qk_alloc_lnode_id(uint32_t tbl_id, uint64_t gnode_id);
void qk_free_lnode_id(uint32_t tbl_id, uint64_t gnode_id);
uint32_t qk_qos_pnodeid_ref_cnt(uint32_t lnode_id);
int32_t qk_get_lclass_id(uint32_t tbl_id, uint32_t gclassid);
uint32_t qk_is_lpolicy_lclassid_set(uint32_t lclassid, uint32_t lpolicyid);
uint32_t qk_reset_lpolicy_lclassid(uint32_t lclassid, uint32_t lpolicyid);
uint32_t qk_get_pinst_id(uint32_t lltl, uint8_t use);
uint32_t qk_qos_get_cpmid(void);
void qk_qos_free_active(qk_qos_pinst_item_t **head);
void *qk_qos_zalloc_bytes(uint32_t size);
// The inflater's allocation hooks on the agent heap.
void *qk_qos_zalloc(void *opaque, unsigned items, unsigned size);
void qk_qos_zfree(void *opaque, void *block);
void qk_qos_free(void *p);
// The text sent to the supervisor's syslog as the QOSMGR_DPA_MSG message.
void qk_qos_send_dpa_msg(const char *text);
// The QoS error report: logged and sent to the supervisor's syslog.
void qk_qos_error_report(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The session, failure and specific failure counters printed; zeroed (the
// statistics requests' two counters stay).
void qk_qosagent_display_dbg_stats(void);
// The used policy rows, then the statistics requests' two counters; the used
// node rows with references.
void qk_qosagent_dump_pid(void);
void qk_qosagent_dump_pnode_id(void);
void qk_qosagent_clear_debug_stats(void);

// Sessions (supervisor id first).
qk_qos_agent_ses_t *qk_qos_get_ses(uint32_t cpm_id);
int qk_qosagent_open(uint32_t cpm_id, uint32_t *rsp_len);
int qk_qos_cleanup_session(qk_qos_agent_ses_t *s);
int qk_qosagent_verify(uint32_t cpm_id);
int qk_qosagent_commit(uint32_t cpm_id);
int qk_qosagent_del_plcy(uint32_t cpm_id, uint64_t gpolicyid);
int qk_qosagent_del_plcy_node(uint32_t cpm_id, uint64_t gpolicyid, uint64_t gnode_id);
int qk_qosagent_del_policy(uint32_t gpolicyid, uint32_t nested);
int qk_qosagent_add_pinst_excal(uint32_t cpm_id, uint32_t lpolicyid, const uint8_t *desc);
int qk_qosagent_del_pinst_excal(uint32_t cpm_id, uint32_t lpolicyid, const uint8_t *desc);
int qk_qos_remove_pinst(uint32_t session_id, const uint8_t *desc, qk_qos_resp_t *rsp);
int qk_qos_reinstall_pinst(uint32_t session_id, uint32_t lpolicyid);
int qkqosagent_pinst_event_hndl(void *data);

// A global object's zlib stream behind its 4-byte length inflated into
// out_len bytes: 0, or 1 after logging why. The first TLV32 element of a
// type in a network-order array of array_len bytes: 0 with its length and
// value (length 0 when absent), or the walk's status for a broken array.
int qk_qos_decompress(uint32_t blk_len, const uint8_t *blk, uint32_t out_len, uint8_t *out);
int qk_qos_tlv32_array_find_tlv(const void *array, uint32_t array_len, uint32_t type, uint32_t *len,
                                const void **value, int net);

// A decoded global class map or policy map installed in a session of its
// own (oid: the object id, whose kind byte tells a queuing class map; none
// for a class map parsed again): 0 installed (the object freed) or, for a
// policy map, deferred (the object kept); 1 refused, the object the
// caller's. The deferred policy map waiting first for a class map advanced.
int qk_parse_global_cmap_qos_cfg(qk_qos_info_t *info, uint32_t len, const cdm_oid_t *oid);
int qk_parse_global_pmap_qos_cfg(qk_qos_info_t *info, uint32_t len, const cdm_oid_t *oid);
void qk_add_def_policies(uint32_t gclassid);

// Policies and nodes.
int qk_qosagent_add_plcy(uint32_t cpm_id, uint64_t gpolicyid, const void *info);
int qk_qosagent_add_plcy_node(uint32_t cpm_id, uint64_t gpolicyid, uint64_t gnode_id, const uint8_t *data,
                              uint32_t len);
int qk_qosagent_replace_plcy_node(uint32_t cpm_id, uint64_t gpolicyid, uint64_t gnode_id, const uint8_t *data,
                                  uint32_t len);
// An add-node request (len bytes) staged in the session of the data path.
uint32_t dpa_qk_qos_add_pnode(uint32_t session_id, uint8_t *req, uint32_t len);
int qk_qos_del_cmap_acl_ref(qk_qos_agent_ses_t *s, uint32_t lnode_id, qk_qos_resp_t *rsp);
void qk_qosagent_del_classmap(uint32_t gclassid);

// Statistics for the QoS manager: the "Stats Timer" handler, one periodic
// pass, the answer to a request (0 with or without an answer, 1 failure, 2
// a table above 3), the request's handler (56338) and the reset at start.
int qkqosagent_stat_timer_hdl(void *arg);
void qkqosagent_init_stat_session(void);
int qk_qosagent_stats_req(uint32_t cpm_id, const uint8_t *payload, uint32_t len, uint8_t **answer,
                          uint32_t *answer_len);
int qk_qosmgr_stats_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
void qk_qosagent_stats_reset(void);
// The statistics message's size (kind 4, a clear, carries no records), one
// port entry's size, a 64-bit counter written big-endian at its position.
uint32_t qk_stats_resp_size(uint32_t entries, uint32_t classes, uint32_t matchany, uint32_t policers, uint32_t kind);
uint32_t qk_stats_entry_size(uint32_t classes, uint32_t matchany, uint32_t policers);
void qk_stats_encode(uint8_t *pos, uint64_t value);

// Events and timers: an uplink up (notification 24), fair queuing from the
// data path (21) and from the QoS manager (56329) with its "DQ_Timer", the
// queue-rate timer, the QoS manager's table maps (56322 answered, 56323
// not); a port channel's members (the count and 8 LTLs, 36 bytes: 0, or
// -1 left empty), a member's queues removed, a port's policers recomputed.
int qkqosagent_port_event_hndl(void *data);
int qkqosagent_dfq_timer_handler(void *data);
int qk_qos_process_dfq_flag(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qkqosagent_qrate_timer_hdl(void *arg);
int qk_qos_process_global_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
void qk_qos_dq_timer_stop(void);
int qk_qos_get_channel_members(uint8_t *members, uint32_t pc_ltl);
int qk_qos_pc_member_delete_notify_handler(uint32_t unused, uint32_t pc_ltl, uint32_t member_ltl);
int qk_qos_pc_member_add_notify_handler(void);
int qk_qos_interface_state_chg(uint32_t ltl);
