// The port-security agent: its copy of the secure MACs of every virtual port
// (per-port table -> BD table per swbd -> MAC list -> node), the records of
// the data path's secure-MAC notifications, and the operations the agent's
// files share. Main thread only; no locks.
#pragma once
#include <cstddef>
#include <cstdint>

#include <hsw/qk_smac_notif.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_table.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_log.h"
#include "qk_mempool.h"
#include "qkdebug_flags.h"

struct qk_hzq_req_t;

#define PSEC_LOG(level, ...) QK_LOG(qk_debug_print_qk_port_sec_agent, (level), __VA_ARGS__)
inline constexpr uint32_t PSEC_ERR = 0x01, PSEC_DBG = 0x10, PSEC_REG = 0x80;

inline constexpr uint32_t QK_PSEC_FIRST_VLTL = 50, QK_PSEC_LAST_VLTL = 1039;
inline bool qk_psec_is_vltl(uint32_t ltl) { return ltl >= QK_PSEC_FIRST_VLTL && ltl <= QK_PSEC_LAST_VLTL; }

inline constexpr uint32_t QK_PSEC_HEAP_INITIAL = 1489356, QK_PSEC_HEAP_MAX = 2978316;
inline constexpr uint32_t QK_PSEC_POOL_MAX = 65536;
inline constexpr uint32_t QK_PSEC_BUCKETS = 16;
inline constexpr uint32_t QK_PSEC_KEY_LEN = 13;

enum : uint8_t { PSEC_MAC_DYNAMIC = 1, PSEC_MAC_STATIC = 2, PSEC_MAC_STICKY = 3 };
enum : uint8_t { PSEC_MAC_OP_NONE = 0, PSEC_MAC_OP_ADD = 1, PSEC_MAC_OP_DEL = 2 };
enum : uint32_t {
    PSEC_DEL_PORT_DOWN = 1,
    PSEC_DEL_CLEAR = 2,
    PSEC_DEL_VLAN_REMOVED = 3,
    PSEC_DEL_VLAN_MOVED = 4,
    PSEC_DEL_DISABLED = 5,
    PSEC_DEL_DETACH = 7,
};
enum : uint8_t { PSEC_VIOL_MAX_EXCEEDED = 1, PSEC_VIOL_MAC_ELSEWHERE = 2 };
enum : uint8_t { PSEC_VIOL_MODE_ERRDISABLE = 0, PSEC_VIOL_MODE_COUNT = 1, PSEC_VIOL_MODE_STOP_LEARNING = 2 };

// Data-path operations of the agent.
enum : uint16_t {
    PSEC_OP_ADD_BD_FT_ENTRY = 17,
    PSEC_OP_GET_NATIVE_VLAN = 42,
    PSEC_OP_GET_PORT_INFO = 44,
    PSEC_OP_SET_DSM = 218,
    PSEC_OP_GET_VETH_IF_INDEX = 281,
    PSEC_OP_GET_HOST_PORT_INFO = 428,
    PSEC_OP_GET_PORT_VLANS = 595,
    PSEC_OP_GET_HWBD = 623,
    PSEC_OP_GET_PORT_STATUS = 794,
    PSEC_OP_GET_PPID = 797,
    PSEC_OP_ADD_SWBD_FT_ENTRY = 967,
    PSEC_OP_DEL_SWBD_FT_ENTRY = 968,
    PSEC_OP_SET_DSM_ALL = 969,
    PSEC_OP_ERRDIS_PORT_UP = 990,
    PSEC_OP_GET_ERRDIS = 1054,
};

// Supervisor opcodes and data-path notifications.
enum : uint32_t {
    HZQ_OPC_ETH_PORT_SEC_MGR_CLEAR_MAC_ADDRESS = 25606,
    HZQ_OPC_ETH_PORT_SEC_SHOW_MAC = 25607,
    HZQ_OPC_ETH_PORT_SEC_SHOW_INTF = 25608,
    QK_PSEC_NOTIFY_AGED = 6,
    QK_PSEC_NOTIFY_NEW_LEARN = 14,
    QK_PSEC_NOTIFY_VLAN_CHANGE = 46,
};

// Notification 14 (qk_smac_new_learn_t) is also the record the agent's
// callers build to add or check a secure MAC; notification 6 is
// qk_smac_aged_t (both in qk_smac_notif.h).

struct qk_port_sec_mac_hash_info_t {
    qk_int32hash_tbl_t *bd_tbl;  // swbd -> qk_char_list_t * of MAC keys
    uint32_t viol_count;
};

struct qk_port_sec_mac_node_t {
    uint8_t mac_type;
    uint8_t mac_op;
    uint8_t burnt_in;
};
static_assert(sizeof(qk_port_sec_mac_node_t) == 3);

// The status record of operation 794, passed by value through the passes.
struct qk_psec_port_status_t {
    uint16_t state;  // 1 up
    uint16_t reason;
    uint16_t errdis_event;
};
static_assert(sizeof(qk_psec_port_status_t) == 6);

struct qk_psec_violation_t {
    uint32_t other_ltl;
    uint32_t swbd;
    uint8_t reason;
    uint32_t other_if_index;
    uint32_t reserved;
};

// Effective value of one item (qk_port_sec_get_cfg_specified).
struct qk_port_sec_cfg_val_t {
    uint8_t enable;
    uint16_t max;
    uint8_t aging_flags;  // 0x04 absolute, 0x08 inactivity
    uint32_t aging_time;
};

// Command-API operation 13 (host order).
struct __attribute__((packed)) qk_port_sec_data_t {
    uint32_t if_index;
    uint16_t max_addr;
    uint8_t aging_flags;
    uint8_t sticky_flags;  // 0x20 sticky learning
    uint32_t aging_time;   // minutes
};
static_assert(sizeof(qk_port_sec_data_t) == 12);

inline constexpr uint8_t QK_PSEC_FLAG_ABSOLUTE = 0x04, QK_PSEC_FLAG_INACTIVITY = 0x08, QK_PSEC_FLAG_STICKY = 0x20;
inline constexpr uint8_t QK_PSEC_ERRDIS_CAUSE = 8;

// Module state.
extern qk_int32hash_tbl_t *qk_port_sec_l2_hash_tbl;
extern qk_heap_t *qk_port_sec_heap;
extern qk_mempool_t *qk_port_sec_pool;
extern qk_mempool_t *qk_port_sec_mac_pool;
extern uint32_t enable_in_progress;

// ---- tables (qk_port_sec_tbl.cpp) ----
int qk_port_sec_add_interface(uint32_t ltl);
qk_port_sec_mac_hash_info_t *qk_port_sec_get_mac_hash_node(uint32_t ltl);
int qk_port_sec_add_bd_tbl(uint32_t ltl, uint32_t swbd);
qk_int32hash_tbl_t *qk_port_sec_get_bd_tbl(uint32_t ltl);
int qk_port_sec_destroy_bd_tbl(uint32_t ltl);
int qk_port_sec_gen_mac_addr_key(const uint8_t *mac, char *key);
int qk_port_sec_get_mac_addr_from_key(const char *key, uint8_t *mac);
qk_port_sec_mac_node_t *qk_port_sec_get_mac_addr_node(uint32_t ltl, uint32_t swbd, const uint8_t *mac);
int qk_port_sec_add_mac_add_to_list(uint32_t ltl, const qk_smac_new_learn_t *rec, uint8_t mac_type, uint8_t mac_op,
                                    qk_psec_port_status_t status);
int qk_port_sec_del_mac_address(uint32_t ltl, const uint8_t *mac, uint32_t swbd);
uint32_t qk_port_sec_del_ft_entry(const uint8_t *mac, uint32_t swbd, uint32_t ltl);
int del_mac_entry_from_dpa(uint32_t reason, const qk_port_sec_mac_node_t *node);
int qk_port_sec_del_mac_entries_per_bd(uint32_t ltl, uint32_t swbd, uint32_t reason);
int qk_port_sec_del_mac_entries_per_interface(uint32_t ltl, uint32_t reason);
int qk_port_sec_del_mac_per_ltl_per_bd(uint32_t swbd, uint32_t ltl, uint32_t reason);
uint32_t qk_port_sec_mac_count_per_bd(uint32_t ltl, uint32_t swbd);
uint32_t qk_port_sec_mac_count_per_interface(uint32_t ltl);
int qk_port_sec_set_clear_dsm_bit_all_ports(uint32_t stop);
// The MAC list of a swbd (null when absent).
qk_char_list_t *qk_port_sec_bd_list(qk_int32hash_tbl_t *bd_tbl, uint32_t swbd);
// The opening of a pass over a port's MACs in one swbd: 1 for a port that
// is not virtual (nothing to do), -1 after logging when the port or the
// swbd has no table, else 0 with the swbd's MAC list.
int qk_port_sec_bd_macs(const char *fn, uint32_t ltl, uint32_t swbd, qk_char_list_t **list);
// Every swbd of a BD table, bucket by bucket, ascending within a bucket;
// stops when fn returns non-zero and returns that value.
template <typename F> int qk_port_sec_each_swbd(qk_int32hash_tbl_t *bd_tbl, F fn)
{
    for (uint32_t b = 0; bd_tbl && b < bd_tbl->count; b++)
        for (qk_int32_list_entry_t *e = bd_tbl->buckets[b].first; e;) {
            qk_int32_list_entry_t *next = e->next;
            uint32_t key = e->key;
            if (int rc = fn(key))
                return rc;
            e = next;
        }
    return 0;
}
// The LTLs of a profile in ascending order until fn returns true.
template <typename F> void qk_port_sec_each_member(qk_profile_cfg *prof, F fn)
{
    for (uint32_t ltl = qk_int32_list_find_next(&prof->port_list, 0); ltl;
         ltl = qk_int32_list_find_next(&prof->port_list, ltl))
        if (fn(ltl))
            return;
}
// The keys of a MAC list walked on a copy, so that removals do not disturb
// the walk; stops when fn returns non-zero and returns that value (-1 when
// the copy cannot be made).
template <typename F> int qk_port_sec_each_key_copy(qk_char_list_t *src, F fn)
{
    qk_char_list_t copy{};
    if (qk_char_list_create_data(&copy, 0, nullptr) != 0)
        return -1;
    for (const char *k = qk_char_list_find_next(src, nullptr); k; k = qk_char_list_find_next(src, k))
        qk_char_list_add(&copy, k);
    int rc = 0;
    for (const char *k = qk_char_list_find_next(&copy, nullptr); k; k = qk_char_list_find_next(&copy, k))
        if ((rc = fn(k)) != 0)
            break;
    qk_char_list_destroy(&copy);
    return rc;
}
// A data-path call of one in or out buffer: the status.
uint32_t qk_psec_dp_call(uint16_t op, uint32_t key, uint8_t dir, void *buf, uint32_t len);
uint32_t qk_psec_veth_if_index(uint32_t ltl);
uint32_t qk_psec_ppid(uint32_t ltl);
// Operation 794: 0 and the status, else the refusal.
uint32_t qk_psec_get_port_status(uint32_t ltl, qk_psec_port_status_t *status);

// ---- show and clear (qk_port_sec_cmds.cpp) ----
int qk_port_sec_show_intf(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_sec_show_mac_addr(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_port_sec_clear_mac_address(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);

// ---- configuration (qk_port_sec_cfg.cpp) ----
int qk_port_sec_get_cfg_specified(uint32_t pp_id, uint32_t if_index, uint32_t item, qk_port_sec_cfg_val_t *out);
int qk_port_sec_is_ps_enabled(uint32_t ltl);
int qk_port_sec_is_sticky_enabled(uint32_t ltl);
int qk_port_sec_add_all_interfaces(struct qk_profile_cfg *prof, struct qk_interface_cfg *intf);
// The port-security settings that apply to a port (interface record when it
// carries the item, else the profile record when it carries it): null when
// neither does.
const struct qk_prof_intf_cfg *qk_port_sec_cfg_for(uint32_t pp_id, uint32_t if_index, uint32_t item);

// ---- items (qk_port_sec_items.cpp) ----
void qk_port_sec_sticky_cfg_change(uint32_t kind, uint8_t mac_type, uint32_t pp_id, uint32_t ltl, uint32_t if_index);

// ---- learning and violations (qk_port_sec_learn.cpp) ----
int qk_process_smac_new_learn_notif(void *record);
int qk_process_smac_aged_notfn(void *record);
int qk_port_sec_count_violation(const qk_smac_new_learn_t *rec, uint32_t after_add);
int qk_psec_check_if_mac_exist_violation_action(const qk_smac_new_learn_t *rec);
int qk_psec_check_if_mac_exist_per_ltl(uint32_t ltl, uint32_t swbd, const uint8_t *mac, uint32_t new_ltl);
void qk_port_sec_violation_action(const qk_smac_new_learn_t *rec, qk_psec_violation_t viol);
int qk_port_sec_increase_violation_count(uint32_t ltl);
int qk_port_sec_reset_violation_count(uint32_t ltl);
int qk_port_sec_scan_for_violation_per_interface(uint32_t ltl);

// ---- sticky and static MACs (qk_port_sec_static.cpp) ----
int qk_port_sec_flag_mac_entries_per_bd(uint32_t ltl, uint32_t swbd, uint8_t op);
int qk_port_sec_flag_mac_entries_per_interface(uint32_t ltl, uint8_t op);
int qk_port_sec_process_flagged_entries_per_bd(uint32_t ltl, uint32_t swbd, qk_psec_port_status_t status);
int qk_port_sec_process_flagged_entries_per_interface(uint32_t ltl, qk_psec_port_status_t status);
int qk_port_sec_flag_sticky_entries_per_interface(uint32_t ltl, uint8_t mac_type, uint32_t pp_id, uint32_t if_index);
// The list's private-VLAN secondary VLANs are replaced by their primaries.
int qk_port_sec_process_static_mac_entries(struct port_sec_cdm_if_cfg_t *list);
int qk_port_sec_move_sticky_mac_if_exist(uint32_t old_swbd, uint32_t ltl, uint32_t new_swbd,
                                         qk_psec_port_status_t status);

// ---- port and VLAN events (qk_port_sec_events.cpp) ----
int qk_process_vlan_change_notif(void *record);
void qk_port_sec_handle_vlan_change(uint8_t kind, uint32_t ltl, uint32_t previous, uint32_t vlan, uint32_t native,
                                    qk_psec_port_status_t status);
