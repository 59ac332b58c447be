// VXLAN encapsulation: the outer header of a segment frame (Ethernet, IPv4
// with DF and TTL 64, UDP with checksum 0, the 8-byte VXLAN header) and the
// checksum helpers of the encapsulating code.
#pragma once
#include <cstdint>

#include "platform/qk_platform_pkt.h"

struct qk_packet_context;

inline constexpr uint32_t QK_VXLAN_HDR_LEN = 50;
static_assert(QK_VXLAN_HDR_LEN == 14 + 20 + 8 + 8);  // Ethernet, IPv4, UDP, VXLAN
inline constexpr uint32_t QK_VXLAN_SGT_LEN = 8;
inline constexpr uint32_t QK_L4_CSUM_FAILED = 0xFFFFFFFFu;

// The context's LISP flags.
enum : uint32_t {
    LISP_ENCAP_NEEDED = 0x1,
    LISP_DECAP_STARTED = 0x2,
    LISP_DECAP_NEEDED = 0x4,
    LISP_L2_FLOOD_LOCAL = 0x10,
    LISP_L2_ENCAP_NEEDED = 0x20,
    LISP_L2_DECAP = 0x40,
    LISP_L2_DECAPPED = 0x80,
    LISP_L2_UUCAST = 0x100,
    LISP_L2_MCAST = 0x200,
    LISP_L2_BCAST = 0x400,
    LISP_L2_ENCAP_DROP = 0x800,
    LISP_L2_DECAP_DROP = 0x1000,
    LISP_ENCAPPED = 0x4000,
    LISP_L2_REPLICATE = 0x10000,
    LISP_L2_GW_ONLY = 0x20000,
    LISP_NO_ENCAP = 0x80000,
};

// Stages of the segment path and the LTL of frames the SPAN port sends.
inline constexpr uint32_t QK_STAGE_VXLAN_REPLICATE = 21;
inline constexpr uint32_t QK_STAGE_VXLAN_DECAP = 25;
inline constexpr uint32_t QK_VNSEG_SPAN_LTL = 3;
inline constexpr uint32_t QK_VXLAN_NO_MTU = 0xFFFFFFFFu;
inline constexpr uint32_t QK_VXLAN_VIRTUAL_MTU = 100000;

// Segment encapsulation preparation (the Layer2 stage's call is declared in
// overlay/qk_overlay.h): whether the flood list of the context's local
// flood LTL holds a port other than the source; a VLAN's or a segment's
// hardware domain (0 none); the LTL a MAC is behind in a domain (its flood
// LTL on a miss or for an invalid domain).
uint32_t qk_vnseg_local_ports_in_flood(qk_packet_context *ctx);
uint32_t qk_vnseg_get_hwbd(uint16_t vlan, uint32_t seg_id);
uint32_t qk_vnseg_bd_lookup_ltl(uint32_t hwbd, const uint8_t *mac);
uint32_t qk_vnsegment_init(void);
void qk_vnsegment_exit(void);

// Segment decapsulation preparation of a frame to an active VTEP
// interface: 0 accepted, 1 drop or consumed, 3 not VXLAN for us. Whether a
// frame from the network is of a class the local port owning its inner
// source MAC exempts from loop detection; a multi-MAC clean frame handed to
// the move cache (1) or not one (0).
uint32_t qk_vnsegment_decap_prep(qk_packet_context *ctx);
uint32_t qk_check_seg_disable_loop_detect(uint32_t src_ltl, qk_packet_context *ctx);
uint32_t qk_parse_multi_mac_clean_pkt(qk_packet_context *ctx);

// The path MTU of a segment frame's destination (0xFFFFFFFF unknown; 0 for
// a flood whose interface's flood MTU is not known).
uint32_t qk_l2lisp_getmtu(qk_packet_context *ctx, uint32_t dest_ltl);
// The MTU of an LTL on a VLAN: an uplink's or channel's when it is up and
// forwarding the VLAN, 100000 for a virtual port, else 0xFFFFFFFF.
uint32_t qk_lisp_getmtu(uint32_t ltl, uint32_t vlan);
// The flood MTU of active interface index (stored with its time in the
// entry): 0 when it cannot start, 0xFFFFFFFF when none is known.
uint32_t qk_l2lisp_calcfloodmtu(uint32_t index);

// Stage 20 "VXLAN Encap" and stage 25 "VXLAN Decap", their one-packet
// steps (null: the packet was dropped and released; the clone output is a
// copy for the local ports, the extra count the packets inserted after the
// returned one).
uint32_t qk_l2lisp_encap_stage(qk_packet_context *ctx);
uint32_t qk_l2lisp_decap_stage(qk_packet_context *ctx);
qk_platform_pkt_t qk_l2lisp_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_pkt_t *clone,
                                          uint32_t *extra);
qk_platform_pkt_t qk_l2lisp_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt);
void qk_l2lisp_update_ts_if_query(qk_packet_context *ctx);
void qk_l2lisp_check_pkt_too_big(qk_packet_context *ctx);

// The middle functions of the encapsulating and decapsulating stages and
// their one-packet entries.
struct qk_ctx_list;
uint32_t qk_lisp_encap_list_stage(qk_packet_context *ctx, qk_ctx_list *active);
uint32_t qk_lisp_decap_list_stage(qk_packet_context *ctx, qk_ctx_list *active);
qk_platform_pkt_t qk_lisp_encap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt, qk_platform_pkt_t *clone,
                                        uint32_t *extra);
qk_platform_pkt_t qk_lisp_decap_one_pkt(qk_packet_context *ctx, qk_platform_pkt_t pkt);
uint32_t qk_lisp_reparse_basic(qk_packet_context *ctx, qk_platform_pkt_t pkt);
// Head-end replication, the middle function of stage 21: 1 when it dropped
// the context, 0 when the context went on to the last VTEP.
uint32_t qk_lisp_repl_list_stage(qk_packet_context *ctx, qk_ctx_list *active);

// The host's flow-offload actions that follow an encapsulation.
enum : uint32_t {
    QK_OL_OUTPUT = 1,
    QK_OL_L2_MCAST = 6,
    QK_OL_REMOTE_IPV4_VTEP = 10,
};
// The offload sequences after an encapsulation (the middle stage), per
// remote VTEP (replication, and a group of multicast mode) and when a copy
// cannot be made; each answers the status of its first failed step, or 0.
uint32_t qk_vxlan_encap_offload(qk_packet_context *ctx);
uint32_t qk_vxlan_mcast_encap_offload(qk_packet_context *ctx, uint32_t ip);
uint32_t qk_vxlan_no_clone_offload(qk_packet_context *ctx);
// The offload sequence after a decapsulation.
void qk_vxlan_decap_offload(qk_packet_context *ctx);
// The source LTL made the encapsulating interface's (the decapsulation's
// middle stage does the same assignment itself).
uint32_t qk_l2lisp_reparse_basic(qk_packet_context *ctx);

// VXLAN counters: a dropped encapsulation or decapsulation by reason bit,
// and the list function of stages 20 and 25.
void qk_l2lisp_encap_drop_one_pkt(qk_packet_context *ctx, uint32_t reason);
void qk_l2lisp_decap_drop_one_pkt(qk_packet_context *ctx, uint32_t reason);
// Replications dropped (packets) and made in a segment domain.
void qk_l2lisp_incr_droprepl_stats(qk_packet_context *ctx, uint32_t hwbd, uint32_t packets);
void qk_l2lisp_repl_stats(qk_packet_context *ctx, uint32_t hwbd);
// The hooks through which the VXLAN paths count drops and replications,
// pointed at the four functions above by the module's start.
extern void (*qk_vxlan_encap_drop_one_pkt)(qk_packet_context *ctx, uint32_t reason);
extern void (*qk_vxlan_decap_drop_one_pkt)(qk_packet_context *ctx, uint32_t reason);
extern void (*qk_vxlan_repl_stats)(qk_packet_context *ctx, uint32_t hwbd);
extern void (*qk_vxlan_drop_repl_stats)(qk_packet_context *ctx, uint32_t hwbd, uint32_t packets);
void qk_vxlan_stats_hooks_init(void);
// A frame of the LTL copied for want of headroom.
void qk_l2lisp_count_headroom_copy(uint32_t ltl);
// A frame of the LTL split in two before encapsulation.
void qk_l2lisp_count_prefrag(uint32_t ltl);
// A large TCP packet of the LTL encapsulated.
void qk_l2lisp_count_tso(uint32_t ltl);
// A packet-too-big message sent to the VM of the LTL.
void qk_l2lisp_count_too_big_sent(uint32_t ltl);
// A fragmentation-needed message received on the LTL.
void qk_l2lisp_count_too_big_rcvd(uint32_t ltl);
// Ops 615 (an LTL's record, its drop bits cleared: 0, 2 no buffer, 4 no
// such port), 636 (a VTEP interface's record of a domain: 0 or 2) and 862
// (every record zeroed).
uint32_t qk_l2lisp_get_port_stats(uint32_t ltl, void *buf);
uint32_t qk_l2lisp_get_port_bd_stats(uint32_t ltl, void *in, void *out);
uint32_t qk_l2lisp_clear_port_stats_all(uint32_t key);
uint32_t qk_l2lisp_stats_list_stage(qk_packet_context *ctx);

// The outer header of a frame the data path sends itself to its own VTEP
// (the multicast VTEP interface) in front of the n-byte inner frame at buf +
// 50 (54 tagged): the whole frame's length and the VLAN to send it on, or
// 0xFFFFFFFF without an interface or its port.
uint32_t qk_vxlan_encap_local_pkt(uint8_t *buf, uint32_t n, uint32_t seg_id, uint32_t *vlan);
// The packet-too-big message for a VM's packet that does not fit (mtu: the
// MTU to advertise): 1 sent, 0 none (not IP, or rate-limited), 0xFFFFFFFF
// failed (a frame too short to quote gets none).
uint32_t qk_l2lisp_send_icmp_unreachable(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint16_t mtu);

// Recomputes and stores the IPv4 header checksum.
void qk_ip_hdr_checksum_set(uint8_t *ip);
// Finishes the TCP or UDP checksum whose field holds the pseudo-header sum,
// over the IPv4 total length; avail is what the frame holds from ip on.
// 0, or QK_L4_CSUM_FAILED (not TCP or UDP, or a length beyond avail).
uint32_t qk_l4_checksum_complete(uint8_t *ip, uint32_t avail);
// Writes the outer header into the first 50 bytes of the packet's data from
// the context's outer fields; inner_len is the inner frame's length, tag
// bytes 0 or 8 (a security-group tag is put into the inner frame).
void qk_l2lisp_update_header(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint32_t inner_len, uint32_t tag_bytes);
