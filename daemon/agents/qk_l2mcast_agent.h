// The multicast agent, as the platform manager calls it.
#pragma once
void qk_l2mcast_cleanup(void);
// Sends the IGMP snooping state to the supervisor.
void qk_l2mcastagent_mod_ins_end(void);
// Debug entry point of the DPA command table: removes a domain's snooping groups.
#include <cstdint>
void qk_igmp_snoop_clear_bd_groups_ext(uint16_t bd);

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

// The IGMP snooping configuration and groups that "show igmp" prints.
#include "qk_list.h"
struct qk_igmp_global_cfg_t {
    uint8_t flags;  // bit 0 snooping on, bit 3 link-local group suppression
};
// A member of a group (entry of the group's member list, keyed by port).
struct qk_igmp_member_t {
    uint32_t port;
    uint16_t version;
    uint32_t last_report;    // seconds
    qk_int32_list_t sources;  // keyed by source address (host order)
};
// A group (entry of the domain's group list, keyed by group).
struct qk_igmp_group_t {
    uint32_t addr;  // host order
    qk_int32_list_t members;  // data qk_igmp_member_t
};
// flags: bit 0 snooping, bit 1 v3 explicit tracking, bit 2 v2 fast leave,
// bit 3 link-local suppression.
struct qk_igmp_bd_cfg_t {
    uint8_t flags;
    uint8_t last_member_query_interval;
    uint8_t robustness;
    uint8_t querier_version;
    uint32_t last_query[3];  // seconds; 0 never set
    qk_int32_list_t groups;  // data qk_igmp_group_t
};
// Null when the agent holds none.
const qk_igmp_global_cfg_t *qk_igmp_snoop_get_global_cfg(void);
qk_igmp_bd_cfg_t *qk_igmp_snoop_get_bd_cfg(uint16_t bd);
