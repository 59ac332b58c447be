// The L2 multicast agent and its IGMP snooping engine: the snooping records
// (per bridge domain: groups, their member ports and the router entry of
// group 0), the engine's start and stop, the calls of the platform manager,
// the VLAN agent's hooks and the debug commands.
#pragma once
#include <cstdint>

#include "qk_hash.h"
#include "qk_list.h"

// A wall-clock time stamp.
struct qk_igmp_time_t {
    uint32_t sec;
    uint32_t usec;
};

enum : uint16_t {
    QK_IGMP_FLAG_SNOOP = 0x01,
    QK_IGMP_FLAG_EXPL_TRACK = 0x02,
    QK_IGMP_FLAG_FAST_LEAVE = 0x04,
    QK_IGMP_FLAG_LL_SUPP = 0x08,
    QK_IGMP_MEMBER_STATIC = 0x01,
};

struct qk_igmp_snoop_global_t {
    uint16_t flags;  // bit 0 snooping, bit 3 link-local suppression; read with __atomic_load_n
    uint64_t rx_notifications;
    uint64_t errors;
    uint64_t ignored;
    uint64_t spare;
};

// The 21 counters of a bridge domain, in report order.
struct qk_igmp_bd_counters_t {
    uint64_t pkts, v1_reports, v2_reports, v3_reports, v1_queries, v2_queries, v3_queries, v2_leaves, spare1,
        errors, query_errors, v1_ll_suppressed, v2_ll_suppressed, leave_ll_suppressed, spare2, spare3, spare4,
        spare5, spare6, spare7, spare8;
};
inline constexpr uint32_t QK_IGMP_BD_COUNTERS = 21;
static_assert(sizeof(qk_igmp_bd_counters_t) == 8 * QK_IGMP_BD_COUNTERS);

// Per software bridge domain. flags and last_mbr_query_int are written by
// the main thread without the data mutex: read them with __atomic_load_n.
struct qk_igmp_snoop_bd_cfg_t {
    uint16_t bd;
    uint16_t flags;
    uint8_t last_mbr_query_int;
    uint8_t robustness;
    qk_igmp_bd_counters_t cnt;
    uint8_t querier_version;
    qk_igmp_time_t query_times[3];  // oldest first
    qk_int32_list_t groups;         // key group (host order), data qk_igmp_snoop_group_t *
};

struct qk_igmp_snoop_group_t {
    uint32_t group;           // host order; 0 the router entry
    qk_int32_list_t members;  // key LTL, data qk_igmp_snoop_member_t *
};

struct qk_igmp_snoop_member_t {
    uint32_t ltl;
    uint32_t gltl;
    uint16_t version;
    uint16_t flags;  // bit 0 static
    uint32_t reporter;  // host order
    uint8_t leave_secs;  // 0: no leave timer
    qk_igmp_time_t leave_start;
    qk_igmp_time_t created;
    qk_igmp_time_t last_report;
    qk_int32_list_t eht;  // key host address as read (network order), data qk_igmp_snoop_eht_entry_t *
};

struct qk_igmp_snoop_eht_entry_t {
    qk_igmp_time_t created;
    qk_igmp_time_t last_seen;
};

// Null before the engine starts.
qk_igmp_snoop_global_t *qk_igmp_snoop_get_global_cfg(void);
qk_igmp_snoop_bd_cfg_t *qk_igmp_snoop_get_bd_cfg(uint16_t bd);
// The record a list entry's data points to.
template <typename T>
T *qk_igmp_entry_rec(const qk_int32_list_entry_t *e)
{
    T *p;
    __builtin_memcpy(&p, e->data, sizeof p);
    return p;
}

// The multicast agent, as the platform manager calls it.
int qk_l2mcast_agent_cleanup(void);
// Sends the IGMP snooping state to the supervisor.
int qk_l2mcastagent_mod_ins_end(void);
// Removes a domain's snooping groups, in the data path too: 0, or the lock's
// status.
int qk_igmp_snoop_clear_bd_groups_ext(uint16_t bd);

// The snooping settings a VLAN entry of the VLAN agent keeps.
struct qk_vlan_igmp_snp_cfg {
    uint8_t enabled;
    uint8_t ll_grp_supp;
    uint8_t fast_leave;
    uint8_t expl_tracking;
    uint8_t last_mbr_query_int;
};
static_assert(sizeof(qk_vlan_igmp_snp_cfg) == 5);
// The VLAN agent's hooks: entry allocated, VLAN created in the data path,
// deleted there, entry freed, entry dumped.
int qk_vlan_igmp_snp_cfg_init(uint32_t vlan, qk_vlan_igmp_snp_cfg *cfg);
int qk_vlan_igmp_snp_cfg_push_dp(uint32_t vlan, const qk_vlan_igmp_snp_cfg *cfg);
int qk_vlan_igmp_snp_cfg_clear_dp(uint32_t vlan);
int qk_free_vlan_igmp_snp_cfg(uint32_t vlan);
void qk_print_vlan_igmp_snp_cfg(const qk_vlan_igmp_snp_cfg *cfg);
// A new private-VLAN association: the secondary's groups are cleared.
int qk_igmp_snoop_add_pvlan_assoc(uint16_t primary, uint16_t secondary);
// The multicast agent's start (0 or non-zero) and stop.
int qk_l2mcast_agent_init(void);
void qk_l2mcast_agent_exit(void);
int32_t qk_get_igmp_querier(uint32_t key, void *buf1);
void *qk_igmp_snoop_thread(void *arg);
