// The L3 module: clients that carry their own traffic over UDP/IPv4 through
// the host's vmknic ports, their interfaces, stage 24 "L3 Mod Decap-Rcv",
// the encapsulation and the outgoing port's MTU; and the software TCP
// segmentation of plain IPv4 frames. The registration calls are declared in
// overlay/qk_overlay.h.
#pragma once
#include <cstdint>

#include "platform/qk_platform_pkt.h"
#include "platform/qk_platform_pktlist.h"
#include "service/qk_service.h"

struct qk_packet_context;

inline constexpr uint32_t QK_L3_MAX_APPS = 8;
inline constexpr uint32_t QK_L3_MAX_INTFS = 4;
inline constexpr uint32_t QK_L3_STAGE = 24;
// The outer Ethernet, IPv4 and UDP headers in front of the client's header.
inline constexpr uint32_t QK_L3_OUTER_LEN = 42;
inline constexpr uint32_t QK_L3_UNSET_MTU = 9000;

// An interface record (on the data-path heap).
struct qk_l3_intf {
    uint32_t ltl;
    uint32_t ip;
    uint32_t deleted;
};
static_assert(sizeof(qk_l3_intf) == 12);

// Results of the registry and the interface calls.
enum : uint32_t {
    QK_L3_OK = 0,
    QK_L3_EINVAL = 2,
    QK_L3_ENOINTF = 3,
    QK_L3_EBADAPP = 0xFFFFFFFEu,
    QK_L3_EMAXINTF = 0xFFFFFFFDu,
    QK_L3_ENOTFOUND = 0xFFFFFFFCu,
    QK_L3_ENOMEM = 0xFFFFFFFBu,
    QK_L3_EFULL = 0xFFFFFFFFu,
};

// Results of qk_l3_encap and the MTU look-ups.
enum : uint32_t {
    QK_L3_ENC_OK = 0,
    QK_L3_ENC_NOPC = 2,
    QK_L3_ENC_NOINTF = 3,
    QK_L3_ENC_NOPORT = 4,
    QK_L3_ENC_ARPMISS = 5,
    QK_L3_ENC_NOBD = 6,
    QK_L3_ENC_NODEST = 7,
    QK_L3_ENC_NOMTU = 8,
    QK_L3_MTU_NOMBR = 9,
    QK_L3_MTU_DOWN = 10,
    QK_L3_MTU_NOCBL = 11,
    QK_L3_MTU_NOFWD = 12,
    QK_L3_ENC_TOOBIG = 13,
    QK_L3_ENC_NOMEM = 14,
    QK_L3_ENC_NOMAP = 15,
    QK_L3_ENC_SHORTMAP = 16,
    QK_L3_ENC_VSN_MTU = 0xFFFFFFFAu,
    QK_L3_ENC_VSN_SIZE = 0xFFFFFFFFu,
    QK_L3_INJ_NOINTF = 0xFFFFFFFCu,
};

uint32_t qk_l3_appid_assert(uint32_t app);
uint32_t qk_l3_is_registered_port(uint32_t port);
uint32_t qk_l3_get_num_intf(uint32_t app);
// The interface for frames of a source MAC: 0, or 3 when none.
uint32_t qk_l3_get_act_intf(uint32_t app, const uint8_t *smac, qk_l3_intf_rec *out);
uint32_t qk_l3_decap_receive_stage(qk_packet_context *ctx);
void qk_l3_print_pkt_hdr(qk_packet_context *ctx);
// Active interfaces of all clients (for tests and the debug dumps).
uint32_t qk_l3_num_active_intfs(void);

// Encapsulates the frame of *pkt (replaced by a copy when it lacks room or
// mapped bytes: the caller goes on with *pkt, also on a failure) towards
// dip:port with a client header of hdr_len bytes left blank behind the UDP
// header; extra counts in the size check only.
uint32_t qk_l3_encap(uint32_t app, qk_platform_pkt_t *pkt, uint16_t port, uint32_t dip, qk_packet_context *ctx,
                     uint32_t hdr_len, uint32_t extra);
// Writes the outer headers at buf for a frame the client sends itself:
// 0 and the VLAN and LTL to send it on.
uint32_t qk_l3_inject_pkt_encap(uint32_t app, uint8_t *buf, uint16_t port, uint32_t dip, uint32_t hdr_len,
                                uint32_t payload_len, uint16_t *vlan, uint32_t *ltl);
uint32_t qk_l3_arp_resolve(uint32_t dip, qk_packet_context *ctx);
uint16_t qk_l3_udp_src_port(const qk_packet_context *ctx, const uint8_t *frame);
uint32_t qk_l3_getmtu(qk_packet_context *ctx, uint32_t dest_ltl, uint32_t *mtu);
uint32_t qk_l3_getmtu_ucast_port(qk_packet_context *ctx, uint32_t dest_ltl, uint32_t *mtu);

// Software TCP segmentation of the large TCP frame in *slot (IPv4 header at
// l3_offset) into frames of at most max_len bytes in list: the number of
// packets in the list (slot emptied), 0 when none was needed (the packet
// stays in the slot), -1 on failure (the slot keeps the packet only when the
// arguments were refused).
int32_t qk_sw_tso(qk_packet_context *ctx, qk_platform_pkt_t *slot, qk_platform_pktlist_t list, uint16_t l3_offset,
                  uint32_t max_len);
// The same behind an encapsulation of enc_len bytes, the segments put into
// the context's list before the packet: 0 and *count, 1 none needed, -1
// failure (no segment left behind).
int32_t qk_packet_handle_tso(qk_packet_context *ctx, qk_platform_pkt_t pkt, uint16_t max_len, int32_t enc_len,
                             int32_t unused, int32_t update_hdr, uint8_t *count);
