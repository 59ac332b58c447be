// The VXLAN agent's tables, state and functions shared by its files: the MAC
// table of reported and installed VXLAN MACs, the per-domain version table,
// the report lists and the update timer. Main thread only: supervisor
// messages, data-path notifications and timers all run there.
#pragma once
#include <cstdint>

#include "qk_vxlan_agent.h"
#include "codec/hsw_agents_msg_api.h"
#include "framework/qk_hzq.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"
#include "qk_vxlanagent_log.h"

// ---- opcodes and data-path operations

enum : uint32_t {
    VXLAN_FWM_SAP = 602,
    HZQ_OPC_HSW_MGR_GET_SWBD_MAC = 148563,
    HZQ_OPC_HSW_MGR_GET_SWBD_VTEP = 148565,
};

enum : uint16_t {
    VXLAN_OP_GET_BD_INFO = 48,
    VXLAN_OP_GET_CARD_NUMBER = 54,
    VXLAN_OP_GET_PORT_IF_INDEX = 27,
    VXLAN_OP_GLTL_GET_LLTL = 145,
    VXLAN_OP_MAC_LEARN_BULK_EXPORT = 738,
    VXLAN_OP_UPDATE_BULK_SWINSTALL = 739,
    VXLAN_OP_GET_SEGMENT_FEATURE = 741,
    VXLAN_OP_REMOVE_DIRTY_VTEPS = 743,
    VXLAN_OP_INFORM_DPA_VXLAN_MACS = 746,
    VXLAN_OP_FIND_MACDISTR = 755,
    VXLAN_OP_INC_MAC_BD_DSN_BATCHED = 760,
    VXLAN_OP_INC_VTEP_BD_DSN_BATCHED = 850,
    VXLAN_OP_UNSET_CLEAR_STALE = 858,
    VXLAN_OP_INC_VTEP_BD_BGP_DSN_BATCHED = 901,
    VXLAN_OP_INC_VTEP_BD_BGP_DSN = 902,
    VXLAN_OP_SET_CLEAR_STALE = 932,
    VXLAN_OP_LEARN_GET_MAC_ENTRIES = 933,
    VXLAN_OP_INC_DSN_UNSET_CLEARFLAG = 970,
    VXLAN_OP_INC_VTEP_DSNS_BATCHED = 972,
};

// Data-path notifications.
inline constexpr uint32_t VXLAN_NOTIFY_MAC_DELETE = 39, VXLAN_NOTIFY_BD_MAC_DELETE = 40,
                          VXLAN_NOTIFY_MACDISTR_CANCEL = 41;

// Sub-operations of a MAC entry.
enum : uint32_t { VXLAN_SUBOP_INSERT = 1, VXLAN_SUBOP_DELETE = 2, VXLAN_SUBOP_3 = 3, VXLAN_SUBOP_GET_MAC = 7 };

// ---- the MAC table

// Flags of a MAC node.
enum : uint16_t { LOCAL_ADD = 0x01, REPORT_CPM = 0x02, NO_VTEP_REPORT = 0x04, DELETE_REPORT = 0x08, ATTACH_WAIT = 0x10 };

struct qk_vxlan_vm_ip_node {
    qk_vxlan_vm_ip_node *next;
    inet_addr_t ip;
};

struct qk_vxlan_mac_node {
    qk_vxlan_mac_node *next;
    uint32_t lif;  // local vEth interface index
    uint32_t gif;  // the supervisor's vEth interface index; 0 = not known yet
    uint32_t bd;   // software bridge domain
    inet_addr_t vtep_addr;
    uint32_t report_tick;  // tick of the last report; 0 = not sent since flagged
    uint16_t flags;
    uint8_t mac[6];
    uint16_t vm_ip_count;
    uint8_t retries;
    qk_vxlan_vm_ip_node *vm_ip_list;
};

struct qk_vxlan_cursor {
    uint32_t bucket;
    uint8_t mac[6];
};

struct qk_vxlan_mac_bucket {
    uint32_t node_count;
    uint32_t report_count;
    qk_vxlan_mac_node *head;
};

struct qk_vxlan_mac_table {
    qk_vxlan_cursor retry_cursor;
    qk_vxlan_cursor delete_cursor;
    qk_vxlan_mac_bucket *buckets;
    uint32_t count;
    uint32_t mask;
};

struct qk_vxlan_version_bucket {
    uint32_t node_count;
    qk_vxlan_version_node *head;
};

struct qk_vxlan_version_table {
    qk_vxlan_version_bucket *buckets;
    uint32_t count;
    uint32_t mask;
};

inline constexpr uint32_t VXLAN_TABLE_BUCKETS = 128;
inline constexpr uint32_t VXLAN_MAX_VM_IPS = 10, VXLAN_MAX_VTEPS = 4;

extern qk_vxlan_mac_table cpm_report_tbl;
extern qk_vxlan_version_table vtep_mac_version_tbl;

// ---- pools

extern qk_mempool_t *vxlan_mempool, *vxlan_ip_mempool, *vxlan_list_mempool, *vxlan_mac_mempool,
    *vxlan_version_mempool, *missing_table_mempool, *missing_mac_mempool;

// ---- shared state

struct qk_vxlan_vtep_entry {
    uint32_t ltl;
    uint32_t addr;  // IPv4 as the data path gives it
};

extern uint32_t cpm_online, total_report_cpm_count, num_update_timer_interval, vxlan_timer_state;
extern uint64_t vxlan_update_timer;
extern uint32_t vxlan_retry_intvl;
extern uint32_t num_act_vtep_xfaces;
extern qk_vxlan_vtep_entry vtep_entry[VXLAN_MAX_VTEPS];
extern qk_int32_list_t vxlan_report_list, mac_report_list;
extern uint32_t num_swbds, missing_swbds;
extern uint32_t dpa_ready, delete_notif_rx, num_intv_no_delete;
extern uint32_t get_mac_txnid, get_vtep_txnid, get_mac_sent, get_vtep_sent;
extern uint32_t mac_mismatch_syslog_sent, vtep_mismatch_syslog_sent, global_mac_version_msg_count,
    global_vtep_version_msg_count;

// A per-domain record of a report list: its entries (keyed by the MAC key)
// point to MAC nodes or to missing-MAC records.
struct vxlan_report_bd {
    qk_int32_list_t list;
    uint32_t count;
    uint32_t swbd;
};

// One entry of the exchange buffer of operations 738 and 933.
struct vxlan_dp_mac_entry {
    uint32_t if_index;
    uint32_t swbd;
    uint8_t mac[6];
    uint8_t spare[2];
};
static_assert(sizeof(vxlan_dp_mac_entry) == 16);
using missing_mac_rec = vxlan_dp_mac_entry;

inline constexpr uint32_t VXLAN_DP_BATCH = 50;
struct vxlan_dp_mac_buf {
    uint32_t count;
    vxlan_dp_mac_entry e[VXLAN_DP_BATCH];
};
static_assert(sizeof(vxlan_dp_mac_buf) == 804);

// ---- tables (qk_vxlan_tables.cpp)

uint32_t vxlan_hash(uint32_t bd, const uint8_t *mac);
qk_vxlan_mac_node *vxlan_node_alloc(void);
int vxlan_node_insert(qk_vxlan_mac_node *node, uint32_t bd);
qk_vxlan_mac_node *vxlan_node_lookup(const uint8_t *mac, uint32_t bd);
void vxlan_node_delete(const uint8_t *mac, uint32_t bd);
void vxlan_node_destroy(qk_vxlan_mac_node *node);
// A node not yet inserted back to its pool (with its VM IPs).
void vxlan_node_free(qk_vxlan_mac_node *node);
void vxlan_set_report_cpm_flag(qk_vxlan_mac_node *node);
void vxlan_clear_report_flag(qk_vxlan_mac_node *node);
void vxlan_delete_all_cpm_macs(void);
void missing_mac_copy_node(hsw_agents_mac_entry_t *entry, const missing_mac_rec *missing);
qk_vxlan_mac_bucket *vxlan_bucket_of(const qk_vxlan_mac_node *node);
uint32_t vxlan_version_hash(uint32_t swbd);
qk_vxlan_version_node *vxlan_version_node_alloc(void);
int vxlan_version_node_insert(qk_vxlan_version_node *node);
uint32_t vxlan_ipv4(const inet_addr_t &a);
void vxlan_set_ipv4(inet_addr_t *a, uint32_t ipv4);
// Pool objects, zeroed; back to their pool.
void *vxlan_pool_take(qk_mempool_t *pool);
void vxlan_pool_give(qk_mempool_t *pool, void *object);

// ---- life cycle (qk_vxlan_agent.cpp)

int qk_vxlan_init(void);
void qk_vxlan_exit(void);
int vxlan_table_init(uint32_t count);
int vxlan_version_table_init(uint32_t count);
void vxlan_table_fini(void);
void vxlan_destroy_list(void);
int qk_process_macdistr_timers_cancel_notif(void *payload);

// ---- versions (qk_vxlan_version.cpp)

int vxlan_handle_swbd_version_publish_pld_msg(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int vxlan_send_cpm_version_mismatch_msg(hsw_agents_get_swbd_info_req_t *request, uint32_t opcode);
int vxlan_increment_bd_dsn(const hsw_agents_get_swbd_info_req_t *request, uint32_t type);
void vxlan_mac_version_update(uint32_t swbd, uint32_t version, uint32_t opcode);
uint32_t vxlan_next_token(uint32_t *token);

// ---- stale clearing (qk_vxlan_stale.cpp)

inline constexpr uint32_t VXLAN_CLEAR_STALE_MAX = 100;
struct __attribute__((packed)) qk_vxlan_clear_stale_req {
    uint32_t kind;
    uint32_t count;
    uint32_t swbd[VXLAN_CLEAR_STALE_MAX];
    uint8_t manual;
    uint32_t slot_size;
    uint8_t slots[128];
    uint8_t pad[3];
};
static_assert(sizeof(qk_vxlan_clear_stale_req) == 544);

int vxlan_handle_stale_swbd_mac(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int vxlan_handle_stale_swbd_vtep(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int vxlan_handle_mark_bgp_swbd(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

// ---- connection events (qk_vxlan_cpm_events.cpp)

void vxlan_update_report_macs(void);
void vxlan_update_cpm_all_macs(void);
void vxlan_cpm_reload_handle(void);

// ---- deletions (qk_vxlan_mac_delete.cpp)

int qk_process_vxlan_mac_delete_notif(void *payload);
int qk_process_vxlan_delete_bd_mac_notif(void *payload);
void vxlan_remove_vm_ip(qk_vxlan_mac_node *node, uint32_t ipv4);

// ---- install (qk_vxlan_install.cpp)

inline constexpr uint32_t VXLAN_INSTALL_BATCH = 50, VXLAN_INSTALL_ENTRY = 72;
struct vxlan_install_entry {
    uint32_t if_index;
    uint32_t add;
    uint32_t swbd;
    uint8_t mac[6];
    uint8_t spare[2];
    uint32_t ip_count;
    uint32_t vtep;
    uint32_t vm_ip[VXLAN_MAX_VM_IPS];
    uint16_t slot;
    uint8_t spare2[2];
};
static_assert(sizeof(vxlan_install_entry) == VXLAN_INSTALL_ENTRY);
struct vxlan_install_batch {
    uint32_t count;
    vxlan_install_entry e[VXLAN_INSTALL_BATCH];
};
static_assert(sizeof(vxlan_install_batch) == 3604);

int vxlan_update_sw_installed_macs(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int vxlan_check_local_mac(uint32_t swbd, const hsw_agents_mac_entry_t *entry, uint32_t own_slot, uint32_t *counter,
                          int *is_local);

// ---- reports (qk_vxlan_report.cpp)

enum : uint32_t { VXLAN_WALK_RETRY = 2, VXLAN_WALK_DELETE = 3 };
inline constexpr uint32_t VXLAN_REPORT_MAX = 300, VXLAN_WALK_BUDGET = 500, VXLAN_DELETE_TRIES = 4;

uint32_t vxlan_mac_key(const uint8_t *mac);
int vxlan_add_node_report_list(qk_vxlan_mac_node *node);
int vxlan_copy_list_request(hsw_agents_mac_update_t **out);
int vxlan_copy_mac_node(hsw_agents_mac_entry_t *entry, qk_vxlan_mac_node *node);
uint32_t vxlan_get_global_if_index(qk_vxlan_mac_node *node);
int vxlan_inform_mac_cpm(void);
int vxlan_get_macs(uint32_t max, qk_vxlan_cursor *cursor, uint32_t *count, uint32_t walk_type);
int vxlan_retry_timer_handler(void);
// A node about to be destroyed leaves the report list it waits in.
void vxlan_report_list_forget(const qk_vxlan_mac_node *node);
// Encodes and sends a built report with the host's cookie; frees it.
int vxlan_send_report(hsw_agents_mac_update_t *msg, const qk_vxlan_cursor *cursor);

// ---- update timer (qk_vxlan_timer.cpp)

int vxlan_update_timer_handler(void *arg);
int vxlan_update_dp_mac(vxlan_dp_mac_buf *buf);
int vxlan_update_missing_mac(vxlan_dp_mac_buf *buf);

// ---- VTEP choice (qk_vxlan_vtep.cpp)

void vxlan_get_vtep_ip(const uint8_t *mac, uint32_t *ipv4);
void vxlan_update_mac_vtep_mapping(void);
int vxlan_add_vm_ip(qk_vxlan_mac_node *node, uint32_t ipv4, int *report);
int vxlan_ipdbagent_notify_handler(const void *notification);
