// L3 LISP between hosts: the preprocess stage (13) that classifies a frame
// of a LISP port or of the RLOC VLAN, the encapsulating and decapsulating
// stages (18, 19) with their one-packet steps and the 36-byte outer
// IPv4/UDP/LISP header, the drop list function, and the helpers of the
// packet path (ICMP packet too big, the next hop's ARP resolution, the
// answer to pings of the VMs' default gateway).
#pragma once
#include <cstdint>

#include "overlay/qk_vtep.h"
#include "platform/qk_platform_pkt.h"

struct qk_packet_context;
struct qk_port_entry_t;

inline constexpr uint32_t QK_STAGE_L3LISP_PREPROCESS = 13;
inline constexpr uint32_t QK_STAGE_L3LISP_ENCAP = 18;
inline constexpr uint32_t QK_STAGE_L3LISP_DECAP = 19;

inline constexpr uint32_t QK_LISP_HDR_LEN = 36;
inline constexpr uint16_t QK_LISP_CTRL_PORT = 4342;
inline constexpr uint32_t QK_LISP_MAX_LTL = 1047;
inline constexpr uint16_t QK_LISP_SPORT_BASE = 0xF000;
// The stages a punted control packet runs, towards internal LTL 1.
inline constexpr uint64_t QK_LISP_PUNT_STAGES = 0x10006801008ull;
inline constexpr uint32_t QK_LISP_PUNT_LTL = 1;
// The frames the data path answers with fit a 150-byte buffer (an 18-byte
// tagged header's room).
inline constexpr uint32_t QK_LISP_ICMP_BUF = 150;

// The L3 flag of a native send (the other LISP flags are the VXLAN path's,
// overlay/qk_vxlan_encap.h).
inline constexpr uint32_t LISP_NATIVE_SEND = 0x8;

// Drop reasons of the preprocess stage: reason r counts in LISP counter
// 15 + r.
inline constexpr uint32_t QK_LISP_DROP_MAP_FAIL = 1;
inline constexpr uint32_t QK_LISP_DROP_DECAP_MAP_FAIL = 3;
inline constexpr uint32_t QK_LISP_DROP_DECAP_MCAST = 4;
inline constexpr uint32_t QK_LISP_DROP_DECAP_BAD_CSUM = 5;
inline constexpr uint32_t QK_LISP_DROP_DECAP_LOCAL_MISS = 6;
inline constexpr uint32_t QK_LISP_DROP_DECAP_REMOTE_RLOC = 7;
inline constexpr uint32_t QK_LISP_DROP_DECAP_NO_PORT = 8;
inline constexpr uint32_t QK_LISP_DROP_ENCAP_MCAST = 10;
inline constexpr uint32_t QK_LISP_DROP_ENCAP_REMOTE_MISS = 11;
inline constexpr uint32_t QK_LISP_DROP_ENCAP_NO_PORT = 12;
inline constexpr uint32_t QK_LISP_DROP_ENCAP_ARP_MISS = 13;
inline constexpr uint32_t QK_LISP_DROP_NO_SRC_PORT = 15;
inline constexpr uint32_t QK_LISP_DROP_IF_DOWN = 16;
inline constexpr uint32_t QK_LISP_DROP_NON_IP = 17;
inline constexpr uint32_t QK_LISP_DROP_DMAC_NOT_LISP = 18;
inline constexpr uint32_t QK_LISP_DROP_MAX = 20;

// The LISP counters these stages keep (qk_lisp_stat, overlay/qk_vtep.h).
inline constexpr uint32_t QK_LISP_STAT_DECAPS = qk_lisp_stat::decaps;
inline constexpr uint32_t QK_LISP_STAT_ENCAPS_RLOC = qk_lisp_stat::encaps_rloc;
inline constexpr uint32_t QK_LISP_STAT_NATIVE_OUT = qk_lisp_stat::native_out;
inline constexpr uint32_t QK_LISP_STAT_ENCAPS_PETR = qk_lisp_stat::encaps_petr;
inline constexpr uint32_t QK_LISP_STAT_NATIVE_LOCAL = qk_lisp_stat::native_local;
inline constexpr uint32_t QK_LISP_STAT_SUBSCRIBES = qk_lisp_stat::subscribes;
inline constexpr uint32_t QK_LISP_STAT_CTRL_PUNTS = qk_lisp_stat::ctrl_punts;
inline constexpr uint32_t QK_LISP_STAT_TOO_BIG_SENT = qk_lisp_stat::too_big_sent;
inline constexpr uint32_t QK_LISP_STAT_DROP_BASE = 15;

// Stage 13: 0 continue, 1 drop.
uint32_t qk_l3lisp_preprocess_stage(qk_packet_context *ctx);
// Stages 18 and 19 per packet (0 continue, 2 held for the middle stage) and
// their list function (counts the preprocess stage's drop reason; 0).
uint32_t qk_l3lisp_encap_stage(qk_packet_context *ctx);
uint32_t qk_l3lisp_decap_stage(qk_packet_context *ctx);
uint32_t qk_l3lisp_drop_list_stage(qk_packet_context *ctx);

// The L3 one-packet steps of the middle functions: the packet to send or
// hand on (possibly a new buffer), or null when it was consumed or dropped
// (and released).
qk_platform_pkt_t qk_l3lisp_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt);
qk_platform_pkt_t qk_l3lisp_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt);
// Writes the 36-byte outer header (addresses in host order) in front of the
// inner IPv4 header it reads (TOS, total length, ports for the flow hash).
void qk_lisp_encap_lisp_header(uint8_t *hdr, uint32_t src_rloc, uint32_t dst_rloc, const uint8_t *inner_ip);
// The outer UDP source port of an inner IPv4 header: 0xF000 | 8-bit hash.
uint16_t qk_lisp_flow_sport(const uint8_t *inner_ip);
// The counters of an encapsulated or natively sent context of n packets to
// the EID (host order), with the remote entry's packet count.
void qk_lisp_update_encap_l3_stats(qk_packet_context *ctx, uint32_t eid, uint32_t n);
void qk_lisp_print_pkt_hdr(qk_packet_context *ctx);
// Adds n to LISP counter index under the counters' lock.
void qk_lisp_count(uint32_t index, uint64_t n);

// The ICMP fragmentation-needed answer to the sender of a packet that does
// not fit (addresses from the inner header): 0 sent or rate-limited,
// 0xFFFFFFFF failed.
uint32_t qk_lisp_send_icmp_unreachable(qk_packet_context *ctx, const uint8_t *inner_ip, uint32_t src_ltl,
                                       const uint8_t *dmac, uint16_t vlan, uint32_t mtu);
// The next hop's MAC of an address on the RLOC network (the address itself
// on the RLOC subnet, else the RLOC gateway): 1 resolved, 0 not.
uint32_t qk_lisp_arp_resolve(uint32_t ip, uint8_t *mac);
// An ICMP echo request to the port's LISP gateway answered: 1; 0 when the
// frame is no such request or no answer could be made.
uint32_t qk_lisp_def_gw_ping(qk_packet_context *ctx, qk_port_entry_t *port);
// Injects a finished frame as received on the internal ARP device's port.
void qk_lisp_inject(const uint8_t *frame, uint32_t len, uint16_t vlan);
