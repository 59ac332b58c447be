// Supervisor-bus (DBus) encapsulation: the 802.3 LLC/SNAP outer header, the
// 32-byte DBus header with its CRC, and their checks on receive.
#pragma once
#include <cstdint>

constexpr uint32_t QK_DBUS_SNAP_LEN = 22;   // MAC header, 802.3 length, LLC/SNAP
constexpr uint32_t QK_DBUS_HDR_LEN = 32;    // eight 32-bit words
constexpr uint32_t QK_DBUS_ENCAP_LEN = QK_DBUS_SNAP_LEN + QK_DBUS_HDR_LEN;
constexpr uint16_t QK_INBAND_ETHERTYPE = 0x0115;
constexpr uint32_t QK_DBUS_VERSION = 1;
constexpr uint32_t QK_DBUS_MAX_8023_LEN = 1500;

enum qk_dbus_type : uint32_t {
    QK_DBUS_TYPE_INBAND = 1,
    QK_DBUS_TYPE_CAPTURE = 2,
    QK_DBUS_TYPE_SPAN = 3,
};

// The DBus header in host form, one member per field.
struct qk_dbus_hdr_t {
    uint32_t source_ltl;
    uint32_t dst_ltl;
    uint32_t id;
    uint8_t cos_field;      // word 3 bits 0-3
    uint8_t cos_type;       // bits 4-7
    uint8_t dbus_type;      // bits 8-11
    uint8_t frame_status;   // bits 12-19
    uint8_t version;        // bits 20-23
    uint8_t bndl_port;      // bits 24-27
    uint8_t rbh;            // bits 28-31
    uint16_t source_vlan;   // word 4 bits 0-11
    uint8_t sequence_num;   // bits 12-15
    uint16_t frame_len;     // bits 16-31
    uint32_t tv_sec;
    uint32_t tv_usec;
    uint32_t dbus_crc;
};

// The eight 32-bit words of the header (bit fields packed, host order).
void qk_dbus_hdr_to_words(const qk_dbus_hdr_t *hdr, uint32_t words[8]);
void qk_dbus_hdr_from_words(const uint32_t words[8], qk_dbus_hdr_t *hdr);

// CRC-16/MODBUS of len bytes (table built on first use).
uint16_t qk_dbus_crc16(const uint8_t *data, uint32_t len);
// The header's CRC: over words 0-6 each least significant byte first and two
// zero bytes (30 bytes); dbus_crc itself is not read.
uint16_t qk_dbus_hdr_crc(const qk_dbus_hdr_t *hdr);

// Writes the header as eight big-endian words into out[32].
void qk_dbus_hdr_write(const qk_dbus_hdr_t *hdr, uint8_t *out);
// Reads eight big-endian words of in[32].
void qk_dbus_hdr_read(const uint8_t *in, qk_dbus_hdr_t *hdr);
// With the supervisor-bus capture setting on, the header's fields as
// trace lines ("Out" on send, "In" on receive).
void qk_dbus_print_hdr(const qk_dbus_hdr_t *hdr, const char *dir);

// Writes the 22-byte outer header into out: dmac, smac, 802.3 length
// (frame_len - 14), LLC AA AA 03, OUI 02-5A-3C, protocol 0x0115.
void qk_dbus_snap_write(uint8_t *out, const uint8_t dmac[6], const uint8_t smac[6], uint32_t frame_len);

// Checks of the outer header on receive, in their order.
enum qk_dbus_snap_result : int {
    QK_DBUS_SNAP_OK = 0,
    QK_DBUS_SNAP_BAD_DA = 1,       // neither the in-band port's MAC nor broadcast
    QK_DBUS_SNAP_BAD_SA = 2,       // not a supervisor in-band MAC that is set
    QK_DBUS_SNAP_BAD_LEN = 3,      // 802.3 length above 1500
    QK_DBUS_SNAP_BAD_LLC = 4,      // DSAP, SSAP or control wrong
    QK_DBUS_SNAP_BAD_PROTO = 5,    // SNAP protocol not 0x0115
};
// in: the first 22 bytes of the frame; inband_mac: the in-band port's MAC;
// sup_macs[i] with sup_set[i] the supervisors' in-band MACs.
int qk_dbus_snap_check(const uint8_t *in, const uint8_t inband_mac[6], const uint8_t sup_macs[2][6],
                       const bool sup_set[2]);

// Frames to and from the supervisors (1 done, all ones failed: the caller
// drops the frame). Encapsulation toward supervisor `sup` (0 primary, 1
// secondary) of the given type; qk_dbus_encap chooses the supervisor(s).
struct qk_packet_context;
uint32_t qk_dbus_encap_mux(qk_packet_context *ctx, uint32_t type, uint32_t sup);
uint32_t qk_dbus_encap(qk_packet_context *ctx, uint32_t type);
uint32_t qk_dbus_capture_encap(qk_packet_context *ctx);
uint32_t qk_dbus_span_encap(qk_packet_context *ctx);
// The context's MACs re-read from the frame, its class of service and
// decode state cleared (after the outer header changed).
void qk_dbus_context_update(qk_packet_context *ctx);

// The frame copied with n free bytes in front (the old packet released),
// and the frame's first n bytes removed (copied first when it may not be
// changed in place): the packet, or null.
#include "platform/qk_platform_pkt.h"
qk_platform_pkt_t qk_platform_dbus_encap(qk_platform_pkt_t pkt, uint32_t n);
qk_platform_pkt_t qk_platform_dbus_decap(qk_platform_pkt_t pkt, uint32_t n);
