// The IGMP snooping engine's own functions: state and helper thread, packet
// intake, membership changes, ageing, reports, clearing and static groups,
// the configuration setters and the supervisor reports. Functions marked
// "locked" expect the caller to hold mutex_igmp_data.
#pragma once
#include <cstdint>

#include "qk_l2mcast_agent.h"
#include "core/dpa_thread.h"
#include "codec/hsw_agents_composite.h"
#include "framework/qk_hzq.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "agents/l2mcast/qk_l2mcast_log.h"

#define IGMP_IP4(a) (int)((a) >> 24 & 0xff), (int)((a) >> 16 & 0xff), (int)((a) >> 8 & 0xff), (int)((a) & 0xff)

// Data-path operations and notifications.
enum : uint16_t {
    QK_OP_PIXM_GLTL_GET_LLTL = 145,
    QK_OP_L2MCAST_CONFIG = 157,
    QK_OP_L2MCAST_SET_GROUP = 356,
    QK_OP_L2MCAST_CLEANUP = 357,
    QK_OP_L2MCAST_GLOBAL_CONFIG = 824,
    QK_OP_L2MCAST_DEL_GROUPS = 915,
    QK_OP_L2MCAST_SET_IGMP_VERSION = 1116,
};
enum : uint32_t {
    QK_NOTIFY_IGMP_PKT = 36,
    QK_NOTIFY_IGMP_PORT_LEFT_BD = 37,
    QK_NOTIFY_IGMP_GROUP_DELETED = 48,
    HZQ_OPC_IGMP_GRP_UPD_NOTIFY = 38919,
    HZQ_OPC_IGMP_GROUP_INFO_REQ = 38920,
    HZQ_OPC_IGMP_STAT_INFO_REQ = 38921,
    QK_IGMP_SNOOP_SAP = 312,
};

inline constexpr uint32_t QK_IGMP_HEAP_INITIAL = 102400;
inline constexpr uint32_t QK_IGMP_HEAP_MAX = 5120000;
inline constexpr uint32_t QK_IGMP_POOL_MAX = 13262040;
inline constexpr uint32_t QK_IGMP_BD_BUCKETS = 32;
inline constexpr uint32_t QK_IGMP_SCAN_GROUPS = 250;
inline constexpr uint32_t QK_IGMP_WAKE_SECS = 5;
inline constexpr uint32_t QK_IGMP_AGE_SECS = 300;
inline constexpr uint32_t QK_IGMP_MAX_BD = 65535;
inline constexpr uint32_t QK_IGMP_ANSWER_SIZE = 90000;
inline constexpr uint32_t QK_IGMP_DEL_LIST_SIZE = 53588;
inline constexpr uint32_t QK_IGMP_DEL_LIST_ROOM = (QK_IGMP_DEL_LIST_SIZE - 4) / 4;
static_assert(QK_IGMP_DEL_LIST_ROOM == 13396);
inline constexpr uint32_t QK_LTL_LOCAL_LIMIT = 1048;  // LTLs of local ports lie below

// The notification-36 payload's head; the packet follows it.
inline constexpr uint32_t QK_IGMP_NOTIFY_HEAD = 12;
struct qk_igmp_pkt_notify_t {
    uint32_t ltl;
    uint32_t gltl;
    uint16_t bd;
    uint16_t pkt_len;
    uint8_t pkt[];
};
static_assert(sizeof(qk_igmp_pkt_notify_t) == QK_IGMP_NOTIFY_HEAD);

// The group record of operation 356: 12 bytes and n LTLs.
struct qk_l2mcast_group_update {
    uint32_t group;
    uint32_t source;
    uint16_t bd;
    uint16_t count;
    uint32_t ltls[];
};
static_assert(sizeof(qk_l2mcast_group_update) == 12);

// Reports to the supervisor: answer kinds.
enum : uint16_t {
    QK_IGMP_PYLD_EMPTY = 0,
    QK_IGMP_PYLD_GROUPS = 1,
    QK_IGMP_PYLD_CLEARED = 2,
    QK_IGMP_PYLD_EHT = 3,
    QK_IGMP_PYLD_ALL = 3,
    QK_IGMP_PYLD_EHT_CLEARED = 4,
};

// ---- state (qk_igmp_snoop_state.cpp)
extern qkdpa_mutex_t mutex_igmp_data;
extern qk_heap_t *qk_igmp_snoop_heap;
extern qk_mempool_t *qk_igmp_snoop_pool;
extern qk_int32hash_tbl_t *qk_igmp_snoop_bd_table;
extern qk_igmp_snoop_global_t qk_igmp_snoop_global_cfg;
// The engine's clock (gettimeofday); tests set their own.
extern void (*qk_igmp_snoop_clock)(qk_igmp_time_t *now);
qk_igmp_time_t qk_igmp_now(void);
int qk_igmp_snoop_helper_init(void);
int qk_igmp_snoop_helper_exit(void);
int qk_igmp_create_bd_cfg(uint16_t bd);
int qk_igmp_delete_bd_cfg(uint16_t bd);
// One ageing pass at now (seconds), locked; the thread's cursors move.
void qk_igmp_snoop_age_pass(uint32_t now);
// The scan's resume point (BD, group), for tests.
void qk_igmp_snoop_scan_cursor(uint32_t *bd, uint32_t *group);
int qk_igmp_lock(const char *fn);
void qk_igmp_unlock(const char *fn);
uint16_t qk_igmp_bd_flags(const qk_igmp_snoop_bd_cfg_t *b);
// A list entry's record, or null.
qk_igmp_snoop_group_t *qk_igmp_find_group(qk_igmp_snoop_bd_cfg_t *b, uint32_t group);
qk_igmp_snoop_member_t *qk_igmp_find_member(qk_igmp_snoop_group_t *g, uint32_t ltl);
// Frees a member with its EHT entries, a group with its members (the
// records only: the caller unlinks them).
void qk_igmp_free_member(qk_igmp_snoop_member_t *m);
void qk_igmp_free_group(qk_igmp_snoop_group_t *g);

// ---- packet intake and queries (qk_igmp_snoop_pkt.cpp)
int qk_igmp_snoop_v4_pkt_notify_handler(void *payload);
void qk_igmp_snoop_handle_query(qk_igmp_pkt_notify_t *p);
const uint8_t *qk_igmp_get_igmp_header(const uint8_t *pkt);
uint32_t qk_igmp_get_src_ip(const uint8_t *pkt);
int qk_igmp_get_igmp_len(const uint8_t *pkt);
const char *qk_igmp_v3_record_type_to_str(uint8_t type);
void qk_igmp_snoop_store_query_time(qk_igmp_snoop_bd_cfg_t *b);

// ---- membership and data-path programming (qk_igmp_snoop_group.cpp), locked
void qk_igmp_snoop_add_update_v4_grp(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint32_t host, uint32_t ltl,
                                     uint32_t gltl, uint8_t version, uint16_t flags);
void qk_igmp_snoop_del_update_v4_grp(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint32_t ltl);
void qk_igmp_snoop_update_dp(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, qk_int32_list_t *members);
void qk_igmp_snoop_add_rport_to_all_groups(qk_igmp_snoop_bd_cfg_t *b);
int qk_igmp_snoop_is_rport(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl);
int qk_igmp_snoop_update_version(uint16_t bd, uint8_t version);
int qk_igmp_snoop_delete_eht_entry(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl, uint32_t group, uint32_t host);
int qk_igmp_snoop_is_eht_list_empty(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint32_t ltl);
void qk_igmp_snoop_free_eht_entries(qk_igmp_snoop_member_t *m);

// ---- ageing and leave timers (qk_igmp_snoop_age.cpp), locked
int qk_igmp_snoop_check_memb_timeout(uint32_t now, qk_igmp_snoop_bd_cfg_t *b, qk_igmp_snoop_group_t *g,
                                     qk_igmp_snoop_member_t *m);
void qk_igmp_snoop_start_leave_timers(qk_igmp_snoop_bd_cfg_t *b, uint32_t group, uint8_t code);

// ---- reports (qk_igmp_snoop_report.cpp)
void qk_igmp_snoop_handle_v1_v2_report(qk_igmp_pkt_notify_t *p, uint8_t type);
void qk_igmp_snoop_handle_v3_report(qk_igmp_pkt_notify_t *p);
void qk_igmp_snoop_process_v3_group_record(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl, uint32_t gltl, uint32_t group,
                                           uint32_t host, const uint8_t *sources, uint32_t n, uint8_t type);

// ---- clearing and static groups (qk_igmp_snoop_clear.cpp)
void qk_igmp_snoop_clear_bd_groups(qk_igmp_snoop_bd_cfg_t *b, int program_dp);
int qk_igmp_snoop_clear_group_notify_handler(void *payload);
int qk_igmp_snoop_clear_port_from_bd_notify_handler(void *payload);
void qk_igmp_snoop_clear_bd_dynamic_groups_on_querier_del(qk_igmp_snoop_bd_cfg_t *b);
int qk_igmp_snoop_clear_groups(hsw_agents_snoop_offload_group_payld_t **out, uint16_t vlan, uint32_t group,
                               uint32_t if_index);
void qk_igmp_snoop_clr_dynamic_group_from_bd(hsw_agents_snoop_offload_group_payld_t *p, qk_igmp_snoop_bd_cfg_t *b,
                                             uint32_t group);
void qk_igmp_snoop_clear_bd_dynamic_groups(hsw_agents_snoop_offload_group_payld_t *p, qk_igmp_snoop_bd_cfg_t *b);
void qk_igmp_snoop_clear_dynamic_port_from_bd(qk_igmp_snoop_bd_cfg_t *b, uint32_t ltl);
int qk_igmp_snoop_add_del_static_grp(uint16_t vlan, uint32_t group, uint32_t if_index, int del);
int qk_igmp_snoop_clear_static_port_from_tables(uint32_t ltl);
int qk_igmp_snoop_clear_eht(uint16_t vlan);
void qk_igmp_snoop_clear_eht_entries(qk_igmp_snoop_bd_cfg_t *b);
// The local LTL of an interface index (operation 145): -1 when it names no
// local port.
int64_t qk_igmp_ifindex_to_ltl(uint32_t if_index);

// ---- configuration setters (qk_l2mcast_agent.cpp)
int qk_igmp_snoop_set_global_state(uint32_t state);
int qk_igmp_snoop_set_global_ll_grp_supp(uint32_t on);
int qk_igmp_snoop_set_vlan_state(uint32_t bd, uint32_t on);
int qk_igmp_snoop_set_vlan_ll_grp_supp(uint32_t bd, uint32_t on);
int qk_igmp_snoop_set_vlan_expl_tracking(uint32_t bd, uint32_t on);
int qk_igmp_snoop_set_vlan_fast_leave(uint32_t bd, uint32_t on);
int qk_igmp_snoop_set_vlan_last_mbr_query_int(uint32_t bd, uint32_t value);
int qk_igmp_snp_global_cfg_get_curr_val(uint32_t type, uint32_t id, uint32_t *out);
int qk_igmp_snp_global_cfg_set_new_val(uint32_t type, uint32_t id, uint32_t value);
int qk_igmp_snp_vlan_cfg_get_curr_val(uint32_t type, uint32_t vlan, uint32_t *out);
int qk_igmp_snp_vlan_cfg_set_new_val(uint32_t type, uint32_t vlan, uint32_t value);

// ---- supervisor reports (qk_l2mcast_report.cpp)
int qk_l2mcast_group_info_req(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_l2mcast_stat_info_req(qk_hzq_req_t *req, uint32_t opcode, void *payload, uint32_t length);
int qk_igmp_snoop_notify_cpm(uint32_t kind, uint32_t bd, uint32_t group);
int qk_send_igmp_grp_upd_notify(hsw_agents_snoop_offload_group_payld_t *p);
int qk_igmp_snoop_get_groups(hsw_agents_snoop_offload_group_payld_t **out, uint32_t bd, uint32_t group,
                             uint32_t lookup);
int qk_igmp_snoop_get_eht_info(hsw_agents_snoop_offload_group_payld_t **out, uint32_t bd);
int qk_igmp_snoop_get_stats(hsw_agents_snoop_offload_stat_payld_t **out, uint32_t bd, uint32_t kind);
int qk_igmp_get_missed_GQ(const qk_igmp_snoop_bd_cfg_t *b, int32_t last_report);
// Write one group head at gi and its member (or tracked-host) entries, 16
// bytes a piece counted in *size, stopping before the answer would pass
// 90,000 bytes.
void qk_igmp_snoop_add_members_to_grp_pyld(qk_igmp_snoop_bd_cfg_t *b, uint16_t bd,
                                           hsw_agents_snoop_offload_group_info_t *gi, qk_igmp_snoop_group_t *g,
                                           uint32_t *size);
void qk_igmp_snoop_add_eht_info_to_grp_pyld(hsw_agents_snoop_offload_group_info_t *gi, qk_igmp_snoop_group_t *g,
                                            uint16_t bd, uint32_t *size);
// The group payload's parts: a group head, and the place after a group.
hsw_agents_snoop_offload_group_info_t *qk_igmp_pyld_first(hsw_agents_snoop_offload_group_payld_t *p);
hsw_agents_snoop_offload_group_info_t *qk_igmp_pyld_next(hsw_agents_snoop_offload_group_info_t *g);
hsw_agents_snoop_offload_group_payld_t *qk_igmp_pyld_alloc(uint32_t size);
