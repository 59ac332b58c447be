// The SPAN agent: its session records and table, the programming of the
// data path's SPAN state from them, the tracking of ports and VLANs, and
// the sessions the supervisor configures (SAP 174). The hooks the other
// agents call are declared in their headers (agents/span_cfg.h,
// agents/span_ports.h, agents/vlan_peers.h, agents/netflow/qk_monitor_agents.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <hsw/qk_span_rec.h>

#include "qk_hash.h"
#include "qk_list.h"

inline constexpr uint32_t QK_SPAN_TYPE_LOCAL = 0, QK_SPAN_TYPE_ERSPAN = 2;
inline constexpr uint32_t QK_SPAN_LTL = 3;
inline constexpr uint32_t QK_SPAN_CFG_BUCKETS = 64;
inline constexpr uint32_t QK_SPAN_ID_BITS = 1024;

// The agent's record of a session, as its configuration last gave it.
struct qk_span_ssn_cfg {
    uint32_t ssn_type;
    uint32_t ssn_id;
    uint32_t erspan_dest_ip;  // host order
    uint32_t erspan_id;
    uint32_t erspan_mtu;
    uint8_t erspan_ttl, erspan_ipp, erspan_dscp, erspan_hdrver;
    uint8_t filter[512];      // VLAN v: bit v%8 of byte v/8, least significant first
    qk_int32_list_t rx_intf_srcs, tx_intf_srcs;
    qk_int32_list_t rx_pp_srcs, tx_pp_srcs;
    qk_int32_list_t rx_vlan_srcs, tx_vlan_srcs;
    qk_int32_list_t dst_intfs, dst_pps;
    uint32_t is_pushed_to_dp;
    char src_name[80];
    char dest_grp_name[80];
};

// The data path's records the agent sends (host order): the session's,
// the filter's, the sources' and destinations' are <hsw/qk_span_rec.h>'s.
inline constexpr uint32_t QK_SPAN_BD_REC_LEN = 180;
inline constexpr uint32_t QK_SPAN_FT_ENTRY_LEN = 44;

// Data-path operations.
enum : uint16_t {
    QK_SPAN_OP_CREATE_BD = 4,
    QK_SPAN_OP_DESTROY_HWBD = 5,
    QK_SPAN_OP_ADD_FT_ENTRY = 17,
    QK_SPAN_OP_SET_IF_INDEX = 28,
    QK_SPAN_OP_GET_NATIVE_VLAN = 42,
    QK_SPAN_OP_GET_CARD_NUMBER = 54,
    QK_SPAN_OP_SET_PORT_MAC = 67,
    QK_SPAN_OP_GET_CARD_MAC = 75,
    QK_SPAN_OP_ADD_SESSION = 99,
    QK_SPAN_OP_REMOVE_SESSION = 100,
    QK_SPAN_OP_GET_SPAN_VLAN = 105,
    QK_SPAN_OP_SET_SPAN_VLAN = 106,
    QK_SPAN_OP_ADD_DEST = 158,
    QK_SPAN_OP_REMOVE_DEST = 159,
    QK_SPAN_OP_ADD_SOURCE = 160,
    QK_SPAN_OP_REMOVE_SOURCE = 161,
    QK_SPAN_OP_SET_FILTER = 168,
    QK_SPAN_OP_CLEANUP = 246,
    QK_SPAN_OP_ADD_ERSPAN = 448,
    QK_SPAN_OP_DEST_LIST = 480,
    QK_SPAN_OP_SRC_LIST = 481,
    QK_SPAN_OP_LOOKUP_HWBD = 621,
    QK_SPAN_OP_DEST_REMOVE_ALL = 671,
    QK_SPAN_OP_SRC_VLAN_LIST = 698,
    QK_SPAN_OP_GET_PORT_STATUS = 794,
    QK_SPAN_OP_ADD_VLAN_SOURCE = 888,
    QK_SPAN_OP_REMOVE_VLAN_SOURCE = 889,
};

// ---- The agent and its table (qk_span_agent.cpp) ----
extern qk_int32hash_tbl_t *qk_span_ssn_cfg_table;
extern qk_mempool_t *qk_span_ssn_mem_pool;

int qk_span_agent_do_exit(uint32_t code);
// Frees every record of the table (nothing sent): 0, or -1 without a table.
int qk_cleanup_dpa_span_sessions(void);
// A zeroed record with its eight empty lists: 0, or -1.
int qk_allocate_span_session_cfg(qk_span_ssn_cfg **out);
void qk_destroy_span_session_lists(qk_span_ssn_cfg *cfg);
// The lists emptied and the record freed.
void qk_free_span_session_cfg(qk_span_ssn_cfg *cfg);
qk_span_ssn_cfg *qk_get_span_session_cfg(uint32_t ssn_id);
qk_span_ssn_cfg *qk_find_dpa_span_session_by_name(const qk_span_ssn_cfg *key);
int qk_get_new_span_session_id(void);
int qk_clear_span_session_id(uint32_t ssn_id);
bool qk_span_is_port_up(uint32_t if_index, uint32_t ltl);
int qk_is_port_type_valid_for_span(uint32_t if_index);
int qk_dump_span_cfg(void);
void qk_print_span_session_cfg(const qk_span_ssn_cfg *cfg);
// Policy-controller mode (the control-plane type 2).
bool qk_span_pc_mode(void);
// The ids of the table in walk order: bucket 0 to 63, ascending ids within
// one (a walk that replaces or deletes sessions goes on by id).
std::vector<uint32_t> qk_span_ssn_ids(void);

// ---- Programming (qk_span_program.cpp) ----
// Takes the record (freed when the table refuses it): 0, or -1 when the
// table cannot take it.
int qk_update_span_hashtable(uint32_t ssn_id, qk_span_ssn_cfg *cfg);
int qk_span_ssn_has_min_cfg(const qk_span_ssn_cfg *cfg);
int qk_send_full_span_ssn_to_dp(uint32_t ssn_id, qk_span_ssn_cfg *cfg);
int qk_send_diff_span_ssn_to_dp(uint32_t ssn_id, qk_span_ssn_cfg *new_cfg, qk_span_ssn_cfg *old_cfg);
int qk_span_delete_ssn_from_dp(qk_span_ssn_cfg *cfg);
int qk_span_cfg_delete(uint32_t ssn_id);
uint32_t qk_add_src_dst_to_dp(uint32_t ssn_id, uint32_t ltl, uint32_t dir, int is_src);
uint32_t qk_rem_src_dst_from_dp(uint32_t ssn_id, uint32_t ltl, uint32_t dir, int is_src);
void qk_populate_diff_lists(qk_int32_list_t *old_set, qk_int32_list_t *new_set, qk_int32_list_t *add_list,
                            qk_int32_list_t *rem_list);
int qk_prg_src_list_dp(qk_int32_list_t *add_list, qk_int32_list_t *rem_list, uint32_t dir, uint32_t ssn_id,
                       int is_vlan);
int qk_prg_dst_list_dp(qk_int32_list_t *add_list, qk_int32_list_t *rem_list, uint32_t ssn_id);

// ---- The supervisor's sessions (qk_span_sup_cfg.cpp) ----
// The session message into a fresh record.
struct eth_span_cdm_session_cfg_t;
void qk_populate_span_session_cfg(const eth_span_cdm_session_cfg_t *msg, qk_span_ssn_cfg *cfg);
