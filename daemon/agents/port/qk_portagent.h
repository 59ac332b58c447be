// The port agent: one attach record per interface attached on the host, the
// attach table and list, the port-index map and the calls other agents make.
// Main thread only; nothing here is locked.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_attach_notify.h>
#include <hsw/qk_bmp4096.h>

#include "portagent_cfg.h"
#include "qk_port_agent.h"
#include "core/dpa_agents.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "framework/qk_hzq.h"
#include "qk_list.h"

// ---- attach data -----------------------------------------------------------

inline constexpr uint32_t QK_ATT_EPPDN_SIZE = 512;

// Longest copied lengths of the attach data's strings (characters).
enum : uint32_t {
    QK_ATT_CONN_DEV_STR_MAX = 95,
    QK_ATT_VM_UUID_MAX = 47,
    QK_ATT_VM_NAME_MAX = 63,
    QK_ATT_DS_UUID_MAX = 47,
    QK_ATT_PROFILE_ALIAS_MAX = 80,
    QK_ATT_PORT_KEY_MAX = 75,
    QK_ATT_PP_GUID_MAX = 80,
    QK_ATT_NETWORK_GUID_MAX = 80,
};

// Port types of the attach data.
enum : uint8_t {
    QK_ATT_PORT_VMNIC = 1,
    QK_ATT_PORT_VMKNIC = 2,
    QK_ATT_PORT_VSWIF = 3,
    QK_ATT_PORT_VETH = 4,
    QK_ATT_PORT_NAMED = 5,
    QK_ATT_PORT_NAMED_PHY = 6,
};

// The compact copy of an attach notification: this fixed part, then the
// present strings packed behind it in one block; every pointer points into
// the block (an absent string at empty).
struct qk_attach_data_t {
    uint8_t uuid_type;
    uint8_t alias_type;
    uint8_t ds_port_type;
    uint8_t ds_id_type;
    uint32_t ds_port_num;
    uint32_t ls_port_num;
    uint8_t mac[6];
    uint8_t port_type;
    uint8_t port_num;
    uint32_t value1;
    uint32_t value2;
    uint64_t table_id;
    char eppdn[QK_ATT_EPPDN_SIZE];
    char *vm_uuid;
    char *vm_name;
    char *conn_dev_str;
    char *ds_uuid;
    char *profile_alias;
    char *port_key;
    char *pp_guid;
    char *network_guid;
    char empty;
    uint8_t use_eppdn;
    uint8_t reported;  // published as a reported endpoint (framework path)
};

// ---- attach record ---------------------------------------------------------

enum : uint32_t {
    QK_ATT_INFO_FLAG_DESIRED_ACTIVE = 0x1,
    QK_ATT_INFO_FLAG_PENDING_ATTACH = 0x2,
    QK_ATT_INFO_FLAG_UPDATE_PENDING = 0x4,
    QK_ATT_INFO_FLAG_STATUS_PENDING = 0x8,
    QK_ATT_INFO_FLAG_CPM_ATTACHED = 0x10,
    QK_ATT_INFO_FLAG_NOTIFY_SENT = 0x40,
    QK_ATT_INFO_FLAG_NEW = 0x80,
    QK_ATT_INFO_FLAG_QUEUED = 0x100,
    QK_ATT_INFO_FLAG_RETRY_QUEUED = 0x200,
    QK_ATT_INFO_FLAG_LOCAL_UP = 0x400,
    QK_ATT_INFO_FLAG_NO_ALIAS = 0x800,
    QK_ATT_INFO_FLAG_PC_MEMBER = 0x1000,
    QK_ATT_INFO_FLAG_CTRL_PROFILE = 0x2000,
    QK_ATT_INFO_FLAG_SYSTEM_PORT = 0x4000,
    QK_ATT_INFO_FLAG_VTEP_VM = 0x8000,
};

// States of the OpFlex attach state machine.
enum qk_port_qwpa_state : uint8_t {
    QK_PORT_QWPA_STATE_INITIAL = 0,
    QK_PORT_QWPA_STATE_ATTACH_START = 1,
    QK_PORT_QWPA_STATE_WAIT_ATTACH_ACK = 2,
    QK_PORT_QWPA_STATE_ATTACH_NACK_RCVD = 3,
    QK_PORT_QWPA_STATE_WAIT_FOR_EPP = 4,
    QK_PORT_QWPA_STATE_ATTACHED = 5,
    QK_PORT_QWPA_STATE_DETACHED = 6,
    QK_PORT_QWPA_STATE_DESTROYED = 7,
    QK_PORT_QWPA_STATE_MAX = 8,
};
// Its events.
enum qk_port_qwpa_event : uint32_t {
    QK_PORT_QWPA_EVENT_PRINT_STATE_REQ = 0,
    QK_PORT_QWPA_EVENT_ATTACH_FROM_DP = 1,
    QK_PORT_QWPA_EVENT_DETACH_FROM_DP = 2,
    QK_PORT_QWPA_EVENT_ATTACH_ACK = 3,
    QK_PORT_QWPA_EVENT_ATTACH_NACK = 4,
    QK_PORT_QWPA_EVENT_EPP_DOWNLOADED = 5,
    QK_PORT_QWPA_EVENT_QWPA_RETRY = 6,
    QK_PORT_QWPA_EVENT_QWPA_RECONNECT = 7,
    QK_PORT_QWPA_EVENT_DETACH_NTFY_RESP = 8,
    QK_PORT_QWPA_EVENT_STALE_EP = 9,
    QK_PORT_QWPA_EV_EVENT_MAX = 10,
};

struct qk_attach_info;
struct qk_qwpa_port_trans_resp;
using qk_qwpa_port_trans_resp_t = qk_qwpa_port_trans_resp;
// One delivery of an event to a port's OpFlex state machine: the record,
// the event's data, the controller's answer and the handler's result (0
// success). (qk_qwpa_port_event_rec_t is its older name.)
struct qk_qwpa_port_event_info {
    qk_attach_info *att_info;
    void *data;
    qk_qwpa_port_trans_resp_t *resp;
    int32_t result;
};
using qk_qwpa_port_event_rec_t = qk_qwpa_port_event_info;
typedef int (*qk_port_state_fn_t)(uint32_t event, qk_qwpa_port_event_rec_t *rec);

struct qk_attach_link {
    qk_attach_info *next;
    qk_attach_info *prev;
};

// The OpFlex framework's URIs of an attached port's objects (framework path).
inline constexpr uint32_t QK_OPFLEXM_URI_SIZE = 513;
struct qk_opflexm_info {
    char local_ep_uri[QK_OPFLEXM_URI_SIZE];
    char l2_ep_uri[QK_OPFLEXM_URI_SIZE];
    char tunnel_ep_uri[QK_OPFLEXM_URI_SIZE];
    char epg_mapping_uri[QK_OPFLEXM_URI_SIZE];
};
static_assert(sizeof(qk_opflexm_info) == 2052);

struct qk_attach_info {
    qk_attach_link list;   // attach_list
    qk_attach_link retry;  // attach_retry_list
    uint32_t if_index;
    uint32_t veth_if_index;
    qk_attach_data_t *att_data;
    uint32_t flags;
    uint16_t state_reason;
    uint8_t port_state;
    uint8_t qwpa_state;
    uint8_t errdis_event;
    qk_port_state_fn_t port_state_fn;
    uint32_t cookie;
    uint32_t upd_cookie;
    uint32_t pp_id;
    uint8_t port_stats[QK_ATTACH_PORT_STATS_SIZE];
    qk_attach_info *pending;
    char short_name[16];
    uint64_t errdis_timer;
    // OpFlex fields.
    uint32_t qwpa_seq_num;
    uint32_t qwpa_chan_pending[2];
    uint64_t qwpa_timestamp;
    uint32_t qwpa_tran_opc;
    uint32_t qwpa_resend_cnt;
    uint64_t qwpa_resend_timer;
    uint32_t qwpa_prof_reserved;
    uint32_t encap_type;
    uint32_t encap_value;
    uint32_t encap_override;
    uint32_t vtep_ip;
    qk_opflexm_info opflexm_info;
};

struct qk_attach_list_head {
    qk_attach_info *first;
    qk_attach_info *last;
};

// ---- module state (the agent's globals) -------------------------------------

inline constexpr uint32_t QK_ATTACH_HEAP_INITIAL = 102400;
inline constexpr uint32_t QK_ATTACH_HEAP_MAX = 7168000;
inline constexpr uint32_t QK_ATTACH_TBL_BUCKETS = 1024;
inline constexpr uint32_t QK_PPID_TBL_BUCKETS = 1024;
inline constexpr uint32_t QK_RATE_TIMER_PERIOD_US = 5000000;
inline constexpr uint32_t QK_VETH_MAX = 990;
inline constexpr uint32_t QK_VETH_USAGE_WARN = 891;

enum : uint32_t {
    QK_PA_FLAG_CPM_IS_CONNECTED = 0x1,
    QK_PA_FLAG_RETRY_TIMER_ACTIVE = 0x2,
};

extern qk_heap_t *qk_attach_info_heap;
extern qk_mempool_t *attach_mem_pool;
extern qk_int32hash_tbl_t *attach_info_table;
extern qk_attach_list_head attach_list;
extern qk_attach_list_head attach_retry_list;
extern uint32_t attach_list_num;
extern uint32_t veth_attach_num;
extern uint32_t attach_retry_list_num;
extern uint64_t attach_retry_timer;
extern uint32_t attach_cookie_maker;
extern uint32_t qkpa_flags;
extern uint8_t cpm_sync_state_cntr;
extern uint32_t cpm_node_addr;
extern uint8_t cpm_mac_addr[6];
extern qk_mempool_t *qk_ppid_mempool;
extern qk_hash_tbl_t *qk_ppid_table;
extern qk_int32_list_t qk_vxlan_vtep_info_list;
extern qk_mempool_t *qk_ppnic_pool;
extern qk_int32_list_t qk_pending_pnic_list;
extern uint64_t rate_timer;

// ---- life cycle (qk_port_agent.cpp) ------------------------------------------

// Supervisor opcodes the agent serves.
enum : uint32_t {
    QK_OPC_PORT_STAT_REQ = 9004,
    QK_OPC_VIM_ATTACH_PENDING_NOTIFY = 141332,
    QK_OPC_VIM_DETACH_PENDING_NOTIFY = 141334,
    QK_OPC_VIM_ATTACH_PENDING_GET_INFO = 141336,
    QK_OPC_VIM_VMOTION_EVENT = 141337,
    QK_OPC_VIM_STATS_REQ = 141338,
    QK_OPC_VIM_STATS_CLEAR_REQ = 141339,
    QK_OPC_VIM_PINNING_INFO_REQ = 141344,
    QK_OPC_VIM_ATT_UPDATE_NOTIFY = 141345,
    QK_OPC_VIM_ATT_UPDATE_ACK = 141346,
    QK_OPC_VIM_ATT_ACK = 141347,
    QK_OPC_VIM_DET_ACK = 141348,
    QK_OPC_VIM_PORT_STATUS_UPDATE = 141350,
    QK_OPC_VIM_PORT_STATUS_UPDATE_ACK = 141351,
    QK_OPC_VIM_TOPN_COLLECT = 141354,
    QK_OPC_VIM_TOPN_COLLECT_DATA = 141355,
    QK_OPC_VIM_STATS_PUSH = 141358,
};

// Data-path notifications the agent registers, with their payload bytes.
enum : uint32_t {
    QK_PA_NOTIFY_ERRDIS = 43,
    QK_PA_NOTIFY_LINK = 1,
    QK_PA_NOTIFY_ATTACH = 2,
    QK_PA_NOTIFY_ATTACH_UPDATE = 31,
    QK_PA_NOTIFY_PC_CONFIG = 49,
    QK_PA_NOTIFY_ERRDIS_LEN = 12,
    QK_PA_NOTIFY_LINK_LEN = 16,
    QK_PA_NOTIFY_PC_CONFIG_LEN = 12,
};

// Data-path operations of the agent.
enum : uint16_t {
    QK_PA_OP_ADD_BD_PORT = 6,
    QK_PA_OP_REMOVE_BD_PORT = 7,
    QK_PA_OP_GET_PORT_IF_INDEX = 27,
    QK_PA_OP_SET_PORT_IF_INDEX = 28,
    QK_PA_OP_GET_PORT_MODE = 31,
    QK_PA_OP_GET_PORT_INFO = 44,
    QK_PA_OP_GET_PORT_STATS = 45,
    QK_PA_OP_CLEAR_PORT_STATS = 47,
    QK_PA_OP_GET_CARD_NUMBER = 54,
    QK_PA_OP_SET_CBL_STATE = 74,
    QK_PA_OP_GET_CBL_STATE = 96,
    QK_PA_OP_SET_GLTL_LLTL = 144,
    QK_PA_OP_GET_GLTL_LLTL = 145,
    QK_PA_OP_CLEAR_GLTL_TABLES = 170,
    QK_PA_OP_GET_PC_LTL = 253,
    QK_PA_OP_UPDATE_RATE_ALL = 314,
    QK_PA_OP_SET_PORT_RATE_STATS = 315,
    QK_PA_OP_GET_PORT_VETH_IF_INDEX = 281,
    QK_PA_OP_SET_PORT_IFNAME = 527,
    QK_PA_OP_PORT_AGENT_CLEANUP = 578,
    QK_PA_OP_GET_HWBD = 623,
    QK_PA_OP_GET_NIC_SETTINGS = 962,
};

void qk_attach_hsw_reset(void);
qk_attach_list_head *qk_port_get_attach_list(void);
qk_int32hash_tbl_t *qk_port_get_attach_table(void);

// ---- attach records (qk_attach_info.cpp) -------------------------------------

qk_attach_info *qk_create_attach_info(uint32_t if_index, const qk_attach_notify_t *notify, const void *port_stats);
int qk_build_attach_data_from_notify(const qk_attach_notify_t *notify, qk_attach_data_t *buf, uint32_t *size);
int qk_build_attach_data(const qk_attach_data_t *src, qk_attach_data_t *buf, uint32_t *size);
qk_attach_data_t *qk_clone_attach_data(const qk_attach_data_t *src);
void qk_free_attach_data(qk_attach_data_t *data);
int qk_cmp_attach_data(const qk_attach_data_t *data, const qk_attach_notify_t *notify);
qk_attach_info *qk_free_attach_info(qk_attach_info *info, int force);
qk_attach_info *qk_port_get_attach(uint32_t if_index);
qk_attach_info *qk_port_get_attach_by_ltl(uint32_t ltl);
void qk_attach_table_read(uint32_t if_index, void *buffer);
// The LTL of a port from its attach data's local port number, 0 when none.
uint32_t qk_attach_data_ltl(const qk_attach_data_t *data);
// The LTL of a local port number: a virtual port's is 50 + the number up to
// 989, a physical port's 18 + the number up to 31; 0 beyond.
inline uint32_t qk_pa_veth_port_ltl(uint32_t port) { return port <= 989 ? 50 + port : 0; }
inline uint32_t qk_pa_phys_port_ltl(uint32_t port) { return port <= 31 ? 18 + port : 0; }

// ---- attach queue (qk_attach_queue.cpp) ---------------------------------------

void qk_port_queue_attach(qk_attach_info *info);
void qk_port_dequeue_attach(qk_attach_info *info);
void qk_port_queue_attach_retry(qk_attach_info *info);
void qk_port_dequeue_attach_retry(qk_attach_info *info);

// What a record owes the supervisor.
enum : uint32_t {
    QK_NOTIFY_NONE = 0,
    QK_NOTIFY_ATTACH = 1,
    QK_NOTIFY_ATTACH_UPDATE = 2,
    QK_NOTIFY_DETACH = 3,
    QK_NOTIFY_PORT_STATUS = 4,
};
inline constexpr uint32_t QK_ATTACH_RETRY_PERIOD_US = 2500000;
inline constexpr uint8_t QK_CPM_SYNC_TICKS_CONNECT = 24;
inline constexpr uint8_t QK_CPM_SYNC_TICKS_GET_INFO = 6;
// Entries per retry batch, by kind.
inline constexpr uint32_t QK_RETRY_BATCH_ATTACH = 32;
inline constexpr uint32_t QK_RETRY_BATCH_UPDATE = 64;
inline constexpr uint32_t QK_RETRY_BATCH_DETACH = 128;
inline constexpr uint32_t QK_RETRY_BATCH_STATUS = 128;

uint32_t qk_port_check_notify_state(qk_attach_info *info);
void qk_port_check_attach(qk_attach_info *info);
int qk_port_attach_retry_timer_hdlr(void *arg);
void qk_fix_attach_slot(qk_attach_info *info, uint32_t slot);

// ---- attach notification (qk_attach_notify.cpp) --------------------------------

// The VIM global word: bit 0 auto config purge, bit 1 auto set-up, bit 2
// switch-wide BPDU guard.
inline constexpr uint32_t QK_VIM_GLB_AUTO_SETUP = 0x2;
extern uint32_t vim_glb_cfg;

void qk_port_attach_notify_init_dp(qk_attach_notify_t *notify, uint32_t *if_index, uint32_t *ltl);
// This host's slot (data-path operation 54), 0 when the read fails.
uint32_t qk_pa_card_number(void);

// A request body too short for its TLV array's count: undecodable (the
// engine takes a length of 0 as no bound).
inline bool qk_pa_body_short(const void *payload, uint32_t length) { return !payload || length < 4; }

// ---- supervisor notifications (qk_attach_notify_send.cpp) ----------------------

struct vim_hsw_attach_pending_notify_pld_t;
struct vim_hsw_att_update_notify_pld_t;
struct vim_hsw_detach_pending_notify_pld_t;
struct vim_hsw_port_status_update_pld_t;
struct vim_hsw_attach_pending_info_t;
int qk_send_att_pending_notify(const vim_hsw_attach_pending_notify_pld_t *payload, uint32_t node);
int qk_send_att_update_pending_notify(const vim_hsw_att_update_notify_pld_t *payload, uint32_t node);
int qk_send_det_pending_notify(const vim_hsw_detach_pending_notify_pld_t *payload);
int qk_send_port_status_update_notify(const vim_hsw_port_status_update_pld_t *payload, uint32_t node);
int qk_send_attach_update_pending_notify(void *record, uint32_t node);

// ---- port status (qk_port_status.cpp) ------------------------------------------

struct qk_phy_port_oper_info_t;
void qk_update_port_state(qk_attach_info *info, qk_phy_port_oper_info_t *oper);
void qk_set_vim_port_status_info(vim_hsw_port_status_update_pld_t *payload, qk_attach_info *info);
void qk_port_set_port_attach_status(qk_attach_info *info, uint16_t state, uint16_t reason);
void qk_get_port_attach_info_state(uint32_t if_index, uint32_t *out);

// ---- attach update and get-info (qk_attach_update.cpp, qk_attach_get_info.cpp) --

int qk_port_commit_attach_update(qk_attach_info *info, const qk_attach_notify_t *notify);
void qk_set_vim_attach_pending_info(vim_hsw_attach_pending_info_t *entry, qk_attach_info *info);

// ---- port-index map (qk_pixm_agent.cpp) --------------------------------------

inline constexpr uint32_t QK_PIXM_VETH_BUCKETS = 32;
extern qk_int32hash_tbl_t *qk_pixm_veth_table;
extern qk_mempool_t *qk_pixm_veth_pool;

int qk_detach_veth(uint32_t veth_if_index);
int qk_attach_eth(uint32_t if_index);
int qk_detach_eth(uint32_t if_index);
int qk_veth_to_lveth(uint32_t veth_if_index, uint32_t *lveth_if_index);
uint32_t qk_port_channel_to_lltl(uint32_t channel);
// Logs the set bits as ranges, at debug level only.
void qk_pixm_print_bmp4096_dbg(const char *title, const qk_bmp4096_t *bitmap);

// The per-VLAN forwarding record of operations 96 and 74.
#pragma pack(push, 1)
struct qk_cbl_setting_t {
    uint16_t vlan;
    uint8_t state;
    uint8_t reserved;
    uint16_t flags;
};
#pragma pack(pop)
static_assert(sizeof(qk_cbl_setting_t) == 6);

// ---- interface index helpers (qk_pa_ifindex.cpp) -----------------------------

int qk_lveth_to_veth_flags(uint32_t lveth_if_index, uint32_t *veth_if_index, uint32_t mask);
int qk_lveth_to_veth(uint32_t lveth_if_index, uint32_t *veth_if_index);
int qk_lveth_to_veth_active(uint32_t lveth_if_index, uint32_t *veth_if_index);
int qk_match_ifindex_mac_addr(uint32_t if_index, const uint8_t *mac);
void qk_port_uuid_to_ifindex(const char *uuid, uint32_t *if_index);
int qk_portagent_get_vm_attach_info(uint32_t veth_if_index, qk_attach_data_t *out);
uint32_t dpa_qk_get_port_veth_if_index(uint32_t ltl, uint32_t *out);
uint32_t dpa_qk_get_port_stats(uint32_t ltl, void *out);
uint32_t dpa_qk_get_port_if_index(uint32_t ltl, uint32_t *out);
// A port's information (1148 bytes, its first word the LTL) and its LTL.
inline constexpr uint32_t QK_PORT_INFO_SIZE = 1148;
struct qk_port_tbl_entry_t {
    uint8_t info[QK_PORT_INFO_SIZE];
    uint32_t ltl;
};
void qk_get_tbl_entry_from_ifindex(uint32_t if_index, qk_port_tbl_entry_t *out);
// Operational NIC settings of a physical port.
struct qk_phy_port_oper_info_t {
    uint8_t auto_neg;
    uint8_t duplex;
    uint32_t speed;
};
void qk_get_phy_port_oper_info(qk_phy_port_oper_info_t *out, uint32_t ltl);
// OpFlex mode with a MAC-pinning uplink channel (mode "on", sub-group type
// "mac-pinning").
bool qk_is_vovad_macpin(void);

// ---- port counters (qk_pa_stats.cpp) -----------------------------------------

struct qk_stats_port_t;
// The data path's 400-byte counter record into the message record.
void qk_set_stats_cp_from_dp(qk_stats_port_t *out, const void *dp_stats);
int qk_port_get_stats(uint32_t if_index, qk_stats_port_t *out);
int qk_port_get_pc_stats(uint32_t if_index, qk_stats_port_t *out);
int qk_port_clear_stats(uint32_t if_index);
int qk_clear_pc_stats(uint32_t if_index);
// Hands a vEth's rates (the four rate fields of a data-path counter record,
// x100) back to the data path (qk_port_rates.cpp).
int qk_port_update_rate_stats(uint32_t if_index, void *dp_stats);

// ---- debug dump (qk_pa_dump.cpp) ---------------------------------------------

void qk_port_debug_attach_print(const qk_attach_info *info);
const char *qk_print_mac(uint32_t first, uint32_t second);

// ---- request, acknowledgement and notification handlers --------------------

int qk_port_stat_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_attach_pending_get_info_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_att_ack_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_det_ack_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_att_update_ack_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_stats_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_veth_pinning_info_req_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_status_update_ack_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_topn_collect_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int process_errdis_status_update(void *data);
int process_link_state_update(void *data);
int qk_port_process_attach_notify(void *data);
int qk_process_attach_update(void *data);
int qk_channel_config_notify(void *data);
int qk_rate_timer_handler(void *arg);
// Empties the error-disable recovery list, freeing its entries.
void qk_errdis_free_recover_list(void);
// Moves a record to an OpFlex state (qk_port_policy_sm.cpp).
void qk_port_state_qwpa_transition(qk_attach_info *info, uint8_t state);
// Drops the port's previous profile after a bring-up on another one.
void qk_port_process_profile_change(qk_attach_info *info, uint32_t old_pp_id);
// Error-disable recovery: takes an LTL off the recovery list (cause 255:
// any): 0, or -1 for an LTL outside 18..1039.
int qk_remove_from_errdis_recover_list(uint32_t ltl, uint8_t cause, int force);
// The VIM configuration
int qssdpa_cmd_dump_vim_cfg(char *args);
int qssdpa_cmd_dump_errdis_rec_list(char *args);
int qk_ppid_table_dump_cmd(char *args);
int qk_dump_ppid_hist(char *args);
int qk_clear_ppid_hist_cmd(char *args);
