// The supervisor connection table: one record per supervisor MAC, in a list
// sorted by a 31-bit hash of the MAC (records whose MACs share a key are
// chained under it), the host runtime record, the supervisor MAC registers
// of the data path, the supervisor version and upgrade state, and the
// two-supervisor decisions. Main thread only.
#pragma once
#include <cstdint>

#include "qk_heap.h"
#include "qk_hzq.h"
#include "qk_list.h"

enum qk_cpm_role : int32_t {
    QK_CPM_ROLE_STANDALONE = 0,
    QK_CPM_ROLE_DQK_MASTER = 1,
    QK_CPM_ROLE_DQK_SLAVE = 2,
};

enum qk_cpm_type : int32_t {
    QK_CPM_TYPE_TQL = 1,
    QK_CPM_TYPE_WKN = 2,
};

enum qk_cpm_conn_state : uint32_t {
    QK_CPM_CONN_DOWN = 0,
    QK_CPM_CONN_NODEID = 1,
    QK_CPM_CONN_HB = 2,
    QK_CPM_CONN_MODINS_START = 3,
    QK_CPM_CONN_ONLINE = 4,
};

enum : uint8_t {
    QK_CPM_FLAG_SKIP_HB = 0x01,
    QK_CPM_FLAG_ALIVE = 0x02,
    QK_CPM_FLAG_AV = 0x04,
};

inline constexpr uint32_t QK_CPM_VNODE_MASTER = 0xE901;
inline constexpr uint32_t QK_CPM_VNODE_SLAVE = 0xEA01;
inline constexpr int32_t QK_CPM_MOVE_HB_COUNTDOWN = 7;
// Seconds of one heartbeat period of the platform-manager agent.
inline constexpr uint32_t QK_CPM_HB_PERIOD_S = 5;

struct qk_cpm_info_t {
    uint8_t mac[6];
    uint8_t inband_mac[6];
    int32_t role;
    uint32_t state;
    int32_t type;
    uint32_t node_id;
    uint32_t src_node;
    int32_t hb_countdown;
    uint32_t last_hb_rcvd;
    uint32_t last_hb_sent;
    uint32_t last_nodeid_rsp;
    uint8_t flags;
    qk_cpm_info_t *same_key;  // next record whose MAC has the same key
};

struct qk_hsw_rt_info_t {
    uint8_t cfg_owner_mac[6];
    uint32_t hb_answered;
    uint32_t reset_pending;
    uint32_t slot;
    uint64_t pfm_timer;
    uint32_t mct_state;
    uint32_t upgrade_in_progress;
    uint8_t pri_cpm_mac[6];
    uint8_t sec_cpm_mac[6];
    uint32_t consistency_check;
};

// Data-path operations of the supervisor registers and versions.
enum : uint16_t {
    QK_OP_GET_CARD_VERSION = 284,
    QK_OP_SET_CARD_VERSION = 285,
    QK_OP_GET_CARD_TUNNEL_MODE = 390,
    QK_OP_GET_PRI_CPM_MAC = 399,
    QK_OP_SET_PRI_CPM_MAC = 400,
    QK_OP_GET_SEC_CPM_MAC = 401,
    QK_OP_SET_SEC_CPM_MAC = 402,
    QK_OP_GET_UPGRADE_STAGE = 407,
    QK_OP_SET_UPGRADE_STAGE = 408,
    QK_OP_STUN_REMOVE_SEC_CPM = 414,
    QK_OP_SET_INB_MUX_MAC = 416,
    QK_OP_CLEAR_INB_MUX_MAC = 419,
    QK_OP_GET_STBY_CPM_MAC = 549,
    QK_OP_SET_STBY_CPM_MAC = 555,
};
inline constexpr uint32_t QK_TUNNEL_MODE_L3 = 3;
inline constexpr uint32_t QK_CPM_VERSION_SIZE = 128;

extern qk_heap_t *qk_cpm_info_heap;
extern qk_int32_list_t cpm_list;
extern qk_hsw_rt_info_t qk_hsw_rt_info;

// ---- lifecycle and records
int qk_cpm_api_init(void);
int qk_cpm_api_exit(void);
int qk_cpm_info_create(const uint8_t *mac, qk_cpm_info_t **out);
int qk_cpm_info_init(qk_cpm_info_t *rec, const uint8_t *mac);
qk_cpm_info_t *qk_cpm_info_update(qk_cpm_info_t *rec, int32_t type, int32_t role, uint32_t state);
int qk_cpm_info_move(qk_cpm_info_t *rec, const uint8_t *new_mac, uint32_t new_src_node);
int qk_cpm_info_delete(qk_cpm_info_t *rec);
void qk_cpm_info_delete_all(void);
void qk_cpm_info_delete_test(void);
void qk_cleanup_unused_cpms(void);
void qk_remove_cpm_config(qk_cpm_info_t *rec);
void qk_declare_cpm_conn_failure(qk_cpm_info_t *rec);
// The record of a MAC, or null.
qk_cpm_info_t *qk_cpm_info_find(const uint8_t *mac);

// ---- node ids and time stamps
void qk_set_cpm_nodeid_info(qk_cpm_info_t *rec, int32_t role, uint32_t src_node);
void qk_cleanup_cpm_nodeid_info(qk_cpm_info_t *rec);
int qk_update_cpm_nodeid_info(qk_cpm_info_t *rec, int32_t role, int force, uint32_t src_node);
uint32_t qk_get_dest_cpm_nodeid(const qk_hzq_req_t *req, const uint8_t *mac);
int qk_cpm_info_get_active_nodeid(uint32_t *node, uint32_t *cursor);
void qk_get_cpm_info_by_nodeid(uint32_t node, qk_cpm_info_t **out);
void qk_cpm_info_hb_tstamp(qk_cpm_info_t *rec);
void qk_cpm_info_hb_sent_tstamp(qk_cpm_info_t *rec);
void qk_cpm_info_nodeid_rsp_tstamp(qk_cpm_info_t *rec);

// ---- inband MAC
int qk_program_cpm_inband_mac(const qk_hzq_req_t *req, const uint8_t *inband_mac);
int qk_set_cpm_inband_mac(qk_cpm_info_t *rec);

// ---- queries
uint32_t qk_get_active_cpm_connections(void);
uint32_t qk_get_online_cpm_connections(void);
uint32_t qk_get_modins_start_cpm_connections(void);
uint32_t qk_get_num_cpm_conns_in_progress(void);
int qk_get_online_cpm_info(qk_cpm_info_t **out);
int qk_get_active_cpm_info(qk_cpm_info_t **out);
int qk_get_cpm_mac_info(uint8_t (*macs)[6], uint32_t *count);
int qk_get_cpm_mac_info_all(uint8_t (*macs)[6], uint32_t *count);
int qk_get_tql_cpm_info(qk_cpm_info_t **out);
int qk_is_cpm_active(const qk_hzq_req_t *req, const uint8_t *mac);
int qk_cpm_in_reconn_mode(const uint8_t *mac);
int qk_get_cpm_mac_hash(const qk_hzq_req_t *req, uint32_t *key);
uint32_t qk_get_mac_hash(const uint8_t *mac);

// ---- configuration owner
int qk_cpm_is_current_config_owner(const uint8_t *mac);
int qk_cpm_config_owner_change_needed(const uint8_t *mac);

// ---- supervisor MAC registers
int qk_get_pri_cpm_mac(uint8_t *out);
int qk_set_pri_cpm_mac(const uint8_t *mac);
int qk_get_sec_cpm_mac(uint8_t *out);
int qk_set_sec_cpm_mac(const uint8_t *mac);
int qk_get_stby_cpm_mac(uint8_t *out);
int qk_set_stby_cpm_mac(const uint8_t *mac);

// ---- MAC helpers
int qk_is_mac_zero(const uint8_t *mac);
int qk_is_valid_mac(const uint8_t *mac);
const char *qk_print_mac(const uint8_t *mac);
// A MAC as the port agent takes it: bytes 1 to 4 in the first word (byte 1
// lowest), bytes 5 and 6 in the second's low half.
void qk_cpm_mac_words(const uint8_t *mac, uint32_t *first, uint32_t *second);

// ---- supervisor version, API version and upgrade state
inline constexpr int32_t QK_CPM_API_V0 = 0;
inline constexpr int32_t QK_CPM_API_V1 = 1;
inline constexpr int32_t QK_CPM_API_UNKNOWN = 2;
// First word of the version string of the older supervisor release
// (compared over 11 characters).
inline constexpr const char *QK_CPM_V1_RELEASE = "1.4(1)QV1(3";
int32_t qk_get_cpm_type(void);
int32_t qk_get_pri_cpm_api(void);
int32_t qk_get_cpm_api_version(const uint8_t *mac);
int qk_is_av_cpm_present(uint8_t *mac_out);
int qk_hsw_in_av_mode(void);
int qk_is_av_and_bl_cpm_present(void);
int qk_upgrade_start(void);
int qk_is_upgrade_in_progress(void);
void qk_upgrade_cpm_mac(const uint8_t *mac);
uint32_t qk_upgrade_complete(void);
int qk_upgrade_config_check(const uint8_t *mac);
int qk_cpm_is_config_owner_change_allowed(const uint8_t *mac, int skip);

// ---- two-supervisor mode
// The heartbeats a supervisor may miss before it is declared dead (the
// platform manager sets it from the supervisor's budget; 5 by default).
extern int32_t max_num_hb_misses;
int qk_is_hsw_in_dqk_mode(void);
int qk_designate_dqk_master(qk_cpm_info_t *rec);
void qk_exec_dqk_switchover_if_needed(void);
// Current wall-clock seconds (tests may replace the clock).
uint32_t qk_cpm_now(void);
void qk_cpm_set_clock(uint32_t (*now)(void));

// Walks every record in key order; stops early when fn returns nonzero.
void qk_cpm_for_each(int (*fn)(qk_cpm_info_t *rec, void *arg), void *arg);
