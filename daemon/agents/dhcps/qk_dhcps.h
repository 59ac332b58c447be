// The DHCP snooping agent's own declarations: its state, the data-path
// operations and supervisor opcodes it uses, the notification records, and
// the functions its files share. Main thread only; no locks.
#pragma once
#include <cstdint>
#include <ctime>

#include "agents/cdm/qk_cdm_cfg.h"
#include "codec/dhcps_msgs.h"
#include "qk_log.h"
#include "qkdebug_flags.h"

struct qk_hzq_req_t;
struct qk_mempool_t;

#define DHCPS_LOG(level, ...) QK_LOG(qk_debug_print_qkdhcpsagent, (level), __VA_ARGS__)
inline constexpr uint32_t DHCPS_ERR = 0x01, DHCPS_DBG = 0x10, DHCPS_FAIL = 0x80;

// Supervisor opcodes and service access points.
enum : uint32_t {
    HZQ_OPC_DHCPS_BINDING = 26634,
    HZQ_OPC_DHCPS_CLEAR_BT = 26646,
    HZQ_OPC_DHCPS_CLEAR_STATS = 26647,
    HZQ_OPC_DAI_CLEAR_STATS = 26648,
    HZQ_OPC_DHCPS_GET_STATS = 26651,
    HZQ_OPC_DHCPS_STATS = 26652,
    HZQ_OPC_DAI_GET_STATS = 26653,
    HZQ_OPC_DAI_STATS = 26654,
    QK_DHCPS_SAP = 360,
    QK_SYSLOG_SAP = 52,
    QK_SYSLOG_NODE = 0xFE000001u,
};

// Data-path notifications.
enum : uint32_t {
    QK_DHCPS_NOTIFY_BINDING = 9,
    QK_DHCPS_NOTIFY_PORT_SHUT = 10,
    QK_DHCPS_NOTIFY_SYSLOG = 11,
    QK_DHCPS_NOTIFY_CLEAR = 22,
};

// Data-path operations.
enum : uint16_t {
    QK_DHCPS_OP_STATE = 319,
    QK_DHCPS_OP_DAI_VALIDATE = 324,
    QK_DHCPS_OP_UPDATE_BIND = 328,
    QK_DHCPS_OP_BULK_EXPORT = 329,
    QK_DHCPS_OP_AGE = 330,
    QK_DHCPS_OP_CLEAR_DAI_STATS = 342,
    QK_DHCPS_OP_GET_STATS = 343,
    QK_DHCPS_OP_GET_DAI_STATS = 344,
    QK_DHCPS_OP_CLEAR_STATS = 345,
    QK_DHCPS_OP_VERIFY_MAC = 346,
    QK_DHCPS_OP_MARK_STATIC_INVALID = 351,
    QK_DHCPS_OP_DELETE_STATIC_INVALID = 352,
    QK_DHCPS_OP_FLUSH_DYNAMIC = 378,
    QK_DHCPS_OP_SYSLOG_LEVEL = 387,
    QK_DHCPS_OP_VLAN = 424,
    QK_DHCPS_OP_DAI_VLAN = 425,
    QK_DHCPS_OP_DISABLE = 474,
    QK_DHCPS_OP_RELAY = 514,
    QK_DHCPS_OP_GLOBAL_OPT82 = 515,
    QK_DHCPS_OP_RELAY_OPT82 = 516,
    QK_DHCPS_OP_RELAY_HELPER_ADDR = 517,
    QK_DHCPS_OP_RELAY_OPT82_STR = 528,
    QK_DHCPS_OP_FILTER_MODE = 719,
    QK_DHCPS_OP_CARD_TYPE = 815,
};

inline constexpr uint32_t QK_DHCPS_EXPORT_MAX = 20;  // bindings per message
inline constexpr uint32_t QK_DHCPS_EXPORT_BYTES = 4 + QK_DHCPS_EXPORT_MAX * sizeof(qk_dhcps_be_t);
static_assert(QK_DHCPS_EXPORT_BYTES == 584);
inline constexpr uint32_t QK_DHCPS_BULK_HDR = 13;
inline constexpr uint32_t QK_DHCPS_BULK_WAIT = 30;   // seconds from a request to its export
inline constexpr uint32_t QK_DHCPS_AGE_MAX = 512;    // bindings aged per call
inline constexpr uint32_t QK_DHCPS_DAI_PER_MSG = 10;
inline constexpr uint32_t QK_DHCPS_DAI_REQ_BYTES = 8 + QK_DHCPS_DAI_PER_MSG * sizeof(qk_dhcps_dai_stats_per_vlan_t);
static_assert(QK_DHCPS_DAI_REQ_BYTES == 1248);
inline constexpr uint32_t QK_CARD_VXLAN_GW = 244;
inline constexpr int QK_CFG_PARSE_INVALID = 0x419E0001;
enum : uint8_t { QK_DHCPS_TYPE_DYNAMIC = 1, QK_DHCPS_TYPE_STATIC = 2 };
enum : uint32_t { QK_DHCPS_ADD = 1, QK_DHCPS_DELETE = 2, QK_DHCPS_UPDATE = 3 };
enum : uint32_t { QK_VLAN_ADD = 0, QK_VLAN_DEL = 1, QK_VLAN_OVERWRITE = 2 };

// Notification 10 (host byte order).
struct qk_dhcps_port_shut_notify_t {
    uint32_t if_index;
    uint32_t reason;  // 1 DHCP rate, 2 ARP rate, 3 duplicate binding
};
static_assert(sizeof(qk_dhcps_port_shut_notify_t) == 8);

// Notification 11 (host byte order; addresses in network byte order).
struct qk_dhcps_syslog_notify_t {
    uint32_t type;
    uint32_t level;
    uint32_t count;
    uint32_t if_index;
    uint32_t ip;
    uint32_t lease_or_target_ip;
    uint8_t mac[6];
    uint8_t target_mac[6];
    uint8_t is_request;
    uint8_t pad[3];
    uint32_t time;
    uint16_t vlan;
    uint16_t pad2;
};
static_assert(sizeof(qk_dhcps_syslog_notify_t) == 48);

// The agent's state.
extern uint32_t card_type;
extern qk_dhcps_be_list_t *qk_dhcps_export_data;
extern uint8_t bulk_send_wait;
extern struct timespec bulk_req_time;
extern uint64_t dhcps_age_timer, dhcps_export_timer, dhcps_stats_timer;
extern qk_mempool_t *dhcpsnoop_mempool;
extern qk_dhcp_snoop_cfg_vlan_new_t dhcp_cfg_vlan;
extern qk_dai_cfg_vlan_new_t dai_cfg_vlan;
extern uint32_t dhcp_vlan_cfg_failed, dai_vlan_cfg_failed;

// Operation 328's request: count bindings (the port's LTL in if_index).
struct __attribute__((packed)) qk_dhcps_bind_update {
    uint32_t count;
    qk_dhcps_be_t entries[];
};
static_assert(sizeof(qk_dhcps_bind_update) == 4);

// Operation 329's request: count wanted (returned), the position to start at
// (the one after the last binding examined), the bindings after it, mode 0 =
// dynamic bindings only; then count bindings.
struct __attribute__((packed)) qk_dhcps_bt_export_req {
    uint32_t count;
    uint32_t start;
    uint32_t remaining;
    uint8_t mode;
    qk_dhcps_be_t entries[];
};
static_assert(sizeof(qk_dhcps_bt_export_req) == 13);

// One call into the data path: its status.
uint32_t qk_dhcps_dp_call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len, uint32_t *inout);

// The data-path operations the agent calls through a wrapper: the data
// path's status. size: the request's total byte size, which the data path
// checks against the count in it.
uint32_t qk_dhcps_enable_dhcp_snoop_wrapper(uint32_t state);
uint32_t qk_dhcps_dai_set_validate_on_wrapper(qk_dai_validate_t *validate);
uint32_t qk_dhcps_update_bind_entry_wrapper(qk_dhcps_bind_update *req, uint32_t size);
uint32_t qk_dhcps_clear_dai_stats_wrapper(qk_dhcp_snoop_clear_dai_stats_t *vlans);
// Reads and clears.
uint32_t qk_dhcps_get_dhcp_stats_wrapper(qk_dhcp_snoop_dhcp_stats_t *stats);
uint32_t qk_dhcps_get_dai_stats_wrapper(qk_dhcps_get_dai_stats_t *req, uint32_t size);
uint32_t qk_dhcps_clear_dhcp_stats_wrapper(void);
uint32_t qk_dhcps_set_mac_addr_verify_wrapper(uint8_t verify);
uint32_t qk_dhcps_delete_static_invalid_wrapper(uint32_t ltl);
uint32_t qk_dhcps_clear_dynamic_be_wrapper(void);
uint32_t qk_dhcps_set_syslog_level_wrapper(uint32_t level);

// Handlers of the opcode, notification and timer tables.
// The relay policies and the DAI error-disable ports, decoded and sent to
// the data path (the last only logged): 0, the codec's error or the data
// path's status. The configuration parse refuses their policy types, so
// nothing dispatches them. Like the global policies' handlers they take a
// first argument that they do not read.
int qk_dhcps_relay_handler(void *unused, const void *data, uint32_t len);
int qk_dhcps_relay_opt82_handler(void *unused, const void *data, uint32_t len);
int qk_dhcps_relay_helper_addr_handler(void *unused, const void *data, uint32_t len);
int qk_dhcps_cfg_relay_opt82_str_handler(void *unused, const void *data, uint32_t len);
int qk_dai_err_dis_handler(void *unused, const void *data, uint32_t len);
int qk_dhcps_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_dhcps_clear_bt_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_dhcps_clear_stats_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_dai_clear_stats_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_dhcp_stats_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_dai_stats_handler(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_dhcp_bt_dynamic_export_handler(void *binding);
int qk_dhcps_port_shut_handler(void *data);
int qk_dhcps_syslog_notify_handler(void *data);
int qk_dhcp_clear_bt_bulk_export_handler(void *word);
int qk_dhcps_aging_timer_handler(void *arg);
int qk_dhcps_export_timer_handler(void *arg);
int qkdhcpsagent_stats_timer_hdl(void *arg);
int qk_dhcp_stats_timer_hdl(void);
int qk_dai_stats_timer_hdl(void);
// The start-failure report: 1 for a non-zero code, else 0.
int qk_dhcps_agent_do_exit(int code);

// Per-port policies of profiles and interfaces (items 43-48), global
// policies, and the static bindings of an interface (policy type 12).
int qk_dhcps_prof_intf_cdm_cfg(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder);
int qk_dhcps_global_cdm_cfg(const void *data, uint32_t len, cdm_od_op_t *op);
int qk_dhcps_export_bt_handler(const void *data, uint32_t len);
int qk_dhcps_disable_feature_handler(void);

const char *qk_dhcps_get_policy_type_str(uint32_t type);
