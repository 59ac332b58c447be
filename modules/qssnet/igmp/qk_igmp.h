// IGMP snooping: the frame path's half of snooping (IGMP frames to the
// agent, duplicate general queries dropped, reports to the router port) and
// the switch's own membership queries, over the domains' group tables
// (bridge/qk_l2mcast.h). The only place their functions are declared.
#pragma once
#include <cstdint>

struct qk_packet_context;
struct qk_port_entry_t;
struct qk_porttable_ops_t;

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

// ---- Snooping (igmp_snoop.cpp)

// The destination LTL of an IGMP frame the Layer2 stage picked (0: drop).
uint32_t qk_snoop_igmp_v4_pkt(qk_packet_context *ctx);
uint8_t *qk_igmp_get_igmp_header(qk_packet_context *ctx);
uint32_t qk_send_igmp_v4_notification(qk_packet_context *ctx);

// ---- Queries (igmp_query.cpp)

int32_t qk_l2mcast_send_gen_or_gs_query(uint32_t vlan, uint32_t ltl, uint32_t group, uint32_t source);
int32_t qk_l2mcast_send_query(uint32_t vlan, uint32_t ltl);
// The query frames: the injected 114-byte buffer (bus header left to the
// caller) and the 74-byte leaf-mode frame. `version` 3 gives the IGMPv3 form.
void qk_igmp_build_query(uint8_t *buf, uint32_t version, uint32_t group, uint32_t source);
void qk_igmp_build_leaf_query(uint8_t *buf, const uint8_t *src_mac, uint32_t group);
// The leaf-mode query sent into a port.
void qk_l2mcast_query(uint32_t ltl, const uint8_t *src_mac, uint32_t vlan, uint32_t group);
void qk_ipv4_hdr_checksum(uint8_t *ip);
void qk_igmp_checksum(uint8_t *igmp, uint32_t len);
// Leaf mode: general IGMP queries out of the uplinks for the flood groups of
// the port's configured endpoint groups.
void qk_l2mcast_port_query(qk_port_entry_t *port);

// ---- The querier's operation and joins (igmp_ops.cpp)

// Operation 467: the end of a module insertion sends a general query on
// every snooping domain with a group table.
uint32_t qk_l2mcast_mod_ins_end(uint32_t key);
// The operation table's row of snooping: 0, or 1 when it is refused.
uint32_t qk_igmp_ops_init(void);
void qk_igmp_ops_exit(void);
// The port table's calls into snooping (its ops table's members of this
// folder), put in by the root's port-table step.
void qk_igmp_join_porttable(qk_porttable_ops_t *o);
