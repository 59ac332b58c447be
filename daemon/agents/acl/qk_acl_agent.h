// The ACL agent: the global-to-local id maps of the supervisor's access
// lists, the two configuration sessions through which they reach the data
// path, the table operations the table agent calls, the installed-ACL list,
// the statistics for the supervisor's ACL manager and the agent's counters.
// Main thread only.
#pragma once
#include <cstdint>

#include "agents/pdl/qk_pdl_agent.h"
#include "framework/qk_hzq.h"
#include "qk_hash.h"
#include "qk_list.h"

inline constexpr uint32_t QK_ACL_AGENT_NAME_LEN = 65;
inline constexpr uint32_t QK_ACL_AGENT_TABLES = 4;
inline constexpr uint32_t QK_ACL_AGENT_MAP_SIZE = 1024;
inline constexpr uint32_t QK_ACL_AGENT_SESSIONS = 2;
inline constexpr uint32_t QK_ACL_AGENT_SES_TABLE = 1;
inline constexpr uint32_t QK_ACL_AGENT_PDL_USER = 3;
inline constexpr uint32_t QK_ACL_AGENT_PDL_ROWS = 11;
inline constexpr uint32_t QK_ACL_CARD_VXLAN_GW = 244;
inline constexpr uint32_t QK_ACL_INFO_LEN = 18;
inline constexpr uint32_t QK_ACL_PLCY_FIXED = 69;
inline constexpr uint32_t QK_ACL_NODE_FIXED = 8;

// Data-path operations of the agent.
enum : uint16_t {
    QK_ACLOP_OPEN = 85,
    QK_ACLOP_ADD = 86,
    QK_ACLOP_DEL = 87,
    QK_ACLOP_REPLACE = 88,
    QK_ACLOP_ADD_PINST = 89,
    QK_ACLOP_DEL_PINST = 90,
    QK_ACLOP_ADD_NODE = 91,
    QK_ACLOP_REPLACE_NODE = 93,
    QK_ACLOP_VERIFY = 109,
    QK_ACLOP_COMMIT = 110,
    QK_ACLOP_ABORT = 111,
    QK_ACLOP_CLEANUP = 212,
    QK_ACLOP_STATS_REQ = 225,
    QK_ACLOP_GET_STATS = 226,
    QK_ACLOP_INC_REF = 247,
    QK_ACLOP_DEC_REF = 248,
    QK_ACLOP_CLEANUP_PACL = 367,
    QK_ACLOP_CLEAR_ACL = 369,
    QK_ACLOP_SWITCH_TBL = 370,
    QK_ACLOP_DETACH_PORT = 810,
    QK_ACLOP_CARD_TYPE = 815,
    QK_ACLOP_NO_ERR_DISABLE = 960,
};

// Supervisor opcodes of the ACL manager.
enum : uint32_t {
    QK_OPC_ACLMGR_STATS_NOTIF = 15563,
    QK_OPC_ACLMGR_STATS_REQ = 15564,
    QK_OPC_ACLMGR_STATS_CLR_REQ = 15565,
    QK_SAP_ACLMGR = 351,
};

enum : uint32_t { QK_ACLSES_IDLE = 0, QK_ACLSES_OPEN = 1, QK_ACLSES_VERIFIED = 2, QK_ACLSES_FAILED = 3 };

// A session slot, one per supervisor downloading.
struct qk_aclagent_ses_t {
    uint32_t dp_ses_id;
    uint32_t tbl_id;
    uint32_t owner;
    uint32_t state;
    qk_int32_list_t add_list;
    qk_int32_list_t release_list;
    qk_int32_list_t replace_list;
    uint32_t fail_code;
};

struct qk_aclagent_map_ent_t {
    uint32_t tbl_id;
    uint32_t gid;
};
struct qk_aclagent_id_map_t {
    qk_int32hash_tbl_t *tbl[QK_ACL_AGENT_TABLES];
    qk_aclagent_map_ent_t ent[QK_ACL_AGENT_MAP_SIZE];
    uint32_t count;
    uint32_t next;
};

// Data of an installed-ACL entry (keyed by the root node id): the name and
// the global id whose local id the delete releases.
struct __attribute__((packed)) qk_aclagent_installed_t {
    char name[QK_ACL_AGENT_NAME_LEN];
    uint32_t gid;
};
static_assert(sizeof(qk_aclagent_installed_t) == 69);

// The counters (labels of the display; spare words count nothing).
struct qk_aclagent_session_stats_t {
    uint32_t open, add_plcy, spare2, replace_plcy, add_node, spare5, replace_node, add_pinst, del_pinst, spare9,
        verify, commit, abort;
};
static_assert(sizeof(qk_aclagent_session_stats_t) == 13 * 4);
struct qk_aclagent_failure_stats_t {
    uint32_t init, open, add_plcy, add_plcy_ignored, spare4, spare5, replace_plcy, spare7, add_node,
        add_node_ignored, spare10, spare11, replace_node_ignored, replace_node, add_pinst, add_pinst_ignored,
        del_pinst, del_pinst_ignored, spare18, spare19, verify, spare21, commit, spare23, abort, spare25, stats_req,
        spare27, malloc;
};
static_assert(sizeof(qk_aclagent_failure_stats_t) == 29 * 4);
struct qk_aclagent_specific_failure_stats_t {
    uint32_t del_pinst_nonexist, ntohs, invalid_stats_type, large_tbl_id, tbl_read, adding_existing, reached_max;
};
static_assert(sizeof(qk_aclagent_specific_failure_stats_t) == 7 * 4);

extern qk_aclagent_ses_t acl_dpa_ses_map[QK_ACL_AGENT_SESSIONS];
extern qk_aclagent_id_map_t acl_map;
extern uint32_t acl_algo_type[QK_ACL_AGENT_MAP_SIZE];
extern uint32_t g_dp_session_id;
extern char g_acl_name[QK_ACL_AGENT_NAME_LEN];
extern qk_int32_list_t root_node_id_list;
extern qk_aclagent_session_stats_t qk_aclagent_session_stats;
extern qk_aclagent_failure_stats_t qk_aclagent_failure_stats;
extern qk_aclagent_specific_failure_stats_t qk_aclagent_specific_failure_stats;
extern uint32_t acl_card_type;
extern uint32_t no_err_disable;
extern uint32_t acl_cpm_id;
extern const qk_pdl_callback_table_t qk_acl_pdl_callback_table_t[QK_ACL_AGENT_PDL_ROWS];

// Session operations, in the policy-download callback form.
int qk_aclagent_open(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node, uint8_t *data,
                     uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_add_plcy(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node,
                         uint8_t *data, uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_replace_plcy(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node,
                             uint8_t *data, uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_add_plcy_node(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node,
                              uint8_t *data, uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_replace_plcy_node(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node,
                                  uint8_t *data, uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_add_pinst(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node,
                          uint8_t *data, uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_del_pinst(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node,
                          uint8_t *data, uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_verify(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node, uint8_t *data,
                       uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_commit(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node, uint8_t *data,
                       uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_abort(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node, uint8_t *data,
                      uint32_t len, uint8_t **rsp, uint32_t *rsp_len);
int qk_aclagent_stats_req(int32_t owner, qk_hzq_req_t *req, uint64_t ses, uint64_t plcy, uint64_t node,
                          uint8_t *data, uint32_t len, uint8_t **rsp, uint32_t *rsp_len);

// Session helpers.
int qk_aclagent_close(uint32_t owner);
int qk_aclagent_alloc_ses(uint32_t owner, qk_aclagent_ses_t **out);
int qk_aclagent_get_ses(uint32_t owner, qk_aclagent_ses_t **out);
// Creates the maps (pool "ACL MAP") and frees the slots: 0, or 1.
int qk_aclagent_map_init(void);
void qk_aclagent_map_exit(void);

// Id map, also for other agents.
int qk_map_alloc_lacl_id(uint32_t tbl_id, uint32_t gid, uint32_t *lid);
uint32_t qk_map_get_lacl_id(uint32_t tbl_id, uint32_t gid);
int qk_map_free_lacl_id(uint32_t tbl_id, uint32_t gid);
uint32_t qk_aclagent_get_local_id(uint32_t tbl_id, uint32_t gid);
int qk_aclagent_add_acl_ref(uint32_t lid);
int qk_aclagent_del_acl_ref(uint32_t lid);
// 0 when an installed ACL carries the 65-byte name, 1 otherwise.
int is_qkaclagent_acl_installed(const char *name);

// Table operations (the table agent and the debug commands).
int qk_aclagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t delete_old);
int qk_aclagent_cleanup_pinst_table(uint32_t tbl_id);
// Every table cleaned, the data path's ACLs deleted and its lookup table
// reset to 1: the status of the last table switch.
int qk_aclagent_cleanup_datapath(void);
void qk_aclagent_clear_acls(uint32_t tbl_id);
void qk_aclagent_dump_gid(void);

// Start-up and exit (0 or non-zero).
int qk_acl_agent_init(void);
void qk_acl_agent_exit(void);

// Inflates the zlib stream behind the blob's 4-byte prefix into out: 0 or 1.
int qk_acl_decompress(uint32_t comp_len, const uint8_t *blob, uint32_t out_len, uint8_t *out);
void *qk_acl_zalloc(void *opaque, unsigned items, unsigned size);
void qk_acl_zfree(void *opaque, void *block);
int qk_acl_tlv32_array_find_tlv(const void *tlv, uint32_t tlv_len, uint32_t type, uint32_t *len, const void **value,
                                int net);

// Statistics.
int qkaclagent_stats_timer_hdl(void *arg);
int qk_aclmgr_stats_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_aclmgr_stats_clr_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_aclagent_hton_stats_resp(uint8_t *out, const uint8_t *resp, uint32_t size);

// Counters.
void qk_aclagent_display_dbg_stats(void);
void qk_aclagent_display_ses_stats(void);
void qk_aclagent_display_failure_stats(void);
void qk_aclagent_clear_debug_stats(void);

// The debug commands "dump acl", "show aclagent debug", "clear aclagent
// debug" and "clear acl table <id>": 0.
int qk_aclagent_dump_gid_cmd(char *args);
int qk_aclagent_display_dbg_stats_cmd(char *args);
int qk_aclagent_clear_debug_stats_cmd(char *args);
int qk_aclagent_clear_table_acls_cmd(char *args);

