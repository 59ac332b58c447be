// IGMP snooping: the per-domain IPv4 multicast group tables the agent fills
// (l2mcast.cpp), and the frame path's half of snooping with the switch's own
// membership queries (igmp_snoop.cpp).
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
struct qk_packet_context;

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
uint32_t qk_l2mcast_vlan_to_hwbd(uint32_t vlan);
uint32_t qk_l2mcast_get_hwbd_snoop_state(uint32_t hwbd);
uint32_t qk_l2mcast_group_exist_in_bd(uint32_t vlan);
int32_t qk_l2mcast_del_group(uint32_t swbd, uint32_t group);
// The destination LTL of an IPv4 multicast frame.
uint32_t qk_l2mcast_lookup(qk_packet_context *ctx);
// The group's LTL in the VLAN's domain: 0 with it, 1 when absent.
uint32_t qk_l2mcast_group_ltl(uint32_t vlan, uint32_t group, uint32_t *ltl);

uint32_t qk_l2mcast_config(uint32_t vlan, void *buf);                         // 157
uint32_t qk_group_get_ltl(uint32_t group, void *buf);                         // 355
uint32_t qk_l2mcast_set_group(uint32_t swbd, void *buf, uint32_t *count);     // 356
uint32_t qk_l2mcast_cleanup(uint32_t key);                                    // 357
uint32_t qk_l2mcast_reconnect_end(uint32_t key);                              // 359
uint32_t qk_l2mcast_config_list(uint32_t on, void *buf, uint32_t *count);     // 365
uint32_t qk_l2mcast_mod_ins_start(uint32_t key);                              // 466
uint32_t qk_l2mcast_mod_ins_end(uint32_t key);                                // 467
uint32_t qk_l2mcast_get_config(uint32_t vlan, void *buf);                     // 487
uint32_t qk_get_next_vlan_v4_group(uint32_t vlan, void *buf);                 // 627
uint32_t qk_l2mcast_global_config(uint32_t key, void *buf);                   // 824
uint32_t qk_l2mcast_get_global_config(uint32_t key, void *buf);               // 825
uint32_t qk_l2mcast_del_groups(uint32_t swbd, void *buf, uint32_t *count);    // 915
uint32_t qk_l2mcast_set_igmp_version(uint32_t swbd, void *buf);               // 1116

// ---- Snooping and queries (igmp_snoop.cpp)

inline constexpr uint32_t QK_IGMP_NOTIF_HDR = 12;
inline constexpr uint32_t QK_IGMP_NOTIF_MAX = 1015;  // frame length + 12 above this splits
inline constexpr uint32_t QK_IGMP_NOTIF_LIMIT = 1024;  // a notification's largest payload
inline constexpr uint32_t QK_IGMP_QUERY_LEN = 114;
inline constexpr uint32_t QK_IGMP_LEAF_QUERY_LEN = 74;
inline constexpr uint32_t QK_IGMP_INJECT_HDR = 54;
inline constexpr uint32_t QK_IGMP_INJECT_LTL = 11;
inline constexpr uint8_t QK_IGMP_V3_QRV = 2;

// Notification 36's header, before the frame (host byte order).
struct qk_igmp_notif_hdr {
    uint32_t src_ltl;
    uint32_t src_gltl;
    uint16_t swbd;
    uint16_t pkt_len;
};
static_assert(sizeof(qk_igmp_notif_hdr) == QK_IGMP_NOTIF_HDR);

struct qk_igmp_port_leave_notif {
    uint32_t bd;
    uint32_t ltl;
};
static_assert(sizeof(qk_igmp_port_leave_notif) == 8);

uint32_t qk_snoop_igmp_v4_pkt(qk_packet_context *ctx);
uint8_t *qk_igmp_get_igmp_header(qk_packet_context *ctx);
uint32_t qk_send_igmp_v4_notification(qk_packet_context *ctx);
uint32_t qk_igmp_snoop_remove_port_from_bd(uint32_t bd, uint32_t ltl);
int32_t qk_l2mcast_send_gen_or_gs_query(uint32_t vlan, uint32_t ltl, uint32_t group, uint32_t source);
int32_t qk_l2mcast_send_query(uint32_t vlan, uint32_t ltl);
// The query frames: the injected 114-byte buffer (bus header left to the
// caller) and the 74-byte leaf-mode frame. `version` 3 gives the IGMPv3 form.
void qk_igmp_build_query(uint8_t *buf, uint32_t version, uint32_t group, uint32_t source);
void qk_igmp_build_leaf_query(uint8_t *buf, const uint8_t *src_mac, uint32_t group);
void qk_l2mcast_query(uint32_t ltl, const uint8_t *src_mac, uint32_t vlan, uint32_t group);
void qk_ipv4_hdr_checksum(uint8_t *ip);
void qk_igmp_checksum(uint8_t *igmp, uint32_t len);
// Where the IGMPv3 report of an IGMP message of `len` bytes splits in two
// record halves: 0 with the record count and the byte offset (from the message
// start) of record count/2; 1 when the records do not fit the message.
uint32_t qk_igmp_v3_split_point(const uint8_t *igmp, uint32_t len, uint32_t *count, uint32_t *half_off);

struct qk_port_entry_t;
// Leaf mode: general IGMP queries out of the uplinks for the flood groups of
// the port's configured endpoint groups.
void qk_l2mcast_port_query(qk_port_entry_t *port);
