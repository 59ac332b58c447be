// The per-domain IPv4 multicast group tables of IGMP snooping, which the
// agent fills (l2mcast.cpp) and the frame path and the domains read; the
// snooping of frames and the switch's own queries are igmp/'s.
//
// Each domain's table maps a group (host-order IPv4 address) to a
// multi-destination LTL whose member list holds the ports that want it. Group
// 0 is the domain's default group: its members (the router ports) get every
// multicast frame without a group of its own. Lock order: the domain's
// multicast lock, then the multi-destination lists' lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/qk_rwlock.h"

struct qk_int32hash_tbl_t;

inline constexpr uint32_t QK_L2MCAST_BUCKETS = 16;
inline constexpr uint32_t QK_L2MCAST_POOL_MAX = 13396;
inline constexpr uint32_t QK_L2MCAST_HEAP_INIT = 102400;
inline constexpr uint32_t QK_L2MCAST_HEAP_MAX = 5120000;
inline constexpr uint32_t QK_L2MCAST_VLAN_BITMAP = 516;

struct qk_bd_mcast {
    qk_int32hash_tbl_t *group_list;  // null while snooping is off for the domain
    qk_rwlock_t lock;
    uint8_t snoop_enabled;
    uint8_t igmp_version;
};
static_assert(sizeof(qk_bd_mcast) * 9300 == 223200);

// Operation 356's record: 12 bytes, then `count` member LTLs.
struct qk_l2mcast_group_req {
    uint32_t group;
    uint32_t source_specific;
    uint16_t bd;
    uint16_t count;
    uint32_t members[];
};
static_assert(sizeof(qk_l2mcast_group_req) == 12);

// Operation 915's record: 4 bytes, then `count` groups.
struct qk_l2mcast_del_req {
    uint32_t count;
    uint32_t groups[];
};
static_assert(sizeof(qk_l2mcast_del_req) == 4);

struct qk_group_ltl_req {
    uint32_t vlan;
    uint32_t ltl;
};
static_assert(sizeof(qk_group_ltl_req) == 8);

extern uint8_t igmp_snoop_global_state;
extern qk_bd_mcast *qk_multicast_table;

// ---- Group tables (l2mcast.cpp)

void qk_l2mcasttable_set_group_ptr(qk_bd_mcast *array);
uint32_t qk_l2mcasttable_init(void);  // 0 or all ones
void qk_l2mcasttable_exit(void);
uint32_t qk_l2mcast_config_bd(uint32_t hwbd, const uint32_t *value);
// Frees the LTL of every group of the domain's table and empties it; the
// caller holds the record's write lock. Nothing for a null record or table.
void qk_l2mcast_remove_groups(uint32_t hwbd, qk_bd_mcast *record);
uint32_t qk_l2mcast_vlan_to_hwbd(uint32_t vlan);
uint32_t qk_l2mcast_get_hwbd_snoop_state(uint32_t hwbd);
uint32_t qk_l2mcast_group_exist_in_bd(uint32_t vlan);
int32_t qk_l2mcast_del_group(uint32_t swbd, uint32_t group);
// The group's LTL in the VLAN's domain: 0 with it, 1 when absent.
uint32_t qk_l2mcast_group_ltl(uint32_t vlan, uint32_t group, uint32_t *ltl);

uint32_t qk_l2mcast_config(uint32_t vlan, void *buf);                         // 157
uint32_t qk_group_get_ltl(uint32_t group, void *buf);                         // 355
uint32_t qk_l2mcast_set_group(uint32_t swbd, void *buf, uint32_t *count);     // 356
uint32_t qk_l2mcast_cleanup(uint32_t key);                                    // 357
uint32_t qk_l2mcast_reconnect_end(uint32_t key);                              // 359
uint32_t qk_l2mcast_config_list(uint32_t on, void *buf, uint32_t *count);     // 365
uint32_t qk_l2mcast_mod_ins_start(uint32_t key);                              // 466
uint32_t qk_l2mcast_get_config(uint32_t vlan, void *buf);                     // 487
uint32_t qk_get_next_vlan_v4_group(uint32_t vlan, void *buf);                 // 627
uint32_t qk_l2mcast_global_config(uint32_t key, void *buf);                   // 824
uint32_t qk_l2mcast_get_global_config(uint32_t key, void *buf);               // 825
uint32_t qk_l2mcast_del_groups(uint32_t swbd, void *buf, uint32_t *count);    // 915
uint32_t qk_l2mcast_set_igmp_version(uint32_t swbd, void *buf);               // 1116

// Notification 37 to the agent when a port leaves a domain with groups.
struct qk_igmp_port_leave_notif {
    uint32_t bd;
    uint32_t ltl;
};
static_assert(sizeof(qk_igmp_port_leave_notif) == 8);
uint32_t qk_igmp_snoop_remove_port_from_bd(uint32_t bd, uint32_t ltl);
