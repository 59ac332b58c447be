// The platform-manager agent: heartbeats and headless mode, the node-id
// exchange and module insertion, the card addresses, slot and domain
// changes. Main thread only.
#pragma once
#include <cstdint>
#include <ctime>

#include "aipc/dpa_aipc_platform.h"
#include "framework/qk_hzq.h"

struct qk_cpm_info_t;

// Opcodes of the agent.
enum : uint32_t {
    HZQ_OPC_HSW_MGR_HEARTBEAT = 148504,
    HZQ_OPC_HSW_MGR_NODEID = 148505,
    HZQ_OPC_HSW_MGR_MODINS_START = 148506,
    HZQ_OPC_HSW_MGR_MODINS_END = 148507,
    HZQ_OPC_HSW_MGR_SUP_SWITCHED = 148508,
    HZQ_OPC_NFM_SWITCH_TABLE = 55302,
    HZQ_OPC_NFM_SWITCH_TABLE_NOTIF = 148517,
    HZQ_OPC_INSTALL_ISSU_LC_SRG_REQ = 148518,
    HZQ_OPC_HSW_MGR_BEACON_STATE = 148529,
    HZQ_OPC_SM_SSH_KEY_EXCHG = 148551,
    HZQ_OPC_HSW_MGR_SM_GET_MGMT_INT_REQ = 148555,
    HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS = 148574,
    HZQ_OPC_HSW_MGR_INTER_SUP_HB_LOSS_UCAST = 148575,
};
inline constexpr uint32_t QK_PFM_SUP_SAP = 744;

// Data-path operations of the agent.
enum : uint16_t {
    QK_OP_GET_PORT_NATIVE_VLAN = 42,
    QK_OP_BD_FT_ADD = 17,
    QK_OP_BD_FT_REMOVE_PORT = 20,
    QK_OP_GET_CARD_UUID = 49,
    QK_OP_NOTIFY_ALL_CONNECTED_PORTS = 154,
    QK_OP_SET_CARD_SWITCH_UUID = 176,
    QK_OP_SET_DPA_HEARTBEAT = 194,
    QK_OP_SAVE_CARD_DATA = 211,
    QK_OP_DHCPS_DELETE_STATIC_INVALID = 352,
    QK_OP_SET_CPM_UPTIME = 380,
    QK_OP_GET_CARD_DVS_STATUS = 397,
    QK_OP_DHCPS_DISABLE_FEATURE = 474,
    QK_OP_VLAN_LOOKUP_HWBD = 621,
    QK_OP_SET_CPM_TIME_AT_STARTUP = 673,
    QK_OP_SET_DPA_STATUS = 812,
    QK_OP_CARD_GET_TYPE = 815,
    QK_OP_GET_DP_INIT_STATE = 878,
    QK_OP_CLEANUP_DP_HSW_RESET = 906,
    QK_OP_GET_PFM_HB_INFO = 955,
    QK_OP_GET_NODEID_CARD_INFO = 961,
};

// Data-path notifications the agent registers.
enum : uint32_t {
    QK_NOTIFY_CARD_DOMAIN_ID_CHANGE = 4,
    QK_NOTIFY_DVS_STATUS = 12,
    QK_NOTIFY_VSN_MAC = 42,
};

// The heartbeat facts of the data path (operation 955).
struct qk_pfm_hb_info_t {
    uint32_t max_pports;
    uint32_t max_vports;
    uint32_t mgmt_ip;
    uint32_t tunnel_mode;
    uint8_t mgmt_ipv6[16];
    uint8_t pri_cpm_mac[8];
    uint8_t sec_cpm_mac[8];
    uint8_t inband_mux_valid;
    uint8_t pad[3];
};
static_assert(sizeof(qk_pfm_hb_info_t) == 52);

// The node identity of the data path (operation 961).
struct qk_nodeid_card_info_t {
    uint32_t slot;
    uint32_t max_pports;
    uint32_t max_vports;
    uint32_t mgmt_ip;
    uint32_t uuid_type;
    uint32_t card_type;
    char uuid[48];
    char name[256];
    char version[128];
    uint16_t cpus;
    uint16_t cores;
    uint16_t sockets;
    uint16_t zero;
    uint8_t memory[8];
    uint8_t upd_lvl;
    uint8_t version_valid;
    uint8_t pad[2];
};
static_assert(sizeof(qk_nodeid_card_info_t) == 476);

struct qk_pfm_stats_t {
    int32_t nodeid_req_sent;
    int32_t nodeid_rsp_rcvd;
    uint32_t last_nodeid_req;
    uint32_t last_nodeid_rsp;
    uint32_t last_conn_lost;
    uint32_t last_hb_rsp;
    uint32_t last_hb_req;
    uint64_t hb_rsp_sent;
    uint64_t hb_req_rcvd;
    uint64_t last_hb_id;
    uint64_t dup_hb_reqs;
    uint64_t frequent_hb_reqs;
};

inline constexpr uint32_t QK_CARD_TYPE_UNKNOWN = 120;
inline constexpr uint32_t QK_PFM_TIMER_PERIOD_US = 5000000;
inline constexpr uint32_t QK_MODULE_NUMBER_UNKNOWN = 0xffff;
// Module numbers the data path takes.
inline constexpr uint32_t QK_MODULE_NUMBER_LIMIT = 1024;

extern int32_t qk_card_headless_mode;
extern const uint32_t cap_flags;
extern struct timespec heartbeat_last_time;
extern int first_time;
extern uint8_t qk_dp_init_state;
extern int qk_dp_reset;
extern qk_pfm_stats_t pfm_stats;
// 1 once the host's switch exists.
extern int dvs_created;

// The codec decodes an array given length 0 without a bound: the handlers
// take an empty payload as undecodable.
inline bool qk_pfm_no_payload(const void *payload, uint32_t length) { return !payload || length == 0; }

int qk_pfm_agent_init(void);
void qk_pfm_agent_exit(void);
int qk_is_card_headless_mode(void);
void qk_set_card_mode(int mode);
void qk_pfm_cleanup_pc(void);
int qk_pfm_agent_timer_init(void);
int nodeid_timer_hdlr(void *arg);
void qk_calculate_new_max_num_hb_misses(int32_t loss);
void qk_pfmagent_dump_stats(void);
const char *qk_get_cpm_role_string(int32_t role);
const char *qk_get_cpm_type_string(int32_t type);
// Resets the host's switch state: 0 done.
int qk_hsw_reset(void);
// The unsolicited heartbeat to one supervisor node.
void qk_send_cpm_heartbeat(uint32_t node);

int qk_pfm_heartbeat_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_pfm_inter_sup_max_hb_loss_update(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_pfm_inter_sup_max_hb_loss_ucast(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

// ---- node-id exchange and module insertion
// One node-id request (broadcast): 0.
int qk_send_nodeid_req(void);
int qk_nodeid_resp_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_modins_start_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_modins_end_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
struct hsw_mgr_dpa_nodeid_resp_t;
void qk_proc_nodeid_rsp(uint32_t node, qk_cpm_info_t *rec, const hsw_mgr_dpa_nodeid_resp_t *rsp);
void qk_cpm_info_print(const char *text, const qk_cpm_info_t *rec);

// ---- card addresses, slot and domain changes
// The node address of module n (module 0: 0x0102); kind 2 for a host, 1 for
// a supervisor.
uint32_t qk_pfm_module_node_addr(uint32_t n, uint32_t kind);
// The module number of a node address (-1 for a slot of 0).
int32_t qk_pfm_node_addr_module(uint32_t addr);
uint32_t qk_card_change_address(uint32_t card_type, uint32_t ltl, uint32_t default_vlan);
uint32_t qk_card_change_notify_inband(void);
uint32_t qk_card_change_notify_inband_ps(void);
uint32_t qk_card_change_notify_span(void);
uint32_t qk_card_change_notify_userdpa(void);
uint32_t qk_card_change_notify_sdp(void);
uint32_t qk_card_change_notify_aipc(void);
// 0 applied (or unchanged), -1 refused (a number the data path does not take).
int qk_hsw_update_slot_id(int32_t n);
// 0 when the host's switch exists (and notes it).
int qk_verify_dvs_created(void);
void qk_handle_dvs_added(void);
int process_card_domain_id_change(void *data);
int process_dvs_status_update(void *data);
int qk_get_vsn_mac(void *data);
int qk_pfm_card_notify_register(void);
int qk_pfm_card_notify_unregister(void);

// ---- resource-group image
inline constexpr uint16_t QK_OP_GET_SRG_PATH = 609;
inline constexpr uint32_t QK_SRG_ERR_VERSION = 0x404F0000;
inline constexpr uint32_t QK_SRG_ERR_MAGIC = 0x404F0001;
inline constexpr uint32_t QK_SRG_ERR_NO_IMAGE = 0x404F0002;
inline constexpr uint32_t QK_SRG_ERR_FILE = 0x404F0004;
inline constexpr uint32_t QK_SRG_ERR_ROOM = 0x404F0005;
inline constexpr uint32_t QK_SRG_ERR_EMPTY = 0x404F0006;
extern const char srg_path[];
uint32_t srg_file_size(const char *path);
uint32_t srg_size(const void *image);
uint32_t srg_check(const void *image, uint32_t size);
uint32_t srg_filename_check(const char *name);
uint32_t srg_from_file(const char *path);
uint32_t srg_clone(void *dst, const void *src, uint32_t dst_size);
uint32_t srg_file_clone(void *dst, const char *path, uint32_t dst_size);
// The checked image of a file (agent heap; the caller frees it), or null.
void *clone_local_srg(const char *path);
void qk_get_srg(qk_hzq_req_t *req);
int qk_pfm_install_issu_get_srg_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

// ---- SSH key exchange
int qk_pfm_handle_ssh_key_exchg_msg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int sm_ssh_system_cmd(const char *const argv[]);
// Starts the program argv[0] with its arguments (no shell) in a child whose
// output and error output go to out_path and err_path (appended to, made
// 0600 when missing) and returns 0 at once, without waiting for it; -1 when
// no program is given or no child can be made.
int my_system(const char *const argv[], const char *out_path, const char *err_path);
uint32_t sm_ssh_update_ssh_authorized_keys(const char *user);
uint32_t sm_ssh_update_ssh_known_host_entry(int32_t module);
uint32_t sm_ssh_write_ssh_file(const char *host_path, const char *prefix, uint32_t prefix_len, const char *key,
                               uint32_t key_len);
uint32_t sm_ssh_write_usr_key(int32_t module, const char *key, uint32_t len);
uint32_t sm_ssh_write_host_key(int32_t module, const char *key, uint32_t len);
// Reads a key file with its final line end dropped: into *buf when given
// (the file must be shorter than *len), else into a new buffer the caller
// frees; *len becomes the size read plus one.
uint32_t sm_ssh_read_ssh_key(const char *host_path, char **buf, uint32_t *len);
uint32_t sm_ssh_read_local_admin_key(char **buf, uint32_t *len);
uint32_t sm_ssh_read_local_root_key(char **buf, uint32_t *len);
uint32_t sm_ssh_read_local_host_key(char **buf, uint32_t *len);
uint32_t sm_ssh_update_ssh_known_hosts(void);
// This host's address for the host-key lines: none (null).
const char *sm_ssh_get_host_ip(void);
uint32_t sm_ssh_update_ssh_info(int32_t module, const char *user, const char *user_key, const char *host_key);
struct sm_ssh_sync_req_t;
struct sm_ssh_sync_rsp_t;
uint32_t sm_ssh_process_req_n_get_resp(int32_t module, const sm_ssh_sync_req_t *req, sm_ssh_sync_rsp_t *rsp);
// The requesting side: a request of the user with the local key (root's
// for the privileged user, else the admin user's); a peer's answer stores
// its host key for the module; a stored host-key line gets a new address.
extern char qk_ssh_privileged_user[32];
uint32_t sm_ssh_init_ssh_sync_req(sm_ssh_sync_req_t *req, const char *user);
uint32_t sm_ssh_process_ssh_key_exchg_response(int32_t module, const sm_ssh_sync_rsp_t *rsp);
uint32_t sm_ssh_update_host_ip(int32_t module, const char *ip);
// Handlers of the other files of the agent.
int qk_nfm_switch_table_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_pfm_sup_switched_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_beacon_get_state_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
// The beacon state of the asymmetric port channels the request asks for
// (interface index 0: all): 0 with *out a new block on the agent heap (the
// caller frees it), or -1.
struct hsw_mgr_beacon_state_req_t;
struct hsw_mgr_beacon_state_resp_t;
int qk_beacon_get_state_req(const hsw_mgr_beacon_state_req_t *req, hsw_mgr_beacon_state_resp_t **out);
int qk_pfmagent_sm_get_mgmt_int_info(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
