// Control-frame senders: frames the data path makes itself (LACP and ECP
// units, ARP replies and requests, reverse-ARP MAC-move announcements,
// multi-MAC clean-up frames, bridge-domain injections). None is transmitted
// directly: each is queued with a host port through the host binding
// module's input helper and enters the switch as if that port had sent it.
//
// The frame builders write into a caller's buffer and return the length.
// Multi-byte fields are in network order except where a builder says.
#pragma once
#include <cstdint>

#include "pipeline/qk_hdr.h"  // QK_ETH_P_ARP, QK_ETH_P_IP
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_entry.h"  // QK_VLAN_COUNT

inline constexpr uint32_t QK_ARP_FRAME_LEN = 64;
inline constexpr uint32_t QK_RARP_FRAME_LEN = 60;
inline constexpr uint32_t QK_MMAC_CLEAN_FRAME_LEN = 64;
inline constexpr uint32_t QK_MMAC_CLEAN_DATA_LEN = 22;     // bytes of the frame before the endpoints
inline constexpr uint32_t QK_MMAC_CLEAN_ROUNDS = 3;
inline constexpr uint32_t QK_MMAC_RETRY_US = 3000000;
inline constexpr uint32_t QK_BD_INJECT_HDR_LEN = 50;       // free bytes in front of the inner frame
inline constexpr uint32_t QK_BD_INJECT_MIN_LEN = 64;       // the inner frame's EtherType must be there
inline constexpr uint32_t QK_BD_INJECT_VLAN = 3972;        // internal VLAN of injected bridge-domain frames
inline constexpr uint32_t QK_PORT_TABLE_SIZE = 1048;

// EtherTypes and codes.
inline constexpr uint16_t QK_ETH_P_RARP = 0x8035;
inline constexpr uint16_t QK_ETH_P_8021Q = 0x8100;
inline constexpr uint16_t QK_ARP_OP_REQUEST = 1;
inline constexpr uint16_t QK_ARP_OP_REPLY = 2;
inline constexpr uint16_t QK_RARP_OP_REQUEST = 3;
inline constexpr uint16_t QK_MMAC_CLEAN_PROTO = 0x2000;
inline constexpr uint8_t QK_MMAC_CLEAN_DMAC[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
inline constexpr uint8_t QK_MMAC_CLEAN_SMAC[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// Port kinds of qssnet_send_packet.
enum : uint32_t {
    QK_SEND_PORT_UPLINK = 1,
    QK_SEND_PORT_VIRTUAL = 2,  // virtual or internal
};

// Frame builders.
// ARP reply (64 bytes): sender and target IPv4 in host order.
uint32_t qk_ctl_build_arp_reply(uint8_t *frame, uint32_t sip, uint32_t tip, const uint8_t *smac,
                                const uint8_t *tmac);
// ARP request (64 bytes) to dmac, broadcast when dmac is null.
uint32_t qk_ctl_build_arp_request(uint8_t *frame, uint32_t sip, uint32_t tip, const uint8_t *smac,
                                  const uint8_t *dmac);
// Reverse-ARP announcement of mac (60 bytes), with an 802.1Q tag of the VLAN
// when tagged is true.
uint32_t qk_ctl_build_mac_move(uint8_t *frame, const uint8_t *mac, uint32_t vlan, bool tagged);
// Multi-MAC clean-up frame (64 bytes): the LTL, the card number and the
// endpoint count in little-endian order, at most QK_MMAC_CLEAN_VTEPS_MAX
// endpoint addresses in network order.
uint32_t qk_ctl_build_multi_mac_clean(uint8_t *frame, uint32_t ltl, const qk_mmac_move_t *move);
// Writes the first 50 bytes of a bridge-domain injection around the inner
// frame at byte 50: 0, or -1 for a buffer shorter than QK_BD_INJECT_MIN_LEN.
int qk_ctl_build_bd_inject(uint8_t *buffer, uint32_t length, uint32_t bd, bool tagged);

// The host port of an LTL: the control device first, the control device
// only, the virtual port first, the uplink. 0 when none.
uint32_t qk_ctl_port_ctldev_first(uint32_t ltl);
uint32_t qk_ctl_port_ctldev_only(uint32_t ltl);
uint32_t qk_ctl_port_veth_first(uint32_t ltl);
uint32_t qk_ctl_port_uplink(uint32_t ltl);

// Senders.
int qssnet_send_lacp_upstream(uint32_t ltl, const uint8_t *frame, uint32_t length);
void qssnet_send_ecp_upstream(uint32_t ltl, const uint8_t *frame, uint32_t length, uint32_t vlan);
void qssnet_send_packet(const uint8_t *frame, uint32_t length, uint32_t ltl, uint32_t kind, uint32_t vlan);
void qssnet_send_arp_reply(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                           const uint8_t *tmac, uint32_t hw);
int qssnet_send_arp_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                            uint32_t hw, const uint8_t *dmac);
void qssnet_send_mac_move_ltl(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t host_tag);
void qvs_send_multi_mac_clean_pkt(uint32_t ltl);
int qk_multi_mac_vmotion_retry_hdlr(qk_port_entry_t *entry);
// Returns once no clean-up sender (port event or retry timer) is under way;
// not from a sender.
void qk_multi_mac_senders_wait(void);
int qvs_send_bd_packet(uint32_t bd, uint32_t ltl, uint8_t *buffer, uint32_t length);

// The port table's calls into the control frames: this folder's members of
// its ops table, filled at the port table's start step.
struct qk_porttable_ops_t;
void qk_ctlframes_join_porttable(qk_porttable_ops_t *o);
